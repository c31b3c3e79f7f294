// RSA mechanisms and key objects of the software token, checked against
// OpenSSL.
// RSA_public_decrypt is OpenSSL's long-standing check of a PKCS#1 type 1
// signature; the test uses it on purpose.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "mech_test_support.h"
#include "token/module_api.h"

namespace softtoken::testing {
namespace {

// One 1024-bit pair serves the whole suite. Its modulus has 128 bytes, which is where the 128s in
// these tests come from. Tests reach it through a const reference, so none can change it for the
// next.
class RsaMechanisms : public ::testing::Test {
protected:
    static void SetUpTestSuite() { pair_ = new KeyPair(GenerateRsa(1024)); }
    static void TearDownTestSuite() {
        delete pair_;
        pair_ = nullptr;
    }
    static const KeyPair& Pair() { return *pair_; }
    static KeyPair* pair_;
};
KeyPair* RsaMechanisms::pair_ = nullptr;

// Pads data to k bytes as 00 01, a run of FF, 00, then the data. With 35 bytes in a block of 128,
// the run is 128 - 3 - 35 = 90 bytes long. The padding takes at least 11 bytes, so data may have
// up to k - 11. The leading zero keeps the block below a modulus of k bytes.
Bytes Type1Block(const Bytes& data, size_t k) {
    Bytes block(k);
    EXPECT_EQ(RSA_padding_add_PKCS1_type_1(block.data(), static_cast<int>(k), data.data(),
                                           static_cast<int>(data.size())),
              1);
    return block;
}

// Checks the attributes the token adds to a new pair, then the numbers themselves.
TEST_F(RsaMechanisms, GeneratedKeyIsConsistent) {
    const KeyPair& k = Pair();
    EXPECT_EQ(k.publicKey.at(CKA_MODULUS).size(), 128u);
    EXPECT_EQ(k.publicKey.at(CKA_MODULUS_BITS), Ulong(1024));
    EXPECT_EQ(k.publicKey.at(CKA_PUBLIC_EXPONENT), (Bytes{1, 0, 1}));
    EXPECT_EQ(k.privateKey.at(CKA_MODULUS), k.publicKey.at(CKA_MODULUS));
    EXPECT_EQ(k.privateKey.at(CKA_KEY_TYPE), Ulong(CKK_RSA));
    EXPECT_EQ(k.privateKey.at(CKA_LOCAL), Bool(true));
    // Built from the private object alone, so that object must hold the public numbers and all the
    // CRT values. EVP_PKEY_check then tests them against one another.
    Pkey key = OpensslRsaKey(k.privateKey, true);
    ASSERT_TRUE(key);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr);
    EXPECT_EQ(EVP_PKEY_check(ctx), 1);
    EVP_PKEY_CTX_free(ctx);
}

// Both mechanisms must do the bare private-key operation, with no hashing or padding by the token,
// whatever their names suggest. If the token added anything to the block, OpenSSL would not get
// the 35 bytes back.
TEST_F(RsaMechanisms, RawSignatureOfType1BlockOpensWithOpenssl) {
    // Random bytes will do, as nothing here parses them as a DigestInfo.
    const Bytes digestInfo = RandomBytes(35);
    const Bytes block = Type1Block(digestInfo, 128);
    for (CK_MECHANISM_TYPE mech : {CKM_VENDOR_RSA_SHA1, CKM_VENDOR_RSA_MD5}) {
        SCOPED_TRACE(mech);
        auto op = Start(OpKind::Sign, mech, Pair().privateKey);
        Bytes sig;
        ASSERT_EQ(RunSingle(*op, block, sig), CKR_OK);
        ASSERT_EQ(sig.size(), 128u);

        Pkey pub = OpensslRsaKey(Pair().publicKey, false);
        // Borrowed from pub, so it must not be freed and pub has to stay alive. The cast below is
        // there because the older function takes a non-const key.
        const RSA* rsa = EVP_PKEY_get0_RSA(pub.get());
        Bytes recovered(128);
        // Returns the length left after the type 1 padding is removed, or -1 if the padding is
        // wrong, so 35 confirms the padding too.
        const int n = RSA_public_decrypt(128, sig.data(), recovered.data(), const_cast<RSA*>(rsa),
                                         RSA_PKCS1_PADDING);
        ASSERT_EQ(n, 35);
        recovered.resize(35);
        EXPECT_EQ(recovered, digestInfo);

        auto verify = Start(OpKind::Verify, mech, Pair().publicKey);
        EXPECT_EQ(verify->Verify(block.data(), 128, sig.data(), 128), CKR_OK);
        Bytes other = block;
        // Flips the lowest bit of the last byte. The block keeps its length and its leading zero,
        // so the mismatch with the signature is the one thing left to report.
        other[127] ^= 1;
        // Verify ends its operation, so a second check needs a new one.
        verify = Start(OpKind::Verify, mech, Pair().publicKey);
        EXPECT_EQ(verify->Verify(other.data(), 128, sig.data(), 128), CKR_SIGNATURE_INVALID);
    }
}

// The first three rows vary the data length against a full signature, the last two the signature
// length with full data, so every refusal has a single cause.
TEST_F(RsaMechanisms, RawOperationsTakeExactlyOneBlock) {
    struct Case {
        size_t dataLen;
        size_t sigLen;
        CK_RV sign;    // Single() on dataLen bytes
        CK_RV verify;  // Verify() of dataLen bytes against sigLen bytes
    } cases[] = {
        {127, 128, CKR_DATA_LEN_RANGE, CKR_DATA_LEN_RANGE},
        {129, 128, CKR_DATA_LEN_RANGE, CKR_DATA_LEN_RANGE},
        {35, 128, CKR_DATA_LEN_RANGE, CKR_DATA_LEN_RANGE},
        {128, 127, CKR_OK, CKR_SIGNATURE_LEN_RANGE},
        {128, 129, CKR_OK, CKR_SIGNATURE_LEN_RANGE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.dataLen << "/" << c.sigLen);
        Bytes data = RandomBytes(c.dataLen);
        // A 1024-bit modulus has its top bit set, so a 128-byte value that starts with zero is
        // smaller.
        if (!data.empty()) data[0] = 0;  // below the modulus
        auto sign = Start(OpKind::Sign, CKM_VENDOR_RSA_SHA1, Pair().privateKey);
        Bytes sig;
        EXPECT_EQ(RunSingle(*sign, data, sig), c.sign);
        // Comes out true in every row: a refused length ends the operation, and so does the call
        // that delivers the signature.
        EXPECT_EQ(sign->Ended(), c.sign != CKR_OK || !sig.empty());
        // Random bytes are enough, because no row has both lengths right and the signature is
        // never expected to match.
        Bytes anySig = RandomBytes(c.sigLen);
        anySig[0] = 0;
        auto verify = Start(OpKind::Verify, CKM_VENDOR_RSA_SHA1, Pair().publicKey);
        EXPECT_EQ(verify->Verify(data.data(), data.size(), anySig.data(), anySig.size()), c.verify);
        // The operation is over after a refusal as well; the caller cannot retry with other
        // lengths.
        EXPECT_TRUE(verify->Ended());
    }
    // A full-length block that is not below the modulus.
    auto sign = Start(OpKind::Sign, CKM_VENDOR_RSA_SHA1, Pair().privateKey);
    Bytes sig;
    // 128 bytes of FF make 2^1024 - 1, and no 1024-bit modulus is larger. The length is right, so
    // the code must blame the data and not its length.
    EXPECT_EQ(RunSingle(*sign, Bytes(128, 0xFF), sig), CKR_DATA_INVALID);
}

// Encrypts with one side and decrypts with the other, in both directions, so an error shared by
// the token's own two halves cannot hide.
TEST_F(RsaMechanisms, PkcsEncryptionInteroperatesWithOpenssl) {
    Pkey key = OpensslRsaKey(Pair().privateKey, true);
    // The empty message, a short one and the longest that fits: 128 - 11 bytes of padding = 117.
    for (size_t length : {0u, 16u, 117u}) {
        SCOPED_TRACE(length);
        const Bytes plain = RandomBytes(length);
        // token -> OpenSSL
        Bytes cipher;
        ASSERT_EQ(RunSingle(*Start(OpKind::Encrypt, CKM_RSA_PKCS, Pair().publicKey), plain, cipher),
                  CKR_OK);
        ASSERT_EQ(cipher.size(), 128u);
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr);
        // Init comes first, since the padding is a setting of the operation it starts.
        EVP_PKEY_decrypt_init(ctx);
        EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
        Bytes out(128);
        // Carries the buffer size in and the message length out; for the empty message it comes
        // back as 0.
        size_t outLen = out.size();
        ASSERT_EQ(EVP_PKEY_decrypt(ctx, out.data(), &outLen, cipher.data(), cipher.size()), 1);
        out.resize(outLen);
        EXPECT_EQ(out, plain);
        EVP_PKEY_CTX_free(ctx);

        // OpenSSL -> token, with the exact length from the query
        ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr);
        EVP_PKEY_encrypt_init(ctx);
        EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
        Bytes theirs(128);
        outLen = theirs.size();
        ASSERT_EQ(EVP_PKEY_encrypt(ctx, theirs.data(), &outLen, plain.data(), plain.size()), 1);
        EVP_PKEY_CTX_free(ctx);
        auto dec = Start(OpKind::Decrypt, CKM_RSA_PKCS, Pair().privateKey);
        CK_ULONG len = 0;
        ASSERT_EQ(dec->Single(theirs.data(), 128, nullptr, &len), CKR_OK);
        // The query must give the length of the message, not the block size: 16 for a 16-byte
        // message, although the input has 128 bytes.
        EXPECT_EQ(len, length);
        // At least 100 bytes for the two short messages and exactly 117 for the long one. The
        // minimum also keeps the pointer non-null for the empty message, where null would mean
        // another length query.
        Bytes mine(std::max<size_t>(100, length));  // the library's unwrap buffer is 100 bytes
        len = mine.size();
        ASSERT_EQ(dec->Single(theirs.data(), 128, mine.data(), &len), CKR_OK);
        mine.resize(len);
        EXPECT_EQ(mine, plain);
    }
}

