#include "softtoken/fingerprint_store.h"

namespace softtoken {

CK_RV FingerprintStore::Import(CK_ULONG pinRef, const CK_BYTE* data, CK_ULONG length) {
    if (data == nullptr && length != 0) return CKR_ARGUMENTS_BAD;
    auto& ids = templates_[pinRef];
    for (uint16_t id = 0; id < 16; ++id) {
        if (ids.find(id) == ids.end()) {
            ids[id] = length ? Bytes(data, data + length) : Bytes();
            return CKR_OK;
        }
    }
    return CKR_DEVICE_MEMORY;
}

CK_RV FingerprintStore::Delete(CK_ULONG pinRef, uint16_t id) {
    auto it = templates_.find(pinRef);
    if (it == templates_.end() || it->second.erase(id) == 0) return CKR_ARGUMENTS_BAD;
    return CKR_OK;
}

uint16_t FingerprintStore::Bitmap(CK_ULONG pinRef) const {
    uint16_t bits = 0;
    auto it = templates_.find(pinRef);
    if (it == templates_.end()) return bits;
    for (const auto& entry : it->second) bits = static_cast<uint16_t>(bits | (1u << entry.first));
    return bits;
}

}  // namespace softtoken
