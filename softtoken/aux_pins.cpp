// The PIN entries of the aux table. They follow the retry rules of pin.h, the
// same as C_Login. A token on which no application was created has no PINs:
// every PIN entry then answers CKR_USER_PIN_NOT_INITIALIZED. A verified
// administrator PIN is remembered (for the file rights) until logout, a wrong
// administrator PIN, a new application or the token's removal.
#include <algorithm>

#include "softtoken/aux_entries.h"
#include "softtoken/entry_guard.h"

namespace softtoken {
namespace aux {

namespace {

constexpr CK_ULONG kMaxPinLength = 16;

bool KnownPinRef(CK_ULONG ref) {
    return ref == kPinRefAdmin || ref == kPinRefUser || ref == kPinRefThird;
}

// The PIN of a reference: CKR_USER_TYPE_INVALID for a reference the token
// does not know, CKR_USER_PIN_NOT_INITIALIZED for one that is not set.
Pin* FindPin(EntryGuard& g, CK_SLOT_ID slot, CK_ULONG ref, Token*& token, CK_RV& rv) {
    token = g.state.FindToken(slot, rv);
    if (token == nullptr) return nullptr;
    if (!KnownPinRef(ref)) {
        rv = CKR_USER_TYPE_INVALID;
        return nullptr;
    }
    Pin* p = token->FindPin(ref);
    if (p == nullptr) rv = CKR_USER_PIN_NOT_INITIALIZED;
    return p;
}

void NoteAdminResult(Token& t, CK_ULONG ref, CK_RV rv) {
    if (ref == kPinRefAdmin) t.SetAdminVerified(rv == CKR_OK);
}

}  // namespace

CK_RV VerifyPin(CK_SLOT_ID slot, CK_ULONG pinRef, const CK_BYTE* pin, CK_ULONG len,
                CK_ULONG* retries) {
    EntryGuard g("AuxVerifyPin");
    if (g.Done()) return g.Result();
    g.state.journal.KeepArgs("AuxVerifyPin", {pinRef});
    CK_RV rv;
    Token* t;
    Pin* p = FindPin(g, slot, pinRef, t, rv);
    if (p == nullptr) return rv;
    if (pin == nullptr && len != 0) return CKR_ARGUMENTS_BAD;
    rv = p->Check(pin, len);
    NoteAdminResult(*t, pinRef, rv);
    if (retries != nullptr) *retries = p->RetriesLeft();
    return rv;
}

CK_RV ChangePin(CK_SLOT_ID slot, CK_ULONG pinRef, const CK_BYTE* oldPin, CK_ULONG oldLen,
                const CK_BYTE* newPin, CK_ULONG newLen, CK_ULONG* retries) {
    EntryGuard g("AuxChangePin");
    if (g.Done()) return g.Result();
    g.state.journal.KeepArgs("AuxChangePin", {pinRef});
    CK_RV rv;
    Token* t;
    Pin* p = FindPin(g, slot, pinRef, t, rv);
    if (p == nullptr) return rv;
    if ((oldPin == nullptr && oldLen != 0) || (newPin == nullptr && newLen != 0))
        return CKR_ARGUMENTS_BAD;
    if (newLen > kMaxPinLength) return CKR_PIN_LEN_RANGE;
    rv = p->Check(oldPin, oldLen);
    NoteAdminResult(*t, pinRef, rv);
    if (retries != nullptr) *retries = p->RetriesLeft();
    if (rv != CKR_OK) return rv;
    p->Change(newPin, newLen);
    t->ForgetRecordedPin(pinRef);
    return CKR_OK;
}

CK_RV UnblockPin(CK_SLOT_ID slot, const CK_BYTE* adminPin, CK_ULONG adminLen,
                 const CK_BYTE* userPin, CK_ULONG userLen, CK_ULONG* retries) {
    EntryGuard g("AuxUnblockPin");
    if (g.Done()) return g.Result();
    CK_RV rv;
    Token* t;
    Pin* admin = FindPin(g, slot, kPinRefAdmin, t, rv);
    if (admin == nullptr) return rv;
    Pin* user = t->FindPin(kPinRefUser);
    if (user == nullptr) return CKR_USER_PIN_NOT_INITIALIZED;
    if ((adminPin == nullptr && adminLen != 0) || (userPin == nullptr && userLen != 0))
        return CKR_ARGUMENTS_BAD;
    if (userLen > kMaxPinLength) return CKR_PIN_LEN_RANGE;
    rv = admin->Check(adminPin, adminLen);
    NoteAdminResult(*t, kPinRefAdmin, rv);
    if (retries != nullptr) *retries = admin->RetriesLeft();
    if (rv != CKR_OK) return rv;
    user->Reset(userPin, userLen);
    t->ForgetRecordedPin(kPinRefUser);
    return CKR_OK;
}

// flag := 1; maximum := the retry maximum; used := retries used so far;
// fourth := 1 when the PIN is locked, else 0. Counts above 255 read as 255.
CK_RV GetPinInfo(CK_SLOT_ID slot, CK_ULONG pinRef, CK_BYTE* flag, CK_BYTE* maxRetry,
                 CK_BYTE* used, CK_BYTE* fourth) {
    EntryGuard g("AuxGetPinInfo");
    if (g.Done()) return g.Result();
    g.state.journal.KeepArgs("AuxGetPinInfo", {pinRef});
    CK_RV rv;
    Token* t;
    Pin* p = FindPin(g, slot, pinRef, t, rv);
    if (p == nullptr) return rv;
    if (flag == nullptr || maxRetry == nullptr || used == nullptr || fourth == nullptr)
        return CKR_ARGUMENTS_BAD;
    *flag = 1;
    *maxRetry = static_cast<CK_BYTE>(std::min<CK_ULONG>(p->MaxRetries(), 255));
    *used = static_cast<CK_BYTE>(std::min<CK_ULONG>(p->MaxRetries() - p->RetriesLeft(), 255));
    *fourth = p->Locked() ? 1 : 0;
    return CKR_OK;
}

}  // namespace aux
}  // namespace softtoken
