#include "keys/sym_key_handle.h"

#include <boost/any.hpp>

#include "device/api_frame.h"
#include "device/device.h"
#include "device/device_registry.h"
#include "device/handles.h"
#include "keys/crypto_handle.h"
#include "keys/sym_key_alg.h"
#include "token/ck_exception.h"
#include "token/mid_session_key.h"
#include "token/session_key_registry.h"

namespace {

// Every session key is this long, whatever its algorithm.
constexpr CK_ULONG kSessionKeyLength = 16;

// The record of a key handle (CKR_ARGUMENTS_BAD for a null handle or one of
// another kind).
const SymKeyHandle& KeyRecord(HANDLE hKey) { return CryptoHandleValue<SymKeyHandle>(hKey); }

// The registry that holds the key, or null when the Device of the name has a
// registry of another id (the key went with an earlier Device of the slot).
// A name no slot has fails with CKR_SLOT_ID_INVALID.
SessionKeyRegistry* FindRegistry(const SymKeyHandle& key) {
    SessionKeyRegistry& registry = GetDeviceRegistry().FindDevice(key.deviceName).SessionKeys();
    return registry.GetId() == key.registryId ? &registry : nullptr;
}

// The same, failing with CKR_OBJECT_HANDLE_INVALID for a key that went with
// an earlier Device.
SessionKeyRegistry& RegistryOf(const SymKeyHandle& key) {
    SessionKeyRegistry* registry = FindRegistry(key);
    if (registry == nullptr) {
        ThrowCkError(CKR_OBJECT_HANDLE_INVALID);
    }
    return *registry;
}

// Input is read only when there is some.
void RequireInput(const BYTE* input, CK_ULONG inputLength) {
    if (input == nullptr && inputLength != 0) {
        ThrowCkError(CKR_ARGUMENTS_BAD);
    }
}

void Crypt(HANDLE hKey, const BYTE* input, CK_ULONG inputLength, BYTE* output,
           CK_ULONG* outputLength, bool encrypt) {
    const SymKeyHandle& key = KeyRecord(hKey);
    RequireArgs(outputLength);
    RequireInput(input, inputLength);
    RegistryOf(key).Crypt(key.serial, input, inputLength, output, outputLength, encrypt);
}

void CryptUpdate(HANDLE hKey, const BYTE* input, CK_ULONG inputLength, BYTE* output,
                 CK_ULONG* outputLength, bool encrypt) {
    const SymKeyHandle& key = KeyRecord(hKey);
    RequireArgs(outputLength);
    RequireInput(input, inputLength);
    RegistryOf(key).CryptUpdate(key.serial, input, inputLength, output, outputLength, encrypt);
}

void CryptFinal(HANDLE hKey, BYTE* output, CK_ULONG* outputLength, bool encrypt) {
    const SymKeyHandle& key = KeyRecord(hKey);
    RequireArgs(outputLength);
    RegistryOf(key).CryptFinal(key.serial, output, outputLength, encrypt);
}

}  // namespace

void CreateSymKeyHandle(ULONG algId, DEVHANDLE hDev, const BYTE* key, HANDLE* phKey) {
    RequireArgs(hDev, key, phKey);
    CreateSymKeyHandle(algId, &CheckDeviceHandle(hDev), key, phKey);
}

void CreateSymKeyHandle(ULONG algId, const DeviceHandle* device, const BYTE* key, HANDLE* phKey) {
    RequireArgs(device, key, phKey);
    SessionKeyAlg alg = 0;
    uint32_t mode = 0;
    LookupSymAlg(algId, alg, mode);
    SymKeyHandle record;
    record.deviceName = device->name;
    record.mode = mode;
    SessionKeyRegistry& registry = GetDeviceRegistry().FindDevice(record.deviceName).SessionKeys();
    record.registryId = registry.GetId();
    record.serial = registry.AddKey(alg, key, kSessionKeyLength);
    HANDLE handle = nullptr;
    try {
        handle = NewCryptoHandle(boost::any(record));
    } catch (...) {
        // No handle names the key: it must not stay on the token.
        registry.DiscardKey(record.serial);
        throw;
    }
    *phKey = handle;
}

