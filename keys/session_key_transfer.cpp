#include "keys/session_key_transfer.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include <p11-kit/pkcs11.h>

#include "algo/wiped_buffer.h"
#include "device/api_frame.h"
#include "device/device.h"
#include "device/device_registry.h"
#include "device/handles.h"
#include "keys/blob_codec.h"
#include "keys/blob_layouts.h"
#include "keys/container.h"
#include "keys/container_info.h"
#include "keys/container_lookup.h"
#include "keys/ext_rsa_operations.h"
#include "keys/key_records.h"
#include "keys/sym_key_alg.h"
#include "keys/sym_key_handle.h"
#include "token/ck_exception.h"
#include "token/session_key_registry.h"

namespace {

constexpr CK_ULONG kSessionKeyLength = 16;
// What the token is told it may write when it unwraps a key.
constexpr CK_ULONG kUnwrapBufferSize = 100;
// What the token is told it may write of an SM2 cipher text.
constexpr CK_ULONG kCipherBufferSize = 500;

// The device handle at the end of a container handle's chain, each link
// kind-checked.
DeviceHandle& DeviceHandleOf(HCONTAINER hContainer) {
    return DeviceOf(ApplicationOf(CheckContainerHandle(hContainer)));
}

// A key handle made by this call that must not outlive a failure of it.
class PendingKeyHandle {
public:
    PendingKeyHandle() = default;
    ~PendingKeyHandle() {
        if (handle_ != nullptr) {
            CloseUnissuedKeyHandle(handle_);
        }
    }
    PendingKeyHandle(const PendingKeyHandle&) = delete;
    PendingKeyHandle& operator=(const PendingKeyHandle&) = delete;

    HANDLE* out() { return &handle_; }
    // Hands the handle to the caller: nothing is closed any more.
    void Release(HANDLE* caller) {
        *caller = handle_;
        handle_ = nullptr;
    }

private:
    HANDLE handle_ = nullptr;
};

// 16 random bytes of the token, made into a session key and its handle.
void DrawSessionKey(Device& device, DeviceHandle& deviceHandle, ULONG algId,
                    ck_algo::WipedBuffer& key, PendingKeyHandle& handle) {
    device.Session().GenerateRandom(key.data(), kSessionKeyLength);
    CreateSymKeyHandle(algId, &deviceHandle, key.data(), handle.out());
}

}  // namespace

void UnwrapSessionKey(HCONTAINER hContainer, ULONG algId, const BYTE* wrapped,
                      ULONG wrappedLength, HANDLE* phKey) {
    RequireArgs(hContainer, wrapped, phKey);
    DeviceHandle& deviceHandle = DeviceHandleOf(hContainer);
    Container& container = ContainerOfHandle(hContainer);
    const ContainerInfo& info = container.RefreshFlags();
    if (info.type == kContainerTypeNone || !info.HasPublicKey(kKeySpecEncrypt)) {
        ThrowCkError(SAR_FAIL);
    }
    std::vector<uint8_t> cipherText;
    if (info.type == kContainerTypeSm2) {
        // The blob is read only as far as the caller says it reaches: its
        // header first, then the cipher bytes its CipherLen announces.
        const ECCCIPHERBLOB& blob = *reinterpret_cast<const ECCCIPHERBLOB*>(wrapped);
        if (wrappedLength < ECC_CIPHER_BLOB_HEADER_SIZE ||
            wrappedLength - ECC_CIPHER_BLOB_HEADER_SIZE < blob.CipherLen) {
            ThrowCkError(CKR_ARGUMENTS_BAD);
        }
        GetBlobCodec().DecodeEccCipherBlob(blob, cipherText);
    } else {
        // A length over the modulus' is refused before anything is read.
        container.RequireRsaCipherLength(kKeySpecEncrypt, wrappedLength);
        cipherText.assign(wrapped, wrapped + wrappedLength);
    }
    // The plain text is no longer than the cipher text.
    const CK_ULONG unwrapSize =
        std::max<CK_ULONG>(kUnwrapBufferSize, static_cast<CK_ULONG>(cipherText.size()));
    ck_algo::WipedBuffer unwrapped(unwrapSize);
    CK_ULONG unwrappedLength = unwrapSize;
    container.Decrypt(kKeySpecEncrypt, cipherText.data(), static_cast<CK_ULONG>(cipherText.size()),
                      unwrapped.data(), &unwrappedLength);
    // The key is the first 16 bytes whatever length the token reports: a
    // shorter result ends in the buffer's zero bytes.
    CreateSymKeyHandle(algId, &deviceHandle, unwrapped.data(), phKey);
}

void WrapSessionKeyRsa(HCONTAINER hContainer, ULONG algId, const RSAPUBLICKEYBLOB* publicKey,
                       BYTE* output, ULONG* outputLength, HANDLE* phSessionKey) {
    RequireArgs(hContainer, publicKey, outputLength);
    if (output != nullptr) {
        RequireArgs(phSessionKey);
    }
    DeviceHandle& deviceHandle = DeviceHandleOf(hContainer);
    Device& device = GetDeviceRegistry().FindDevice(deviceHandle.name);
    ck_algo::WipedBuffer key(kSessionKeyLength);
    if (output == nullptr) {
        // A length query draws nothing and makes nothing.
        SessionKeyAlg alg = 0;
        uint32_t mode = 0;
        LookupSymAlg(algId, alg, mode);
        EncryptWithRsaPublicBlob(*publicKey, key.data(), kSessionKeyLength, nullptr, outputLength);
        return;
    }
    PendingKeyHandle handle;
    DrawSessionKey(device, deviceHandle, algId, key, handle);
    EncryptWithRsaPublicBlob(*publicKey, key.data(), kSessionKeyLength, output, outputLength);
    handle.Release(phSessionKey);
}

void WrapSessionKeyEcc(HCONTAINER hContainer, ULONG algId, const ECCPUBLICKEYBLOB* publicKey,
                       ECCCIPHERBLOB* cipher, HANDLE* phSessionKey) {
    RequireArgs(hContainer, publicKey, cipher, phSessionKey);
    DeviceHandle& deviceHandle = DeviceHandleOf(hContainer);
    Device& device = GetDeviceRegistry().FindDevice(deviceHandle.name);
    ck_algo::WipedBuffer key(kSessionKeyLength);
    PendingKeyHandle handle;
    DrawSessionKey(device, deviceHandle, algId, key, handle);
    Sm2PublicKeyData peer;
    GetBlobCodec().DecodeEccPublicBlob(*publicKey, peer);
    std::vector<uint8_t> cipherText(kCipherBufferSize);
    CK_ULONG cipherLength = kCipherBufferSize;
    device.SessionKeys().ExtEccEncrypt(peer, key.data(), kSessionKeyLength, cipherText.data(),
                                       &cipherLength);
    cipherText.resize(cipherLength);
    GetBlobCodec().EncodeEccCipherBlob(cipherText, *cipher);
    handle.Release(phSessionKey);
}
