// RSA blobs to and from the RSA component types: the BitLen limits, the
// right-alignment of every value by its own length, and round trips with a
// working key.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include <p11-kit/pkcs11.h>

#include "algo/alg_factory.h"
#include "algo/openssl_legacy.h"
#include "keys/rsa_blob_conversions.h"
#include "keys/rsa_private_key_der.h"
#include "tests/keys/short_crt_key_der.h"
#include "token/ck_exception.h"
#include "token/module_api.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Runs f and returns the code of the CkException it throws, or -1 if it throws nothing. Other
// exceptions pass through and fail the test.
template <typename F>
long ThrownValue(F f) {
    try {
        f();
    } catch (const CkException& e) {
        return static_cast<long>(GetCkErrNo(e));
    }
    return -1;
}

Bytes FromHex(const char* hex) {
    Bytes out;
    // The terminator is checked at both positions, so the loop never reads past it. A single digit
    // left at the end is dropped.
    for (size_t i = 0; hex[i] != 0 && hex[i + 1] != 0; i += 2) {
        char pair[3] = {hex[i], hex[i + 1], 0};
        out.push_back(static_cast<uint8_t>(std::strtoul(pair, nullptr, 16)));
    }
    return out;
}

// A blob whose every byte tells its offset, so that the test sees exactly
// which bytes a decoder took.
template <typename Blob>
Blob PatternBlob(ULONG bitLen) {
    Blob blob;
    uint8_t* bytes = reinterpret_cast<uint8_t*>(&blob);
    // Neighbouring bytes differ by 7 and a value repeats only after 256 bytes (3, 10, 17 and so
    // on), so a slice taken one byte off doesn't match.
    for (size_t i = 0; i < sizeof(blob); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    // Set after the fill, which also covers this member.
    blob.BitLen = bitLen;
    blob.PublicExponent[3] |= 1;  // a usable (odd) exponent
    return blob;
}

// Copies count bytes starting at first, counted from the start of the field. The blob argument
// isn't read.
template <typename Blob>
Bytes Field(const Blob& blob, const uint8_t* field, size_t first, size_t count) {
    (void)blob;
    return Bytes(field + first, field + first + count);
}

// Public and private blobs have their own expectation because the limits differ: 8 bits is
// accepted for a public key but not for a private one.
struct BitLenCase {
    ULONG bitLen;
    bool publicAccepted;
    bool privateAccepted;
};

class RsaBlobBitLen : public ::testing::TestWithParam<BitLenCase> {};

TEST_P(RsaBlobBitLen, LimitsAndTakenBytes) {
    const BitLenCase& c = GetParam();
    // The modulus length in bytes. For refused lengths it isn't used, as 256 - k could wrap
    // around: 4096 bits would give k = 512.
    const size_t k = c.bitLen / 8;

    const RSAPUBLICKEYBLOB pub = PatternBlob<RSAPUBLICKEYBLOB>(c.bitLen);
    ck_algo::RsaPublicComponents pubOut;
    const long pubResult = ThrownValue([&] { DecodeRsaPublicBlob(pub, pubOut); });
    if (!c.publicAccepted) {
        EXPECT_EQ(CKR_ARGUMENTS_BAD, pubResult);
        // A refused blob must leave the output empty, not half filled.
        EXPECT_TRUE(pubOut.n.empty() && pubOut.e.empty());
    } else {
        EXPECT_EQ(-1, pubResult);
        // The modulus is taken from the end of its 256-byte field: 1024 bits means bytes 128 to
        // 255, and 24 bits means bytes 253 to 255.
        EXPECT_EQ(Field(pub, pub.Modulus, 256 - k, k), pubOut.n);
        // The exponent is taken as all 4 bytes whatever the modulus length, with any leading zeros
        // kept.
        EXPECT_EQ(Field(pub, pub.PublicExponent, 0, 4), pubOut.e);
    }

    const RSAPRIVATEKEYBLOB priv = PatternBlob<RSAPRIVATEKEYBLOB>(c.bitLen);
    ck_algo::RsaPrivateComponents privOut;
    const long privResult = ThrownValue([&] { DecodeRsaPrivateBlob(priv, privOut); });
    if (!c.privateAccepted) {
        EXPECT_EQ(CKR_ARGUMENTS_BAD, privResult);
        EXPECT_TRUE(privOut.n.empty() && privOut.p.empty());
        return;
    }
    EXPECT_EQ(-1, privResult);
    // Primes and CRT values take half the modulus length, rounded up: k = 3 gives 2 bytes, and k =
    // 255 gives 128, the whole field.
    const size_t h = (k + 1) / 2;
    EXPECT_EQ(Field(priv, priv.Modulus, 256 - k, k), privOut.n);
    EXPECT_EQ(Field(priv, priv.PublicExponent, 0, 4), privOut.e);
    EXPECT_EQ(Field(priv, priv.PrivateExponent, 256 - k, k), privOut.d);
    EXPECT_EQ(Field(priv, priv.Prime1, 128 - h, h), privOut.p);
    EXPECT_EQ(Field(priv, priv.Prime2, 128 - h, h), privOut.q);
    EXPECT_EQ(Field(priv, priv.Prime1Exponent, 128 - h, h), privOut.dmp1);
    EXPECT_EQ(Field(priv, priv.Prime2Exponent, 128 - h, h), privOut.dmq1);
    EXPECT_EQ(Field(priv, priv.Coefficient, 128 - h, h), privOut.iqmp);
}

// Accepted lengths are whole bytes: 15 and 2055 fail for that reason. 2048 bits fill the 256-byte
// field, and 2056 would need 257 bytes.
INSTANTIATE_TEST_SUITE_P(Table, RsaBlobBitLen,
                         ::testing::Values(BitLenCase{0, false, false}, BitLenCase{7, false, false},
                                           BitLenCase{8, true, false}, BitLenCase{15, false, false},
                                           BitLenCase{16, true, true}, BitLenCase{24, true, true},
                                           BitLenCase{1024, true, true}, BitLenCase{2040, true, true},
                                           BitLenCase{2048, true, true}, BitLenCase{2055, false, false},
                                           BitLenCase{2056, false, false},
                                           BitLenCase{4096, false, false},
                                           BitLenCase{0xFFFFFFFFu, false, false}));

TEST(RsaBlobEncode, PublicBlobIsZeroFilledAndRightAligned) {
    ck_algo::RsaPublicComponents in;
    in.n = Bytes(128, 0xA1);
    in.e = {1, 0, 1};
    RSAPUBLICKEYBLOB blob;
    // The fill shows that the zeros expected below are written by the encoder.
    std::memset(&blob, 0xCC, sizeof(blob));
    EncodeRsaPublicComponents(in, blob);
    EXPECT_EQ(static_cast<ULONG>(SGD_RSA), blob.AlgID);
    EXPECT_EQ(1024u, blob.BitLen);
    EXPECT_EQ(Bytes(128, 0), Bytes(blob.Modulus, blob.Modulus + 128));
    EXPECT_EQ(in.n, Bytes(blob.Modulus + 128, blob.Modulus + 256));
    // The three bytes 01 00 01 are right-aligned in the 4-byte field, so one zero goes in front.
    EXPECT_EQ(Bytes({0, 1, 0, 1}), Bytes(blob.PublicExponent, blob.PublicExponent + 4));

    ck_algo::RsaPublicComponents back;
    DecodeRsaPublicBlob(blob, back);
    // BitLen lets the decoder drop the 128 zero bytes again. The exponent isn't compared because
    // it comes back as 4 bytes, not the original 3.
    EXPECT_EQ(in.n, back.n);
}

TEST(RsaBlobEncode, ValuesThatDoNotFitAreRefusedBeforeWriting) {
    ck_algo::RsaPrivateComponents in;
    in.n = Bytes(256, 1);
    in.e = {1, 0, 1};
    in.d = Bytes(256, 2);
    in.p = in.q = in.dmp1 = in.dmq1 = Bytes(128, 3);
    // Only this value is too long, for a 128-byte field. The others fit exactly, so the refusal
    // can come from nothing else.
    in.iqmp = Bytes(129, 4);  // one byte too many
    RSAPRIVATEKEYBLOB blob;
    std::memset(&blob, 0xCC, sizeof(blob));
    EXPECT_EQ(CKR_ARGUMENTS_BAD, ThrownValue([&] { EncodeRsaPrivateComponents(in, blob); }));
    // n fills its whole field, so writing it would have turned this byte into 1. Finding 0xCC
    // shows that the lengths are checked before the modulus is copied.
    EXPECT_EQ(0xCC, blob.Modulus[0]);
}

// Holds one key twice, as DER bytes for the parser and as OpenSSL's own object for comparison.
// Each test gets a fresh copy, so a test may change rsa.
class ShortCrtKey : public ::testing::Test {
protected:
    void SetUp() override {
        der = FromHex(ShortCrtKeyDerHex());
        // d2i_RSAPrivateKey moves the pointer it is given, so it gets a separate one.
        const unsigned char* p = der.data();
        rsa = d2i_RSAPrivateKey(nullptr, &p, static_cast<long>(der.size()));
        ASSERT_NE(nullptr, rsa);
    }
    void TearDown() override { RSA_free(rsa); }

    // The private operation of the key as OpenSSL does it.
    Bytes OpenSslPrivate(const Bytes& block) const {
        Bytes out(block.size());
        // The length is fixed, so block must hold 256 bytes. Without padding, its value must also
        // be below the modulus.
        EXPECT_EQ(256, RSA_private_encrypt(256, block.data(), out.data(), rsa, RSA_NO_PADDING));
        return out;
    }

    Bytes der;
    RSA* rsa = nullptr;
};

// The DER key, read into records, written into a blob and read back, still
// signs as OpenSSL's own copy of the key does; the short d mod (q-1) stays
// right-aligned.
TEST_F(ShortCrtKey, DerToRecordsToBlobRoundTrip) {
    RsaPublicKeyData pub;
    RsaPrivateKeyData priv;
    ParseRsaPrivateKeyDer(der, pub, priv);
    EXPECT_EQ(0x100u, pub.tag);
    EXPECT_EQ(256u, pub.n.size());
    // The parser widens the exponent to 4 bytes, unlike the other values, which keep their
    // shortest form.
    EXPECT_EQ(Bytes({0, 1, 0, 1}), pub.e);
    EXPECT_EQ(pub.n, priv.n);
    // The point of this key: a CRT value of 127 bytes instead of 128. Without it, the alignment
    // checks below would prove nothing.
    ASSERT_EQ(127u, priv.dq.size()) << "the test key has a short d mod (q-1)";

    ck_algo::RsaPrivateComponents components;
    components.n = priv.n;
    components.e = priv.e;
    components.d = priv.d;
    components.p = priv.p;
    components.q = priv.q;
    components.dmp1 = priv.dp;
    components.dmq1 = priv.dq;
    components.iqmp = priv.qinv;
    RSAPRIVATEKEYBLOB blob;
    std::memset(&blob, 0xCC, sizeof(blob));
    EncodeRsaPrivateComponents(components, blob);
    EXPECT_EQ(2048u, blob.BitLen);
    EXPECT_EQ(static_cast<ULONG>(SGD_RSA), blob.AlgID);
    EXPECT_EQ(0, blob.Prime2Exponent[0]);
    // The 127 bytes sit at offsets 1 to 127, behind the single zero checked above. Aligned to the
    // left, the number would be 256 times too large.
    EXPECT_EQ(priv.dq, Bytes(blob.Prime2Exponent + 1, blob.Prime2Exponent + 128));

    ck_algo::RsaPrivateComponents back;
    DecodeRsaPrivateBlob(blob, back);
    Bytes expectedDq = priv.dq;
    // The decoder cuts by BitLen, not by the value: 2048 bits give 128 bytes for each CRT value,
    // so the zero in front comes back.
    expectedDq.insert(expectedDq.begin(), 0);
    EXPECT_EQ(expectedDq, back.dmq1);  // the same number, 128 bytes

    std::unique_ptr<ck_algo::IAlgRsa> object(ck_algo::CreateRsaPrivate(back));
    Bytes block(256, 0x3C);
    // A zero top byte keeps the block below the 256-byte modulus, which the raw RSA operation
    // requires.
    block[0] = 0;
    Bytes out(256);
    uint32_t length = 256;
    // On an object made from private components, Encrypt must give the same result as OpenSSL's
    // unpadded private operation. A CRT value damaged on the way would change it.
    object->Encrypt(block.data(), 256, out.data(), &length);
    EXPECT_EQ(OpenSslPrivate(block), out);
}

TEST_F(ShortCrtKey, BytesBehindTheKeyAreIgnored) {
    Bytes padded = der;
    // The DER header states the key's length, so the parser can tell where the key ends and must
    // accept the 37 extra bytes.
    padded.insert(padded.end(), 37, 0xAB);
    RsaPublicKeyData pub;
    RsaPrivateKeyData priv;
    ParseRsaPrivateKeyDer(padded, pub, priv);
    RsaPublicKeyData pub2;
    RsaPrivateKeyData priv2;
    ParseRsaPrivateKeyDer(der, pub2, priv2);
    EXPECT_EQ(pub2.n, pub.n);
    EXPECT_EQ(priv2.d, priv.d);
}

TEST_F(ShortCrtKey, UnreadableDerIsRefused) {
    const Bytes truncated(der.begin(), der.begin() + static_cast<long>(der.size() / 2));
    // In turn: no input, zeros with no sequence tag, a key cut in half, and a header that
    // announces 65535 bytes with none following.
    for (const Bytes& input : {Bytes(), Bytes(16, 0), truncated, Bytes{0x30, 0x82, 0xFF, 0xFF}}) {
        RsaPublicKeyData pub;
        RsaPrivateKeyData priv;
        EXPECT_EQ(static_cast<long>(CKR_VENDOR_BAD_KEY_DER), ThrownValue([&] { ParseRsaPrivateKeyDer(input, pub, priv); }));
        EXPECT_TRUE(pub.n.empty() && priv.n.empty());
    }
}

TEST_F(ShortCrtKey, ZeroComponentIsRefused) {
    BIGNUM* zero = BN_new();
    BN_zero(zero);
    // The call takes over all three numbers and frees the old ones. The two that stay must be
    // passed as copies, and zero must not be freed here.
    ASSERT_EQ(1, RSA_set0_crt_params(rsa, BN_dup(RSA_get0_dmp1(rsa)), BN_dup(RSA_get0_dmq1(rsa)), zero));
    unsigned char* encoded = nullptr;
    const int length = i2d_RSAPrivateKey(rsa, &encoded);
    ASSERT_GT(length, 0);
    const Bytes input(encoded, encoded + length);
    OPENSSL_free(encoded);
    RsaPublicKeyData pub;
    RsaPrivateKeyData priv;
    // The DER itself is well formed, so the refusal carries the argument error and not the
    // unreadable-DER code of the test above.
    EXPECT_EQ(CKR_ARGUMENTS_BAD, ThrownValue([&] { ParseRsaPrivateKeyDer(input, pub, priv); }));
}

// A key that OpenSSL writes with i2d_RSAPrivateKey parses into the same values.
TEST(RsaPrivateKeyDer, ReadsWhatOpenSslWrites) {
    RSA* rsa = RSA_new();
    BIGNUM* e = BN_new();
    BN_set_word(e, 3);
    ASSERT_EQ(1, RSA_generate_key_ex(rsa, 1024, e, nullptr));
    // Key generation copies the exponent, so it can be freed at once.
    BN_free(e);
    unsigned char* encoded = nullptr;
    const int length = i2d_RSAPrivateKey(rsa, &encoded);
    const Bytes der(encoded, encoded + length);
    OPENSSL_free(encoded);
    RsaPublicKeyData pub;
    RsaPrivateKeyData priv;
    ParseRsaPrivateKeyDer(der, pub, priv);
    // Gives the shortest form, without leading zeros. DER puts a 00 before a number whose top bit
    // is set, so a 1024-bit n takes 129 bytes there, and the parser must return 128.
    auto bytes = [](const BIGNUM* bn) {
        Bytes out(static_cast<size_t>(BN_num_bytes(bn)));
        BN_bn2bin(bn, out.data());
        return out;
    };
    EXPECT_EQ(bytes(RSA_get0_n(rsa)), pub.n);
    // The exponent is the exception to the shortest form: 3 comes back as four bytes.
    EXPECT_EQ(Bytes({0, 0, 0, 3}), pub.e);
    EXPECT_EQ(bytes(RSA_get0_d(rsa)), priv.d);
    EXPECT_EQ(bytes(RSA_get0_p(rsa)), priv.p);
    EXPECT_EQ(bytes(RSA_get0_q(rsa)), priv.q);
    EXPECT_EQ(bytes(RSA_get0_dmp1(rsa)), priv.dp);
    EXPECT_EQ(bytes(RSA_get0_dmq1(rsa)), priv.dq);
    EXPECT_EQ(bytes(RSA_get0_iqmp(rsa)), priv.qinv);
    RSA_free(rsa);
}

}  // namespace
