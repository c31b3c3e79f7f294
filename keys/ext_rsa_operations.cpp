#include "keys/ext_rsa_operations.h"

#include <memory>
#include <vector>

#include <p11-kit/pkcs11.h>

#include "algo/alg_factory.h"
#include "algo/openssl_legacy.h"
#include "algo/rsa_components.h"
#include "algo/rsa_key_generation.h"
#include "device/ulong_out.h"
#include "keys/rsa_blob_conversions.h"
#include "token/ck_exception.h"

namespace {

// The bytes a PKCS#1 v1.5 block adds to the data.
constexpr ULONG kPkcs1Overhead = 11;
constexpr ULONG kMaxExtRsaBits = 2048;

}  // namespace

void ExtRsaPublicOperation(const RSAPUBLICKEYBLOB& blob, const BYTE* input, ULONG inputLength,
                           BYTE* output, ULONG* outputLength) {
    ck_algo::RsaPublicComponents key;
    DecodeRsaPublicBlob(blob, key);
    std::unique_ptr<ck_algo::IAlgRsa> rsa(ck_algo::CreateRsaPublic(key));
    rsa->Decrypt(input, inputLength, output, Uint32Out(outputLength).get());
}

void ExtRsaPrivateOperation(const RSAPRIVATEKEYBLOB& blob, const BYTE* input, ULONG inputLength,
                            BYTE* output, ULONG* outputLength) {
    // The components wipe their private values when they go.
    ck_algo::RsaPrivateComponents key;
    DecodeRsaPrivateBlob(blob, key);
    std::unique_ptr<ck_algo::IAlgRsa> rsa(ck_algo::CreateRsaPrivate(key));
    rsa->Encrypt(input, inputLength, output, Uint32Out(outputLength).get());
}

void VerifyRsaSignature(const RSAPUBLICKEYBLOB& blob, const BYTE* data, ULONG dataLength,
                        const BYTE* signature, ULONG signatureLength) {
    const ULONG k = blob.BitLen / 8;
    if (k >= kPkcs1Overhead && dataLength > k - kPkcs1Overhead) {
        ThrowCkError(SAR_INDATALENERR);
    }
    ck_algo::RsaPublicComponents key;
    DecodeRsaPublicBlob(blob, key);
    // No type 1 block fits a key of fewer than 11 bytes.
    if (k < kPkcs1Overhead) {
        ThrowCkError(SAR_INDATALENERR);
    }

    std::vector<uint8_t> block(k);
    static const uint8_t kNoData = 0;
    if (RSA_padding_add_PKCS1_type_1(block.data(), static_cast<int>(k),
                                     dataLength != 0 ? data : &kNoData,
                                     static_cast<int>(dataLength)) != 1) {
        ThrowCkError(CKR_FUNCTION_FAILED);
    }
    std::unique_ptr<ck_algo::IAlgSignVerify> verifier(ck_algo::CreateRsaSignVerify(key));
    if (!verifier->Verify(block.data(), k, signature, signatureLength)) {
        ThrowCkError(CKR_SIGNATURE_INVALID);
    }
}

void GenerateExtRsaKey(ULONG bits, RSAPRIVATEKEYBLOB& blob) {
    if (bits > kMaxExtRsaBits) {
        ThrowCkError(SAR_INVALIDPARAMERR);
    }
    ck_algo::RsaPublicComponents publicKey;
    ck_algo::RsaPrivateComponents privateKey;
    ck_algo::GenerateRsaKey(publicKey, privateKey, bits);
    EncodeRsaPrivateComponents(privateKey, blob);
}

void EncryptWithRsaPublicBlob(const RSAPUBLICKEYBLOB& blob, const BYTE* input, ULONG inputLength,
                              BYTE* output, ULONG* outputLength) {
    ck_algo::RsaPublicComponents key;
    DecodeRsaPublicBlob(blob, key);
    std::unique_ptr<ck_algo::IAlgCrypt> crypt(ck_algo::CreateRsaPubCrypt(key));
    crypt->Init(0);
    crypt->Crypt(input, inputLength, output, Uint32Out(outputLength).get());
}
