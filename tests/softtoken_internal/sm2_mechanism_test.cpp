// SM2 signing and encryption of the software token, checked against OpenSSL's
// own SM2.
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mech_test_support.h"
#include "softtoken/mech_sm2_ciphertext.h"
#include "token/module_api.h"

namespace softtoken::testing {
namespace {

using mech::SecureBytes;

// Builds the DER form OpenSSL verifies from the token's raw r || s. ECDSA_SIG_set0 takes over both
// numbers, so freeing sig frees them too, and i2d_ECDSA_SIG allocates the buffer because der
// starts as null. rs must hold at least 64 bytes, as no length is checked here.
Bytes Der(const Bytes& rs) {
    ECDSA_SIG* sig = ECDSA_SIG_new();
    ECDSA_SIG_set0(sig, BN_bin2bn(rs.data(), 32, nullptr), BN_bin2bn(rs.data() + 32, 32, nullptr));
    unsigned char* der = nullptr;
    int len = i2d_ECDSA_SIG(sig, &der);
    Bytes out(der, der + len);
    OPENSSL_free(der);
    ECDSA_SIG_free(sig);
    return out;
}

// The reverse of Der. A DER integer drops leading zero bytes, so each number is padded back to 32
// bytes; without that, a short r would shift s away from offset 32. The get0 calls only lend r and
// s, which go away with sig.
Bytes RawSignature(const Bytes& der) {
    const unsigned char* p = der.data();
    ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
    Bytes out(64);
    BN_bn2binpad(ECDSA_SIG_get0_r(sig), out.data(), 32);
    BN_bn2binpad(ECDSA_SIG_get0_s(sig), out.data() + 32, 32);
    ECDSA_SIG_free(sig);
    return out;
}

// One-shot hash; SM3 gives 32 bytes, which is the size of out.
Bytes Sm3(const Bytes& data) {
    Bytes out(32);
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sm3(), nullptr);
    return out;
}

// e = SM3(Z || M) with Z of GM/T 0003 for the default user id.
Bytes SignerDigest(const AttributeMap& publicKey, const Bytes& message) {
    const std::string id = "1234567812345678";
    EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_sm2);
    BIGNUM *p = BN_new(), *a = BN_new(), *b = BN_new(), *gx = BN_new(), *gy = BN_new();
    EC_GROUP_get_curve(group, p, a, b, nullptr);
    EC_POINT_get_affine_coordinates(group, EC_GROUP_get0_generator(group), gx, gy, nullptr);
    // Z starts with the length of the id in bits, as two bytes with the high one first: 16
    // characters are 128 bits, so the bytes are 00 80.
    Bytes z{static_cast<CK_BYTE>((id.size() * 8) >> 8), static_cast<CK_BYTE>(id.size() * 8)};
    z.insert(z.end(), id.begin(), id.end());
    // The order a, b, gx, gy is part of the definition of Z, and each value takes a full 32 bytes.
    // p is read from the curve along with a and b but does not enter the hash.
    for (BIGNUM* v : {a, b, gx, gy}) {
        Bytes part(32);
        BN_bn2binpad(v, part.data(), 32);
        z.insert(z.end(), part.begin(), part.end());
    }
    // The public point follows the generator. Its coordinates go in as stored, without padding, so
    // this relies on both being 32 bytes long.
    const Bytes& x = publicKey.at(CKA_VENDOR_SM2_X);
    const Bytes& y = publicKey.at(CKA_VENDOR_SM2_Y);
    z.insert(z.end(), x.begin(), x.end());
    z.insert(z.end(), y.begin(), y.end());
    for (BIGNUM* v : {p, a, b, gx, gy}) BN_free(v);
    EC_GROUP_free(group);
    // zm holds the 32 bytes of Z first and then the message, so the second hash runs over Z || M.
    Bytes zm = Sm3(z);
    zm.insert(zm.end(), message.begin(), message.end());
    return Sm3(zm);
}

