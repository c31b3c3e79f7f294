/*
 * Converts between OpenSSL's SM2 and RSA keys and the blob layouts of skf.h, and runs OpenSSL's
 * digest, verification and encryption on them. Blob numbers are big-endian and right-aligned:
 * writing a blob pads them with leading zeros, and reading one either skips the zeros or lets the
 * number conversion drop them. Sm2Coordinates supplies the fixed 32-byte coordinates for both the
 * digest and the blob. OpenSSL failures are mostly reported through gtest expectations, so the
 * functions belong inside a running test. Returned keys are owned by the caller through Pkey and
 * Rsa.
 */
#include "tests/keys/key_pair_test_openssl.h"

#include <cstring>

#include <openssl/asn1t.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/param_build.h>

#include <gtest/gtest.h>

namespace key_pair_test {

namespace {

struct BnFree {
    void operator()(BIGNUM* b) const { BN_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// Fixed-width big-endian bytes with leading zeros: 65537 at width 4 gives 00 01 00 01.
// BN_bn2binpad returns -1 for a value that is too wide, which fails the expectation.
Bytes Padded(const BIGNUM* value, int width) {
    Bytes out(static_cast<std::size_t>(width));
    EXPECT_EQ(width, BN_bn2binpad(value, out.data(), width));
    return out;
}

void Append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

}  // namespace

Pkey Sm2PublicKey(const Bytes& x, const Bytes& y) {
    // 0x04 marks an uncompressed point, so the encoded key is 1 + 32 + 32 = 65 bytes.
    Bytes point{0x04};
    Append(point, x);
    Append(point, y);
    OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_utf8_string(build, OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0);
    // The builder keeps only a pointer to these bytes until OSSL_PARAM_BLD_to_param copies them,
    // so point must stay alive and unchanged up to there.
    OSSL_PARAM_BLD_push_octet_string(build, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(build);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr);
    EVP_PKEY* key = nullptr;
    EXPECT_EQ(1, EVP_PKEY_fromdata_init(ctx));
    EXPECT_EQ(1, EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params));
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(build);
    return Pkey(key);
}

// The coordinates come back through parameters because gtest's ASSERT macros work only in
// functions that return void.
void Sm2Coordinates(EVP_PKEY* key, Bytes& x, Bytes& y) {
    BIGNUM* bx = nullptr;
    BIGNUM* by = nullptr;
    // Given a null pointer, OpenSSL allocates the number, which is why both are freed below.
    ASSERT_EQ(1, EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_EC_PUB_X, &bx));
    ASSERT_EQ(1, EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_EC_PUB_Y, &by));
    // Without the fixed width, a coordinate with a zero top byte would come out as 31 bytes and
    // shift what follows it in the digest input.
    x = Padded(bx, 32);
    y = Padded(by, 32);
    BN_free(bx);
    BN_free(by);
}

Pkey NewSm2KeyPair() {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr);
    EVP_PKEY* key = nullptr;
    EXPECT_EQ(1, EVP_PKEY_keygen_init(ctx));
    EXPECT_EQ(1, EVP_PKEY_generate(ctx, &key));
    EVP_PKEY_CTX_free(ctx);
    return Pkey(key);
}

