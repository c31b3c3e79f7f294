// Raw RSA key objects, key loading and reading out, and key generation,
// checked against OpenSSL's own RSA functions.
#include <gtest/gtest.h>

#include <memory>

#include <p11-kit/pkcs11.h>

#include "algo/alg_factory.h"
#include "algo/rsa_key_components.h"
#include "algo/rsa_key_generation.h"
#include "tests/algo/rsa_test_keys.h"

namespace {

using namespace ck_algo;
using namespace rsa_test;

// The parameter is the key size in bits.
class RawRsa : public ::testing::TestWithParam<int> {};

// All four raw operations give what OpenSSL gives with the same key.
TEST_P(RawRsa, AgreesWithOpenSsl) {
    const TestKey& key = KeyOf(GetParam());
    const size_t k = key.k();
    std::unique_ptr<IAlgRsa> pub(CreateRsaPublic(key.pub));
    std::unique_ptr<IAlgRsa> priv(CreateRsaPrivate(key.priv));
    // Raw RSA takes only values below the modulus, so a block of arbitrary bytes could be refused
    // by OpenSSL and by the object alike.
    const Bytes input = BlockBelowModulus(k, 7);
    using Call = int (*)(int, const unsigned char*, unsigned char*, RSA*, int);
    // Pairs each object and direction with the OpenSSL function that uses the same exponent.
    // Encrypt on the private object is thus the private-key operation, as in raw signing.
    struct Row {
        IAlgRsa* object;
        bool encrypt;
        Call reference;
    } rows[] = {{pub.get(), true, RSA_public_encrypt},
                {pub.get(), false, RSA_public_decrypt},
                {priv.get(), true, RSA_private_encrypt},
                {priv.get(), false, RSA_private_decrypt}};
    for (const Row& row : rows) {
        Bytes expected(k);
        ASSERT_EQ(static_cast<int>(k), row.reference(static_cast<int>(k), input.data(), expected.data(),
                                                     key.rsa.get(), RSA_NO_PADDING));
        // Five spare bytes show that length comes back as the bytes written and not as the
        // capacity: 133 goes in and 128 comes out for a 1024-bit key.
        Bytes out(k + 5, 0xEE);
        uint32_t length = static_cast<uint32_t>(out.size());
        if (row.encrypt) {
            row.object->Encrypt(input.data(), static_cast<uint32_t>(k), out.data(), &length);
        } else {
            row.object->Decrypt(input.data(), static_cast<uint32_t>(k), out.data(), &length);
        }
        ASSERT_EQ(k, length);
        out.resize(k);
        EXPECT_EQ(expected, out);
    }
}

TEST_P(RawRsa, PublicAndPrivateUndoEachOther) {
    const TestKey& key = KeyOf(GetParam());
    const uint32_t k = static_cast<uint32_t>(key.k());
    std::unique_ptr<IAlgRsa> pub(CreateRsaPublic(key.pub));
    std::unique_ptr<IAlgRsa> priv(CreateRsaPrivate(key.priv));
    const Bytes input = BlockBelowModulus(k, 3);
    Bytes mid(k), back(k);
    uint32_t length = k;
    pub->Encrypt(input.data(), k, mid.data(), &length);
    // Length is both input and output, so the capacity is stated anew before each call.
    length = k;
    priv->Decrypt(mid.data(), k, back.data(), &length);
    EXPECT_EQ(input, back);
    length = k;
    // The same round trip in the signing direction: private key first, then public key.
    priv->Encrypt(input.data(), k, mid.data(), &length);
    length = k;
    pub->Decrypt(mid.data(), k, back.data(), &length);
    EXPECT_EQ(input, back);
}

INSTANTIATE_TEST_SUITE_P(Sizes, RawRsa, ::testing::Values(1024, 2048));

TEST(RawRsaArguments, AreCheckedInOrder) {
    const TestKey& key = KeyOf(1024);
    std::unique_ptr<IAlgRsa> pub(CreateRsaPublic(key.pub));
    const Bytes input = BlockBelowModulus(128, 1);
    Bytes out(128);
    uint32_t length = 128;
    EXPECT_EQ(CKR_ARGUMENTS_BAD, ThrownValue([&] { pub->Encrypt(nullptr, 128, out.data(), &length); }));
    EXPECT_EQ(CKR_ARGUMENTS_BAD, ThrownValue([&] { pub->Encrypt(input.data(), 0, out.data(), &length); }));
    // Raw mode never pads, so the input must be exactly 128 bytes; even one byte less is refused.
    EXPECT_EQ(CKR_DATA_LEN_RANGE, ThrownValue([&] { pub->Encrypt(input.data(), 127, out.data(), &length); }));
    // The input length is tested before the length query is answered.
    EXPECT_EQ(CKR_DATA_LEN_RANGE, ThrownValue([&] { pub->Encrypt(input.data(), 127, nullptr, &length); }));
    EXPECT_EQ(CKR_ARGUMENTS_BAD, ThrownValue([&] { pub->Encrypt(input.data(), 128, out.data(), nullptr); }));

    length = 0;
    pub->Encrypt(input.data(), 128, nullptr, &length);  // length query: computes nothing
    EXPECT_EQ(128u, length);

    // One byte short of the 128 needed. Decrypt follows the same rule as Encrypt and writes the
    // needed size back.
    length = 127;
    EXPECT_EQ(CKR_BUFFER_TOO_SMALL, ThrownValue([&] { pub->Decrypt(input.data(), 128, out.data(), &length); }));
    EXPECT_EQ(128u, length);

    // A value not below the modulus is refused by OpenSSL.
    Bytes big(128, 0xFF);
    length = 128;
    EXPECT_EQ(CKR_FUNCTION_FAILED, ThrownValue([&] { pub->Encrypt(big.data(), 128, out.data(), &length); }));
    // The limit is strict: the modulus itself is refused too, since valid values run from 0 to n -
    // 1.
    Bytes n = key.pub.n;
    EXPECT_EQ(CKR_FUNCTION_FAILED, ThrownValue([&] { pub->Encrypt(n.data(), 128, out.data(), &length); }));
}

TEST(RawRsaArguments, LeadingZeroModulusUsesTheSignificantLength) {
    RsaPublicComponents padded = KeyOf(1024).pub;
    padded.n.insert(padded.n.begin(), 0);  // 129 bytes for a 1024-bit key
    std::unique_ptr<IAlgRsa> pub(CreateRsaPublic(padded));
    Bytes block = BlockBelowModulus(129, 2);
    Bytes out(129);
    uint32_t length = 129;
    EXPECT_EQ(CKR_DATA_LEN_RANGE, ThrownValue([&] { pub->Encrypt(block.data(), 129, out.data(), &length); }));
    // Skipping one byte offers the 128 bytes that the key really takes. The added zero in n does
    // not count towards the block size, so 129 bytes were refused above.
    pub->Encrypt(block.data() + 1, 128, out.data(), &length);
    EXPECT_EQ(128u, length);
}

TEST(RsaComponents, EmptyComponentIsRefusedAndNothingLeaks) {
    // This is a copy, so clearing a component does not damage the test key that other tests use.
    RsaPrivateComponents priv = KeyOf(1024).priv;
    priv.dmq1.clear();
    EXPECT_EQ(CKR_ARGUMENTS_BAD, ThrownValue([&] { delete CreateRsaPrivate(priv); }));
    RsaPublicComponents pub = KeyOf(1024).pub;
    pub.e.clear();
    EXPECT_EQ(CKR_ARGUMENTS_BAD, ThrownValue([&] { delete CreateRsaPublic(pub); }));
}

TEST(RsaComponents, LeadingZerosReadBackMinimal) {
    RsaPrivateComponents padded = KeyOf(1024).priv;
    for (ByteString* s : {&padded.n, &padded.e, &padded.d, &padded.p, &padded.q, &padded.dmp1,
                          &padded.dmq1, &padded.iqmp}) {
        // Two zeros in front leave each number's value unchanged, so the key still loads. It is
        // read back without them, which is why the results equal the original and not the padded
        // components.
        s->insert(s->begin(), 2, 0);
    }
    EVP_PKEY* key = nullptr;
    LoadRsaPrivateComponents(padded, key);
    RsaPrivateComponents back;
    GetRsaPrivateComponents(key, back);
    RsaPublicComponents backPub;
    GetRsaPublicComponents(key, backPub);
    // Release takes the pointer by reference and sets it to null, so it cannot be used or freed
    // again by mistake.
    ReleaseRsaKey(key);
    EXPECT_EQ(nullptr, key);
    const RsaPrivateComponents& original = KeyOf(1024).priv;
    EXPECT_EQ(original.n, back.n);
    EXPECT_EQ(original.e, back.e);
    EXPECT_EQ(original.d, back.d);
    EXPECT_EQ(original.p, back.p);
    EXPECT_EQ(original.q, back.q);
    EXPECT_EQ(original.dmp1, back.dmp1);
    EXPECT_EQ(original.dmq1, back.dmq1);
    EXPECT_EQ(original.iqmp, back.iqmp);
    EXPECT_EQ(original.n, backPub.n);
}

TEST(RsaComponents, LoadingIntoAKeyWithModulusReplacesIt) {
    EVP_PKEY* key = nullptr;
    LoadRsaPublicComponents(KeyOf(1024).pub, key);
    LoadRsaPublicComponents(KeyOf(2048).pub, key);  // the old key is freed (ASan checks)
    ASSERT_NE(nullptr, key);
    // 2048 bits are 256 bytes, so the second key is in place; the first would give 128.
    EXPECT_EQ(256, EVP_PKEY_get_size(key));
    // A refused load leaves the key as it was.
    RsaPublicComponents empty = KeyOf(1024).pub;
    // The modulus here belongs to the 1024-bit key. Had the refused load replaced the key or part
    // of it, the size below would no longer be 256.
    empty.e.clear();
    EXPECT_EQ(CKR_ARGUMENTS_BAD, ThrownValue([&] { LoadRsaPublicComponents(empty, key); }));
    EXPECT_EQ(256, EVP_PKEY_get_size(key));
    ReleaseRsaKey(key);
}

TEST(RsaComponents, ZeroComponentFailsWhenReadOut) {
    // A duplicate is changed, because the key from KeyOf must stay intact for the other tests.
    RsaPtr key(RSAPrivateKey_dup(KeyOf(1024).rsa.get()));
    ASSERT_TRUE(key);
    BIGNUM* zero = BN_new();
    BN_zero(zero);
    // On success RSA_set0_crt_params takes ownership of all three numbers and frees the old ones.
    // That calls for copies of dmp1 and dmq1, not the key's own pointers, and it is why zero is
    // not freed here.
    BIGNUM* dmp1 = BN_dup(RSA_get0_dmp1(key.get()));
    BIGNUM* dmq1 = BN_dup(RSA_get0_dmq1(key.get()));
    ASSERT_EQ(1, RSA_set0_crt_params(key.get(), dmp1, dmq1, zero));
    RsaPrivateComponents out;
    EXPECT_EQ(CKR_ARGUMENTS_BAD, ThrownValue([&] { GetRsaPrivateComponents(key.get(), out); }));
    // The components are written one by one and are not cleared on failure, so after an exception
    // the output may be partly filled and must not be used as a key.
    EXPECT_EQ(KeyOf(1024).priv.dmq1, out.dmq1);  // written before the failure
}

TEST(RsaKeyGeneration, GivesAWorkingMinimalKey) {
    RsaPublicComponents pub;
    RsaPrivateComponents priv;
    GenerateRsaKey(pub, priv, 1024);
    EXPECT_EQ(128u, pub.n.size());
    // The public exponent 65537 as big-endian bytes: 01 00 01.
    EXPECT_EQ(Bytes({1, 0, 1}), pub.e);
    EXPECT_EQ(pub.n, priv.n);
    EXPECT_EQ(pub.e, priv.e);
    for (const ByteString* s : {&priv.d, &priv.p, &priv.q, &priv.dmp1, &priv.dmq1, &priv.iqmp}) {
        // Stops the test on an empty component, because the next line reads its first byte.
        ASSERT_FALSE(s->empty());
        EXPECT_NE(0, (*s)[0]) << "components are minimal";
    }
    // Only an upper bound: d is stored without leading zeros, so it can be shorter than the
    // modulus. The primes have half the modulus bits, 512, which is 64 bytes each.
    EXPECT_LE(priv.d.size(), 128u);
    EXPECT_EQ(64u, priv.p.size());
    EXPECT_EQ(64u, priv.q.size());

    std::unique_ptr<IAlgRsa> pubObject(CreateRsaPublic(pub));
    std::unique_ptr<IAlgRsa> privObject(CreateRsaPrivate(priv));
    const Bytes input = BlockBelowModulus(128, 11);
    Bytes mid(128), back(128);
    uint32_t length = 128;
    // The round trip shows that the two generated halves belong together, which the size checks
    // cannot prove.
    privObject->Encrypt(input.data(), 128, mid.data(), &length);
    length = 128;
    pubObject->Decrypt(mid.data(), 128, back.data(), &length);
    EXPECT_EQ(input, back);
}

TEST(RsaKeyGeneration, RefusedLengthFails) {
    RsaPublicComponents pub;
    RsaPrivateComponents priv;
    // A length of 0 bits is passed on to the generation and comes back as a general failure, not
    // as an argument error.
    EXPECT_EQ(CKR_FUNCTION_FAILED, ThrownValue([&] { GenerateRsaKey(pub, priv, 0); }));
}

}  // namespace