// Separates input of the wrong length from input of the right length with wrong content, which
// have different codes.
TEST_F(RsaMechanisms, PkcsLengthRules) {
    Bytes out;
    // One byte more than the 117 that fit in a 128-byte block.
    EXPECT_EQ(RunSingle(*Start(OpKind::Encrypt, CKM_RSA_PKCS, Pair().publicKey), RandomBytes(118), out),
              CKR_DATA_LEN_RANGE);
    EXPECT_EQ(RunSingle(*Start(OpKind::Decrypt, CKM_RSA_PKCS, Pair().privateKey), RandomBytes(127), out),
              CKR_ENCRYPTED_DATA_LEN_RANGE);
    // A block whose padding is not type 2.
    Bytes sig;
    const Bytes block = Type1Block(RandomBytes(20), 128);
    ASSERT_EQ(RunSingle(*Start(OpKind::Sign, CKM_VENDOR_RSA_SHA1, Pair().privateKey), block, sig), CKR_OK);
    // sig^e = block (type 1); decrypting a value whose private-key image is
    // type 1 fails the padding check.
    Bytes pubImage;
    Pkey pub = OpensslRsaKey(Pair().publicKey, false);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, pub.get(), nullptr);
    EVP_PKEY_encrypt_init(ctx);
    // The bare public-key operation, with no padding added. The token's private-key operation
    // turns c back into block, whose second byte is 01 where type 2 padding needs 02.
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING);
    Bytes c(128);
    size_t cLen = c.size();
    ASSERT_EQ(EVP_PKEY_encrypt(ctx, c.data(), &cLen, block.data(), block.size()), 1);
    EVP_PKEY_CTX_free(ctx);
    // c has the full 128 bytes, so the refusal must come from the padding.
    EXPECT_EQ(RunSingle(*Start(OpKind::Decrypt, CKM_RSA_PKCS, Pair().privateKey), c, out),
              CKR_ENCRYPTED_DATA_INVALID);
}

