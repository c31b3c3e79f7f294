/*
 * Translates between fixed-layout key, cipher and signature blobs and the byte strings and key
 * records used inside. Decoding checks lengths and padding first, then appends the significant
 * bytes of each field through AppendFieldBytes. Encoding goes the other way: it measures the
 * input, then right-aligns it behind zero bytes. Bad input leaves through ThrowCkError, with
 * SAR_INDATAERR for a rejected blob and CKR_ARGUMENTS_BAD for internal data of the wrong size.
 */
#include "keys/blob_codec.h"

#include <cstring>

#include <p11-kit/pkcs11.h>

#include "algo/rsa_components.h"
#include "keys/blob_field.h"
#include "keys/blob_layouts.h"
#include "keys/rsa_private_key_der.h"
#include "token/ck_exception.h"

namespace {

constexpr ULONG ECC_KEY_BITS = 256;
constexpr size_t ECC_VALUE_SIZE = 32;     // a 256-bit value
constexpr size_t ECC_FIELD_SIZE = 64;     // its field in the blobs
// 64 - 32 = 32, so a value occupies bytes 32 to 63 of its field.
constexpr size_t ECC_VALUE_OFFSET = ECC_FIELD_SIZE - ECC_VALUE_SIZE;
constexpr size_t SM2_CIPHER_OVERHEAD = 96;  // x, y and C3
// The longest cipher text a CK_ULONG counts.
constexpr CK_ULONG CK_ULONG_MOST = static_cast<CK_ULONG>(-1);
constexpr size_t SM2_SIGNATURE_SIZE = 64;
constexpr ULONG RSA_BLOB_ALG_ID = SGD_RSA;
constexpr size_t RSA_EXPONENT_SIZE = 4;

void RequireEccBitLen(ULONG bitLen) {
    if (bitLen != ECC_KEY_BITS) {
        ThrowCkError(SAR_INDATAERR);
    }
}

// A 256-bit value fills the last 32 bytes of its 64-byte field; a blob with
// anything but zero bytes before it would be a second blob for the same
// key or signature.
void RequireZeroHead(const uint8_t* field) {
    for (size_t i = 0; i < ECC_VALUE_OFFSET; ++i) {
        if (field[i] != 0) {
            ThrowCkError(SAR_INDATAERR);
        }
    }
}

// The Cipher field, which extends beyond the declared one byte.
uint8_t* CipherField(ECCCIPHERBLOB& blob) {
    return reinterpret_cast<uint8_t*>(&blob) + ECC_CIPHER_BLOB_HEADER_SIZE;
}
const uint8_t* CipherField(const ECCCIPHERBLOB& blob) {
    return reinterpret_cast<const uint8_t*>(&blob) + ECC_CIPHER_BLOB_HEADER_SIZE;
}

// e as exactly four bytes, right-aligned behind zero bytes.
std::vector<uint8_t> FourByteExponent(const std::vector<uint8_t>& e) {
    // The exponent 65537, bytes 01 00 01, becomes 00 01 00 01. A longer e passes only if its
    // surplus leading bytes are zero; otherwise PutRightAligned throws.
    std::vector<uint8_t> out(RSA_EXPONENT_SIZE, 0);
    PutRightAligned(out.data(), out.size(), e);
    return out;
}

}  // namespace

void BlobCodec::DecodeEccPublicBlob(const ECCPUBLICKEYBLOB& blob, Sm2PublicKeyData& out) const {
    // All three checks come before the first write, so a rejected blob leaves out as it was.
    RequireEccBitLen(blob.BitLen);
    RequireZeroHead(blob.XCoordinate);
    RequireZeroHead(blob.YCoordinate);
    out.tag = KEY_RECORD_TAG_ECC_BLOB;
    AppendFieldBytes(blob.XCoordinate, ECC_VALUE_OFFSET, ECC_VALUE_SIZE, out.X);
    AppendFieldBytes(blob.YCoordinate, ECC_VALUE_OFFSET, ECC_VALUE_SIZE, out.Y);
}

