#include "keys/ext_ecc_operations.h"

#include <vector>

#include "algo/algorithm_id.h"
#include "device/device.h"
#include "device/device_registry.h"
#include "device/ulong_out.h"
#include "keys/blob_codec.h"
#include "keys/ext_ecc_device.h"
#include "token/ck_exception.h"
#include "token/session_key_registry.h"

namespace {

// What the token is told it may write: x, y and C3 of an encryption besides
// C2, which is as long as the plain text; r and s of a signature.
constexpr CK_ULONG kCipherOverhead = 96;
constexpr CK_ULONG kSignatureBufferSize = 100;

}  // namespace

void ExtEccEncrypt(const std::string& deviceName, const ECCPUBLICKEYBLOB& publicKey,
                   const BYTE* plain, ULONG plainLength, ECCCIPHERBLOB& cipher) {
    Sm2PublicKeyData key;
    GetBlobCodec().DecodeEccPublicBlob(publicKey, key);
    // C2 is as long as the plain text: a caller's room too small for it is
    // told before anything is encrypted.
    if (cipher.CipherLen < plainLength) {
        cipher.CipherLen = plainLength;
        ThrowCkError(SAR_BUFFER_TOO_SMALL);
    }
    // Only a 4-byte CK_ULONG can fail to count the whole cipher text.
    const CK_ULONG plainBytes = plainLength;
    if (plainBytes > static_cast<CK_ULONG>(-1) - kCipherOverhead) {
        ThrowCkError(SAR_INDATALENERR);
    }
    CK_ULONG length = plainBytes + kCipherOverhead;
    std::vector<uint8_t> buffer(length, 0);
    Device& device = GetDeviceRegistry().FindDevice(deviceName);
    DeviceExtEccEncrypt(device, key, plain, plainLength, buffer.data(), &length);
    if (length > buffer.size()) {
        ThrowCkError(CKR_FUNCTION_FAILED);
    }
    buffer.resize(length);
    GetBlobCodec().EncodeEccCipherBlob(buffer, cipher);
}

void ExtEccDecrypt(const std::string& deviceName, const ECCPRIVATEKEYBLOB& privateKey,
                   const ECCCIPHERBLOB& cipher, BYTE* plain, ULONG* plainLength) {
    // The cipher blob is tested before the key is looked at.
    std::vector<uint8_t> cipherText;
    GetBlobCodec().DecodeEccCipherBlob(cipher, cipherText);
    Sm2PrivateKeyData key;  // wipes its private value when it goes
    GetBlobCodec().DecodeEccPrivateBlob(privateKey, key);
    Device& device = GetDeviceRegistry().FindDevice(deviceName);
    UlongOut length(plainLength);
    device.SessionKeys().ExtEccDecrypt(key, cipherText.data(),
                                       static_cast<CK_ULONG>(cipherText.size()), plain,
                                       length.get());
}

void ExtEccSign(const std::string& deviceName, const ECCPRIVATEKEYBLOB& privateKey,
                const BYTE* data, ULONG dataLength, ECCSIGNATUREBLOB& signature) {
    std::vector<uint8_t> buffer(kSignatureBufferSize, 0);
    CK_ULONG length = kSignatureBufferSize;
    Sm2PrivateKeyData key;
    GetBlobCodec().DecodeEccPrivateBlob(privateKey, key);
    Device& device = GetDeviceRegistry().FindDevice(deviceName);
    device.SessionKeys().ExtEccSign(key, data, dataLength, buffer.data(), &length,
                                    ck_algo::ALG_SM3);
    if (length > buffer.size()) {
        ThrowCkError(CKR_FUNCTION_FAILED);
    }
    buffer.resize(length);
    GetBlobCodec().EncodeEccSignatureBlob(buffer, signature);
}

void ExtEccVerify(const std::string& deviceName, const ECCPUBLICKEYBLOB& publicKey,
                  const BYTE* data, ULONG dataLength, const ECCSIGNATUREBLOB& signature) {
    Sm2PublicKeyData key;
    GetBlobCodec().DecodeEccPublicBlob(publicKey, key);
    std::vector<uint8_t> rs;
    GetBlobCodec().DecodeEccSignatureBlob(signature, rs);
    Device& device = GetDeviceRegistry().FindDevice(deviceName);
    device.SessionKeys().ExtEccVerify(key, data, dataLength, rs.data(),
                                      static_cast<CK_ULONG>(rs.size()), ck_algo::ALG_SM3);
}
