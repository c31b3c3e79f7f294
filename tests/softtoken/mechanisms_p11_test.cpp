// The token's mechanisms through its PKCS#11 face, with the templates and
// buffers the library uses.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include <openssl/rand.h>
#include <openssl/rsa.h>

#include "tests/softtoken/softtoken_fixture.h"

namespace softtoken_test {
namespace {

using Buffer = std::vector<CK_BYTE>;

// Template rows as the library builds them: CK_ULONG values in
// sizeof(CK_ULONG) bytes, booleans in one.
class Template {
public:
    // The value is copied in the machine's own byte order, as PKCS#11 expects for CK_ULONG
    // attributes; the width follows the platform's CK_ULONG.
    Template& Ulong(CK_ATTRIBUTE_TYPE type, CK_ULONG value) {
        Buffer b(sizeof(CK_ULONG));
        std::memcpy(b.data(), &value, sizeof(CK_ULONG));
        return Add(type, b);
    }
    Template& Bool(CK_ATTRIBUTE_TYPE type, bool value) { return Add(type, Buffer{CK_BYTE(value)}); }
    // Type and value are appended together, so index i means the same row in types_ and values_.
    // Returning the object itself is what lets calls be chained.
    Template& Add(CK_ATTRIBUTE_TYPE type, const Buffer& value) {
        values_.push_back(value);
        types_.push_back(type);
        return *this;
    }
    // The rows are built afresh on each call and point into the buffers of values_. They hold only
    // as long as the template lives, and rows added later appear only after another call, so call
    // this last, right where the array is passed on.
    CK_ATTRIBUTE* Rows() {
        rows_.clear();
        for (size_t i = 0; i < types_.size(); ++i) {
            rows_.push_back({types_[i], values_[i].data(), values_[i].size()});
        }
        return rows_.data();
    }
    // The count comes from types_, not rows_, so it is right even when the compiler evaluates
    // Count() before Rows() in the same argument list.
    CK_ULONG Count() const { return types_.size(); }

private:
    std::vector<CK_ATTRIBUTE_TYPE> types_;
    std::vector<Buffer> values_;
    // Keeps the array that Rows() hands out alive after it returns.
    std::vector<CK_ATTRIBUTE> rows_;
};

// The PKCS#1 type 1 block the library builds for a 1024-bit key:
// 00 01 FF..FF 00 data.
Buffer Type1Block(const Buffer& data) {
    // The block starts as all FF and only the other bytes are overwritten. For 35 data bytes the
    // zero separator lands at index 128 - 35 - 1 = 92 and the data fills 93 to 127, which leaves
    // 90 padding bytes at 2 to 91.
    Buffer block(128, 0xFF);
    block[0] = 0x00;
    block[1] = 0x01;
    block[128 - data.size() - 1] = 0x00;
    std::memcpy(block.data() + 128 - data.size(), data.data(), data.size());
    return block;
}

// The contents differ on every run, so the tests compare results with each other or check lengths
// and never expect fixed output bytes.
Buffer Random(size_t n) {
    Buffer b(n);
    RAND_bytes(b.data(), static_cast<int>(n));
    return b;
}

class SoftTokenMechanisms : public SoftTokenTest {
protected:
    // The base SetUp runs first because Open and LoginUser depend on what the fixture prepares.
    // The session is read/write and logged in, since the helpers below create token objects and
    // private keys. A fatal failure here keeps the test body from running.
    void SetUp() override {
        SoftTokenTest::SetUp();
        session = Open(true);
        ASSERT_EQ(CKR_OK, LoginUser(session));
    }

    // The handles come back through references because ASSERT_EQ works only in a function that
    // returns void.
    void GenerateSm2(CK_OBJECT_HANDLE& pub, CK_OBJECT_HANDLE& priv) {
        Template pt, vt;
        pt.Ulong(CKA_CLASS, CKO_PUBLIC_KEY).Bool(CKA_TOKEN, true).Bool(CKA_PRIVATE, false)
            .Ulong(CKA_KEY_TYPE, CKK_VENDOR_SM2).Add(CKA_LABEL, Buffer{'k', '2'})
            .Ulong(CKA_VENDOR_SM2_BITS, 256);
        // CKA_SENSITIVE is what later makes a read of the secret value answer
        // CKR_ATTRIBUTE_SENSITIVE. Both halves of the pair carry the same label.
        vt.Ulong(CKA_CLASS, CKO_PRIVATE_KEY).Bool(CKA_TOKEN, true).Bool(CKA_PRIVATE, true)
            .Ulong(CKA_KEY_TYPE, CKK_VENDOR_SM2).Add(CKA_LABEL, Buffer{'k', '2'})
            .Bool(CKA_SENSITIVE, true).Bool(CKA_EXTRACTABLE, false);
        CK_MECHANISM m{CKM_VENDOR_SM2_KEY_PAIR_GEN, nullptr, 0};
        ASSERT_EQ(CKR_OK, p11->C_GenerateKeyPair(session, &m, pt.Rows(), pt.Count(), vt.Rows(),
                                                 vt.Count(), &pub, &priv));
    }