void BlobCodec::DecodeEccPrivateBlob(const ECCPRIVATEKEYBLOB& blob, Sm2PrivateKeyData& out) const {
    RequireEccBitLen(blob.BitLen);
    out.tag = KEY_RECORD_TAG_ECC_BLOB;
    AppendFieldBytes(blob.PrivateKey, ECC_VALUE_OFFSET, ECC_VALUE_SIZE, out.D);
}

void BlobCodec::EncodeEccPublicBlob(const Sm2PublicKeyData& key, ECCPUBLICKEYBLOB& blob) const {
    // Both coordinates are measured before the memset, so one that doesn't fit throws while the
    // caller's blob is still intact. A 32-byte X gives BitLen 8 * 32 = 256.
    const size_t xLength = FittedLength(key.X, sizeof(blob.XCoordinate));
    // Called only for its throw; the length of Y isn't needed.
    FittedLength(key.Y, sizeof(blob.YCoordinate));
    std::memset(&blob, 0, sizeof(blob));
    blob.BitLen = static_cast<ULONG>(8 * xLength);
    PutRightAligned(blob.XCoordinate, sizeof(blob.XCoordinate), key.X);
    PutRightAligned(blob.YCoordinate, sizeof(blob.YCoordinate), key.Y);
}

void BlobCodec::DecodeEccCipherBlob(const ECCCIPHERBLOB& blob, std::vector<uint8_t>& out,
                                    ULONG maxCipherLength) const {
    // Only a 4-byte CK_ULONG can fail to count x, y, C2 and C3.
    const CK_ULONG cipherLength = blob.CipherLen;
    // The output is CipherLen + 96 bytes long. Subtracting on the constant side keeps the test
    // itself from wrapping: with a 4-byte CK_ULONG the largest accepted CipherLen is 4294967295 -
    // 96 = 4294967199.
    if (blob.CipherLen > maxCipherLength || cipherLength > CK_ULONG_MOST - SM2_CIPHER_OVERHEAD) {
        ThrowCkError(SAR_INDATAERR);
    }
    AppendFieldBytes(blob.XCoordinate, ECC_VALUE_OFFSET, ECC_VALUE_SIZE, out);
    AppendFieldBytes(blob.YCoordinate, ECC_VALUE_OFFSET, ECC_VALUE_SIZE, out);
    // Reads past the declared struct, so the caller's buffer must really hold CipherLen bytes
    // behind the header.
    AppendFieldBytes(CipherField(blob), 0, blob.CipherLen, out);
    AppendFieldBytes(blob.HASH, 0, sizeof(blob.HASH), out);
}

void BlobCodec::EncodeEccCipherBlob(const std::vector<uint8_t>& cipherText,
                                    ECCCIPHERBLOB& blob) const {
    if (cipherText.size() < SM2_CIPHER_OVERHEAD) {
        ThrowCkError(CKR_ARGUMENTS_BAD);  // not an SM2 cipher text
    }
    const size_t n = cipherText.size() - SM2_CIPHER_OVERHEAD;
    // The room must be read before the next line overwrites it with the needed length. Because
    // that length is stored before the size test, a caller that gets SAR_BUFFER_TOO_SMALL can
    // allocate that much and call again.
    const ULONG room = blob.CipherLen;
    blob.CipherLen = static_cast<ULONG>(n);
    if (room < n) {
        ThrowCkError(SAR_BUFFER_TOO_SMALL);
    }
    const uint8_t* in = cipherText.data();
    // Only the heads of the coordinate fields are cleared; a memset of the whole blob would wipe
    // the CipherLen just stored.
    std::memset(blob.XCoordinate, 0, ECC_VALUE_OFFSET);
    std::memcpy(blob.XCoordinate + ECC_VALUE_OFFSET, in, ECC_VALUE_SIZE);
    std::memset(blob.YCoordinate, 0, ECC_VALUE_OFFSET);
    std::memcpy(blob.YCoordinate + ECC_VALUE_OFFSET, in + ECC_VALUE_SIZE, ECC_VALUE_SIZE);
    if (n != 0) {
        std::memcpy(CipherField(blob), in + 2 * ECC_VALUE_SIZE, n);
    }
    // C3 is the tail of the input. For 112 bytes, n is 16: C2 is taken from offset 64 and C3 from
    // offset 80.
    std::memcpy(blob.HASH, in + cipherText.size() - sizeof(blob.HASH), sizeof(blob.HASH));
}

