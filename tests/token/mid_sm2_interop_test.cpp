// SM2 through a key pair agrees with OpenSSL's own SM2, both ways: signatures
// on a digest e given as it is, and cipher texts once re-encoded to ASN.1.
#include <algorithm>
#include <memory>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "tests/token/mid_token_fixture.h"
#include "token/mid_sm2_key_pair.h"

namespace mid_test {
namespace {

struct PkeyDeleter {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct CtxDeleter {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct SigDeleter {
    // Frees r and s as well, which belong to the signature object.
    void operator()(ECDSA_SIG* s) const { ECDSA_SIG_free(s); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
using CtxPtr = std::unique_ptr<EVP_PKEY_CTX, CtxDeleter>;
using SigPtr = std::unique_ptr<ECDSA_SIG, SigDeleter>;

// r || s, 32 bytes each, as DER.
std::vector<unsigned char> RsToDer(const CK_BYTE* rs) {
    SigPtr sig(ECDSA_SIG_new());
    // set0 hands both numbers over to the signature object, so they must not be freed here as
    // well.
    ECDSA_SIG_set0(sig.get(), BN_bin2bn(rs, 32, nullptr), BN_bin2bn(rs + 32, 32, nullptr));
    unsigned char* der = nullptr;
    // With a null target, i2d allocates the buffer itself and the caller frees it. On failure the
    // length is not positive and the result is an empty vector.
    const int len = i2d_ECDSA_SIG(sig.get(), &der);
    std::vector<unsigned char> out(der, der + (len > 0 ? len : 0));
    OPENSSL_free(der);
    return out;
}

// The way back: DER to r || s. Input that does not parse gives 64 zero bytes, and zero is not a
// valid r or s.
std::vector<CK_BYTE> DerToRs(const std::vector<unsigned char>& der) {
    // d2i moves the pointer it is given past what it has read, so it gets a copy and not the
    // vector's own.
    const unsigned char* p = der.data();
    SigPtr sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size())));
    std::vector<CK_BYTE> rs(64, 0);
    if (sig) {
        // DER drops leading zeros, so each number is padded back to 32 bytes; a short r would
        // otherwise pull s out of its place.
        BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), rs.data(), 32);
        BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), rs.data() + 32, 32);
    }
    return rs;
}


// DER wants the shortest form: 16 becomes 10, 200 becomes 81 C8 and 307 becomes 82 01 33. Two
// length bytes are the most it writes, so n must stay below 65536.
void AppendLength(std::vector<unsigned char>& out, std::size_t n) {
    if (n < 0x80) {
        out.push_back(static_cast<unsigned char>(n));
    } else if (n < 0x100) {
        out.push_back(0x81);
        out.push_back(static_cast<unsigned char>(n));
    } else {
        out.push_back(0x82);
        out.push_back(static_cast<unsigned char>(n >> 8));
        out.push_back(static_cast<unsigned char>(n));
    }
}

void AppendTlv(std::vector<unsigned char>& out, unsigned char tag,
               const std::vector<unsigned char>& value) {
    out.push_back(tag);
    AppendLength(out, value.size());
    out.insert(out.end(), value.begin(), value.end());
}

// Contents of a DER INTEGER for an unsigned number: no superfluous leading zeros, but one zero in
// front when the top bit is set, since the value would otherwise read as negative. 00 7F becomes
// 7F, and 80 01 becomes 00 80 01. n must be at least 1.
std::vector<unsigned char> DerInteger(const CK_BYTE* bytes, std::size_t n) {
    std::size_t skip = 0;
    // Stops before the last byte, so the number zero keeps one 00.
    while (skip + 1 < n && bytes[skip] == 0) {
        ++skip;
    }
    std::vector<unsigned char> v;
    if (bytes[skip] & 0x80) {
        v.push_back(0);
    }
    v.insert(v.end(), bytes + skip, bytes + n);
    return v;
}

