#include "keys/crypto_handle.h"

#include <utility>

#include "device/handle_table.h"

// Made on first use and never destroyed: digest handles are released only by
// SKF_CloseHandle, never at process exit.
HandleTable<CryptoHandle>& CryptoHandleTable() {
    static HandleTable<CryptoHandle>* const table = new HandleTable<CryptoHandle>(HandleKind::Crypto);
    return *table;
}

CryptoHandle::CryptoHandle(HandleNumber handleNumber, uint64_t handleIssue, boost::any held)
    : number(handleNumber), issue(handleIssue), value(std::move(held)) {}

HANDLE NewCryptoHandle(boost::any value) {
    return HandleOfNumber(CryptoHandleTable().Add(std::move(value)).number);
}

CryptoHandle& CheckCryptoHandle(HANDLE handle) {
    CryptoHandle* object = CryptoHandleTable().Find(handle);
    if (object == nullptr) {
        ThrowCkError(CKR_ARGUMENTS_BAD);
    }
    return *object;
}

void FreeCryptoHandle(CryptoHandle* handle) {
    if (handle != nullptr) {
        CryptoHandleTable().Remove(handle->number);
    }
}
