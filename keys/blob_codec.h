// The conversions between the blobs that callers exchange with the library
// and the key records or byte strings used inside. Stateless; one
// process-wide instance.
//
// Decoders append to the output strings or record fields, which callers pass
// empty. A decoder that fails its first check writes nothing.
#pragma once

#include <cstdint>
#include <vector>

#include "keys/key_records.h"
#include "skf.h"

namespace ck_algo {
struct RsaPublicComponents;
struct RsaPrivateComponents;
}  // namespace ck_algo

class BlobCodec {
public:
    // ECC: BitLen must be 256, else SAR_INDATAERR; the values are the last
    // 32 bytes of their 64-byte fields. Tag 0x110. A public key whose
    // coordinate fields hold nonzero bytes before the value fails with
    // SAR_INDATAERR.
    void DecodeEccPublicBlob(const ECCPUBLICKEYBLOB& blob, Sm2PublicKeyData& out) const;
    void DecodeEccPrivateBlob(const ECCPRIVATEKEYBLOB& blob, Sm2PrivateKeyData& out) const;
    // Zero-filled; BitLen 8 x the length of X; X and Y right-aligned.
    void EncodeEccPublicBlob(const Sm2PublicKeyData& key, ECCPUBLICKEYBLOB& blob) const;

    // The module's SM2 cipher text x (32) || y (32) || C2 || C3 (32) of a
    // caller's blob of 164 + CipherLen bytes. C2 may be as long as an
    // encryption makes it; a CipherLen above maxCipherLength (an envelope's
    // key blob holds a session key of 16 bytes) or whose cipher text a
    // CK_ULONG cannot count fails with SAR_INDATAERR.
    static constexpr ULONG kAnyCipherLength = ~ULONG{0};
    static constexpr ULONG kEnvelopeCipherLength = 32;
    void DecodeEccCipherBlob(const ECCCIPHERBLOB& blob, std::vector<uint8_t>& out,
                             ULONG maxCipherLength = kAnyCipherLength) const;
    // The module's cipher text into a caller's blob. blob.CipherLen holds the
    // room of its Cipher field on entry and the cipher-text length on return;
    // too little room fails with SAR_BUFFER_TOO_SMALL and writes nothing else.
    void EncodeEccCipherBlob(const std::vector<uint8_t>& cipherText, ECCCIPHERBLOB& blob) const;
    // r || s (64 bytes) of a caller's signature blob; nonzero bytes before
    // r or s in their fields fail with SAR_INDATAERR.
    void DecodeEccSignatureBlob(const ECCSIGNATUREBLOB& blob, std::vector<uint8_t>& out) const;
    // The module's r || s (at least 64 bytes) into a zero-filled blob.
    void EncodeEccSignatureBlob(const std::vector<uint8_t>& signature, ECCSIGNATUREBLOB& blob) const;

    // RSA with key records.
    void EncodeRsaPublicBlob(const RsaPublicKeyData& key, RSAPUBLICKEYBLOB& blob) const;
    // Tag 0x100; e becomes exactly 4 bytes.
    void ConvertRsaPublicComponents(const ck_algo::RsaPublicComponents& in,
                                    RsaPublicKeyData& out) const;
    void ConvertRsaPrivateComponents(const ck_algo::RsaPrivateComponents& in,
                                     RsaPrivateKeyData& out) const;
    // The DER RSAPrivateKey that der begins with, as records (see
    // rsa_private_key_der.h).
    void ParseRsaPrivateKeyDer(const std::vector<uint8_t>& der, RsaPublicKeyData& publicKey,
                               RsaPrivateKeyData& privateKey) const;
};

// The one BlobCodec, made on first use.
const BlobCodec& GetBlobCodec();