    void GenerateRsa(CK_OBJECT_HANDLE& pub, CK_OBJECT_HANDLE& priv) {
        Template pt, vt;
        // The exponent bytes 00 01 00 01 are 65537 in big-endian order with a leading zero. The
        // 1024-bit modulus fixes the 128-byte blocks and signatures the tests expect.
        pt.Ulong(CKA_CLASS, CKO_PUBLIC_KEY).Bool(CKA_TOKEN, true).Bool(CKA_PRIVATE, false)
            .Ulong(CKA_KEY_TYPE, CKK_RSA).Add(CKA_LABEL, Buffer{'r'})
            .Add(CKA_PUBLIC_EXPONENT, Buffer{0, 1, 0, 1}).Ulong(CKA_MODULUS_BITS, 1024);
        vt.Ulong(CKA_CLASS, CKO_PRIVATE_KEY).Bool(CKA_TOKEN, true).Bool(CKA_PRIVATE, true)
            .Ulong(CKA_KEY_TYPE, CKK_RSA).Add(CKA_LABEL, Buffer{'r'})
            .Bool(CKA_SENSITIVE, true).Bool(CKA_EXTRACTABLE, false);
        CK_MECHANISM m{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
        ASSERT_EQ(CKR_OK, p11->C_GenerateKeyPair(session, &m, pt.Rows(), pt.Count(), vt.Rows(),
                                                 vt.Count(), &pub, &priv));
    }

    // Reads an attribute in two calls: the first, with a null pValue, only asks for the length,
    // and the second fills a buffer of that size. If the length query fails, the result is empty
    // and the code goes to rv. Without rv such a failure is not recorded here, so the caller has
    // to check the returned bytes.
    Buffer Attribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type, CK_RV* rv = nullptr) {
        CK_ATTRIBUTE a{type, nullptr, 0};
        CK_RV r = p11->C_GetAttributeValue(session, object, &a, 1);
        if (rv != nullptr) *rv = r;
        if (r != CKR_OK) return {};
        Buffer value(a.ulValueLen);
        a.pValue = value.data();
        EXPECT_EQ(CKR_OK, p11->C_GetAttributeValue(session, object, &a, 1));
        return value;
    }

    // Runs a whole one-shot signature. The 300-byte buffer is larger than the 64-byte SM2 and
    // 128-byte RSA signatures used here, so no length query is needed; len carries the capacity in
    // and the real size out. If the Init fails, sig keeps its old content; if C_Sign fails, sig
    // has been overwritten.
    CK_RV Sign(CK_MECHANISM_TYPE type, CK_OBJECT_HANDLE key, const Buffer& data, Buffer& sig) {
        CK_MECHANISM m{type, nullptr, 0};
        CK_RV rv = p11->C_SignInit(session, &m, key);
        if (rv != CKR_OK) return rv;
        sig.assign(300, 0);
        CK_ULONG len = sig.size();
        rv = p11->C_Sign(session, const_cast<CK_BYTE*>(data.data()), data.size(), sig.data(), &len);
        sig.resize(len);
        return rv;
    }

    // The const_casts are needed because the PKCS#11 prototypes take non-const pointers even for
    // input. The return code tells a refused Init or a bad signature apart by its value only, not
    // by the step.
    CK_RV Verify(CK_MECHANISM_TYPE type, CK_OBJECT_HANDLE key, const Buffer& data, const Buffer& sig) {
        CK_MECHANISM m{type, nullptr, 0};
        CK_RV rv = p11->C_VerifyInit(session, &m, key);
        if (rv != CKR_OK) return rv;
        return p11->C_Verify(session, const_cast<CK_BYTE*>(data.data()), data.size(),
                             const_cast<CK_BYTE*>(sig.data()), sig.size());
    }

    // Encrypts or decrypts in one shot with a length query first. Under PKCS#11 a call with a null
    // output pointer leaves the operation active, so one Init serves both calls.
    CK_RV Crypt(bool encrypt, CK_MECHANISM& m, CK_OBJECT_HANDLE key, const Buffer& in, Buffer& out) {
        CK_RV rv = encrypt ? p11->C_EncryptInit(session, &m, key) : p11->C_DecryptInit(session, &m, key);
        if (rv != CKR_OK) return rv;
        CK_ULONG len = 0;
        // len is captured by reference, so the size reported by the query is the capacity offered
        // to the second call.
        auto call = [&](CK_BYTE* o) {
            return encrypt ? p11->C_Encrypt(session, const_cast<CK_BYTE*>(in.data()), in.size(), o, &len)
                           : p11->C_Decrypt(session, const_cast<CK_BYTE*>(in.data()), in.size(), o, &len);
        };
        rv = call(nullptr);
        if (rv != CKR_OK) return rv;
        // The extra byte keeps out.data() from being null when the length is 0, which would turn
        // the real call into another query. The capacity passed on is still len, not len + 1, and
        // the resize afterwards drops the spare byte.
        out.assign(len + 1, 0);
        rv = call(out.data());
        out.resize(len);
        return rv;
    }