// x || y || C2 || C3 as the ASN.1 SM2 cipher text OpenSSL reads:
// SEQUENCE { INTEGER x, INTEGER y, OCTET STRING C3, OCTET STRING C2 }.
std::vector<unsigned char> RawToAsn1(const std::vector<CK_BYTE>& raw) {
    // The point takes 64 bytes and C3 takes 32, so 112 raw bytes hold 16 bytes of C2. The input
    // must have at least 96 bytes, as the subtraction is unsigned.
    const std::size_t c2 = raw.size() - 96;
    std::vector<unsigned char> body;
    AppendTlv(body, 0x02, DerInteger(raw.data(), 32));
    AppendTlv(body, 0x02, DerInteger(raw.data() + 32, 32));
    // The hash stands last in the raw form but comes before C2 in ASN.1, so the two change places
    // here.
    AppendTlv(body, 0x04, std::vector<unsigned char>(raw.end() - 32, raw.end()));
    AppendTlv(body, 0x04, std::vector<unsigned char>(raw.begin() + 64, raw.begin() + 64 + c2));
    std::vector<unsigned char> out;
    AppendTlv(out, 0x30, body);
    return out;
}

// One TLV at pos; returns its value and moves pos behind it.
std::vector<unsigned char> ReadTlv(const std::vector<unsigned char>& der, std::size_t& pos,
                                   unsigned char tag) {
    // A wrong tag is recorded as a test failure, but reading goes on.
    EXPECT_EQ(tag, der.at(pos));
    ++pos;
    std::size_t n = der.at(pos++);
    // In the long form the low seven bits say how many length bytes follow: 82 01 33 means two
    // bytes, giving 307.
    if (n & 0x80) {
        const std::size_t bytes = n & 0x7F;
        n = 0;
        for (std::size_t i = 0; i < bytes; ++i) {
            n = (n << 8) | der.at(pos++);
        }
    }
    std::vector<unsigned char> value(der.begin() + static_cast<long>(pos),
                                     der.begin() + static_cast<long>(pos + n));
    pos += n;
    return value;
}

// Undoes DerInteger for a coordinate: a 33-byte value loses its leading sign byte, and a shorter
// one gets its zeros back on the left.
std::vector<CK_BYTE> Right32(const std::vector<unsigned char>& v) {
    std::vector<CK_BYTE> out(32, 0);
    const std::size_t n = v.size() > 32 ? 32 : v.size();
    std::copy(v.end() - static_cast<long>(n), v.end(), out.end() - static_cast<long>(n));
    return out;
}

std::vector<CK_BYTE> Asn1ToRaw(const std::vector<unsigned char>& der) {
    std::size_t pos = 0;
    const std::vector<unsigned char> body = ReadTlv(der, pos, 0x30);
    // The same variable now counts from the start of the body, no longer from the start of the
    // outer sequence.
    pos = 0;
    // ReadTlv moves pos, so the four fields have to be read in separate statements and in the
    // order in which they are stored.
    const std::vector<CK_BYTE> x = Right32(ReadTlv(body, pos, 0x02));
    const std::vector<CK_BYTE> y = Right32(ReadTlv(body, pos, 0x02));
    const std::vector<unsigned char> c3 = ReadTlv(body, pos, 0x04);
    const std::vector<unsigned char> c2 = ReadTlv(body, pos, 0x04);
    std::vector<CK_BYTE> raw(x);
    raw.insert(raw.end(), y.begin(), y.end());
    raw.insert(raw.end(), c2.begin(), c2.end());
    raw.insert(raw.end(), c3.begin(), c3.end());
    return raw;
}

