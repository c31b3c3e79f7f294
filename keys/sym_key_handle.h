// Symmetric-key handles: what a caller holds for a session key of a device.
// The handle is a crypto handle (keys/crypto_handle.h) whose held value is a
// SymKeyHandle record; the session key itself lives on the token, in the
// SessionKeyRegistry of the Device it was made through, under its serial.
//
// The workers below are the internal operations of the cipher functions;
// they run under the call mutex and report failures by throwing. Lengths are
// CK_ULONG: exported functions bridge their callers' 32-bit lengths.
#pragma once

#include <cstdint>
#include <string>

#include <p11-kit/pkcs11.h>

#include "skf.h"

struct DeviceHandle;

// The record a key handle holds. The device name is a copy of the name of
// the device handle the key was made through, so a key handle never reads a
// device handle that its caller may have disconnected meanwhile. The key is
// the one of that serial in the registry of that id only: a Device made anew
// for the slot has a registry of another id, which may hold another key
// under the same serial.
struct SymKeyHandle {
    std::string deviceName;
    uint64_t registryId = 0;  // SessionKeyRegistry::GetId of the key's registry
    uint32_t serial = 0;      // of the MidSessionKey in that registry
    uint32_t mode = 0;        // SESSION_KEY_MODE_ECB or SESSION_KEY_MODE_CBC
};

// Makes a session key of 16 bytes read at key, for the algorithm identifier
// algId, on the device of hDev, and stores its new handle in *phKey. Null
// arguments and an identifier outside the table fail with SAR_INVALIDPARAMERR
// before anything is made; an unknown device name with CKR_SLOT_ID_INVALID.
// *phKey is written only on success.
void CreateSymKeyHandle(ULONG algId, DEVHANDLE hDev, const BYTE* key, HANDLE* phKey);
// The same for a device handle record the caller has already looked up (the
// session-key imports and exports reach it through their container handle).
void CreateSymKeyHandle(ULONG algId, const DeviceHandle* device, const BYTE* key, HANDLE* phKey);

// Starts an encryption (encrypt true) or decryption with the key of hKey:
// the IV field and IVLen of param go to the module unchanged, padding when
// PaddingType is not 0, the mode is the key's own.
void InitSymCrypt(HANDLE hKey, BLOCKCIPHERPARAM param, bool encrypt);
void SymEncryptInit(HANDLE hKey, BLOCKCIPHERPARAM param);
void SymDecryptInit(HANDLE hKey, BLOCKCIPHERPARAM param);

// The single-part, update and final calls, with the module's length rules (a
// null output asks for the length).
void SymEncrypt(HANDLE hKey, const BYTE* input, CK_ULONG inputLength, BYTE* output,
                CK_ULONG* outputLength);
void SymEncryptUpdate(HANDLE hKey, const BYTE* input, CK_ULONG inputLength, BYTE* output,
                      CK_ULONG* outputLength);
void SymEncryptFinal(HANDLE hKey, BYTE* output, CK_ULONG* outputLength);
void SymDecrypt(HANDLE hKey, const BYTE* input, CK_ULONG inputLength, BYTE* output,
                CK_ULONG* outputLength);
void SymDecryptUpdate(HANDLE hKey, const BYTE* input, CK_ULONG inputLength, BYTE* output,
                      CK_ULONG* outputLength);
void SymDecryptFinal(HANDLE hKey, BYTE* output, CK_ULONG* outputLength);

// Closes a crypto handle: for a key handle the session key is closed on its
// device first (a failure is thrown and the handle stays allocated; a key
// its device's registry no longer knows went with an earlier Device of the
// slot, one whose device no slot names any more went with its Device, and
// one whose session the module reports gone ended with it: nothing is
// closed for them); then the handle object and its held value
// are freed. A null or foreign handle fails with CKR_ARGUMENTS_BAD.
void CloseCryptoHandle(HANDLE handle);

// Closes a key handle that never reached a caller (a temporary key, or the
// key of a call that failed): SessionKeyRegistry::DiscardKey of its key, so
// no such key stays on the token, also when the module refuses to destroy
// it; then the handle object is freed. Nothing is thrown: the caller's own
// result, success or failure, is what its caller sees.
void CloseUnissuedKeyHandle(HANDLE handle) noexcept;
