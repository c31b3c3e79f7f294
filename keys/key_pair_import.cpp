#include "keys/key_pair_import.h"

#include <cstring>
#include <vector>

#include <openssl/crypto.h>

#include "algo/sm2_key_check.h"
#include "device/handles.h"
#include "keys/blob_codec.h"
#include "keys/container.h"
#include "keys/container_info.h"
#include "keys/container_lookup.h"
#include "keys/sym_key_handle.h"
#include "token/ck_exception.h"

namespace {

// What the token is told it may write when it unwraps the session key.
constexpr CK_ULONG kUnwrapBufferSize = 100;
// Session keys are always this long: a shorter unwrapped key ends in zero
// bytes, a longer one is cut.
constexpr std::size_t kSessionKeyLength = 16;
// The encrypted PrivateKey field of an ECCPRIVATEKEYBLOB.
constexpr CK_ULONG kEncryptedPrivateKeyLength = 64;

static_assert(sizeof(ENVELOPEDKEYBLOB{}.cbEncryptedPriKey) == kEncryptedPrivateKeyLength,
              "the envelope's private key is the 64-byte PrivateKey field");
static_assert(sizeof(ECCPRIVATEKEYBLOB{}.PrivateKey) == kEncryptedPrivateKeyLength,
              "the decrypted private key fills PrivateKey");

// A zero-filled scratch buffer whose bytes are wiped when it goes.
struct SecretBytes {
    explicit SecretBytes(std::size_t size) : bytes(size, 0) {}
    ~SecretBytes() { WipeKeyBytes(bytes); }
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    std::vector<uint8_t> bytes;
};

// The container must be of type and hold its signing public key.
Container& RequireSigningPair(const ContainerLookup& lookup, uint32_t type) {
    Container& container = ContainerOf(lookup);
    const ContainerInfo& info = container.RefreshFlags();
    if (info.type != type || !info.HasPublicKey(kKeySpecSign)) {
        ThrowCkError(SAR_FAIL);
    }
    return container;
}

// The container's signing private key unwraps the session key on the token;
// the first 16 bytes of the unwrap buffer become sessionKey.
void UnwrapSessionKey(Container& container, const CK_BYTE* wrapped, CK_ULONG wrappedLength,
                      SecretBytes& sessionKey) {
    SecretBytes unwrapped(kUnwrapBufferSize);
    CK_ULONG length = kUnwrapBufferSize;
    container.Decrypt(kKeySpecSign, wrapped, wrappedLength, unwrapped.bytes.data(), &length);
    std::memcpy(sessionKey.bytes.data(), unwrapped.bytes.data(), kSessionKeyLength);
}

// Decrypts input with a temporary session key of algId on the container's
// device, without padding and with an IV length of 0; output holds the room
// on entry and the decrypted length on return. The temporary key goes on
// every path, also when the module refuses to destroy it
// (CloseUnissuedKeyHandle), and its going never fails the decryption.
void DecryptWithTemporaryKey(HCONTAINER container, ULONG algId, const SecretBytes& sessionKey,
                             const CK_BYTE* input, CK_ULONG inputLength, CK_BYTE* output,
                             CK_ULONG* outputLength) {
    DeviceHandle& device = DeviceOf(ApplicationOf(CheckContainerHandle(container)));
    HANDLE key = nullptr;
    CreateSymKeyHandle(algId, &device, sessionKey.bytes.data(), &key);
    try {
        BLOCKCIPHERPARAM param;
        std::memset(&param, 0, sizeof(param));
        SymDecryptInit(key, param);
        if (inputLength != 0) {
            SymDecrypt(key, input, inputLength, output, outputLength);
        } else {
            *outputLength = 0;
        }
    } catch (...) {
        CloseUnissuedKeyHandle(key);
        throw;
    }
    CloseUnissuedKeyHandle(key);
}

}  // namespace

void UnwrapEccKeyPair(HCONTAINER container, const ENVELOPEDKEYBLOB& envelope,
                      Sm2PublicKeyData& publicKey, Sm2PrivateKeyData& privateKey) {
    const ContainerLookup lookup = LookupContainerHandle(container);
    Container& target = RequireSigningPair(lookup, kContainerTypeSm2);

    const BlobCodec& codec = GetBlobCodec();
    std::vector<uint8_t> wrapped;
    codec.DecodeEccCipherBlob(envelope.ECCCipherBlob, wrapped, BlobCodec::kEnvelopeCipherLength);

    SecretBytes sessionKey(kSessionKeyLength);
    UnwrapSessionKey(target, wrapped.data(), static_cast<CK_ULONG>(wrapped.size()), sessionKey);

    SecretBytes decrypted(kEncryptedPrivateKeyLength);
    CK_ULONG decryptedLength = kEncryptedPrivateKeyLength;
    DecryptWithTemporaryKey(container, envelope.ulSymmAlgID, sessionKey,
                            envelope.cbEncryptedPriKey, kEncryptedPrivateKeyLength,
                            decrypted.bytes.data(), &decryptedLength);

    // The sender encrypted the whole PrivateKey field, the key right-aligned.
    ECCPRIVATEKEYBLOB blob;
    blob.BitLen = envelope.ulBits;
    std::memcpy(blob.PrivateKey, decrypted.bytes.data(), kEncryptedPrivateKeyLength);
    try {
        codec.DecodeEccPublicBlob(envelope.PubKey, publicKey);
        codec.DecodeEccPrivateBlob(blob, privateKey);
    } catch (...) {
        OPENSSL_cleanse(&blob, sizeof(blob));
        throw;
    }
    OPENSSL_cleanse(&blob, sizeof(blob));
    // A private value outside [1, n - 1], or a PubKey that is not d·G (one
    // off the curve included), is refused before the container changes.
    if (!ck_algo::Sm2KeyPairMatches(privateKey.D, publicKey.X, publicKey.Y)) {
        ThrowCkError(SAR_INDATAERR);
    }
}

void UnwrapRsaKeyPair(HCONTAINER container, ULONG symAlgId, const BYTE* wrappedKey,
                      ULONG wrappedKeyLength, const BYTE* encryptedData,
                      ULONG encryptedDataLength, RsaPublicKeyData& publicKey,
                      RsaPrivateKeyData& privateKey) {
    const ContainerLookup lookup = LookupContainerHandle(container);
    Container& target = RequireSigningPair(lookup, kContainerTypeRsa);

    // The module is never handed a length over the modulus' to read.
    target.RequireRsaCipherLength(kKeySpecSign, wrappedKeyLength);
    SecretBytes sessionKey(kSessionKeyLength);
    UnwrapSessionKey(target, wrappedKey, wrappedKeyLength, sessionKey);

    SecretBytes der(encryptedDataLength);
    CK_ULONG derLength = encryptedDataLength;
    DecryptWithTemporaryKey(container, symAlgId, sessionKey, encryptedData, encryptedDataLength,
                            der.bytes.data(), &derLength);
    // Never more than was there to decrypt into; the cut-off bytes are wiped.
    if (derLength < der.bytes.size()) {
        OPENSSL_cleanse(der.bytes.data() + derLength, der.bytes.size() - derLength);
        der.bytes.resize(derLength);
    }
    GetBlobCodec().ParseRsaPrivateKeyDer(der.bytes, publicKey, privateKey);
}
