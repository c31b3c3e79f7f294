// The object behind a symmetric-key handle and a digest handle: one held
// value (boost::any). The type of the held value tells the two kinds apart;
// SKF_CloseHandle frees either.
//
// Like the other handles (device/handle_table.h), what the caller holds is
// the object's number, looked up in the table of live crypto handles before
// anything is read: a null, closed, foreign or random value gets
// CKR_ARGUMENTS_BAD (returned as SAR_INVALIDPARAMERR).
#pragma once

#include <cstdint>

#include <boost/any.hpp>

#include "device/handle_table.h"
#include "skf.h"
#include "token/ck_exception.h"

#include <p11-kit/pkcs11.h>

struct CryptoHandle {
    CryptoHandle(HandleNumber handleNumber, uint64_t handleIssue, boost::any held);
    CryptoHandle(const CryptoHandle&) = delete;
    CryptoHandle& operator=(const CryptoHandle&) = delete;

    const HandleNumber number;  // what the caller holds
    const uint64_t issue;       // which record of that number
    boost::any value;
};

// The table of live crypto handles (made on first use, never destroyed).
HandleTable<CryptoHandle>& CryptoHandleTable();

// A new crypto handle object holding value; returns the handle for the
// caller, who owns it until FreeCryptoHandle. CKR_HOST_MEMORY when the
// numbers of crypto handles are used up.
HANDLE NewCryptoHandle(boost::any value);

// The live crypto handle object behind handle, or CKR_ARGUMENTS_BAD.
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
// one that is not a live crypto handle, or one that holds another type.
template <class T>
T& CryptoHandleValue(HANDLE handle) {
    T* value = boost::any_cast<T>(&CheckCryptoHandle(handle).value);
    if (value == nullptr) {
        ThrowCkError(CKR_ARGUMENTS_BAD);
    }
    return *value;
}

// Frees a crypto handle object (its held value with it); its number names
// nothing from then on.
void FreeCryptoHandle(CryptoHandle* handle);
