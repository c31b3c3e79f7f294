// Creating the application and naming slots.
//
// Creating the application starts the token afresh: the label comes from the
// record, the administrator and user PINs are set with their retry counts
// (also their maxima), the third PIN is gone, and every object of the token
// (token and session objects alike), every file and every fingerprint is
// destroyed. Sessions stay open, logged out, with their searches and
// operations ended.
#include <algorithm>
#include <cstring>

#include <openssl/crypto.h>

#include "softtoken/aux_entries.h"
#include "softtoken/entry_guard.h"

namespace softtoken {
namespace aux {

CK_RV CreateApplication(CK_SLOT_ID slot, AppInitRecord* record) {
    EntryGuard g("AuxCreateApplication");
    if (g.Done()) return g.Result();
    CK_RV rv;
    Token* t = g.state.FindToken(slot, rv);
    if (t == nullptr) return rv;
    if (record == nullptr) return CKR_ARGUMENTS_BAD;
    AppInitRecord r;
    std::memcpy(&r, record, sizeof(r));
    if (r.adminPinLen > sizeof(r.adminPin) || r.userPinLen > sizeof(r.userPin)) {
        OPENSSL_cleanse(&r, sizeof(r));
        return CKR_PIN_LEN_RANGE;
    }
    t->SetLabel(r.label, sizeof(r.label));
    t->ClearPins();
    t->SetPin(kPinRefAdmin, Pin(r.adminPin, r.adminPinLen, r.adminPinRetry));
    t->SetPin(kPinRefUser, Pin(r.userPin, r.userPinLen, r.userPinRetry));
    // After the PINs: setting a PIN wipes the record's copy.
    t->SetAppRecord(r);
    g.state.Logout(*t);
    g.state.DestroyObjectsOfSlot(slot);
    g.state.EndOperationsOfSlot(slot);
    t->Files().Clear();
    t->Fingerprints().Clear();
    OPENSSL_cleanse(&r, sizeof(r));
    return CKR_OK;
}

CK_RV GetSlotName(CK_SLOT_ID slot, SlotNameRecord* record) {
    EntryGuard g("AuxGetSlotName");
    if (g.Done()) return g.Result();
    CK_RV rv;
    Token* t = g.state.FindToken(slot, rv);
    if (t == nullptr) return rv;
    if (record == nullptr) return CKR_ARGUMENTS_BAD;
    SlotNameRecord r;
    std::memset(&r, 0, sizeof(r));
    std::memcpy(r.name, t->DeviceName().data(),
                std::min(t->DeviceName().size(), sizeof(r.name) - 1));
    r.infoWord = static_cast<uint32_t>(t->InfoWord());
    r.infoByte = t->InfoByte();
    std::memcpy(record, &r, sizeof(r));
    return CKR_OK;
}

}  // namespace aux
}  // namespace softtoken