// Hashes twice: first Z over the identifier, curve and key, then Z followed by the message.
// Sm2Verify has to use the same kSm2Id, or its Z and so its digest would differ.
Bytes Sm2Digest(EVP_PKEY* key, const Bytes& message) {
    EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_sm2);
    Bn p(BN_new()), a(BN_new()), b(BN_new()), gx(BN_new()), gy(BN_new());
    EXPECT_EQ(1, EC_GROUP_get_curve(group, p.get(), a.get(), b.get(), nullptr));
    // The generator is borrowed from the group, so the group may be freed only after this call.
    // The numbers read from it are copies and outlive it.
    EXPECT_EQ(1, EC_POINT_get_affine_coordinates(group, EC_GROUP_get0_generator(group), gx.get(),
                                                 gy.get(), nullptr));
    EC_GROUP_free(group);
    Bytes x, y;
    Sm2Coordinates(key, x, y);

    const std::size_t idLength = std::strlen(kSm2Id);
    // The identifier's length in bits, as two big-endian bytes: 16 characters are 128 bits, giving
    // 00 80.
    Bytes z{static_cast<uint8_t>((idLength * 8) >> 8), static_cast<uint8_t>(idLength * 8)};
    z.insert(z.end(), kSm2Id, kSm2Id + idLength);
    // The order a, b, Gx, Gy, then the key's x and y is fixed by the SM2 standard. With kSm2Id the
    // input is 2 + 16 + 128 + 64 = 210 bytes.
    for (const BIGNUM* v : {a.get(), b.get(), gx.get(), gy.get()}) Append(z, Padded(v, 32));
    Append(z, x);
    Append(z, y);

    auto sm3 = [](const Bytes& in) {
        Bytes out(32);
        unsigned int length = 0;
        EXPECT_EQ(1, EVP_Digest(in.data(), in.size(), out.data(), &length, EVP_sm3(), nullptr));
        return out;
    };
    Bytes zm = sm3(z);
    Append(zm, message);
    return sm3(zm);
}

bool Sm2Verify(EVP_PKEY* key, const Bytes& message, const ECCSIGNATUREBLOB& signature) {
    ECDSA_SIG* sig = ECDSA_SIG_new();
    // ECDSA_SIG_set0 takes over both numbers, so only sig is freed. The whole fields are
    // converted: leading zeros don't change the value, but stray non-zero bytes there would make
    // the check fail.
    ECDSA_SIG_set0(sig, BN_bin2bn(signature.r, sizeof(signature.r), nullptr),
                   BN_bin2bn(signature.s, sizeof(signature.s), nullptr));
    unsigned char* der = nullptr;
    const int derLength = i2d_ECDSA_SIG(sig, &der);
    ECDSA_SIG_free(sig);

    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    EXPECT_EQ(1, EVP_PKEY_CTX_set1_id(ctx, kSm2Id, std::strlen(kSm2Id)));
    // The digest context doesn't take ownership of ctx here, so ctx is freed separately, after md.
    EVP_MD_CTX_set_pkey_ctx(md, ctx);
    EXPECT_EQ(1, EVP_DigestVerifyInit(md, nullptr, EVP_sm3(), nullptr, key));
    const int rv = EVP_DigestVerify(md, der, static_cast<std::size_t>(derLength), message.data(),
                                    message.size());
    EVP_MD_CTX_free(md);
    EVP_PKEY_CTX_free(ctx);
    OPENSSL_free(der);
    // 0 means a mismatch and other values an error. Both count as not verified.
    return rv == 1;
}

Bytes Sm2EncryptToBlob(EVP_PKEY* key, const Bytes& plain) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    EXPECT_EQ(1, EVP_PKEY_encrypt_init(ctx));
    std::size_t length = 0;
    // With a null output the call reports only an upper bound. The real DER length can be smaller,
    // so der is cut after the second call.
    EXPECT_EQ(1, EVP_PKEY_encrypt(ctx, nullptr, &length, plain.data(), plain.size()));
    Bytes der(length);
    EXPECT_EQ(1, EVP_PKEY_encrypt(ctx, der.data(), &length, plain.data(), plain.size()));
    EVP_PKEY_CTX_free(ctx);
    der.resize(length);

    // SEQUENCE { INTEGER x, INTEGER y, OCTET STRING hash, OCTET STRING cipher }
    const unsigned char* at = der.data();
    ASN1_SEQUENCE_ANY* items = d2i_ASN1_SEQUENCE_ANY(nullptr, &at, static_cast<long>(der.size()));
    EXPECT_NE(nullptr, items);
    EXPECT_EQ(4, sk_ASN1_TYPE_num(items));
    // x and y become numbers of their own, but hash and cipher below point into items, which must
    // not be freed before they are copied.
    Bn x(ASN1_INTEGER_to_BN(sk_ASN1_TYPE_value(items, 0)->value.integer, nullptr));
    Bn y(ASN1_INTEGER_to_BN(sk_ASN1_TYPE_value(items, 1)->value.integer, nullptr));
    const ASN1_OCTET_STRING* hash = sk_ASN1_TYPE_value(items, 2)->value.octet_string;
    const ASN1_OCTET_STRING* cipher = sk_ASN1_TYPE_value(items, 3)->value.octet_string;

    // sizeof covers the fixed part, so adding the cipher length leaves enough room whatever size
    // Cipher is declared with.
    Bytes blob(sizeof(ECCCIPHERBLOB) + static_cast<std::size_t>(cipher->length), 0);
    auto* b = reinterpret_cast<ECCCIPHERBLOB*>(blob.data());
    BN_bn2binpad(x.get(), b->XCoordinate, sizeof(b->XCoordinate));
    BN_bn2binpad(y.get(), b->YCoordinate, sizeof(b->YCoordinate));
    EXPECT_EQ(32, hash->length);
    std::memcpy(b->HASH, hash->data, 32);
    b->CipherLen = static_cast<ULONG>(cipher->length);
    std::memcpy(b->Cipher, cipher->data, static_cast<std::size_t>(cipher->length));
    sk_ASN1_TYPE_pop_free(items, ASN1_TYPE_free);
    return blob;
}