    // All helpers work on this one session, so an operation left active by one step would get in
    // the way of the next Init of the same kind.
    CK_SESSION_HANDLE session = 0;
};

TEST_F(SoftTokenMechanisms, Sm2KeyPairSignsEncryptsAndKeepsItsSecret) {
    CK_OBJECT_HANDLE pub = 0, priv = 0;
    GenerateSm2(pub, priv);
    // Each coordinate of a point on a 256-bit curve takes 32 bytes.
    EXPECT_EQ(32u, Attribute(pub, CKA_VENDOR_SM2_X).size());
    EXPECT_EQ(32u, Attribute(pub, CKA_VENDOR_SM2_Y).size());
    Buffer bits = Attribute(pub, CKA_VENDOR_SM2_BITS);
    ASSERT_FALSE(bits.empty());
    CK_ULONG value = 0;
    // The min keeps the copy inside value, whatever length the attribute came back with.
    std::memcpy(&value, bits.data(), std::min(bits.size(), sizeof(value)));
    EXPECT_EQ(256u, value);
    CK_RV rv = CKR_OK;
    // Only the return code matters here; the helper returns an empty buffer on failure.
    Attribute(priv, CKA_VENDOR_SM2_D, &rv);
    EXPECT_EQ(CKR_ATTRIBUTE_SENSITIVE, rv);

    // The mechanism takes a finished 32-byte hash value, the output size of SM3, so random bytes
    // of that length will do. The signature is two 32-byte numbers, 64 bytes in all.
    const Buffer e = Random(32);
    Buffer sig;
    ASSERT_EQ(CKR_OK, Sign(CKM_VENDOR_SM2_SM3, priv, e, sig));
    EXPECT_EQ(64u, sig.size());
    EXPECT_EQ(CKR_OK, Verify(CKM_VENDOR_SM2_SM3, pub, e, sig));
    // Flipping a single bit leaves the length intact, so the failure comes from the check of the
    // signature and not from its size.
    sig[10] ^= 1;
    EXPECT_EQ(CKR_SIGNATURE_INVALID, Verify(CKM_VENDOR_SM2_SM3, pub, e, sig));
    EXPECT_EQ(CKR_DATA_LEN_RANGE, Sign(CKM_VENDOR_SM2_SM3, priv, Random(20), sig));
    // 128 bytes is the right input length for this mechanism with a 1024-bit RSA key, which leaves
    // the SM2 key as the only thing wrong.
    EXPECT_EQ(CKR_KEY_TYPE_INCONSISTENT, Sign(CKM_VENDOR_RSA_SHA1, priv, Random(128), sig));

    const Buffer key = Random(16);
    Buffer cipher, back;
    CK_MECHANISM m{CKM_VENDOR_SM2_ENCRYPT, nullptr, 0};
    ASSERT_EQ(CKR_OK, Crypt(true, m, pub, key, cipher));
    // SM2 encryption adds a 64-byte curve point and a 32-byte hash to the data: 64 + 32 + 16 =
    // 112, with no leading format byte before the point.
    EXPECT_EQ(112u, cipher.size());
    ASSERT_EQ(CKR_OK, Crypt(false, m, priv, cipher, back));
    EXPECT_EQ(key, back);
}

TEST_F(SoftTokenMechanisms, RsaKeyPairAndAnImportedPrivateKey) {
    CK_OBJECT_HANDLE pub = 0, priv = 0;
    GenerateRsa(pub, priv);
    const Buffer n = Attribute(pub, CKA_MODULUS);
    ASSERT_EQ(128u, n.size());

    // 35 bytes is the size of a SHA-1 DigestInfo, a 15-byte prefix and a 20-byte hash. Its content
    // is random, so the token cannot be parsing it.
    const Buffer digestInfo = Random(35);
    const Buffer block = Type1Block(digestInfo);
    Buffer sig;
    ASSERT_EQ(CKR_OK, Sign(CKM_VENDOR_RSA_SHA1, priv, block, sig));
    EXPECT_EQ(128u, sig.size());
    EXPECT_EQ(CKR_OK, Verify(CKM_VENDOR_RSA_SHA1, pub, block, sig));
    // This mechanism does no padding of its own: it takes the complete 128-byte block and refuses
    // the bare 35 bytes.
    EXPECT_EQ(CKR_DATA_LEN_RANGE, Sign(CKM_VENDOR_RSA_SHA1, priv, digestInfo, sig));

    const Buffer secret = Random(16);
    Buffer cipher, back;
    // Here the padding belongs to the mechanism, so 16 bytes go in directly and the same 16 come
    // out of the decryption.
    CK_MECHANISM m{CKM_RSA_PKCS, nullptr, 0};
    ASSERT_EQ(CKR_OK, Crypt(true, m, pub, secret, cipher));
    ASSERT_EQ(CKR_OK, Crypt(false, m, priv, cipher, back));
    EXPECT_EQ(secret, back);

    // A private key made as the library imports one: n, e and the five CRT
    // values, no d. The values come from a key OpenSSL made.
    EVP_PKEY* made = EVP_RSA_gen(1024);
    ASSERT_NE(nullptr, made);
    // Fetches one number of the key as big-endian bytes. EVP_PKEY_get_bn_param allocates the
    // BIGNUM when given a null pointer, so it has to be freed here. BN_num_bytes counts no leading
    // zeros, and a value can therefore be shorter than its nominal field.
    auto get = [&](const char* name) {
        BIGNUM* bn = nullptr;
        EVP_PKEY_get_bn_param(made, name, &bn);
        Buffer out(static_cast<size_t>(BN_num_bytes(bn)));
        BN_bn2bin(bn, out.data());
        BN_free(bn);
        return out;
    };
    Template it;
    // The exponent can be written out because EVP_RSA_gen uses 65537. The values must all come
    // from the same key, or the CRT computation would give a wrong signature.
    it.Ulong(CKA_CLASS, CKO_PRIVATE_KEY).Bool(CKA_TOKEN, true).Bool(CKA_PRIVATE, true)
        .Ulong(CKA_KEY_TYPE, CKK_RSA).Add(CKA_LABEL, Buffer{'i'})
        .Add(CKA_MODULUS, get("n")).Add(CKA_PUBLIC_EXPONENT, Buffer{0, 1, 0, 1})
        .Add(CKA_PRIME_1, get("rsa-factor1")).Add(CKA_PRIME_2, get("rsa-factor2"))
        .Add(CKA_EXPONENT_1, get("rsa-exponent1")).Add(CKA_EXPONENT_2, get("rsa-exponent2"))
        .Add(CKA_COEFFICIENT, get("rsa-coefficient1"))
        .Bool(CKA_SENSITIVE, true).Bool(CKA_EXTRACTABLE, false);
    CK_OBJECT_HANDLE imported = 0;
    ASSERT_EQ(CKR_OK, p11->C_CreateObject(session, it.Rows(), it.Count(), &imported));
    // The key has no private exponent, so this succeeds only if the token can sign from the
    // primes, the CRT exponents and the coefficient.
    ASSERT_EQ(CKR_OK, Sign(CKM_VENDOR_RSA_SHA1, imported, block, sig));
    // The signature opens with OpenSSL's public key of the same numbers.
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, made, nullptr);
    ASSERT_EQ(1, EVP_PKEY_verify_recover_init(ctx));
    // With this padding OpenSSL checks the type 1 block and strips it, so the recovered data is
    // the content alone.
    ASSERT_EQ(1, EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING));
    Buffer recovered(128);
    size_t recoveredLen = recovered.size();
    // recoveredLen goes in as the capacity, 128, and comes back as 35, the length of digestInfo.
    // The resize after it makes the comparison exact.
    ASSERT_EQ(1, EVP_PKEY_verify_recover(ctx, recovered.data(), &recoveredLen, sig.data(), sig.size()));
    recovered.resize(recoveredLen);
    EXPECT_EQ(digestInfo, recovered);
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(made);
}

