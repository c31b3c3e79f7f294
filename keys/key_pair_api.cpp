// The exported functions of a container's own key pairs: generation of the
// signing pair, public-key export, signing and decryption. Private keys stay
// on the token; the host builds the blobs and the PKCS#1 v1.5 block that the
// RSA signature is made over.
#include <cstring>
#include <vector>

#include "algo/algorithm_id.h"
#include "algo/openssl_legacy.h"
#include "device/api_frame.h"
#include "device/ulong_out.h"
#include "keys/blob_codec.h"
#include "keys/container.h"
#include "keys/container_lookup.h"
#include "keys/device_key_operations.h"
#include "keys/key_records.h"
#include "keys/public_key_blob_export.h"
#include "skf.h"
#include "token/mid_asym_key_pair.h"
#include "token/mid_rsa_key_pair.h"
#include "token/mid_sm2_key_pair.h"

namespace {

constexpr uint32_t kSm2KeyBits = 256;
// The widest modulus an RSAPUBLICKEYBLOB holds.
constexpr ULONG kMaxRsaKeyBits = 8 * MAX_RSA_MODULUS_LEN;
// What the token is told it may write of an SM2 signature.
constexpr CK_ULONG kSignatureBufferSize = 100;
// The bytes a PKCS#1 v1.5 type 1 block adds to the data.
constexpr std::size_t kPkcs1Overhead = 11;

// Data pointers are read only when there is data to read.
void RequireData(const BYTE* data, ULONG length) {
    if (length != 0 && data == nullptr) {
        ThrowCkError(CKR_ARGUMENTS_BAD);
    }
}

// The length of a big-endian value without its leading zero bytes.
std::size_t SignificantLength(const std::vector<uint8_t>& value) {
    std::size_t skip = 0;
    while (skip < value.size() && value[skip] == 0) {
        ++skip;
    }
    return value.size() - skip;
}

}  // namespace

