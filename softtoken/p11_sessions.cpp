// Sessions and the token's login. The login belongs to the token: every
// session of the token sees it, and it ends with C_Logout, with the last
// session, with C_Finalize or when the token goes.
#include <cstring>

#include "softtoken/entry_guard.h"
#include "softtoken/pkcs11_entries.h"

namespace softtoken {
namespace p11 {

CK_RV OpenSession(CK_SLOT_ID slot, CK_FLAGS flags, CK_VOID_PTR, CK_NOTIFY,
                  CK_SESSION_HANDLE_PTR session) {
    EntryGuard g("C_OpenSession");
    if (g.Done()) return g.Result();
    g.state.journal.KeepArgs("C_OpenSession", {slot, flags});
    CK_RV rv;
    Token* t = g.state.FindToken(slot, rv);
    if (t == nullptr) return rv;
    if (session == nullptr) return CKR_ARGUMENTS_BAD;
    if ((flags & CKF_SERIAL_SESSION) == 0) return CKR_SESSION_PARALLEL_NOT_SUPPORTED;
    bool rw = (flags & CKF_RW_SESSION) != 0;
    if (!rw && t->LoggedIn() == kPinRefAdmin) return CKR_SESSION_READ_WRITE_SO_EXISTS;
    *session = g.state.OpenSession(slot, rw);
    return CKR_OK;
}

CK_RV CloseSession(CK_SESSION_HANDLE session) {
    EntryGuard g("C_CloseSession");
    if (g.Done()) return g.Result();
    CK_RV rv;
    if (g.state.FindSession(session, rv) == nullptr) return rv;
    g.state.CloseSession(session);
    return CKR_OK;
}

CK_RV CloseAllSessions(CK_SLOT_ID slot) {
    EntryGuard g("C_CloseAllSessions");
    if (g.Done()) return g.Result();
    CK_RV rv;
    if (g.state.FindToken(slot, rv) == nullptr) return rv;
    g.state.CloseSessionsOfSlot(slot);
    return CKR_OK;
}

CK_RV GetSessionInfo(CK_SESSION_HANDLE session, CK_SESSION_INFO_PTR info) {
    EntryGuard g("C_GetSessionInfo");
    if (g.Done()) return g.Result();
    CK_RV rv;
    Session* s = g.state.FindSession(session, rv);
    if (s == nullptr) return rv;
    if (info == nullptr) return CKR_ARGUMENTS_BAD;
    std::memset(info, 0, sizeof(*info));
    info->slotID = s->slot;
    info->state = g.state.SessionState(*s);
    info->flags = CKF_SERIAL_SESSION | (s->readWrite ? CKF_RW_SESSION : 0);
    return CKR_OK;
}

CK_RV Login(CK_SESSION_HANDLE session, CK_USER_TYPE user, CK_UTF8CHAR_PTR pin, CK_ULONG length) {
    EntryGuard g("C_Login");
    if (g.Done()) return g.Result();
    g.state.journal.KeepArgs("C_Login", {user});
    CK_RV rv;
    Session* s = g.state.FindSession(session, rv);
    if (s == nullptr) return rv;
    Token* t = g.state.FindToken(s->slot, rv);
    if (t == nullptr) return rv;
    CK_ULONG ref = PinRefOfUserType(user);
    if (ref != kPinRefAdmin && ref != kPinRefUser && ref != kPinRefThird)
        return CKR_USER_TYPE_INVALID;
    if (pin == nullptr && length != 0) return CKR_ARGUMENTS_BAD;
    if (t->LoggedIn() == ref) return CKR_USER_ALREADY_LOGGED_IN;
    if (t->LoggedIn() != kNobody) return CKR_USER_ANOTHER_ALREADY_LOGGED_IN;
    Pin* p = t->FindPin(ref);
    if (p == nullptr) return CKR_USER_PIN_NOT_INITIALIZED;
    if (ref == kPinRefAdmin && g.state.ReadOnlySessionExists(s->slot))
        return CKR_SESSION_READ_ONLY_EXISTS;
    rv = p->Check(pin, length);
    if (rv != CKR_OK) return rv;
    t->SetLoggedIn(ref);
    return CKR_OK;
}

CK_RV Logout(CK_SESSION_HANDLE session) {
    EntryGuard g("C_Logout");
    if (g.Done()) return g.Result();
    CK_RV rv;
    Session* s = g.state.FindSession(session, rv);
    if (s == nullptr) return rv;
    Token* t = g.state.FindToken(s->slot, rv);
    if (t == nullptr) return rv;
    // An administrator verification (AuxVerifyPin) is a login of the token
    // too: C_Logout ends it and answers CKR_OK.
    bool wasLoggedIn = t->LoggedIn() != kNobody || t->AdminVerified();
    g.state.Logout(*t);
    return wasLoggedIn ? CKR_OK : CKR_USER_NOT_LOGGED_IN;
}

}  // namespace p11
}  // namespace softtoken