TEST_F(SoftTokenMechanisms, SessionKeyEncryptsInPartsAndDecryptsWithTheSameObject) {
    Template kt;
    // CKA_TOKEN is false, so this key is a session object, unlike the generated pairs.
    kt.Ulong(CKA_CLASS, CKO_SECRET_KEY).Bool(CKA_TOKEN, false).Ulong(CKA_KEY_TYPE, CKK_VENDOR_SM4)
        .Bool(CKA_ENCRYPT, true).Add(CKA_VALUE, Random(16));
    CK_OBJECT_HANDLE key = 0;
    ASSERT_EQ(CKR_OK, p11->C_CreateObject(session, kt.Rows(), kt.Count(), &key));

    Buffer iv = Random(16);
    // The mechanism holds only a pointer to iv, which must stay alive and unchanged until the
    // decryption at the end uses m again.
    CK_MECHANISM m{CKM_VENDOR_SM4_CBC_PAD, iv.data(), iv.size()};
    // The 50 bytes go in as 20 and 30. The first part gives one 16-byte block and holds back 4
    // bytes; with 30 more there are 34, which gives 32 and holds back 2; Final pads those with 14
    // bytes to a last block. That makes 16 + 32 + 16 = 64, the size of cipher.
    const Buffer plain = Random(50);
    ASSERT_EQ(CKR_OK, p11->C_EncryptInit(session, &m, key));
    Buffer cipher(64);
    CK_ULONG len = 0;
    // A null output pointer only asks for the size and must not take in the 20 bytes; otherwise
    // the later calls would encrypt them twice.
    ASSERT_EQ(CKR_OK, p11->C_EncryptUpdate(session, const_cast<CK_BYTE*>(plain.data()), 20, nullptr, &len));
    EXPECT_EQ(16u, len);
    // One byte too few. CKR_BUFFER_TOO_SMALL leaves the operation as it was, so the same input can
    // be offered again with 16 bytes of room.
    len = 15;
    EXPECT_EQ(CKR_BUFFER_TOO_SMALL,
              p11->C_EncryptUpdate(session, const_cast<CK_BYTE*>(plain.data()), 20, cipher.data(), &len));
    len = 16;
    ASSERT_EQ(CKR_OK, p11->C_EncryptUpdate(session, const_cast<CK_BYTE*>(plain.data()), 20, cipher.data(), &len));
    // The capacity is what is left of the 64-byte buffer after the first 16 bytes. The call needs
    // only 32 of the 48.
    CK_ULONG len2 = 48;
    ASSERT_EQ(CKR_OK, p11->C_EncryptUpdate(session, const_cast<CK_BYTE*>(plain.data()) + 20, 30,
                                           cipher.data() + 16, &len2));
    EXPECT_EQ(32u, len2);
    CK_ULONG len3 = 16;
    ASSERT_EQ(CKR_OK, p11->C_EncryptFinal(session, cipher.data() + 48, &len3));
    EXPECT_EQ(16u, len3);
    // A successful Final ends the operation, so a second one has nothing to work on.
    EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, p11->C_EncryptFinal(session, cipher.data(), &len3));

    Buffer back;
    // The parts were written one behind the other, so the buffer decrypts in one shot, with the
    // padding removed. Getting all 50 bytes back also shows that the failed call and the length
    // query consumed nothing.
    ASSERT_EQ(CKR_OK, Crypt(false, m, key, cipher, back));
    EXPECT_EQ(plain, back);

    CK_MECHANISM sm1{CKM_VENDOR_SM1_ECB, nullptr, 0};
    // The refusal comes at Init, so no operation is left active and the next Init on the session
    // can succeed.
    EXPECT_EQ(CKR_MECHANISM_INVALID, p11->C_EncryptInit(session, &sm1, key));
    CK_MECHANISM ecb{CKM_VENDOR_SM4_ECB, nullptr, 0};
    // ECB without padding needs whole 16-byte blocks, and 17 is one byte over.
    EXPECT_EQ(CKR_DATA_LEN_RANGE, Crypt(true, ecb, key, Random(17), back));
}