// The library imports a private key as n, e and the five CRT values, without d.
class RsaImport : public ::testing::Test {
protected:
    // The exponent is 65537 written with a leading zero byte.
    static void SetUpTestSuite() { pair_ = new KeyPair(GenerateRsa(1024, {0x00, 0x01, 0x00, 0x01})); }
    static void TearDownTestSuite() {
        delete pair_;
        pair_ = nullptr;
    }
    // Returns a new map on every call, so a test may change or complete its copy. Class and key
    // type use the 4-byte form.
    static AttributeMap ImportTemplate() {
        AttributeMap object;
        object[CKA_CLASS] = Ulong4(CKO_PRIVATE_KEY);
        object[CKA_KEY_TYPE] = Ulong4(CKK_RSA);
        for (CK_ATTRIBUTE_TYPE t : {CKA_MODULUS, CKA_PUBLIC_EXPONENT, CKA_PRIME_1, CKA_PRIME_2,
                                    CKA_EXPONENT_1, CKA_EXPONENT_2, CKA_COEFFICIENT}) {
            object[t] = pair_->privateKey.at(t);
        }
        return object;
    }
    static KeyPair* pair_;
};
KeyPair* RsaImport::pair_ = nullptr;

// Completion works on the map in place and must leave an object as usable as a generated one.
TEST_F(RsaImport, PrivateKeyWithoutDGetsDAndSigns) {
    AttributeMap object = ImportTemplate();
    ASSERT_EQ(CompleteKeyObject(object), CKR_OK);
    ASSERT_EQ(object.count(CKA_PRIVATE_EXPONENT), 1u);
    // The template does not set this; completion adds it to a private key.
    // PublicKeyImportGetsItsSize expects a public key to go without it.
    EXPECT_EQ(object.at(CKA_SENSITIVE), Bool(true));
    // The derived d opens what the public key closes (checked by OpenSSL).
    Pkey key = OpensslRsaKey(object, true);
    ASSERT_TRUE(key);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr);
    EXPECT_EQ(EVP_PKEY_check(ctx), 1);
    EVP_PKEY_CTX_free(ctx);

    const Bytes block = Type1Block(RandomBytes(35), 128);
    Bytes sig;
    ASSERT_EQ(RunSingle(*Start(OpKind::Sign, CKM_VENDOR_RSA_SHA1, object), block, sig), CKR_OK);
    // Checked with the public half as generated, so the completed object has to be the same key
    // and not merely one that agrees with itself.
    EXPECT_EQ(Start(OpKind::Verify, CKM_VENDOR_RSA_SHA1, pair_->publicKey)
                  ->Verify(block.data(), 128, sig.data(), 128),
              CKR_OK);
}

