// The exported imports of a protected encryption key pair. The workers unwrap
// the pair (keys/key_pair_import.h) without touching the container; then the
// public key is stored, then the private key.
#include "device/api_frame.h"
#include "keys/container.h"
#include "keys/container_info.h"
#include "keys/container_lookup.h"
#include "keys/key_pair_import.h"
#include "keys/key_records.h"
#include "skf.h"
#include "token/mid_rsa_key_pair.h"
#include "token/mid_sm2_key_pair.h"

namespace {

// Data pointers are read only when there is data to read.
void RequireData(const BYTE* data, ULONG length) {
    if (length != 0 && data == nullptr) {
        ThrowCkError(CKR_ARGUMENTS_BAD);
    }
}

}  // namespace

extern "C" {

SKF_EXPORT ULONG DEVAPI SKF_ImportECCKeyPair(HCONTAINER hContainer,
                                             PENVELOPEDKEYBLOB pEnvelopedKeyBlob) {
    return RunInFrame([&] {
        RequireArgs(hContainer, pEnvelopedKeyBlob);
        Sm2PublicKeyData publicKey;
        Sm2PrivateKeyData privateKey;
        UnwrapEccKeyPair(hContainer, *pEnvelopedKeyBlob, publicKey, privateKey);
        Container& container = ContainerOfHandle(hContainer);
        container.GetSm2KeyPair(kKeySpecEncrypt).ImportPublicKey(publicKey);
        container.GetSm2KeyPair(kKeySpecEncrypt).ImportPrivateKey(privateKey);
    });
}

// The public key object is written before and after the private key; the
// second one stays.
SKF_EXPORT ULONG DEVAPI SKF_ImportRSAKeyPair(HCONTAINER hContainer, ULONG ulSymAlgId,
                                             BYTE* pbWrappedKey, ULONG ulWrappedKeyLen,
                                             BYTE* pbEncryptedData, ULONG ulEncryptedDataLen) {
    return RunInFrame([&] {
        RequireArgs(hContainer);
        RequireData(pbWrappedKey, ulWrappedKeyLen);
        RequireData(pbEncryptedData, ulEncryptedDataLen);
        RsaPublicKeyData publicKey;
        RsaPrivateKeyData privateKey;
        UnwrapRsaKeyPair(hContainer, ulSymAlgId, pbWrappedKey, ulWrappedKeyLen, pbEncryptedData,
                         ulEncryptedDataLen, publicKey, privateKey);
        Container& container = ContainerOfHandle(hContainer);
        container.GetRsaKeyPair(kKeySpecEncrypt).ImportPublicKey(publicKey);
        container.ImportRsaKeyPair(privateKey);
    });
}

}  // extern "C"