// What outside PKCS#11 clients ask before they use a mechanism.
TEST_F(SoftTokenMechanisms, MechanismInfoGivesFunctionsAndKeySizes) {
    // One row of expectations. The key sizes are in the unit PKCS#11 uses for the mechanism: bits
    // for RSA and SM2 here, bytes for the symmetric ciphers, so 16 to 32 for AES means 128 to 256
    // bits.
    struct Case {
        CK_MECHANISM_TYPE mechanism;
        CK_RV rv;
        CK_FLAGS flags;
        CK_ULONG minKey;
        CK_ULONG maxKey;
    };
    const Case cases[] = {
        {CKM_RSA_PKCS_KEY_PAIR_GEN, CKR_OK, CKF_GENERATE_KEY_PAIR, 512, 4096},
        {CKM_RSA_PKCS, CKR_OK, CKF_ENCRYPT | CKF_DECRYPT | CKF_SIGN | CKF_VERIFY, 512, 4096},
        {CKM_VENDOR_RSA_SHA1, CKR_OK, CKF_SIGN | CKF_VERIFY, 512, 4096},
        {CKM_VENDOR_SM2_KEY_PAIR_GEN, CKR_OK, CKF_GENERATE_KEY_PAIR, 256, 256},
        {CKM_VENDOR_SM2_SM3, CKR_OK, CKF_SIGN | CKF_VERIFY, 256, 256},
        {CKM_VENDOR_SM2_ENCRYPT, CKR_OK, CKF_ENCRYPT | CKF_DECRYPT, 256, 256},
        {CKM_AES_CBC_PAD, CKR_OK, CKF_ENCRYPT | CKF_DECRYPT, 16, 32},
        {CKM_DES3_ECB, CKR_OK, CKF_ENCRYPT | CKF_DECRYPT, 16, 24},
        {CKM_VENDOR_SM4_CBC, CKR_OK, CKF_ENCRYPT | CKF_DECRYPT, 16, 16},
        {CKM_VENDOR_SM1_ECB, CKR_MECHANISM_INVALID, 0, 0, 0},
        {CKM_SHA256, CKR_MECHANISM_INVALID, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.mechanism);
        // Zeroed first, because the rows of refused mechanisms are compared as well: their
        // expected zeros hold only if a refusal leaves no values behind.
        CK_MECHANISM_INFO info{};
        ASSERT_EQ(c.rv, p11->C_GetMechanismInfo(slot, c.mechanism, &info));
        EXPECT_EQ(c.flags, info.flags);
        EXPECT_EQ(c.minKey, info.ulMinKeySize);
        EXPECT_EQ(c.maxKey, info.ulMaxKeySize);
    }
}

