// A creation (C_CreateObject, C_GenerateKeyPair) that the module reported as
// failed may still have made its objects. Left in place they sit beside the
// objects they were to replace, under the same labels, and every later
// search that counts exactly one finds none: from the caller's view the old
// key or certificate is lost once the Device is made anew. What stood under
// the labels before the creation is noted first, so that the cleanup after
// the failure destroys only what the failed call made, never an object of
// other software that shares the token.
#pragma once

#include <string>
#include <vector>

#include <p11-kit/pkcs11.h>

class AttrTemplate;
class P11Session;

// The objects of one class, token flag and label as a search found them
// before a creation under that label.
struct LabelledObjects {
    CK_OBJECT_CLASS objectClass = 0;
    bool tokenFlag = true;
    std::string label;
    std::vector<CK_OBJECT_HANDLE> handles;
};

// Every object of that class, token flag and label now (all the search hands
// back, in the module's order). A failed search is thrown.
LabelledObjects NoteLabelledObjects(P11Session& session, CK_OBJECT_CLASS objectClass,
                                    bool tokenFlag, const std::string& label);

// After such a failure: the objects of before's class, token flag and label
// that are not among its handles are the failed call's, and each is
// destroyed by handle. Nothing is thrown; the creation's own failure is the
// one the caller sees.
void DestroyLeftByFailedCreation(P11Session& session, const LabelledObjects& before);
// The same for the objects that match search (the creation's own template,
// say, when it holds nothing but what names the object), known being the
// handles that matched before the creation.
void DestroyLeftByFailedCreation(P11Session& session, AttrTemplate& search,
                                 const std::vector<CK_OBJECT_HANDLE>& known);