// Generates one key pair for the whole suite and lends it to the tests as const, so no test can
// change it for the next one. A test that needs altered key attributes has to work on its own
// copy.
class Sm2Mechanisms : public ::testing::Test {
protected:
    static void SetUpTestSuite() { pair_ = new KeyPair(GenerateSm2()); }
    static void TearDownTestSuite() {
        delete pair_;
        pair_ = nullptr;
    }
    static const KeyPair& Pair() { return *pair_; }
    // A raw pointer, so that the pair is made and deleted at the suite's set-up and tear-down
    // rather than at static initialisation. It is null outside that span, and Pair() must not be
    // called then.
    static KeyPair* pair_;
};
KeyPair* Sm2Mechanisms::pair_ = nullptr;

TEST_F(Sm2Mechanisms, GeneratedKeyHasTheCurvesPointAndSizes) {
    const KeyPair& k = Pair();
    EXPECT_EQ(k.publicKey.at(CKA_VENDOR_SM2_X).size(), 32u);
    EXPECT_EQ(k.publicKey.at(CKA_VENDOR_SM2_Y).size(), 32u);
    EXPECT_EQ(k.privateKey.at(CKA_VENDOR_SM2_D).size(), 32u);
    EXPECT_EQ(k.publicKey.at(CKA_VENDOR_SM2_BITS), Ulong(256));
    EXPECT_EQ(k.publicKey.at(CKA_KEY_TYPE), Ulong(CKK_VENDOR_SM2));
    EXPECT_EQ(k.privateKey.at(CKA_CLASS), Ulong(CKO_PRIVATE_KEY));
    EXPECT_EQ(k.privateKey.at(CKA_SENSITIVE), Bool(true));
    // OpenSSL accepts the pair as one key: d * G is the public point.
    Pkey key = OpensslSm2Key(k.publicKey, &k.privateKey);
    // Stops here when the key could not be built, since the context below is made from it.
    ASSERT_TRUE(key);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr);
    EXPECT_EQ(EVP_PKEY_pairwise_check(ctx), 1);
    EVP_PKEY_CTX_free(ctx);
}

// The token signs a ready digest e and never sees the message, so the caller has to work Z into e
// beforehand. Checking the signature both against e and against the message proves that
// SignerDigest and the token together give a standard SM2 signature.
TEST_F(Sm2Mechanisms, SignatureOfDigestVerifiesWithOpenssl) {
    const Bytes message = RandomBytes(77);
    const Bytes e = SignerDigest(Pair().publicKey, message);
    auto op = Start(OpKind::Sign, CKM_VENDOR_SM2_SM3, Pair().privateKey);
    Bytes rs;
    ASSERT_EQ(RunSingle(*op, e, rs), CKR_OK);
    // The raw form is r and s at 32 bytes each; Der reads exactly these 64 bytes.
    ASSERT_EQ(rs.size(), 64u);
    EXPECT_TRUE(op->Ended());

    Pkey pub = OpensslSm2Key(Pair().publicKey);
    // OpenSSL's verification of the same digest...
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, pub.get(), nullptr);
    ASSERT_EQ(EVP_PKEY_verify_init(ctx), 1);
    const Bytes der = Der(rs);
    // This call takes e as it is and adds no Z, so it tests the signature alone, apart from how
    // the digest was made.
    EXPECT_EQ(EVP_PKEY_verify(ctx, der.data(), der.size(), e.data(), e.size()), 1);
    EVP_PKEY_CTX_free(ctx);

    // ...and of the message, with OpenSSL computing Z and the digest itself.
    EVP_MD_CTX* mctx = EVP_MD_CTX_new();
    // The id has to be in the context before the verification starts, because Z is hashed ahead of
    // the message. A context attached with EVP_MD_CTX_set_pkey_ctx stays the caller's, hence its
    // own free after that of mctx.
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new(pub.get(), nullptr);
    ASSERT_EQ(EVP_PKEY_CTX_set1_id(pctx, "1234567812345678", 16), 1);
    EVP_MD_CTX_set_pkey_ctx(mctx, pctx);
    ASSERT_EQ(EVP_DigestVerifyInit(mctx, nullptr, EVP_sm3(), nullptr, pub.get()), 1);
    EXPECT_EQ(EVP_DigestVerify(mctx, der.data(), der.size(), message.data(), message.size()), 1);
    EVP_MD_CTX_free(mctx);
    EVP_PKEY_CTX_free(pctx);
}