// The attributes every key answers, with the values PKCS#11 gives them when
// the key's creator left them out.
TEST_F(SoftTokenMechanisms, KeysAnswerTheStandardAttributesWithDefaults) {
    CK_OBJECT_HANDLE rsaPub = 0, rsaPriv = 0, sm2Pub = 0, sm2Priv = 0;
    GenerateRsa(rsaPub, rsaPriv);
    GenerateSm2(sm2Pub, sm2Priv);
    Template kt;
    // Only class, type and value are given. Everything else asked of this key below has to come
    // from the token's defaults, including that it is a session object.
    kt.Ulong(CKA_CLASS, CKO_SECRET_KEY).Ulong(CKA_KEY_TYPE, CKK_VENDOR_SM4).Add(CKA_VALUE, Random(16));
    CK_OBJECT_HANDLE secret = 0;
    ASSERT_EQ(CKR_OK, p11->C_CreateObject(session, kt.Rows(), kt.Count(), &secret));

    struct Case {
        const char* what;
        CK_OBJECT_HANDLE key;
        CK_ATTRIBUTE_TYPE type;
        bool value;
    };
    // Generated keys have CKA_LOCAL true and the created one false. CKA_NEVER_EXTRACTABLE is true
    // for a key generated as not extractable, whereas CKA_ALWAYS_SENSITIVE is false for a key
    // whose value came from outside. CKA_EXTRACTABLE of the RSA private key was set in its
    // template; for the session key it is a default.
    const Case cases[] = {
        {"RSA public", rsaPub, CKA_WRAP, false},
        {"RSA public", rsaPub, CKA_DERIVE, false},
        {"RSA public", rsaPub, CKA_ENCRYPT, true},
        {"RSA public", rsaPub, CKA_VERIFY_RECOVER, false},
        {"RSA private", rsaPriv, CKA_UNWRAP, false},
        {"RSA private", rsaPriv, CKA_DERIVE, false},
        {"RSA private", rsaPriv, CKA_EXTRACTABLE, false},
        {"RSA private", rsaPriv, CKA_ALWAYS_AUTHENTICATE, false},
        {"RSA private", rsaPriv, CKA_SIGN, true},
        {"RSA private", rsaPriv, CKA_SIGN_RECOVER, false},
        {"RSA private", rsaPriv, CKA_NEVER_EXTRACTABLE, true},
        {"SM2 public", sm2Pub, CKA_WRAP, false},
        {"SM2 private", sm2Priv, CKA_UNWRAP, false},
        {"SM2 private", sm2Priv, CKA_ALWAYS_AUTHENTICATE, false},
        {"SM2 private", sm2Priv, CKA_LOCAL, true},
        {"session key", secret, CKA_WRAP, false},
        {"session key", secret, CKA_UNWRAP, false},
        {"session key", secret, CKA_DERIVE, false},
        {"session key", secret, CKA_EXTRACTABLE, false},
        {"session key", secret, CKA_DECRYPT, true},
        {"session key", secret, CKA_LOCAL, false},
        {"session key", secret, CKA_ALWAYS_SENSITIVE, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.what << " 0x" << std::hex << c.type);
        CK_RV rv = CKR_GENERAL_ERROR;
        const Buffer value = Attribute(c.key, c.type, &rv);
        ASSERT_EQ(CKR_OK, rv);
        // Comparing whole buffers checks the length too: a boolean must be exactly one byte.
        EXPECT_EQ(Buffer{CK_BYTE(c.value ? CK_TRUE : CK_FALSE)}, value);
    }

    // The mechanisms that work with each key's type.
    const struct {
        // For each key, in must appear in its list and out must not. The out of the SM4 key is
        // another block cipher's CBC, so the list has to follow the key type and not just the key
        // class.
        CK_OBJECT_HANDLE key;
        CK_MECHANISM_TYPE in;
        CK_MECHANISM_TYPE out;
    } allowed[] = {{rsaPriv, CKM_RSA_PKCS, CKM_VENDOR_SM2_SM3},
                   {sm2Pub, CKM_VENDOR_SM2_ENCRYPT, CKM_RSA_PKCS},
                   {secret, CKM_VENDOR_SM4_CBC_PAD, CKM_AES_CBC}};
    for (const auto& a : allowed) {
        const Buffer bytes = Attribute(a.key, CKA_ALLOWED_MECHANISMS);
        ASSERT_FALSE(bytes.empty());
        // The attribute is an array of mechanism numbers. The remainder is checked first because
        // the division below would silently drop a partial last entry.
        ASSERT_EQ(0u, bytes.size() % sizeof(CK_MECHANISM_TYPE));
        std::vector<CK_MECHANISM_TYPE> list(bytes.size() / sizeof(CK_MECHANISM_TYPE));
        // Copying into a vector of the right type avoids reading the numbers through a byte
        // pointer that may not be aligned for them.
        std::memcpy(list.data(), bytes.data(), bytes.size());
        EXPECT_NE(list.end(), std::find(list.begin(), list.end(), a.in)) << std::hex << a.in;
        EXPECT_EQ(list.end(), std::find(list.begin(), list.end(), a.out)) << std::hex << a.out;
    }

    // The mechanism that generated each key; a created key has none to tell.
    const struct {
        const char* what;
        CK_OBJECT_HANDLE key;
        CK_MECHANISM_TYPE mechanism;
    } generatedBy[] = {{"RSA public", rsaPub, CKM_RSA_PKCS_KEY_PAIR_GEN},
                       {"RSA private", rsaPriv, CKM_RSA_PKCS_KEY_PAIR_GEN},
                       {"SM2 public", sm2Pub, CKM_VENDOR_SM2_KEY_PAIR_GEN},
                       {"SM2 private", sm2Priv, CKM_VENDOR_SM2_KEY_PAIR_GEN},
                       {"session key", secret, CK_UNAVAILABLE_INFORMATION}};
    for (const auto& g : generatedBy) {
        CK_RV rv = CKR_GENERAL_ERROR;
        const Buffer bytes = Attribute(g.key, CKA_KEY_GEN_MECHANISM, &rv);
        ASSERT_EQ(CKR_OK, rv) << g.what;
        CK_MECHANISM_TYPE m = 0;
        // The size is checked before the copy, which reads sizeof(m) bytes from the buffer. The
        // created key passes this as well: it answers CKR_OK with the value
        // CK_UNAVAILABLE_INFORMATION instead of an error.
        ASSERT_EQ(sizeof(m), bytes.size()) << g.what;
        std::memcpy(&m, bytes.data(), sizeof(m));
        EXPECT_EQ(g.mechanism, m) << g.what;
    }
}

