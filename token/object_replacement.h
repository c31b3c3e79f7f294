// Replacing token objects: the new objects are made first and the old ones
// destroyed, by handle, only then, so that a failure never leaves the owner
// with neither.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>

#include <p11-kit/pkcs11.h>

class AttrTemplate;
class P11Session;

// C_DestroyObject of each handle but 0, where a failure is passed over: the
// best-effort destruction of an undo path, whose caller reports an earlier
// failure.
void DestroyQuietly(P11Session& session, std::initializer_list<CK_OBJECT_HANDLE> handles);

// The old objects whose places the new ones (made) have taken go, by handle,
// in order. 0 is passed over, and so is an old handle that names one of made
// (other software destroyed the old object and the module handed its number
// out again); an object gone already counts as destroyed. When the first
// destruction fails nothing old is lost yet: made are destroyed again
// (quietly), undo runs (when given) and that failure is thrown. A later
// failure is past undoing: the rest still go, then the first such failure is
// thrown.
void DestroyReplaced(P11Session& session, std::initializer_list<CK_OBJECT_HANDLE> old,
                     std::initializer_list<CK_OBJECT_HANDLE> made,
                     const std::function<void()>& undo);

// One object in place of another: C_CreateObject of create, an object of that
// class, token flag and label, then DestroyReplaced of old (0: none). A failed
// creation leaves no object under the label but old (see
// DestroyLeftByFailedCreation); a failed destruction of old destroys the new
// object again. Either failure is thrown, and old stays. Returns the new
// object's handle.
CK_OBJECT_HANDLE CreateInPlaceOf(P11Session& session, AttrTemplate& create,
                                 CK_OBJECT_CLASS objectClass, bool tokenFlag,
                                 const std::string& label, CK_OBJECT_HANDLE old);
