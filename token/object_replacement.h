// Replacing token objects: the new objects are made first and the old ones
// destroyed, by handle, only then, so that a failure never leaves the owner
// with neither. The old ones are every object of the replaced kind (class,
// token flag, label) that stood under the label before the new ones were
// made, so that a Device made afresh finds exactly the new one.
//
// A destruction the module reports as failed may still have been carried
// out. The token is then asked whether the object is there
// (CKR_OBJECT_HANDLE_INVALID: gone). The new objects are undone only while
// every old one is known to be there; once an old object may be gone the
// replacement goes forward and the new objects stay.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <p11-kit/pkcs11.h>

class AttrTemplate;
class P11Session;

// C_DestroyObject of each handle but 0, where an object gone already counts
// as destroyed; a destruction reported failed while the token still holds
// the object is tried once more, and a second failure is passed over: the
// best-effort destruction of an undo path, whose caller reports an earlier
// failure.
void DestroyQuietly(P11Session& session, const std::vector<CK_OBJECT_HANDLE>& handles);

// The old objects whose places the new ones (made) have taken go, by handle,
// in order. 0 is passed over, and so is an old handle that names one of made
// (other software destroyed the old object and the module handed its number
// out again); an object gone already counts as destroyed.
// - A destruction that fails while the object is still there and nothing old
//   is gone yet: made are destroyed again (quietly), undo runs (when given)
//   and that failure is thrown; the old objects stand.
// - Any other failed destruction (the object gone all the same, or whether
//   it is there unknown, or an old one gone before it) goes forward: the
//   object is tried once more when it may still be there, and the rest go
//   as well. The new objects stand. Only when an old object may still be
//   there after its second try is the first such failure thrown, once all
//   were tried.
void DestroyReplaced(P11Session& session, const std::vector<CK_OBJECT_HANDLE>& old,
                     const std::vector<CK_OBJECT_HANDLE>& made,
                     const std::function<void()>& undo);

// One object in place of the others under its label: the objects of that
// class, token flag and label are noted, C_CreateObject of create (an object
// of that class, token flag and label) runs, then DestroyReplaced of the
// noted ones. A failed creation leaves no object under the label but the
// noted ones (see DestroyLeftByFailedCreation) and is thrown; so is a failed
// destruction that DestroyReplaced throws (the new object then destroyed
// again when nothing old was gone, else standing). Returns the new object's
// handle.
CK_OBJECT_HANDLE CreateInPlaceOf(P11Session& session, AttrTemplate& create,
                                 CK_OBJECT_CLASS objectClass, bool tokenFlag,
                                 const std::string& label);