// A call of an active operation that fails on its arguments (a null length
// pointer, a null buffer with a length) ends the operation, as every failure
// but CKR_BUFFER_TOO_SMALL does: the next Init of its kind starts afresh.
TEST_F(SoftTokenMechanisms, BadArgumentsEndTheOperation) {
    CK_OBJECT_HANDLE sm2Pub = 0, sm2Priv = 0;
    GenerateSm2(sm2Pub, sm2Priv);
    Template kt;
    kt.Ulong(CKA_CLASS, CKO_SECRET_KEY).Ulong(CKA_KEY_TYPE, CKK_VENDOR_SM4).Add(CKA_VALUE, Random(16));
    CK_OBJECT_HANDLE secret = 0;
    ASSERT_EQ(CKR_OK, p11->C_CreateObject(session, kt.Rows(), kt.Count(), &secret));
    CK_MECHANISM sm4{CKM_VENDOR_SM4_ECB, nullptr, 0}, sm2{CKM_VENDOR_SM2_SM3, nullptr, 0};

    using Init = CK_RV (*)(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE);
    using Call = CK_RV (*)(CK_FUNCTION_LIST_PTR, CK_SESSION_HANDLE);
    // A row pairs the Init that starts an operation with one faulty call on it. The calls are
    // plain function pointers, which only lambdas without captures convert to; that is why the
    // function list and session are passed as arguments.
    struct Case {
        const char* what;
        Init init;
        CK_MECHANISM* mechanism;
        CK_OBJECT_HANDLE key;
        Call call;
    };
    // Static storage lets the lambdas use the buffers without capturing them.
    static CK_BYTE in[32], out[64];
    const Case cases[] = {
        {"C_Encrypt", p11->C_EncryptInit, &sm4, secret,
         [](CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE s) { return f->C_Encrypt(s, in, 16, out, nullptr); }},
        {"C_EncryptUpdate", p11->C_EncryptInit, &sm4, secret,
         [](CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE s) {
             return f->C_EncryptUpdate(s, in, 16, out, nullptr);
         }},
        {"C_EncryptFinal", p11->C_EncryptInit, &sm4, secret,
         [](CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE s) { return f->C_EncryptFinal(s, out, nullptr); }},
        {"C_Decrypt", p11->C_DecryptInit, &sm4, secret,
         [](CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE s) { return f->C_Decrypt(s, in, 16, out, nullptr); }},
        {"C_DecryptUpdate", p11->C_DecryptInit, &sm4, secret,
         [](CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE s) {
             return f->C_DecryptUpdate(s, in, 16, out, nullptr);
         }},
        {"C_DecryptFinal", p11->C_DecryptInit, &sm4, secret,
         [](CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE s) { return f->C_DecryptFinal(s, out, nullptr); }},
        {"C_Encrypt, null input", p11->C_EncryptInit, &sm4, secret,
         [](CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE s) {
             // The length pointer and the room behind it are valid here, which leaves the null
             // input with length 16 as the only fault.
             CK_ULONG len = sizeof(out);
             return f->C_Encrypt(s, nullptr, 16, out, &len);
         }},
        {"C_Sign", p11->C_SignInit, &sm2, sm2Priv,
         [](CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE s) { return f->C_Sign(s, in, 32, out, nullptr); }},
        {"C_Verify", p11->C_VerifyInit, &sm2, sm2Pub,
         [](CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE s) { return f->C_Verify(s, in, 32, nullptr, 64); }},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(CKR_OK, c.init(session, c.mechanism, c.key)) << c.what;
        EXPECT_EQ(CKR_ARGUMENTS_BAD, c.call(p11, session)) << c.what;
        // If the failed call had left its operation active, this second Init would be refused. Its
        // success is the actual proof; the error code before it shows only that the arguments were
        // rejected.
        EXPECT_EQ(CKR_OK, c.init(session, c.mechanism, c.key)) << c.what << ": still active";
        // The same call ends the fresh one, so that the next case starts clean.
        EXPECT_EQ(CKR_ARGUMENTS_BAD, c.call(p11, session)) << c.what;
    }
}

