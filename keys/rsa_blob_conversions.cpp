#include "keys/rsa_blob_conversions.h"

#include <cstring>

#include <p11-kit/pkcs11.h>

#include "keys/blob_field.h"
#include "keys/blob_layouts.h"
#include "token/ck_exception.h"

namespace {

constexpr size_t MODULUS_FIELD = MAX_RSA_MODULUS_LEN;      // 256
constexpr size_t HALF_FIELD = MAX_RSA_MODULUS_LEN / 2;     // 128
constexpr size_t EXPONENT_FIELD = MAX_RSA_EXPONENT_LEN;    // 4

// k of a caller's blob, refused outside 1..256 and for a BitLen that is no
// whole number of bytes (the modulus would be cut).
size_t KeyLengthOf(ULONG bitLen) {
    const size_t k = bitLen / 8;
    if (k == 0 || k > MODULUS_FIELD || bitLen % 8 != 0) {
        ThrowCkError(CKR_ARGUMENTS_BAD);
    }
    return k;
}

void TakeLast(const uint8_t* field, size_t fieldSize, size_t count, ck_algo::ByteString& out) {
    out.assign(field + (fieldSize - count), field + fieldSize);
}

// Checks that every value fits its field before the blob is touched.
void RequireFits(const ck_algo::ByteString& value, size_t fieldSize) {
    FittedLength(value, fieldSize);
}

void RequireExponentField(const uint8_t (&field)[EXPONENT_FIELD]) {
    RequireRsaPublicExponent(ck_algo::ByteString(field, field + EXPONENT_FIELD));
}

}  // namespace

void RequireRsaPublicExponent(const ck_algo::ByteString& e) {
    bool aboveOne = false;
    for (size_t i = 0; i + 1 < e.size(); ++i) {
        aboveOne = aboveOne || e[i] != 0;
    }
    const uint8_t last = e.empty() ? 0 : e.back();
    if ((last & 1) == 0 || (!aboveOne && last == 1)) {
        ThrowCkError(CKR_ARGUMENTS_BAD);
    }
}

void DecodeRsaPublicBlob(const RSAPUBLICKEYBLOB& blob, ck_algo::RsaPublicComponents& out) {
    const size_t k = KeyLengthOf(blob.BitLen);
    RequireExponentField(blob.PublicExponent);
    TakeLast(blob.Modulus, MODULUS_FIELD, k, out.n);
    TakeLast(blob.PublicExponent, EXPONENT_FIELD, EXPONENT_FIELD, out.e);
}

void DecodeRsaPrivateBlob(const RSAPRIVATEKEYBLOB& blob, ck_algo::RsaPrivateComponents& out) {
    const size_t k = KeyLengthOf(blob.BitLen);
    if (k / 2 == 0) {
        ThrowCkError(CKR_ARGUMENTS_BAD);
    }
    RequireExponentField(blob.PublicExponent);
    // The CRT values of a k-byte modulus have at most (k + 1) / 2 bytes and
    // are right-aligned in their fields; for an even k these are the last
    // k / 2 bytes.
    const size_t h = (k + 1) / 2;
    TakeLast(blob.Modulus, MODULUS_FIELD, k, out.n);
    TakeLast(blob.PublicExponent, EXPONENT_FIELD, EXPONENT_FIELD, out.e);
    TakeLast(blob.PrivateExponent, MODULUS_FIELD, k, out.d);
    TakeLast(blob.Prime1, HALF_FIELD, h, out.p);
    TakeLast(blob.Prime2, HALF_FIELD, h, out.q);
    TakeLast(blob.Prime1Exponent, HALF_FIELD, h, out.dmp1);
    TakeLast(blob.Prime2Exponent, HALF_FIELD, h, out.dmq1);
    TakeLast(blob.Coefficient, HALF_FIELD, h, out.iqmp);
}

void EncodeRsaPublicComponents(const ck_algo::RsaPublicComponents& in, RSAPUBLICKEYBLOB& blob) {
    const size_t nLength = FittedLength(in.n, MODULUS_FIELD);
    RequireFits(in.e, EXPONENT_FIELD);
    std::memset(&blob, 0, sizeof(blob));
    blob.AlgID = SGD_RSA;
    blob.BitLen = static_cast<ULONG>(8 * nLength);
    PutRightAligned(blob.Modulus, MODULUS_FIELD, in.n);
    PutRightAligned(blob.PublicExponent, EXPONENT_FIELD, in.e);
}

void EncodeRsaPrivateComponents(const ck_algo::RsaPrivateComponents& in, RSAPRIVATEKEYBLOB& blob) {
    const size_t nLength = FittedLength(in.n, MODULUS_FIELD);
    RequireFits(in.e, EXPONENT_FIELD);
    RequireFits(in.d, MODULUS_FIELD);
    for (const ck_algo::ByteString* half : {&in.p, &in.q, &in.dmp1, &in.dmq1, &in.iqmp}) {
        RequireFits(*half, HALF_FIELD);
    }
    std::memset(&blob, 0, sizeof(blob));
    blob.AlgID = SGD_RSA;
    blob.BitLen = static_cast<ULONG>(8 * nLength);
    PutRightAligned(blob.Modulus, MODULUS_FIELD, in.n);
    PutRightAligned(blob.PublicExponent, EXPONENT_FIELD, in.e);
    PutRightAligned(blob.PrivateExponent, MODULUS_FIELD, in.d);
    PutRightAligned(blob.Prime1, HALF_FIELD, in.p);
    PutRightAligned(blob.Prime2, HALF_FIELD, in.q);
    PutRightAligned(blob.Prime1Exponent, HALF_FIELD, in.dmp1);
    PutRightAligned(blob.Prime2Exponent, HALF_FIELD, in.dmq1);
    PutRightAligned(blob.Coefficient, HALF_FIELD, in.iqmp);
}
