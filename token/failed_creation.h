// A creation (C_CreateObject, C_GenerateKeyPair) that the module reported as
// failed may still have made its objects. Left in place they sit beside the
// objects they were to replace, under the same labels, and every later
// search that counts exactly one finds none: from the caller's view the old
// key or certificate is lost once the Device is made anew.
#pragma once

#include <initializer_list>
#include <string>

#include <p11-kit/pkcs11.h>

class AttrTemplate;
class P11Session;

// After such a failure: the objects of that class, token flag and label that
// are not among known (the handles the owner held before the creation) are
// the failed call's, and each is destroyed by handle. Nothing is thrown; the
// creation's own failure is the one the caller sees.
void DestroyLeftByFailedCreation(P11Session& session, CK_OBJECT_CLASS objectClass,
                                 bool tokenFlag, const std::string& label,
                                 std::initializer_list<CK_OBJECT_HANDLE> known);
// The same for the objects that match search (the creation's own template,
// say, when it holds nothing but what names the object).
void DestroyLeftByFailedCreation(P11Session& session, AttrTemplate& search,
                                 std::initializer_list<CK_OBJECT_HANDLE> known);