// CKM_RSA_PKCS signs what the caller gives (a DigestInfo) in a type 1 block.
TEST_F(SoftTokenMechanisms, RsaPkcsSignsAndVerifiesTheCallersData) {
    CK_OBJECT_HANDLE pub = 0, priv = 0;
    GenerateRsa(pub, priv);
    const Buffer data = Random(35);
    Buffer sig;
    ASSERT_EQ(CKR_OK, Sign(CKM_RSA_PKCS, priv, data, sig));
    EXPECT_EQ(128u, sig.size());
    EXPECT_EQ(CKR_OK, Verify(CKM_RSA_PKCS, pub, data, sig));
    Buffer other = data;
    // This time the data changes and the signature stays, the reverse of the SM2 test.
    other[0] ^= 1;
    EXPECT_EQ(CKR_SIGNATURE_INVALID, Verify(CKM_RSA_PKCS, pub, other, sig));
    // Type 1 padding needs at least 11 bytes, so a 128-byte block holds at most 117 bytes of data;
    // 118 is the first length refused.
    EXPECT_EQ(CKR_DATA_LEN_RANGE, Sign(CKM_RSA_PKCS, priv, Random(118), sig));
    // The same signature as the bare private-key operation on the block.
    Buffer raw;
    ASSERT_EQ(CKR_OK, Sign(CKM_VENDOR_RSA_SHA1, priv, Type1Block(data), raw));
    // Signed again because the refused call above overwrote sig. This padding has no random part,
    // so signing the same data twice gives the same bytes and the two signatures can be compared
    // directly.
    ASSERT_EQ(CKR_OK, Sign(CKM_RSA_PKCS, priv, data, sig));
    EXPECT_EQ(raw, sig);

    // Multi-part signing is not there; the failed step ends the operation.
    CK_MECHANISM m{CKM_RSA_PKCS, nullptr, 0};
    // Started by hand, since the Sign helper goes straight to C_Sign and never reaches
    // C_SignUpdate.
    ASSERT_EQ(CKR_OK, p11->C_SignInit(session, &m, priv));
    EXPECT_EQ(CKR_FUNCTION_NOT_SUPPORTED,
              p11->C_SignUpdate(session, const_cast<CK_BYTE*>(data.data()), data.size()));
    // The helper begins with C_SignInit, which would be refused if the operation were still
    // active.
    EXPECT_EQ(CKR_OK, Sign(CKM_RSA_PKCS, priv, data, sig));
}

}  // namespace
}  // namespace softtoken_test
