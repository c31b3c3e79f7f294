// The exported imports of a protected encryption key pair. The workers unwrap
// and check the pair (keys/key_pair_import.h) without touching the container;
// then the new public and private keys are created, and only then are the old
// ones destroyed: a refused key leaves the container's pair in place.
#include "device/api_frame.h"
#include "keys/container.h"
#include "keys/container_info.h"
#include "keys/container_lookup.h"
#include "keys/key_pair_import.h"
#include "keys/key_records.h"
#include "skf.h"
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
        ContainerOfHandle(hContainer).GetSm2KeyPair(kKeySpecEncrypt).ImportKeyPair(publicKey,
                                                                                 privateKey);
    });
}

// The public key is made from the private key's n and e (the parser's public
// record holds the same values).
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
        ContainerOfHandle(hContainer).ImportRsaKeyPair(privateKey);
    });
}

}  // extern "C"