extern "C" {

// ulAlgId is not read: the pair is always a 256-bit SM2 signing pair.
SKF_EXPORT ULONG DEVAPI SKF_GenECCKeyPair(HCONTAINER hContainer, ULONG /*ulAlgId*/,
                                          ECCPUBLICKEYBLOB* pBlob) {
    return RunInFrame([&] {
        RequireArgs(hContainer, pBlob);
        Container& container = ContainerOfHandle(hContainer);
        container.GetKeyPair(kContainerTypeSm2, kKeySpecSign).Generate(kSm2KeyBits);
        container.RequireKey(kKeySpecSign);
        Sm2PublicKeyData key;
        container.GetSm2KeyPair(kKeySpecSign).ExportPublicKey(key);
        GetBlobCodec().EncodeEccPublicBlob(key, *pBlob);
    });
}

// ulBitsLen goes to the token unchanged, up to the 2048 bits an
// RSAPUBLICKEYBLOB carries; more is refused before anything changes. The old
// pair goes only once the token has made the new one.
SKF_EXPORT ULONG DEVAPI SKF_GenRSAKeyPair(HCONTAINER hContainer, ULONG ulBitsLen,
                                          RSAPUBLICKEYBLOB* pBlob) {
    return RunInFrame([&] {
        RequireArgs(hContainer, pBlob);
        if (ulBitsLen > kMaxRsaKeyBits) {
            ThrowCkError(SAR_INVALIDPARAMERR);
        }
        Container& container = ContainerOfHandle(hContainer);
        container.GetKeyPair(kContainerTypeRsa, kKeySpecSign).Generate(ulBitsLen);
        container.RequireKey(kKeySpecSign);
        RsaPublicKeyData key;
        container.GetRsaKeyPair(kKeySpecSign).ExportPublicKey(key);
        // A modulus that does not fit the blob fails before the blob is written.
        GetBlobCodec().EncodeRsaPublicBlob(key, *pBlob);
    });
}

SKF_EXPORT ULONG DEVAPI SKF_ExportPublicKey(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbBlob,
                                            ULONG* pulBlobLen) {
    return RunInFrame([&] {
        RequireArgs(hContainer, pulBlobLen);
        ExportPublicKeyBlob(hContainer, bSignFlag, pbBlob, pulBlobLen);
    });
}

// pbData is signed exactly as passed (the caller gives the SM3 digest that
// begins with the signer value Z); no digest is computed here.
SKF_EXPORT ULONG DEVAPI SKF_ECCSignData(HCONTAINER hContainer, BYTE* pbData, ULONG ulDataLen,
                                        PECCSIGNATUREBLOB pSignature) {
    return RunInFrame([&] {
        RequireArgs(hContainer, pSignature);
        RequireData(pbData, ulDataLen);
        std::vector<uint8_t> signature(kSignatureBufferSize, 0);
        CK_ULONG length = kSignatureBufferSize;
        const ContainerLookup lookup = LookupContainerHandle(hContainer);
        DeviceSign(lookup.device, lookup.name, ck_algo::ALG_SM3, pbData, ulDataLen,
                   signature.data(), &length);
        // Never read beyond what the token wrote; a short signature is refused
        // by the encoder.
        signature.resize(length < kSignatureBufferSize ? length : kSignatureBufferSize);
        GetBlobCodec().EncodeEccSignatureBlob(signature, *pSignature);
    });
}

// The token signs the PKCS#1 v1.5 type 1 block of pbData (no DigestInfo is
// added: the caller gives what the block holds).
SKF_EXPORT ULONG DEVAPI SKF_RSASignData(HCONTAINER hContainer, BYTE* pbData, ULONG ulDataLen,
                                        BYTE* pbSignature, ULONG* pulSignLen) {
    return RunInFrame([&] {
        RequireArgs(hContainer, pulSignLen);
        RequireData(pbData, ulDataLen);
        const ContainerLookup lookup = LookupContainerHandle(hContainer);
        Container& container = ContainerOf(lookup);
        container.RequireKey(kKeySpecSign);
        RsaPublicKeyData key;
        container.GetRsaKeyPair(kKeySpecSign).ExportPublicKey(key);
        const std::size_t k = SignificantLength(key.n);
        if (k < kPkcs1Overhead || ulDataLen > k - kPkcs1Overhead) {
            ThrowCkError(SAR_INDATALENERR);
        }
        std::vector<uint8_t> block(k);
        static const unsigned char kNoData = 0;
        if (RSA_padding_add_PKCS1_type_1(block.data(), static_cast<int>(k),
                                         ulDataLen != 0 ? pbData : &kNoData,
                                         static_cast<int>(ulDataLen)) != 1) {
            ThrowCkError(CKR_FUNCTION_FAILED);
        }
        UlongOut signLength(pulSignLen);
        DeviceSign(lookup.device, lookup.name, ck_algo::ALG_SHA1, block.data(),
                   static_cast<CK_ULONG>(k), pbSignature, signLength.get());
    });
}

// The cipher blob is checked before anything else: a CipherLen above 32 fails
// without any call to the token.
SKF_EXPORT ULONG DEVAPI SKF_ECCDecrypt(HCONTAINER hContainer, PECCCIPHERBLOB pCipherText,
                                       BYTE* pbPlainText, ULONG* pulPlainTextLen) {
    return RunInFrame([&] {
        RequireArgs(hContainer, pCipherText, pulPlainTextLen);
        std::vector<uint8_t> cipherText;
        GetBlobCodec().DecodeEccCipherBlob(*pCipherText, cipherText);
        const ContainerLookup lookup = LookupContainerHandle(hContainer);
        UlongOut plainLength(pulPlainTextLen);
        DeviceDecrypt(lookup.device, lookup.name, kKeySpecEncrypt, cipherText.data(),
                      static_cast<CK_ULONG>(cipherText.size()), pbPlainText, plainLength.get());
    });
}

SKF_EXPORT ULONG DEVAPI SKF_RSADecrypt(HCONTAINER hContainer, BYTE* pbIn, ULONG ulInLen,
                                       BYTE* pbOut, ULONG* pulOutLen) {
    return RunInFrame([&] {
        RequireArgs(hContainer, pulOutLen);
        RequireData(pbIn, ulInLen);
        const ContainerLookup lookup = LookupContainerHandle(hContainer);
        UlongOut outLength(pulOutLen);
        DeviceDecrypt(lookup.device, lookup.name, kKeySpecEncrypt, pbIn, ulInLen, pbOut,
                      outLength.get());
    });
}

// Any nonzero bSignFlag selects the signing key pair.
SKF_EXPORT ULONG DEVAPI SKF_RSAPriDecrypt(HCONTAINER hContainer, BYTE* pbIn, ULONG ulInLen,
                                          BYTE* pbOut, ULONG* pulOutLen, BOOL bSignFlag) {
    return RunInFrame([&] {
        RequireArgs(hContainer, pulOutLen);
        RequireData(pbIn, ulInLen);
        const ContainerLookup lookup = LookupContainerHandle(hContainer);
        UlongOut outLength(pulOutLen);
        DeviceDecrypt(lookup.device, lookup.name, bSignFlag != 0 ? kKeySpecSign : kKeySpecEncrypt,
                      pbIn, ulInLen, pbOut, outLength.get());
    });
}

}  // extern "C"
