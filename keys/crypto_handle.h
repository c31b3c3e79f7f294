// The object behind a symmetric-key handle and a digest handle: a kind tag
// and one held value (boost::any). The type of the held value tells the two
// kinds apart; SKF_CloseHandle frees either.
//
// Like the other handle records, the tag is checked before use and wiped
// when the object is freed: a best-effort guard that turns a null, foreign
// or just-closed handle into SAR_INVALIDPARAMERR (through CKR_ARGUMENTS_BAD).
#pragma once

#include <cstdint>

#include <boost/any.hpp>

#include "skf.h"
#include "token/ck_exception.h"

#include <p11-kit/pkcs11.h>

constexpr uint32_t kCryptoHandleTag = 0x48505243u;  // "CRPH" in memory

struct CryptoHandle {
    explicit CryptoHandle(boost::any held);
    ~CryptoHandle();
    CryptoHandle(const CryptoHandle&) = delete;
    CryptoHandle& operator=(const CryptoHandle&) = delete;

    uint32_t tag;  // first, read before anything else of the object
    boost::any value;
};

// A new crypto handle object holding value; the caller owns it until
// FreeCryptoHandle.
CryptoHandle* NewCryptoHandle(boost::any value);

// The crypto handle object behind handle, or CKR_ARGUMENTS_BAD.
CryptoHandle& CheckCryptoHandle(HANDLE handle);

// True when handle is a live crypto handle holding a T (no throw).
template <class T>
bool CryptoHandleHolds(HANDLE handle) {
    try {
        return boost::any_cast<T>(&CheckCryptoHandle(handle).value) != nullptr;
    } catch (const CkException&) {
        return false;
    }
}

// The T held by a live crypto handle; CKR_ARGUMENTS_BAD for a null handle,
// one that is not a crypto handle, or one that holds another type.
template <class T>
T& CryptoHandleValue(HANDLE handle) {
    T* value = boost::any_cast<T>(&CheckCryptoHandle(handle).value);
    if (value == nullptr) {
        ThrowCkError(CKR_ARGUMENTS_BAD);
    }
    return *value;
}

// Frees a crypto handle object (its held value with it); the tag is wiped.
void FreeCryptoHandle(CryptoHandle* handle);