// Creates one SM2 key in OpenSSL and imports both halves through the pair, so each side can check
// what the other has made.
class Sm2InteropTest : public MidTokenTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(MidTokenTest::SetUp());
        key_.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2"));
        ASSERT_TRUE(key_);
        // An uncompressed point is one byte 04 followed by X and Y of 32 bytes each.
        unsigned char point[65];
        size_t pointLen = 0;
        ASSERT_EQ(1, EVP_PKEY_get_octet_string_param(key_.get(), OSSL_PKEY_PARAM_PUB_KEY, point,
                                                     sizeof(point), &pointLen));
        // A compressed point would have 33 bytes, and the offsets below would be wrong for it.
        ASSERT_EQ(65u, pointLen);
        pub_.X.assign(point + 1, point + 33);
        pub_.Y.assign(point + 33, point + 65);
        BIGNUM* d = nullptr;
        ASSERT_EQ(1, EVP_PKEY_get_bn_param(key_.get(), OSSL_PKEY_PARAM_PRIV_KEY, &d));
        // The fixed 32 bytes keep a scalar with leading zeros at full length.
        priv_.D.assign(32, 0);
        BN_bn2binpad(d, priv_.D.data(), 32);
        BN_clear_free(d);

        Login();
        pair_.reset(new MidSm2KeyPair(ck_algo::ALG_SM2, slot_, true, "Box", 2, false));
        pair_->ImportPrivateKey(priv_);
        pair_->ImportPublicKey(pub_);
    }

    PkeyPtr key_;
    Sm2PublicKeyData pub_;
    Sm2PrivateKeyData priv_;
    std::unique_ptr<MidSm2KeyPair> pair_;
};

// Signatures are randomised, so several rounds also give the conversion to DER a chance to meet
// numbers with a set top bit or leading zeros.
TEST_F(Sm2InteropTest, TokenSignatureVerifiesWithOpenSsl) {
    for (int round = 0; round < 8; ++round) {
        CK_BYTE e[32];
        ASSERT_EQ(1, RAND_bytes(e, sizeof(e)));
        CK_BYTE rs[64];
        CK_ULONG len = sizeof(rs);
        ASSERT_NO_THROW(pair_->Sign(e, 32, rs, &len, ck_algo::ALG_SM3));
        ASSERT_EQ(64u, len);
        const std::vector<unsigned char> der = RsToDer(rs);
        CtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key_.get(), nullptr));
        ASSERT_EQ(1, EVP_PKEY_verify_init(ctx.get()));
        // No digest is set on the context, so OpenSSL takes the 32 bytes as e itself, without
        // hashing them or mixing in a signer identity.
        EXPECT_EQ(1, EVP_PKEY_verify(ctx.get(), der.data(), der.size(), e, sizeof(e)));
        // Another digest does not verify.
        e[0] ^= 1;
        ASSERT_EQ(1, EVP_PKEY_verify_init(ctx.get()));
        EXPECT_NE(1, EVP_PKEY_verify(ctx.get(), der.data(), der.size(), e, sizeof(e)));
    }
}

TEST_F(Sm2InteropTest, OpenSslSignatureVerifiesThroughThePair) {
    for (int round = 0; round < 8; ++round) {
        CK_BYTE e[32];
        ASSERT_EQ(1, RAND_bytes(e, sizeof(e)));
        CtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key_.get(), nullptr));
        ASSERT_EQ(1, EVP_PKEY_sign_init(ctx.get()));
        size_t derLen = 0;
        // With a null output OpenSSL gives the largest size the signature can have. The real DER
        // is often shorter, because it depends on r and s, so the vector is cut after the second
        // call.
        ASSERT_EQ(1, EVP_PKEY_sign(ctx.get(), nullptr, &derLen, e, sizeof(e)));
        std::vector<unsigned char> der(derLen);
        ASSERT_EQ(1, EVP_PKEY_sign(ctx.get(), der.data(), &derLen, e, sizeof(e)));
        der.resize(derLen);
        std::vector<CK_BYTE> rs = DerToRs(der);
        EXPECT_NO_THROW(pair_->Verify(e, 32, rs.data(), 64, ck_algo::ALG_SM3));
        // Changes the lowest bit of s and leaves r alone.
        rs[63] ^= 1;
        EXPECT_EQ(CKR_SIGNATURE_INVALID,
                  Thrown([&] { pair_->Verify(e, 32, rs.data(), 64, ck_algo::ALG_SM3); }));
    }
}

