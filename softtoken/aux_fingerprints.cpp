// The fingerprint entries. The token has no sensor: AuxImportFp stores a
// template for a PIN reference under the lowest free id (0 to 15), AuxEnumFp
// answers the bitmap of stored ids, AuxDeleteFp removes one. What needs a
// sensor (AuxGetFpImage, AuxRegisterFp, AuxValidateFp, AuxGetFpId) answers
// CKR_FUNCTION_NOT_SUPPORTED once the slot and PIN reference are checked.
// A PIN reference other than 16, 17 or 19: CKR_USER_TYPE_INVALID.
#include "softtoken/aux_entries.h"
#include "softtoken/entry_guard.h"

namespace softtoken {
namespace aux {

namespace {

Token* CheckedToken(EntryGuard& g, CK_SLOT_ID slot, CK_ULONG pinRef, bool checkRef, CK_RV& rv) {
    Token* t = g.state.FindToken(slot, rv);
    if (t == nullptr) return nullptr;
    if (checkRef && pinRef != kPinRefAdmin && pinRef != kPinRefUser && pinRef != kPinRefThird) {
        rv = CKR_USER_TYPE_INVALID;
        return nullptr;
    }
    return t;
}

CK_RV NeedsSensor(const char* name, CK_SLOT_ID slot, CK_ULONG pinRef, CK_ULONG value,
                  bool checkRef) {
    EntryGuard g(name);
    if (g.Done()) return g.Result();
    g.state.journal.KeepArgs(name, {pinRef, value});
    CK_RV rv;
    if (CheckedToken(g, slot, pinRef, checkRef, rv) == nullptr) return rv;
    return CKR_FUNCTION_NOT_SUPPORTED;
}

}  // namespace

CK_RV GetFpImage(CK_SLOT_ID slot, CK_ULONG a, CK_ULONG b) {
    return NeedsSensor("AuxGetFpImage", slot, a, b, false);
}

CK_RV RegisterFp(CK_SLOT_ID slot, CK_ULONG pinRef, CK_ULONG value) {
    return NeedsSensor("AuxRegisterFp", slot, pinRef, value, true);
}

CK_RV ValidateFp(CK_SLOT_ID slot, CK_ULONG pinRef, CK_ULONG value) {
    return NeedsSensor("AuxValidateFp", slot, pinRef, value, true);
}

CK_RV GetFpId(CK_SLOT_ID slot, CK_ULONG pinRef, CK_ULONG value) {
    return NeedsSensor("AuxGetFpId", slot, pinRef, value, true);
}

CK_RV ImportFp(CK_SLOT_ID slot, CK_ULONG pinRef, const CK_BYTE* data, CK_ULONG length, CK_BYTE flag) {
    EntryGuard g("AuxImportFp");
    if (g.Done()) return g.Result();
    g.state.journal.KeepArgs("AuxImportFp", {pinRef, length, flag});
    CK_RV rv;
    Token* t = CheckedToken(g, slot, pinRef, true, rv);
    if (t == nullptr) return rv;
    return t->Fingerprints().Import(pinRef, data, length);
}

CK_RV DeleteFp(CK_SLOT_ID slot, CK_ULONG pinRef, uint16_t id) {
    EntryGuard g("AuxDeleteFp");
    if (g.Done()) return g.Result();
    g.state.journal.KeepArgs("AuxDeleteFp", {pinRef, id});
    CK_RV rv;
    Token* t = CheckedToken(g, slot, pinRef, true, rv);
    if (t == nullptr) return rv;
    return t->Fingerprints().Delete(pinRef, id);
}

CK_RV EnumFp(CK_SLOT_ID slot, CK_ULONG pinRef, uint16_t* out) {
    EntryGuard g("AuxEnumFp");
    if (g.Done()) return g.Result();
    g.state.journal.KeepArgs("AuxEnumFp", {pinRef});
    CK_RV rv;
    Token* t = CheckedToken(g, slot, pinRef, true, rv);
    if (t == nullptr) return rv;
    if (out == nullptr) return CKR_ARGUMENTS_BAD;
    *out = t->Fingerprints().Bitmap(pinRef);
    return CKR_OK;
}

}  // namespace aux
}  // namespace softtoken
