#include "keys/crypto_handle.h"

#include <utility>

#include "device/handle_table.h"

namespace {

// Made on first use and never destroyed: digest handles are released only by
// SKF_CloseHandle, never at process exit.
HandleTable<CryptoHandle>& Table() {
    static HandleTable<CryptoHandle>* const table = new HandleTable<CryptoHandle>(HandleKind::Crypto);
    return *table;
}

}  // namespace

CryptoHandle::CryptoHandle(HandleNumber handleNumber, boost::any held)
    : number(handleNumber), value(std::move(held)) {}

HANDLE NewCryptoHandle(boost::any value) {
    return HandleOfNumber(Table().Add(std::move(value)).number);
}

CryptoHandle& CheckCryptoHandle(HANDLE handle) {
    CryptoHandle* object = Table().Find(handle);
    if (object == nullptr) {
        ThrowCkError(CKR_ARGUMENTS_BAD);
    }
    return *object;
}

void FreeCryptoHandle(CryptoHandle* handle) {
    if (handle != nullptr) {
        Table().Remove(handle->number);
    }
}