// Each row replaces, removes or adds one value of a template that is otherwise complete. The token
// has to check the numbers against each other, as most of the wrong values are well formed.
TEST_F(RsaImport, ValuesThatDisagreeAreRefused) {
    auto shorter = [](Bytes v) {  // the same number written with a leading zero
        v.insert(v.begin(), 0);
        return v;
    };
    auto changed = [](Bytes v) {
        // Flips the second lowest bit and leaves the lowest alone, so an odd prime or exponent
        // stays odd and cannot be refused just for being even.
        v.back() ^= 2;
        return v;
    };
    // A missing coefficient is accepted, while a missing prime or modulus leaves the template
    // incomplete. The template has no d, so the two rows for it add an attribute instead of
    // replacing one.
    struct Case {
        const char* what;
        CK_ATTRIBUTE_TYPE type;
        Bytes value;  // empty: removed
        CK_RV expected;
    } cases[] = {
        {"a CRT value with a leading zero byte", CKA_EXPONENT_2,
         shorter(pair_->privateKey.at(CKA_EXPONENT_2)), CKR_OK},
        {"no CRT values but the primes", CKA_COEFFICIENT, {}, CKR_OK},
        {"wrong dp", CKA_EXPONENT_1, changed(pair_->privateKey.at(CKA_EXPONENT_1)),
         CKR_ATTRIBUTE_VALUE_INVALID},
        {"wrong qinv", CKA_COEFFICIENT, changed(pair_->privateKey.at(CKA_COEFFICIENT)),
         CKR_ATTRIBUTE_VALUE_INVALID},
        {"p * q is not n", CKA_PRIME_1, changed(pair_->privateKey.at(CKA_PRIME_1)),
         CKR_ATTRIBUTE_VALUE_INVALID},
        {"the given d", CKA_PRIVATE_EXPONENT, pair_->privateKey.at(CKA_PRIVATE_EXPONENT), CKR_OK},
        {"a d that does not invert e", CKA_PRIVATE_EXPONENT,
         changed(pair_->privateKey.at(CKA_PRIVATE_EXPONENT)), CKR_ATTRIBUTE_VALUE_INVALID},
        {"no q", CKA_PRIME_2, {}, CKR_TEMPLATE_INCOMPLETE},
        {"no modulus", CKA_MODULUS, {}, CKR_TEMPLATE_INCOMPLETE},
        {"even exponent", CKA_PUBLIC_EXPONENT, Bytes{0x01, 0x00, 0x00}, CKR_ATTRIBUTE_VALUE_INVALID},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AttributeMap object = ImportTemplate();
        if (c.value.empty()) object.erase(c.type); else object[c.type] = c.value;
        EXPECT_EQ(CompleteKeyObject(object), c.expected);
    }
    // Without the primes only n, e and d make a key.
    AttributeMap bare;
    bare[CKA_CLASS] = Ulong(CKO_PRIVATE_KEY);
    bare[CKA_KEY_TYPE] = Ulong(CKK_RSA);
    bare[CKA_MODULUS] = pair_->privateKey.at(CKA_MODULUS);
    bare[CKA_PUBLIC_EXPONENT] = pair_->privateKey.at(CKA_PUBLIC_EXPONENT);
    // n and e alone hold nothing private. The same map is passed again with d added, so the
    // refused call must leave it usable.
    EXPECT_EQ(CompleteKeyObject(bare), CKR_TEMPLATE_INCOMPLETE);
    bare[CKA_PRIVATE_EXPONENT] = pair_->privateKey.at(CKA_PRIVATE_EXPONENT);
    EXPECT_EQ(CompleteKeyObject(bare), CKR_OK);
}