void InitSymCrypt(HANDLE hKey, BLOCKCIPHERPARAM param, bool encrypt) {
    const SymKeyHandle& key = KeyRecord(hKey);
    // param is the caller's block copied by value; the IV handed on lives in
    // it, so a length beyond its 32-byte field would let the module read past
    // the copy.
    if (param.IVLen > sizeof(param.IV)) {
        ThrowCkError(CKR_ARGUMENTS_BAD);
    }
    const uint32_t padding = param.PaddingType != 0 ? SESSION_KEY_PADDING : SESSION_KEY_NO_PADDING;
    RegistryOf(key).CryptInit(key.serial, param.IV, param.IVLen, key.mode, padding, encrypt);
}

void SymEncryptInit(HANDLE hKey, BLOCKCIPHERPARAM param) { InitSymCrypt(hKey, param, true); }
void SymDecryptInit(HANDLE hKey, BLOCKCIPHERPARAM param) { InitSymCrypt(hKey, param, false); }

void SymEncrypt(HANDLE hKey, const BYTE* input, CK_ULONG inputLength, BYTE* output,
                CK_ULONG* outputLength) {
    Crypt(hKey, input, inputLength, output, outputLength, true);
}

void SymEncryptUpdate(HANDLE hKey, const BYTE* input, CK_ULONG inputLength, BYTE* output,
                      CK_ULONG* outputLength) {
    CryptUpdate(hKey, input, inputLength, output, outputLength, true);
}

void SymEncryptFinal(HANDLE hKey, BYTE* output, CK_ULONG* outputLength) {
    CryptFinal(hKey, output, outputLength, true);
}

void SymDecrypt(HANDLE hKey, const BYTE* input, CK_ULONG inputLength, BYTE* output,
                CK_ULONG* outputLength) {
    Crypt(hKey, input, inputLength, output, outputLength, false);
}

void SymDecryptUpdate(HANDLE hKey, const BYTE* input, CK_ULONG inputLength, BYTE* output,
                      CK_ULONG* outputLength) {
    CryptUpdate(hKey, input, inputLength, output, outputLength, false);
}

void SymDecryptFinal(HANDLE hKey, BYTE* output, CK_ULONG* outputLength) {
    CryptFinal(hKey, output, outputLength, false);
}

void CloseCryptoHandle(HANDLE handle) {
    CryptoHandle& object = CheckCryptoHandle(handle);
    if (const SymKeyHandle* key = boost::any_cast<SymKeyHandle>(&object.value)) {
        SessionKeyRegistry* registry = nullptr;
        try {
            registry = FindRegistry(*key);
        } catch (const CkException& e) {
            // No slot has the device's name any more (it left the
            // enumeration, and its Device and keys were dropped with it).
            // A Device that still holds the key holds it as a session
            // object, which ends with its session.
            if (GetCkErrNo(e) != CKR_SLOT_ID_INVALID) {
                throw;
            }
        }
        // No registry, or one that does not know the serial: the key went
        // with an earlier Device of the slot, and only the handle is left to
        // free.
        if (registry != nullptr && registry->HasKey(key->serial)) {
            try {
                registry->CloseKey(key->serial);
            } catch (const CkException& e) {
                // The token was pulled out (and maybe put back): the key, a
                // session object, ended with its session. Its Device goes
                // when the next call meets the dead session.
                if (!IsSessionGone(GetCkErrNo(e))) {
                    throw;
                }
            }
        }
    }
    FreeCryptoHandle(&object);
}

namespace {

// The registry that holds the key: that of its device by name; when the name
// cannot be read now (the module fails the slot names), the one of the key's
// id among the Devices there are, found without a module call. Null when the
// key went with its Device.
SessionKeyRegistry* HolderOf(const SymKeyHandle& key) {
    try {
        return FindRegistry(key);
    } catch (const CkException&) {
    }
    DeviceRegistry& devices = GetDeviceRegistry();
    for (CK_SLOT_ID slot : devices.Slots()) {
        Device* device = devices.DeviceOfSlot(slot);
        if (device != nullptr && device->SessionKeys().GetId() == key.registryId) {
            return &device->SessionKeys();
        }
    }
    return nullptr;
}

}  // namespace

void CloseUnissuedKeyHandle(HANDLE handle) noexcept {
    CryptoHandle* object = nullptr;
    try {
        object = &CheckCryptoHandle(handle);
        if (const SymKeyHandle* key = boost::any_cast<SymKeyHandle>(&object->value)) {
            // No holder: the key went with its Device.
            if (SessionKeyRegistry* registry = HolderOf(*key)) {
                registry->DiscardKey(key->serial);
            }
        }
    } catch (...) {
        // The handle is not one: nothing to close.
    }
    if (object != nullptr) {
        FreeCryptoHandle(object);
    }
}