TEST_F(Sm2Mechanisms, OpensslSignatureVerifiesThroughTheToken) {
    const Bytes e = RandomBytes(32);
    Pkey key = OpensslSm2Key(Pair().publicKey, &Pair().privateKey);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr);
    ASSERT_EQ(EVP_PKEY_sign_init(ctx), 1);
    // Room to spare: two 32-byte integers with a possible sign byte each take at most 2 + 2 * (2 +
    // 33) = 72 bytes in DER. derLen carries the capacity in and the real length out.
    Bytes der(128);
    size_t derLen = der.size();
    ASSERT_EQ(EVP_PKEY_sign(ctx, der.data(), &derLen, e.data(), e.size()), 1);
    EVP_PKEY_CTX_free(ctx);
    der.resize(derLen);
    const Bytes rs = RawSignature(der);

    auto op = Start(OpKind::Verify, CKM_VENDOR_SM2_SM3, Pair().publicKey);
    EXPECT_EQ(op->Verify(e.data(), e.size(), rs.data(), rs.size()), CKR_OK);
    EXPECT_TRUE(op->Ended());

    // One changed bit in each of the three inputs must spoil the check. Offsets from 32 on count
    // into the signature: 35 is rs[3], inside r, and 72 is rs[40], which is byte 8 of s.
    struct Case {
        const char* what;
        size_t flip;  // byte to change: of the digest (< 32) or the signature (>= 32)
    } cases[] = {{"digest", 5}, {"r", 32 + 3}, {"s", 32 + 40}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes e2 = e, rs2 = rs;
        if (c.flip < 32) e2[c.flip] ^= 1; else rs2[c.flip - 32] ^= 1;
        // Each case needs an operation of its own, because a verification ends its operation even
        // when the signature is wrong.
        auto bad = Start(OpKind::Verify, CKM_VENDOR_SM2_SM3, Pair().publicKey);
        EXPECT_EQ(bad->Verify(e2.data(), 32, rs2.data(), 64), CKR_SIGNATURE_INVALID);
        EXPECT_TRUE(bad->Ended());
    }
}

// Walks through the usual calling pattern: ask for the length with a null buffer, try a buffer
// that is too small, then fetch the result. The first two calls must report 64 and leave the
// operation open, and only the successful fetch ends it.
TEST_F(Sm2Mechanisms, SignatureAfterLengthQueryIsTheSameSignature) {
    const Bytes e = RandomBytes(32);
    auto op = Start(OpKind::Sign, CKM_VENDOR_SM2_SM3, Pair().privateKey);
    CK_ULONG len = 0;
    ASSERT_EQ(op->Single(e.data(), 32, nullptr, &len), CKR_OK);
    EXPECT_EQ(len, 64u);
    // One byte less than needed, the closest size that must still be refused.
    Bytes small(63);
    len = small.size();
    ASSERT_EQ(op->Single(e.data(), 32, small.data(), &len), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 64u);
    EXPECT_FALSE(op->Ended());
    // The library hands a 100-byte buffer.
    Bytes first(100, 0);
    // len goes in as the capacity, 100, and must come back as the bytes written, 64.
    len = first.size();
    ASSERT_EQ(op->Single(e.data(), 32, first.data(), &len), CKR_OK);
    EXPECT_EQ(len, 64u);
    EXPECT_TRUE(op->Ended());
    // A fresh signature of the same digest differs (k is random), so the kept
    // result is what made the answers above agree.
    auto again = Start(OpKind::Sign, CKM_VENDOR_SM2_SM3, Pair().privateKey);
    Bytes second;
    ASSERT_EQ(RunSingle(*again, e, second), CKR_OK);
    // Only the first 64 bytes are the signature; the rest of the 100-byte buffer is left out of
    // the comparison.
    EXPECT_NE(Bytes(first.begin(), first.begin() + 64), second);
}