TEST_F(Sm2InteropTest, TokenCipherTextDecryptsWithOpenSsl) {
    // SM2 derives its key stream from SM3 in pieces of 32 bytes, so 32 uses exactly one piece and
    // 33 begins a second. 200 bytes also push the ASN.1 lengths into the long form.
    for (std::size_t size : {1u, 16u, 32u, 33u, 200u}) {
        SCOPED_TRACE(size);
        std::vector<CK_BYTE> plain(size);
        ASSERT_EQ(1, RAND_bytes(plain.data(), static_cast<int>(size)));
        CK_ULONG len = 0;
        // The first call only asks for the length; the second writes into a buffer of just that
        // size.
        ASSERT_NO_THROW(pair_->Encrypt(plain.data(), static_cast<CK_ULONG>(size), nullptr, &len));
        std::vector<CK_BYTE> raw(len);
        ASSERT_NO_THROW(
            pair_->Encrypt(plain.data(), static_cast<CK_ULONG>(size), raw.data(), &len));
        // The cipher text is longer than the text by the 64-byte point and the 32-byte hash.
        ASSERT_EQ(size + 96, len);
        const std::vector<unsigned char> der = RawToAsn1(raw);
        CtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key_.get(), nullptr));
        ASSERT_EQ(1, EVP_PKEY_decrypt_init(ctx.get()));
        size_t outLen = 0;
        ASSERT_EQ(1, EVP_PKEY_decrypt(ctx.get(), nullptr, &outLen, der.data(), der.size()));
        std::vector<unsigned char> out(outLen);
        // The first call sized the buffer; this one sets outLen to the real length, which the
        // comparison uses.
        ASSERT_EQ(1, EVP_PKEY_decrypt(ctx.get(), out.data(), &outLen, der.data(), der.size()));
        EXPECT_EQ(plain, std::vector<CK_BYTE>(out.begin(), out.begin() + static_cast<long>(outLen)));
    }
}

TEST_F(Sm2InteropTest, OpenSslCipherTextDecryptsThroughThePair) {
    for (std::size_t size : {1u, 16u, 32u, 33u, 200u}) {
        SCOPED_TRACE(size);
        std::vector<unsigned char> plain(size);
        ASSERT_EQ(1, RAND_bytes(plain.data(), static_cast<int>(size)));
        CtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key_.get(), nullptr));
        ASSERT_EQ(1, EVP_PKEY_encrypt_init(ctx.get()));
        size_t derLen = 0;
        ASSERT_EQ(1, EVP_PKEY_encrypt(ctx.get(), nullptr, &derLen, plain.data(), size));
        std::vector<unsigned char> der(derLen);
        ASSERT_EQ(1, EVP_PKEY_encrypt(ctx.get(), der.data(), &derLen, plain.data(), size));
        // The encoded length varies with the leading bytes of x and y, so the unused end is cut
        // off before parsing.
        der.resize(derLen);
        const std::vector<CK_BYTE> raw = Asn1ToRaw(der);
        // Both coordinates are brought to 32 bytes, so the raw length depends on the text alone:
        // 33 bytes give 129.
        ASSERT_EQ(size + 96, raw.size());
        CK_ULONG len = 0;
        ASSERT_NO_THROW(pair_->Decrypt(raw.data(), static_cast<CK_ULONG>(raw.size()), nullptr, &len));
        std::vector<CK_BYTE> out(len);
        ASSERT_NO_THROW(
            pair_->Decrypt(raw.data(), static_cast<CK_ULONG>(raw.size()), out.data(), &len));
        EXPECT_EQ(std::vector<CK_BYTE>(plain.begin(), plain.end()),
                  std::vector<CK_BYTE>(out.begin(), out.begin() + static_cast<long>(len)));
    }
}

// Reads the public key back from the token objects; the coordinates must keep their full 32 bytes
// and their order.
TEST_F(Sm2InteropTest, ExportedKeyIsTheImportedOne) {
    Sm2PublicKeyData out;
    ASSERT_NO_THROW(pair_->ExportPublicKey(out));
    EXPECT_EQ(KEY_RECORD_TAG_SM2_TOKEN, out.tag);
    EXPECT_EQ(pub_.X, out.X);
    EXPECT_EQ(pub_.Y, out.Y);
}

}  // namespace
}  // namespace mid_test