void BlobCodec::DecodeEccSignatureBlob(const ECCSIGNATUREBLOB& blob,
                                       std::vector<uint8_t>& out) const {
    RequireZeroHead(blob.r);
    RequireZeroHead(blob.s);
    AppendFieldBytes(blob.r, ECC_VALUE_OFFSET, ECC_VALUE_SIZE, out);
    AppendFieldBytes(blob.s, ECC_VALUE_OFFSET, ECC_VALUE_SIZE, out);
}

void BlobCodec::EncodeEccSignatureBlob(const std::vector<uint8_t>& signature,
                                       ECCSIGNATUREBLOB& blob) const {
    // Bytes after the first 64 are ignored.
    if (signature.size() < SM2_SIGNATURE_SIZE) {
        ThrowCkError(CKR_ARGUMENTS_BAD);  // not an SM2 signature
    }
    std::memset(&blob, 0, sizeof(blob));
    std::memcpy(blob.r + ECC_VALUE_OFFSET, signature.data(), ECC_VALUE_SIZE);
    std::memcpy(blob.s + ECC_VALUE_OFFSET, signature.data() + ECC_VALUE_SIZE, ECC_VALUE_SIZE);
}

void BlobCodec::EncodeRsaPublicBlob(const RsaPublicKeyData& key, RSAPUBLICKEYBLOB& blob) const {
    // Measured before the memset for the same reason as in EncodeEccPublicBlob. A 128-byte modulus
    // gives BitLen 1024; leading zero bytes that fit the field count too.
    const size_t nLength = FittedLength(key.n, sizeof(blob.Modulus));
    FittedLength(key.e, sizeof(blob.PublicExponent));
    std::memset(&blob, 0, sizeof(blob));
    blob.AlgID = RSA_BLOB_ALG_ID;
    blob.BitLen = static_cast<ULONG>(8 * nLength);
    PutRightAligned(blob.Modulus, sizeof(blob.Modulus), key.n);
    PutRightAligned(blob.PublicExponent, sizeof(blob.PublicExponent), key.e);
}

void BlobCodec::ConvertRsaPublicComponents(const ck_algo::RsaPublicComponents& in,
                                           RsaPublicKeyData& out) const {
    // Built in a local first, so an exponent that doesn't fit throws before any member of out
    // changes.
    std::vector<uint8_t> e = FourByteExponent(in.e);
    out.tag = KEY_RECORD_TAG_RSA_COMPONENTS;
    out.n = in.n;
    out.e.swap(e);
}

void BlobCodec::ConvertRsaPrivateComponents(const ck_algo::RsaPrivateComponents& in,
                                            RsaPrivateKeyData& out) const {
    std::vector<uint8_t> e = FourByteExponent(in.e);
    out.tag = KEY_RECORD_TAG_RSA_COMPONENTS;
    out.n = in.n;
    out.e.swap(e);
    out.d = in.d;
    out.p = in.p;
    out.q = in.q;
    out.dp = in.dmp1;
    out.dq = in.dmq1;
    out.qinv = in.iqmp;
}

// The leading :: selects the free function; without it the name would resolve to this method and
// recurse endlessly.
void BlobCodec::ParseRsaPrivateKeyDer(const std::vector<uint8_t>& der,
                                      RsaPublicKeyData& publicKey,
                                      RsaPrivateKeyData& privateKey) const {
    ::ParseRsaPrivateKeyDer(der, publicKey, privateKey);
}

const BlobCodec& GetBlobCodec() {
    // C++11 guarantees a single initialization even if threads arrive together.
    static const BlobCodec codec;
    return codec;
}