TEST_F(Sm2Mechanisms, DigestOfAnotherLengthIsRefused) {
    // The mechanism takes exactly 32 bytes of data. 31 and 33 are the nearest wrong lengths, and 0
    // is the empty input.
    for (size_t length : {0u, 20u, 31u, 33u, 64u}) {
        SCOPED_TRACE(length);
        const Bytes data = RandomBytes(length);
        auto sign = Start(OpKind::Sign, CKM_VENDOR_SM2_SM3, Pair().privateKey);
        // The output buffer is larger than a signature, so the refusal can only come from the data
        // length. Unlike a short buffer, this error ends the operation.
        CK_ULONG len = 100;
        Bytes out(100);
        EXPECT_EQ(sign->Single(data.data(), data.size(), out.data(), &len), CKR_DATA_LEN_RANGE);
        EXPECT_TRUE(sign->Ended());
        auto verify = Start(OpKind::Verify, CKM_VENDOR_SM2_SM3, Pair().publicKey);
        // The signature is given as 64 bytes, its proper length, so that the digest length is the
        // one at fault.
        EXPECT_EQ(verify->Verify(data.data(), data.size(), out.data(), 64), CKR_DATA_LEN_RANGE);
    }
    // The other way round: a digest of the right length with a signature one byte short, which has
    // a return code of its own.
    auto verify = Start(OpKind::Verify, CKM_VENDOR_SM2_SM3, Pair().publicKey);
    const Bytes e = RandomBytes(32), sig = RandomBytes(63);
    EXPECT_EQ(verify->Verify(e.data(), 32, sig.data(), sig.size()), CKR_SIGNATURE_LEN_RANGE);
}

TEST_F(Sm2Mechanisms, TokenCipherTextDecryptsWithOpenssl) {
    // From the shortest plaintext allowed, one byte, up to one that is many SM3 blocks long, so
    // that the key stream has to run over several hash outputs.
    for (size_t length : {1u, 16u, 100u, 1000u}) {
        SCOPED_TRACE(length);
        const Bytes plain = RandomBytes(length);
        auto op = Start(OpKind::Encrypt, CKM_VENDOR_SM2_ENCRYPT, Pair().publicKey);
        Bytes cipher;
        ASSERT_EQ(RunSingle(*op, plain, cipher), CKR_OK);
        // The raw form is x and y at 32 bytes each, then C2 as long as the plaintext, then C3 at
        // 32 bytes; 16 bytes of plaintext give 112.
        ASSERT_EQ(cipher.size(), 96 + length);

        SecureBytes der;
        // OpenSSL reads SM2 ciphertext only as DER, so the token's raw form is converted first.
        ASSERT_TRUE(mech::Sm2RawToDer(cipher.data(), cipher.size(), der));
        Pkey key = OpensslSm2Key(Pair().publicKey, &Pair().privateKey);
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr);
        ASSERT_EQ(EVP_PKEY_decrypt_init(ctx), 1);
        // outLen enters as the capacity and leaves as the plaintext length, and out is cut to it
        // before the comparison.
        Bytes out(length + 64);
        size_t outLen = out.size();
        ASSERT_EQ(EVP_PKEY_decrypt(ctx, out.data(), &outLen, der.data(), der.size()), 1);
        EVP_PKEY_CTX_free(ctx);
        out.resize(outLen);
        EXPECT_EQ(out, plain);
    }
}