Rsa RsaPublicKey(const Bytes& n, const Bytes& e) {
    RSA* rsa = RSA_new();
    // RSA_set0_key takes over both numbers. The null third value leaves the key without a private
    // exponent.
    RSA_set0_key(rsa, BN_bin2bn(n.data(), static_cast<int>(n.size()), nullptr),
                 BN_bin2bn(e.data(), static_cast<int>(e.size()), nullptr), nullptr);
    return Rsa(rsa);
}

ECCPUBLICKEYBLOB EccBlobOf(EVP_PKEY* key) {
    ECCPUBLICKEYBLOB blob;
    // The tests compare whole structs with memcmp, so the bytes not set below must be zero.
    std::memset(&blob, 0, sizeof(blob));
    Bytes x, y;
    Sm2Coordinates(key, x, y);
    blob.BitLen = 256;
    // Each coordinate fills the second half of its 64-byte field, bytes 32 to 63.
    std::memcpy(blob.XCoordinate + 32, x.data(), 32);
    std::memcpy(blob.YCoordinate + 32, y.data(), 32);
    return blob;
}

RSAPUBLICKEYBLOB RsaBlobOf(const RSA* key) {
    RSAPUBLICKEYBLOB blob;
    std::memset(&blob, 0, sizeof(blob));
    blob.AlgID = SGD_RSA;
    blob.BitLen = static_cast<ULONG>(RSA_bits(key));
    // Padding to the full field right-aligns the modulus: 1024 bits give 128 zero bytes, then 128
    // bytes of n.
    const Bytes n = Padded(RSA_get0_n(key), sizeof(blob.Modulus));
    const Bytes e = Padded(RSA_get0_e(key), sizeof(blob.PublicExponent));
    std::memcpy(blob.Modulus, n.data(), n.size());
    std::memcpy(blob.PublicExponent, e.data(), e.size());
    return blob;
}

Pkey Sm2KeyOfBlob(const ECCPUBLICKEYBLOB& blob) {
    // Only the second halves are read. Wrong bytes in the first halves go unnoticed here and have
    // to be caught by comparing the blobs.
    return Sm2PublicKey(Bytes(blob.XCoordinate + 32, blob.XCoordinate + 64),
                        Bytes(blob.YCoordinate + 32, blob.YCoordinate + 64));
}

Rsa RsaKeyOfBlob(const RSAPUBLICKEYBLOB& blob) {
    // The full fields can be passed whatever BitLen says, because leading zeros vanish when the
    // bytes become a number.
    return RsaPublicKey(Bytes(blob.Modulus, blob.Modulus + sizeof(blob.Modulus)),
                        Bytes(blob.PublicExponent, blob.PublicExponent + sizeof(blob.PublicExponent)));
}

}  // namespace key_pair_test
