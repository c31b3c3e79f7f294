// Objects: creation, destruction, attribute reads and searches. Token objects
// live as long as the token (until it is removed or its application is made
// afresh); session objects end with their session. Private objects are seen
// only while a user is logged in.
#include <cstring>

#include "softtoken/entry_guard.h"
#include "softtoken/pkcs11_entries.h"

namespace softtoken {
namespace p11 {

namespace {

// Picks the classes that go through CompleteKeyObject; objects of other classes, such as
// certificates, are stored as the template and defaults give them.
bool IsKeyClass(CK_ULONG cls) {
    return cls == CKO_PUBLIC_KEY || cls == CKO_PRIVATE_KEY || cls == CKO_SECRET_KEY;
}

}  // namespace

CK_RV CreateObject(CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR tmpl, CK_ULONG count,
                   CK_OBJECT_HANDLE_PTR object) {
    EntryGuard g("C_CreateObject");
    if (g.Done()) return g.Result();
    // Kept before any check on the session or the template, so refused calls show up in the
    // journal as well.
    g.state.journal.KeepTemplate("C_CreateObject", tmpl, count);
    CK_RV rv;
    Session* s = g.state.FindSession(session, rv);
    if (s == nullptr) return rv;
    Token* t = g.state.FindToken(s->slot, rv);
    if (t == nullptr) return rv;
    if (object == nullptr) return CKR_ARGUMENTS_BAD;
    AttributeMap attributes;
    rv = TemplateToMap(tmpl, count, attributes);
    if (rv != CKR_OK) return rv;
    CK_ULONG cls = 0;
    // The class is the one attribute demanded here for every object, because it decides whether
    // the key checks below apply.
    if (!ReadUlong(attributes, CKA_CLASS, cls)) return CKR_TEMPLATE_INCOMPLETE;
    AddObjectDefaults(attributes);
    // Also picks the owner further down: 0 for a token object, which outlives the session, or the
    // session's handle, by which CloseSession finds it.
    bool isToken = ReadBool(attributes, CKA_TOKEN, false);
    if (isToken && !s->readWrite) return CKR_SESSION_READ_ONLY;
    if (ReadBool(attributes, CKA_PRIVATE, false) && !t->UserLoggedIn())
        return CKR_USER_NOT_LOGGED_IN;
    if (IsKeyClass(cls)) {
        // The last step that can fail, so an incomplete key is refused before it gets a handle.
        rv = CompleteKeyObject(attributes);
        if (rv != CKR_OK) return rv;
    }
    *object = g.state.AddObject(s->slot, isToken ? 0 : session, std::move(attributes));
    return CKR_OK;
}

CK_RV DestroyObject(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object) {
    EntryGuard g("C_DestroyObject");
    if (g.Done()) return g.Result();
    CK_RV rv;
    Session* s = g.state.FindSession(session, rv);
    if (s == nullptr) return rv;
    // A private object without a user login gets the same answer as a handle that does not exist,
    // so the reply does not reveal it.
    TokenObject* o = g.state.VisibleObject(*s, object);
    if (o == nullptr) return CKR_OBJECT_HANDLE_INVALID;
    // A read-only session may still destroy session objects.
    if (o->IsTokenObject() && !s->readWrite) return CKR_SESSION_READ_ONLY;
    g.state.DestroyObject(object);
    return CKR_OK;
}

CK_RV GetAttributeValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                        CK_ATTRIBUTE_PTR tmpl, CK_ULONG count) {
    EntryGuard g("C_GetAttributeValue");
    if (g.Done()) return g.Result();
    CK_RV rv;
    Session* s = g.state.FindSession(session, rv);
    if (s == nullptr) return rv;
    TokenObject* o = g.state.VisibleObject(*s, object);
    if (o == nullptr) return CKR_OBJECT_HANDLE_INVALID;
    if (tmpl == nullptr && count != 0) return CKR_ARGUMENTS_BAD;
    // Every row is processed; when rows fail in several ways the answer is
    // the first of: sensitive, type invalid, buffer too small.
    bool sensitive = false, invalid = false, tooSmall = false;
    for (CK_ULONG i = 0; i < count; ++i) {
        // A row that fails does not stop the loop. For a readable, a sensitive and a too small
        // row, the first is copied, the other two get the unavailable marker as length, and the
        // call returns CKR_ATTRIBUTE_SENSITIVE.
        CK_ATTRIBUTE& row = tmpl[i];
        auto it = o->Attributes().find(row.type);
        if (it == o->Attributes().end()) {
            row.ulValueLen = CK_UNAVAILABLE_INFORMATION;
            invalid = true;
        } else if (o->IsSensitive(row.type)) {
            // Tested before the null-pointer case, so a length query does not give away the size
            // of a sensitive value either.
            row.ulValueLen = CK_UNAVAILABLE_INFORMATION;
            sensitive = true;
        } else if (row.pValue == nullptr) {
            // A length query: the caller allocates this many bytes and calls again.
            row.ulValueLen = it->second.size();
        } else if (row.ulValueLen < it->second.size()) {
            row.ulValueLen = CK_UNAVAILABLE_INFORMATION;
            tooSmall = true;
        } else {
            // An empty value may have a null data pointer, which memcpy must not be given even for
            // 0 bytes.
            if (!it->second.empty()) std::memcpy(row.pValue, it->second.data(), it->second.size());
            row.ulValueLen = it->second.size();
        }
    }
    if (sensitive) return CKR_ATTRIBUTE_SENSITIVE;
    if (invalid) return CKR_ATTRIBUTE_TYPE_INVALID;
    if (tooSmall) return CKR_BUFFER_TOO_SMALL;
    return CKR_OK;
}

CK_RV FindObjectsInit(CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR tmpl, CK_ULONG count) {
    EntryGuard g("C_FindObjectsInit");
    if (g.Done()) return g.Result();
    g.state.journal.KeepTemplate("C_FindObjectsInit", tmpl, count);
    CK_RV rv;
    Session* s = g.state.FindSession(session, rv);
    if (s == nullptr) return rv;
    if (s->find.active) return CKR_OPERATION_ACTIVE;
    if (tmpl == nullptr && count != 0) return CKR_ARGUMENTS_BAD;
    for (CK_ULONG i = 0; i < count; ++i) {
        // All rows are checked before the search state is touched, so a bad template leaves no
        // search active.
        if (tmpl[i].pValue == nullptr && tmpl[i].ulValueLen != 0) return CKR_ARGUMENTS_BAD;
    }
    s->find = FindState();
    // The handles are gathered once, in creation order. Objects created after this point do not
    // join the running search.
    for (const auto& entry : g.state.Objects()) {
        if (g.state.VisibleObject(*s, entry.first) != nullptr && entry.second.Matches(tmpl, count))
            s->find.results.push_back(entry.first);
    }
    // Set even when nothing matched: the search then returns 0 handles and still has to be ended
    // with C_FindObjectsFinal.
    s->find.active = true;
    return CKR_OK;
}

CK_RV FindObjects(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE_PTR out, CK_ULONG max,
                  CK_ULONG_PTR count) {
    EntryGuard g("C_FindObjects");
    if (g.Done()) return g.Result();
    CK_RV rv;
    Session* s = g.state.FindSession(session, rv);
    if (s == nullptr) return rv;
    if (!s->find.active) return CKR_OPERATION_NOT_INITIALIZED;
    if (count == nullptr || (out == nullptr && max != 0)) return CKR_ARGUMENTS_BAD;
    CK_ULONG n = 0;
    FindState& f = s->find;
    // The position moves past skipped handles as well, while n counts only those delivered. With
    // results 3, 5 and 8, max 2 and object 5 destroyed, one call returns 3 and 8. Once the results
    // run out, calls succeed with a count of 0.
    while (n < max && f.next < f.results.size()) {
        CK_OBJECT_HANDLE h = f.results[f.next++];
        // Objects destroyed since the search began are left out.
        if (g.state.VisibleObject(*s, h) != nullptr) out[n++] = h;
    }
    *count = n;
    return CKR_OK;
}

CK_RV FindObjectsFinal(CK_SESSION_HANDLE session) {
    EntryGuard g("C_FindObjectsFinal");
    if (g.Done()) return g.Result();
    CK_RV rv;
    Session* s = g.state.FindSession(session, rv);
    if (s == nullptr) return rv;
    if (!s->find.active) return CKR_OPERATION_NOT_INITIALIZED;
    // A fresh state clears the results, the position and the active flag together, so
    // C_FindObjectsInit is accepted again.
    s->find = FindState();
    return CKR_OK;
}

}  // namespace p11
}  // namespace softtoken
