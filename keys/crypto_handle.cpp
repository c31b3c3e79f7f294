#include "keys/crypto_handle.h"

#include <cstring>
#include <utility>

CryptoHandle::CryptoHandle(boost::any held) : tag(kCryptoHandleTag), value(std::move(held)) {}

CryptoHandle::~CryptoHandle() {
    // A volatile store, so that the wipe is not dropped as a dead store.
    *static_cast<volatile uint32_t*>(&tag) = 0xDEADDEADu;
}

CryptoHandle* NewCryptoHandle(boost::any value) { return new CryptoHandle(std::move(value)); }

CryptoHandle& CheckCryptoHandle(HANDLE handle) {
    if (handle == nullptr) {
        ThrowCkError(CKR_ARGUMENTS_BAD);
    }
    // Byte-wise, so that a foreign pointer of any alignment is read safely.
    uint32_t tag = 0;
    std::memcpy(&tag, handle, sizeof(tag));
    if (tag != kCryptoHandleTag) {
        ThrowCkError(CKR_ARGUMENTS_BAD);
    }
    return *static_cast<CryptoHandle*>(handle);
}

void FreeCryptoHandle(CryptoHandle* handle) { delete handle; }