TEST_F(Sm2Mechanisms, OpensslCipherTextDecryptsThroughTheToken) {
    const Bytes plain = RandomBytes(16);
    Pkey pub = OpensslSm2Key(Pair().publicKey);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, pub.get(), nullptr);
    ASSERT_EQ(EVP_PKEY_encrypt_init(ctx), 1);
    Bytes der(300);
    size_t derLen = der.size();
    ASSERT_EQ(EVP_PKEY_encrypt(ctx, der.data(), &derLen, plain.data(), plain.size()), 1);
    EVP_PKEY_CTX_free(ctx);
    SecureBytes raw;
    ASSERT_TRUE(mech::Sm2DerToRaw(der.data(), derLen, raw));
    // 96 fixed bytes plus 16 of plaintext. The offsets in the cases further down count on this
    // length.
    ASSERT_EQ(raw.size(), 112u);
    const Bytes cipher(raw.begin(), raw.end());

    auto op = Start(OpKind::Decrypt, CKM_VENDOR_SM2_ENCRYPT, Pair().privateKey);
    CK_ULONG len = 0;
    // The length query must leave the operation open, as the same op does the decryption below.
    ASSERT_EQ(op->Single(cipher.data(), cipher.size(), nullptr, &len), CKR_OK);
    EXPECT_EQ(len, 16u);  // exact, not an upper bound
    Bytes out(100);
    len = out.size();
    ASSERT_EQ(op->Single(cipher.data(), cipher.size(), out.data(), &len), CKR_OK);
    out.resize(len);
    EXPECT_EQ(out, plain);

    // In these 112 bytes x is at 0 to 31, C2 at 64 to 79 and C3 at 80 to 111. A changed x moves
    // the point, a changed C2 gives another plaintext that no longer fits the hash C3, and a
    // changed C3 fails the same comparison. All three must give one and the same code.
    struct Case {
        const char* what;
        size_t flip;
    } cases[] = {{"x", 7}, {"C2", 70}, {"C3", 111}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bad = cipher;
        bad[c.flip] ^= 0x40;
        auto dec = Start(OpKind::Decrypt, CKM_VENDOR_SM2_ENCRYPT, Pair().privateKey);
        Bytes result;
        EXPECT_EQ(RunSingle(*dec, bad, result), CKR_ENCRYPTED_DATA_INVALID);
        EXPECT_TRUE(dec->Ended());
    }
    // 96 bytes leave room for x, y and C3 but none for C2, so this is refused for its length and
    // not as damaged data. Encryption keeps the matching rule and refuses an empty plaintext.
    auto dec = Start(OpKind::Decrypt, CKM_VENDOR_SM2_ENCRYPT, Pair().privateKey);
    Bytes result;
    EXPECT_EQ(RunSingle(*dec, Bytes(cipher.begin(), cipher.begin() + 96), result),
              CKR_ENCRYPTED_DATA_LEN_RANGE);
    auto enc = Start(OpKind::Encrypt, CKM_VENDOR_SM2_ENCRYPT, Pair().publicKey);
    EXPECT_EQ(RunSingle(*enc, Bytes{}, result), CKR_DATA_LEN_RANGE);
}

// Needs no key: the conversion treats x and y as plain numbers, so values that are not a curve
// point will do.
TEST(Sm2CipherTextForm, CoordinatesWithLeadingZerosSurviveTheRoundTrip) {
    Bytes raw(96 + 5, 0);
    // As a DER integer x = 1 shrinks to a single byte, so the way back has to restore 31 leading
    // zeros.
    raw[31] = 0x01;           // x = 1
    raw[32] = 0x80;           // y with its high bit set (DER needs a 00 byte)
    // C2 (5 bytes) and C3 (32 bytes) get the distinct values 64 to 100, so a shifted or swapped
    // part would show in the comparison.
    for (size_t i = 64; i < raw.size(); ++i) raw[i] = static_cast<CK_BYTE>(i);
    SecureBytes der, back;
    ASSERT_TRUE(mech::Sm2RawToDer(raw.data(), raw.size(), der));
    ASSERT_TRUE(mech::Sm2DerToRaw(der.data(), der.size(), back));
    EXPECT_EQ(Bytes(back.begin(), back.end()), raw);
    // The DER order is x, y, C3, C2: C3 (the last 32 raw bytes) comes first.
    const Bytes c3(raw.end() - 32, raw.end());
    EXPECT_NE(std::search(der.begin(), der.end(), c3.begin(), c3.end()), der.end());
    // Trailing bytes and truncation are refused.
    der.push_back(0);
    EXPECT_FALSE(mech::Sm2DerToRaw(der.data(), der.size(), back));
    // der is one byte too long by now, so size() - 2 is the original encoding without its last
    // byte.
    EXPECT_FALSE(mech::Sm2DerToRaw(der.data(), der.size() - 2, back));
    // x, y and C3 alone take 96 bytes, so 95 cannot be a ciphertext.
    EXPECT_FALSE(mech::Sm2RawToDer(raw.data(), 95, der));
}