// The size is worked out from the modulus, 128 bytes giving 1024 bits, as the template does not
// state it.
TEST(RsaKeyObjects, PublicKeyImportGetsItsSize) {
    const KeyPair pair = GenerateRsa(1024);
    AttributeMap object;
    object[CKA_CLASS] = Ulong4(CKO_PUBLIC_KEY);
    object[CKA_KEY_TYPE] = Ulong4(CKK_RSA);
    object[CKA_MODULUS] = pair.publicKey.at(CKA_MODULUS);
    object[CKA_PUBLIC_EXPONENT] = {0x00, 0x01, 0x00, 0x01};
    ASSERT_EQ(CompleteKeyObject(object), CKR_OK);
    EXPECT_EQ(object.at(CKA_MODULUS_BITS), Ulong(1024));
    // Went in as 4 bytes and must come out in the width of CK_ULONG.
    EXPECT_EQ(object.at(CKA_KEY_TYPE), Ulong(CKK_RSA));
    EXPECT_EQ(object.count(CKA_SENSITIVE), 0u);
}

// Runs generation with one template per row. Sizes are accepted in the 4-byte form or as a
// CK_ULONG. The 3-byte row would read as 1024 with the lowest byte first, so its width alone is
// wrong.
TEST(RsaKeyObjects, GenerationTemplates) {
    struct Case {
        const char* what;
        Bytes bits;      // empty: absent
        Bytes exponent;  // empty: absent
        CK_RV expected;
    } cases[] = {
        {"4-byte size and the library's exponent", Ulong4(1024), {0, 1, 0, 1}, CKR_OK},
        {"exponent 3", Ulong(1024), {3}, CKR_OK},
        {"no exponent", Ulong(1024), {}, CKR_OK},
        {"no size", {}, {1, 0, 1}, CKR_TEMPLATE_INCOMPLETE},
        {"too small", Ulong(256), {1, 0, 1}, CKR_KEY_SIZE_RANGE},
        {"too large", Ulong(8192), {1, 0, 1}, CKR_KEY_SIZE_RANGE},
        {"even exponent", Ulong(1024), {1, 0, 0}, CKR_ATTRIBUTE_VALUE_INVALID},
        {"size of 3 bytes", Bytes{0, 4, 0}, {1, 0, 1}, CKR_ATTRIBUTE_VALUE_INVALID},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AttributeMap pub, priv;
        // An empty value in the table means the attribute is left out, not that it is passed with
        // no bytes.
        if (!c.bits.empty()) pub[CKA_MODULUS_BITS] = c.bits;
        if (!c.exponent.empty()) pub[CKA_PUBLIC_EXPONENT] = c.exponent;
        CK_MECHANISM m = Mechanism(CKM_RSA_PKCS_KEY_PAIR_GEN);
        EXPECT_EQ(GenerateKeyPair(m, pub, priv), c.expected);
        if (c.expected == CKR_OK) {
            // Every row that succeeds asks for 1024 bits, so the expected sizes are fixed.
            EXPECT_EQ(pub.at(CKA_MODULUS).size(), 128u);
            EXPECT_EQ(pub.at(CKA_MODULUS_BITS), Ulong(1024));
            BIGNUM* e = BN_bin2bn(pub.at(CKA_PUBLIC_EXPONENT).data(),
                                  static_cast<int>(pub.at(CKA_PUBLIC_EXPONENT).size()), nullptr);
            // Compared as a number, so a leading zero byte makes no difference. The row without an
            // exponent expects 65537, the token's default.
            EXPECT_EQ(BN_get_word(e), c.exponent == Bytes{3} ? 3u : 65537u);
            BN_free(e);
        } else {
            // A refused generation must not leave a modulus behind in the caller's template.
            EXPECT_EQ(pub.count(CKA_MODULUS), 0u);
        }
    }
}

}  // namespace
}  // namespace softtoken::testing