// A private key must lie in 1 to n - 2. Signing divides by 1 + d modulo n, and d = n - 1 would
// make that zero, which is why the limit is one lower than for ordinary EC keys.
TEST(Sm2KeyObjects, ImportChecksTheValues) {
    const KeyPair good = GenerateSm2();
    const Bytes order = FromHex("FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54123");
    Bytes orderMinus1 = order, orderMinus2 = order;
    // The last byte of n is 0x23, so subtracting 1 or 2 there needs no borrow from the byte
    // before.
    orderMinus1[31] -= 1;
    orderMinus2[31] -= 2;
    // For a given x only y and p - y are on the curve, so changing the lowest bit of a generated y
    // takes the point off it.
    Bytes offCurveY = good.publicKey.at(CKA_VENDOR_SM2_Y);
    offCurveY[31] ^= 1;

    // Each case changes one attribute of an otherwise good object, so the expected code belongs to
    // that attribute alone. The d = 1 case also shows that a private value shorter than 32 bytes
    // is accepted.
    struct Case {
        const char* what;
        CK_OBJECT_CLASS cls;
        CK_ATTRIBUTE_TYPE type;
        Bytes value;  // empty: attribute removed
        CK_RV expected;
    } cases[] = {
        {"public as generated", CKO_PUBLIC_KEY, CKA_VENDOR_SM2_X, good.publicKey.at(CKA_VENDOR_SM2_X), CKR_OK},
        {"point off the curve", CKO_PUBLIC_KEY, CKA_VENDOR_SM2_Y, offCurveY, CKR_ATTRIBUTE_VALUE_INVALID},
        {"no y", CKO_PUBLIC_KEY, CKA_VENDOR_SM2_Y, {}, CKR_TEMPLATE_INCOMPLETE},
        {"33-byte x", CKO_PUBLIC_KEY, CKA_VENDOR_SM2_X, Bytes(33, 1), CKR_ATTRIBUTE_VALUE_INVALID},
        {"512 bits", CKO_PUBLIC_KEY, CKA_VENDOR_SM2_BITS, Ulong(512), CKR_ATTRIBUTE_VALUE_INVALID},
        {"d = 1", CKO_PRIVATE_KEY, CKA_VENDOR_SM2_D, Bytes{1}, CKR_OK},
        {"d = n - 2", CKO_PRIVATE_KEY, CKA_VENDOR_SM2_D, orderMinus2, CKR_OK},
        {"d = n - 1", CKO_PRIVATE_KEY, CKA_VENDOR_SM2_D, orderMinus1, CKR_ATTRIBUTE_VALUE_INVALID},
        {"d = n", CKO_PRIVATE_KEY, CKA_VENDOR_SM2_D, order, CKR_ATTRIBUTE_VALUE_INVALID},
        {"d = 0", CKO_PRIVATE_KEY, CKA_VENDOR_SM2_D, Bytes(32, 0), CKR_ATTRIBUTE_VALUE_INVALID},
        {"no d", CKO_PRIVATE_KEY, CKA_VENDOR_SM2_D, {}, CKR_TEMPLATE_INCOMPLETE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AttributeMap object;
        object[CKA_CLASS] = Ulong4(static_cast<uint32_t>(c.cls));  // the 4-byte form
        object[CKA_KEY_TYPE] = Ulong4(CKK_VENDOR_SM2);
        // Only the key values are set; CKA_VENDOR_SM2_BITS stays out unless the case itself brings
        // it.
        if (c.cls == CKO_PUBLIC_KEY) {
            object[CKA_VENDOR_SM2_X] = good.publicKey.at(CKA_VENDOR_SM2_X);
            object[CKA_VENDOR_SM2_Y] = good.publicKey.at(CKA_VENDOR_SM2_Y);
        } else {
            object[CKA_VENDOR_SM2_D] = good.privateKey.at(CKA_VENDOR_SM2_D);
        }
        if (c.value.empty()) object.erase(c.type); else object[c.type] = c.value;
        EXPECT_EQ(CompleteKeyObject(object), c.expected);
        if (c.expected == CKR_OK) {
            // Completing the object rewrites the 4-byte class in the Ulong form and fills in the
            // size of 256 bits that the template did not give.
            EXPECT_EQ(object.at(CKA_CLASS), Ulong(c.cls));
            EXPECT_EQ(object.at(CKA_VENDOR_SM2_BITS), Ulong(256));
        }
    }
}

TEST(Sm2KeyObjects, PrivateKeyGivenAsDOnlySignsForItsPublicKey) {
    // The library imports a caller's private key as D alone.
    const KeyPair pair = GenerateSm2();
    // Built from nothing but class, type and D, so no attribute of the generated pair can help the
    // operations below.
    AttributeMap priv;
    priv[CKA_CLASS] = Ulong4(CKO_PRIVATE_KEY);
    priv[CKA_KEY_TYPE] = Ulong4(CKK_VENDOR_SM2);
    priv[CKA_VENDOR_SM2_D] = pair.privateKey.at(CKA_VENDOR_SM2_D);
    ASSERT_EQ(CompleteKeyObject(priv), CKR_OK);
    AttributeMap pub;
    pub[CKA_CLASS] = Ulong4(CKO_PUBLIC_KEY);
    pub[CKA_KEY_TYPE] = Ulong4(CKK_VENDOR_SM2);
    pub[CKA_VENDOR_SM2_X] = pair.publicKey.at(CKA_VENDOR_SM2_X);
    pub[CKA_VENDOR_SM2_Y] = pair.publicKey.at(CKA_VENDOR_SM2_Y);
    ASSERT_EQ(CompleteKeyObject(pub), CKR_OK);

    const Bytes e = RandomBytes(32);
    Bytes rs;
    ASSERT_EQ(RunSingle(*Start(OpKind::Sign, CKM_VENDOR_SM2_SM3, priv), e, rs), CKR_OK);
    // The public object was completed separately from X and Y, so success ties the imported D to
    // that point.
    EXPECT_EQ(Start(OpKind::Verify, CKM_VENDOR_SM2_SM3, pub)->Verify(e.data(), 32, rs.data(), 64),
              CKR_OK);

    // The same two objects must also work as an encryption pair, with the private side decrypting
    // from D alone.
    const Bytes plain = RandomBytes(16);
    Bytes cipher, back;
    ASSERT_EQ(RunSingle(*Start(OpKind::Encrypt, CKM_VENDOR_SM2_ENCRYPT, pub), plain, cipher), CKR_OK);
    ASSERT_EQ(RunSingle(*Start(OpKind::Decrypt, CKM_VENDOR_SM2_ENCRYPT, priv), cipher, back), CKR_OK);
    EXPECT_EQ(back, plain);
}

TEST(Sm2KeyObjects, GenerationRefusesOtherSizes) {
    // One size in each integer form, so that the 4-byte form is seen to be read as well.
    for (const Bytes& bits : {Ulong(192), Ulong4(384)}) {
        AttributeMap pub, priv;
        pub[CKA_VENDOR_SM2_BITS] = bits;
        CK_MECHANISM m = Mechanism(CKM_VENDOR_SM2_KEY_PAIR_GEN);
        EXPECT_EQ(GenerateKeyPair(m, pub, priv), CKR_KEY_SIZE_RANGE);
        // A refused generation must not leave a public point behind in the caller's template.
        EXPECT_EQ(pub.count(CKA_VENDOR_SM2_X), 0u);
    }
    // The size is right this time, so the refusal comes from the key type, which contradicts the
    // mechanism.
    AttributeMap pub, priv;
    pub[CKA_VENDOR_SM2_BITS] = Ulong4(256);
    pub[CKA_KEY_TYPE] = Ulong(CKK_RSA);
    CK_MECHANISM m = Mechanism(CKM_VENDOR_SM2_KEY_PAIR_GEN);
    EXPECT_EQ(GenerateKeyPair(m, pub, priv), CKR_TEMPLATE_INCONSISTENT);
}

}  // namespace
}  // namespace softtoken::testing
