// The exported functions with caller-supplied keys: RSA on the host against
// OpenSSL's raw RSA and PKCS#1 v1.5 signatures, SM2 on the software token
// against OpenSSL's SM2, and the refusals.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device/handles.h"
#include "skf.h"
#include "tests/keys/container_test_support.h"
#include "tests/keys/key_pair_test_openssl.h"

namespace {

using key_pair_test::Bytes;
using key_pair_test::Pkey;
using key_pair_test::Rsa;

// Refusals that come back as PKCS#11 return values rather than SAR_ codes: these are
// CKR_SIGNATURE_INVALID and CKR_SLOT_ID_INVALID. SAR_OK and the SAR_ errors are used for the other
// outcomes here.
constexpr ULONG kSignatureInvalid = 0xC0;
constexpr ULONG kSlotIdInvalid = 3;

// Writes v big-endian at the right end of the field, with zero bytes before it: 65537 in a 4-byte
// field becomes 00 01 00 01. BN_bn2binpad gives -1 when v does not fit. The ASSERT then leaves
// this helper alone; the caller runs on with the test marked failed.
void PutRight(const BIGNUM* v, BYTE* field, std::size_t size) {
    ASSERT_EQ(static_cast<int>(size), BN_bn2binpad(v, field, static_cast<int>(size)));
}

// Keys of different sizes share one blob layout, so the values stand right-aligned in fixed fields
// and BitLen tells how much of the modulus field counts. The get0 calls lend pointers that still
// belong to key; nothing is freed here.
RSAPRIVATEKEYBLOB RsaPrivateBlobOf(const RSA* key) {
    RSAPRIVATEKEYBLOB blob;
    std::memset(&blob, 0, sizeof(blob));
    blob.AlgID = SGD_RSA;
    blob.BitLen = static_cast<ULONG>(RSA_bits(key));
    PutRight(RSA_get0_n(key), blob.Modulus, sizeof(blob.Modulus));
    PutRight(RSA_get0_e(key), blob.PublicExponent, sizeof(blob.PublicExponent));
    PutRight(RSA_get0_d(key), blob.PrivateExponent, sizeof(blob.PrivateExponent));
    PutRight(RSA_get0_p(key), blob.Prime1, sizeof(blob.Prime1));
    PutRight(RSA_get0_q(key), blob.Prime2, sizeof(blob.Prime2));
    PutRight(RSA_get0_dmp1(key), blob.Prime1Exponent, sizeof(blob.Prime1Exponent));
    PutRight(RSA_get0_dmq1(key), blob.Prime2Exponent, sizeof(blob.Prime2Exponent));
    PutRight(RSA_get0_iqmp(key), blob.Coefficient, sizeof(blob.Coefficient));
    return blob;
}

// OpenSSL's view of a private blob: n, e, d and the CRT values.
Rsa RsaKeyOfPrivateBlob(const RSAPRIVATEKEYBLOB& blob) {
    // The leading zero bytes of a field vanish in the BIGNUM, so the alignment within the field
    // needs no extra care.
    auto bn = [](const BYTE* field, std::size_t size) {
        return BN_bin2bn(field, static_cast<int>(size), nullptr);
    };
    RSA* rsa = RSA_new();
    // The RSA_set0 functions take ownership of the BIGNUMs passed in, so freeing the RSA object
    // frees them too. Freeing one here as well would be a double free.
    RSA_set0_key(rsa, bn(blob.Modulus, sizeof(blob.Modulus)),
                 bn(blob.PublicExponent, sizeof(blob.PublicExponent)),
                 bn(blob.PrivateExponent, sizeof(blob.PrivateExponent)));
    RSA_set0_factors(rsa, bn(blob.Prime1, sizeof(blob.Prime1)), bn(blob.Prime2, sizeof(blob.Prime2)));
    RSA_set0_crt_params(rsa, bn(blob.Prime1Exponent, sizeof(blob.Prime1Exponent)),
                        bn(blob.Prime2Exponent, sizeof(blob.Prime2Exponent)),
                        bn(blob.Coefficient, sizeof(blob.Coefficient)));
    return Rsa(rsa);
}

// A fresh key with public exponent 65537. RSA_generate_key_ex keeps its own copy of the exponent,
// so e is freed here.
Rsa NewRsa(int bits) {
    Rsa rsa(RSA_new());
    BIGNUM* e = BN_new();
    BN_set_word(e, RSA_F4);
    EXPECT_EQ(1, RSA_generate_key_ex(rsa.get(), bits, e, nullptr));
    BN_free(e);
    return rsa;
}

// A block below the modulus: a leading zero byte, then pattern bytes.
Bytes BlockBelowModulus(std::size_t k) {
    // The vector starts zeroed and the loop begins at index 1, so byte 0 stays 0. A k-byte modulus
    // with its top bit set is therefore larger than the block, which raw RSA requires of its
    // input.
    Bytes block(k);
    for (std::size_t i = 1; i < k; ++i) block[i] = static_cast<uint8_t>(i * 13 + 5);
    return block;
}

// Key generation is slow, so one 1024-bit and one 2048-bit key serve the whole suite. The tests
// read these keys and spoil copies in blobs, never the keys themselves, so the order of tests does
// not matter.
class ExtRsaTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // release() passes ownership from the smart pointer to the static raw pointer;
        // TearDownTestSuite frees it.
        rsa1024_ = NewRsa(1024).release();
        rsa2048_ = NewRsa(2048).release();
    }
    static void TearDownTestSuite() {
        RSA_free(rsa1024_);
        RSA_free(rsa2048_);
    }
    static RSA* rsa1024_;
    static RSA* rsa2048_;
};
// Null until SetUpTestSuite has run. RSA_free accepts null, so the teardown also holds if a key
// was not made.
RSA* ExtRsaTest::rsa1024_ = nullptr;
RSA* ExtRsaTest::rsa2048_ = nullptr;

// The raw operations agree with OpenSSL's unpadded RSA both ways, with a key
// made by OpenSSL and with one made by SKF_GenExtRSAKey.
TEST_F(ExtRsaTest, RawOperationsAgreeWithOpenSsl) {
    // A key from the library itself, turned into an OpenSSL key below. It shows that the blob's
    // layout is the one OpenSSL's values need, not just that the library can read back its own
    // output.
    RSAPRIVATEKEYBLOB generated;
    ASSERT_EQ(SAR_OK, SKF_GenExtRSAKey(nullptr, 1024, &generated));
    EXPECT_EQ(static_cast<ULONG>(SGD_RSA), generated.AlgID);
    EXPECT_EQ(1024u, generated.BitLen);
    const BYTE f4[4] = {0, 1, 0, 1};
    EXPECT_EQ(0, std::memcmp(f4, generated.PublicExponent, 4));
    Rsa fromBlob = RsaKeyOfPrivateBlob(generated);
    // RSA_check_key tests the primes, n = p * q, and d against e, and the CRT values too, so two
    // fields swapped in the generated blob would show here.
    EXPECT_EQ(1, RSA_check_key(fromBlob.get()));

    // Pairs a private blob with the OpenSSL key of the same numbers. The third pair borrows the
    // pointer held by fromBlob, which must outlive the loop.
    for (const auto& keys : {std::make_pair(RsaPrivateBlobOf(rsa1024_), rsa1024_),
                             std::make_pair(RsaPrivateBlobOf(rsa2048_), rsa2048_),
                             std::make_pair(generated, fromBlob.get())}) {
        // A copy, because the pairs are const here and the exported function takes a pointer to a
        // blob it could change.
        RSAPRIVATEKEYBLOB priv = keys.first;
        RSA* ossl = keys.second;
        RSAPUBLICKEYBLOB pub = key_pair_test::RsaBlobOf(ossl);
        const std::size_t k = static_cast<std::size_t>(RSA_size(ossl));
        Bytes input = BlockBelowModulus(k);

        Bytes expectedPub(k), expectedPriv(k);
        // Without padding, OpenSSL wants exactly k input bytes and gives k bytes back, 128 or 256
        // here. The result is the bare modular power, with no random part, so the bytes can be
        // compared directly.
        ASSERT_EQ(static_cast<int>(k), RSA_public_encrypt(static_cast<int>(k), input.data(),
                                                          expectedPub.data(), ossl, RSA_NO_PADDING));
        ASSERT_EQ(static_cast<int>(k), RSA_private_encrypt(static_cast<int>(k), input.data(),
                                                           expectedPriv.data(), ossl, RSA_NO_PADDING));

        Bytes out(k);
        ULONG length = static_cast<ULONG>(k);
        ASSERT_EQ(SAR_OK, SKF_ExtRSAPubKeyOperation(nullptr, &pub, input.data(),
                                                    static_cast<ULONG>(k), out.data(), &length));
        EXPECT_EQ(k, length);
        EXPECT_EQ(expectedPub, out);
        Bytes back(k);
        length = static_cast<ULONG>(k);
        // The private operation undoes the public one: input^e was left in out, and raising that
        // to d gives input again, its leading zero byte included.
        ASSERT_EQ(SAR_OK, SKF_ExtRSAPriKeyOperation(nullptr, &priv, out.data(),
                                                    static_cast<ULONG>(k), back.data(), &length));
        EXPECT_EQ(input, back);
        length = static_cast<ULONG>(k);
        // The other direction starts from the plain block, as a raw signature would, and is
        // compared with OpenSSL's private operation.
        ASSERT_EQ(SAR_OK, SKF_ExtRSAPriKeyOperation(nullptr, &priv, input.data(),
                                                    static_cast<ULONG>(k), out.data(), &length));
        EXPECT_EQ(expectedPriv, out);
    }
}

TEST_F(ExtRsaTest, RawOperationRefusals) {
    RSAPUBLICKEYBLOB pub = key_pair_test::RsaBlobOf(rsa1024_);
    RSAPRIVATEKEYBLOB priv = RsaPrivateBlobOf(rsa1024_);
    // 128 bytes is one block of the 1024-bit key. The block of 0xFF bytes below has the same
    // length but the value 2^1024 - 1, above any 1024-bit modulus, so it passes a length check and
    // fails on its value.
    Bytes input = BlockBelowModulus(128);
    Bytes aboveModulus(128, 0xFF);
    Bytes out(256);
    RSAPUBLICKEYBLOB bits4096 = pub, bits7 = pub;
    // Just BitLen is changed; the modulus and exponent stay those of the good key. 7 bits give 7 /
    // 8 = 0 whole bytes, a block of no length at all.
    bits4096.BitLen = 4096;
    bits7.BitLen = 7;
    RSAPRIVATEKEYBLOB privBits8 = priv;
    privBits8.BitLen = 8;  // k = 1 but no room for the CRT halves

    // One row is one call; a null pub selects the private operation. lengthAfter pins what happens
    // to the length: a query or a short buffer stores the needed 128, while the other refusals
    // leave the caller's value, 256, as it was.
    struct Case {
        const char* what;
        RSAPUBLICKEYBLOB* pub;  // else the private operation
        RSAPRIVATEKEYBLOB* priv;
        BYTE* in;
        ULONG inLength;
        BYTE* out;
        ULONG outLength;
        ULONG expected;
        ULONG lengthAfter;
    } cases[] = {
        {"short input", &pub, nullptr, input.data(), 127, out.data(), 256, SAR_INDATALENERR, 256},
        {"length query", &pub, nullptr, input.data(), 128, nullptr, 0, SAR_OK, 128},
        {"short output", &pub, nullptr, input.data(), 128, out.data(), 127, SAR_BUFFER_TOO_SMALL,
         128},
        {"private short output", nullptr, &priv, input.data(), 128, out.data(), 64,
         SAR_BUFFER_TOO_SMALL, 128},
        {"not below modulus", &pub, nullptr, aboveModulus.data(), 128, out.data(), 256,
         SAR_UNKNOWNERR, 256},
        {"null input", &pub, nullptr, nullptr, 128, out.data(), 256, SAR_INVALIDPARAMERR, 256},
        {"BitLen 4096", &bits4096, nullptr, input.data(), 128, out.data(), 256, SAR_INVALIDPARAMERR,
         256},
        {"BitLen 7", &bits7, nullptr, input.data(), 128, out.data(), 256, SAR_INVALIDPARAMERR, 256},
        {"private BitLen 8", nullptr, &privBits8, input.data(), 1, out.data(), 256,
         SAR_INVALIDPARAMERR, 256},
    };
    for (const Case& c : cases) {
        // The length is read as the room in the output and written as the size needed, so a row
        // works on its own copy.
        ULONG length = c.outLength;
        const ULONG r = c.pub ? SKF_ExtRSAPubKeyOperation(nullptr, c.pub, c.in, c.inLength, c.out,
                                                          &length)
                              : SKF_ExtRSAPriKeyOperation(nullptr, c.priv, c.in, c.inLength,
                                                          c.out, &length);
        EXPECT_EQ(c.expected, r) << c.what;
        EXPECT_EQ(c.lengthAfter, length) << c.what;
    }
    // Null keys are tried apart from the table, where a null pub already means the private
    // operation.
    ULONG length = 256;
    EXPECT_EQ(SAR_INVALIDPARAMERR,
              SKF_ExtRSAPubKeyOperation(nullptr, nullptr, input.data(), 128, out.data(), &length));
    EXPECT_EQ(SAR_INVALIDPARAMERR,
              SKF_ExtRSAPriKeyOperation(nullptr, nullptr, input.data(), 128, out.data(), &length));
    // A null length pointer is refused before the input is looked at.
    EXPECT_EQ(SAR_INVALIDPARAMERR,
              SKF_ExtRSAPubKeyOperation(nullptr, &pub, input.data(), 127, out.data(), nullptr));
    EXPECT_EQ(SAR_INVALIDPARAMERR,
              SKF_ExtRSAPriKeyOperation(nullptr, &priv, input.data(), 127, out.data(), nullptr));
}

// A signature made by OpenSSL's RSA_sign over SHA-1 (its DigestInfo) verifies
// with the 35-byte DigestInfo; a changed byte or signature does not.
TEST_F(ExtRsaTest, VerifiesOpenSslSignatures) {
    for (RSA* key : {rsa1024_, rsa2048_}) {
        RSAPUBLICKEYBLOB pub = key_pair_test::RsaBlobOf(key);
        const Bytes message = {'h', 'e', 'l', 'l', 'o'};
        Bytes hash(20);
        SHA1(message.data(), message.size(), hash.data());
        // RSA_size is the largest a signature can be, 128 or 256 bytes for these keys; RSA_sign
        // stores the length used in sigLength.
        Bytes signature(static_cast<std::size_t>(RSA_size(key)));
        unsigned int sigLength = 0;
        // RSA_sign takes the bare 20-byte hash and puts the DigestInfo around it itself.
        // SKF_RSAVerify instead expects the caller to pass the finished DigestInfo, which is why
        // it is built by hand below.
        ASSERT_EQ(1, RSA_sign(NID_sha1, hash.data(), 20, signature.data(), &sigLength, key));

        Bytes digestInfo = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e,
                            0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14};
        // 15 bytes of prefix and 20 of hash make the 35 bytes passed to the verification.
        digestInfo.insert(digestInfo.end(), hash.begin(), hash.end());
        ASSERT_EQ(35u, digestInfo.size());
        EXPECT_EQ(SAR_OK, SKF_RSAVerify(nullptr, &pub, digestInfo.data(), 35, signature.data(),
                                        sigLength));
        Bytes changed = digestInfo;
        // Index 34 is the last byte of the hash, so the prefix stays well formed and the mismatch
        // lies in the hash alone.
        changed[34] ^= 1;
        EXPECT_EQ(kSignatureInvalid,
                  SKF_RSAVerify(nullptr, &pub, changed.data(), 35, signature.data(), sigLength));
        Bytes badSignature = signature;
        // The signature keeps its length, so this refusal is about its value. The call after it,
        // one byte short, is refused with a length error instead of an invalid signature.
        badSignature[10] ^= 0x40;
        EXPECT_EQ(kSignatureInvalid, SKF_RSAVerify(nullptr, &pub, digestInfo.data(), 35,
                                                   badSignature.data(), sigLength));
        EXPECT_EQ(SAR_INDATALENERR, SKF_RSAVerify(nullptr, &pub, digestInfo.data(), 35,
                                                  signature.data(), sigLength - 1));
    }
}

TEST_F(ExtRsaTest, VerifyRefusals) {
    RSAPUBLICKEYBLOB pub = key_pair_test::RsaBlobOf(rsa2048_);
    // A type 1 block spends 11 bytes on its frame: 00 01, at least eight FF and a 00. Of 2048 / 8
    // = 256 bytes that leaves 245 for data, so 246 is the first length that cannot fit.
    Bytes data(246, 0x11);
    // A signature starting with 0x22 is below a 2048-bit modulus, whose first byte is at least
    // 0x80. It fails as a wrong signature, not as a number out of range.
    Bytes signature(256, 0x22);
    // 245 bytes fit a 2048-bit type 1 block; 246 are refused before the key
    // is looked at (a blob with a bad exponent and no modulus).
    EXPECT_EQ(kSignatureInvalid,
              SKF_RSAVerify(nullptr, &pub, data.data(), 245, signature.data(), 256));
    // With modulus and exponent zero this key would be refused with SAR_INVALIDPARAMERR if it were
    // examined. Getting SAR_INDATALENERR instead proves that the data length is checked first.
    RSAPUBLICKEYBLOB empty;
    std::memset(&empty, 0, sizeof(empty));
    empty.BitLen = 2048;
    EXPECT_EQ(SAR_INDATALENERR,
              SKF_RSAVerify(nullptr, &empty, data.data(), 246, signature.data(), 256));

    RSAPUBLICKEYBLOB bits4096 = pub, bits80 = key_pair_test::RsaBlobOf(rsa1024_);
    bits4096.BitLen = 4096;
    // 10 bytes minus the 11 of the frame is negative, so even empty data is too long. In unsigned
    // arithmetic that subtraction would wrap to a huge limit and accept any length; the row with 0
    // bytes of data guards this case.
    bits80.BitLen = 80;  // 10 bytes: no type 1 block exists
    EXPECT_EQ(SAR_INVALIDPARAMERR,
              SKF_RSAVerify(nullptr, &bits4096, data.data(), 20, signature.data(), 256));
    EXPECT_EQ(SAR_INDATALENERR,
              SKF_RSAVerify(nullptr, &bits80, data.data(), 0, signature.data(), 10));
    EXPECT_EQ(SAR_INVALIDPARAMERR,
              SKF_RSAVerify(nullptr, nullptr, data.data(), 20, signature.data(), 256));
    EXPECT_EQ(SAR_INVALIDPARAMERR,
              SKF_RSAVerify(nullptr, &pub, nullptr, 20, signature.data(), 256));
}

// Keys no RSA operation may run with: a BitLen that cuts the modulus, and the
// exponents 0, 1 (the identity) and even ones. Each is refused by every
// function that takes the blob, before anything is computed.
TEST_F(ExtRsaTest, UnusableCallerKeysAreRefused) {
    // One way of spoiling a good key. A row changes either the bit length or the exponent, so a
    // refusal has one possible cause.
    struct Spoil {
        const char* what;
        ULONG bitLen;        // 0: the key's own
        uint32_t exponent;   // 0x10001 keeps the key's own
    } spoils[] = {
        {"BitLen 1023", 1023, 0x10001},
        {"BitLen 1020", 1020, 0x10001},
        {"exponent 0", 0, 0},
        {"exponent 1", 0, 1},
        {"exponent 2", 0, 2},
        {"exponent 65536", 0, 0x10000},
    };
    Bytes data(20, 0x11);
    for (const Spoil& sp : spoils) {
        // Both blobs are built anew for a row, so nothing of the previous spoiling remains.
        RSAPUBLICKEYBLOB pub = key_pair_test::RsaBlobOf(rsa1024_);
        RSAPRIVATEKEYBLOB priv = RsaPrivateBlobOf(rsa1024_);
        if (sp.bitLen != 0) {
            pub.BitLen = priv.BitLen = sp.bitLen;
        }
        // The exponent as the big-endian bytes of the blob's field: 0x10000 gives 00 01 00 00, and
        // 0x10001 writes back the 00 01 00 01 the key already had.
        const BYTE e[4] = {static_cast<BYTE>(sp.exponent >> 24), static_cast<BYTE>(sp.exponent >> 16),
                           static_cast<BYTE>(sp.exponent >> 8), static_cast<BYTE>(sp.exponent)};
        std::memcpy(pub.PublicExponent, e, 4);
        // The private exponent and the CRT values stay correct, so the private operation could
        // still compute a result. It has to refuse because of the public exponent in the same
        // blob.
        std::memcpy(priv.PublicExponent, e, 4);
        // An input that is one block of the cut modulus as well.
        const std::size_t k = pub.BitLen / 8;
        // For BitLen 1023 or 1020, k is 127, and for the exponent rows 128. An input of that
        // length cannot be turned away for its length, so the error must come from the key.
        Bytes input = BlockBelowModulus(k);
        Bytes out(256);
        ULONG length = 256;
        EXPECT_EQ(SAR_INVALIDPARAMERR,
                  SKF_ExtRSAPubKeyOperation(nullptr, &pub, input.data(), static_cast<ULONG>(k),
                                            out.data(), &length))
            << sp.what;
        // Set again so that the private call starts with full room whatever the public call did to
        // the length.
        length = 256;
        EXPECT_EQ(SAR_INVALIDPARAMERR,
                  SKF_ExtRSAPriKeyOperation(nullptr, &priv, input.data(), static_cast<ULONG>(k),
                                            out.data(), &length))
            << sp.what;
        // As long as the key claims to be, for the same reason as the input above: a wrong
        // signature length would give SAR_INDATALENERR and hide the check of the key.
        Bytes signature(k, 0x22);
        EXPECT_EQ(SAR_INVALIDPARAMERR,
                  SKF_RSAVerify(nullptr, &pub, data.data(), 20, signature.data(),
                                static_cast<ULONG>(k)))
            << sp.what;
    }
}

TEST(ExtRsaGenerate, Refusals) {
    RSAPRIVATEKEYBLOB blob;
    // A visible pattern: if the refused call cleared or filled the blob, its first modulus byte
    // would no longer be 0x5A.
    std::memset(&blob, 0x5A, sizeof(blob));
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_GenExtRSAKey(nullptr, 2049, &blob));
    EXPECT_EQ(0x5A, blob.Modulus[0]);
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_GenExtRSAKey(nullptr, 1024, nullptr));
    // OpenSSL refuses a modulus this short; its error does not stay queued.
    ERR_clear_error();
    EXPECT_EQ(SAR_UNKNOWNERR, SKF_GenExtRSAKey(nullptr, 256, &blob));
    // OpenSSL's error queue belongs to the thread. An entry left here would be found by some
    // later, unrelated call that looks at the queue, and be taken for its own failure.
    EXPECT_EQ(0u, ERR_peek_error());
}

// SM2 with caller keys, on the software token.
class ExtEccTest : public container_test::ContainerApiTest {
protected:
    // The base class comes first, since it provides device_. The same SM2 key is then kept in
    // three forms, as OpenSSL's key, a public blob and a private blob, so that what the library
    // makes with one can be checked by OpenSSL with another.
    void SetUp() override {
        ContainerApiTest::SetUp();
        key_ = key_pair_test::NewSm2KeyPair();
        pub_ = key_pair_test::EccBlobOf(key_.get());
        std::memset(&priv_, 0, sizeof(priv_));
        priv_.BitLen = 256;
        BIGNUM* d = nullptr;
        // With d null, OpenSSL allocates the BIGNUM and the caller owns it. BN_clear_free wipes it
        // before freeing, because it is the private key.
        ASSERT_EQ(1, EVP_PKEY_get_bn_param(key_.get(), "priv", &d));
        // The 32-byte value goes into the second half of the 64-byte field; the memset above has
        // made the first half zero.
        BN_bn2binpad(d, priv_.PrivateKey + 32, 32);
        BN_clear_free(d);
    }
    // The private blob is wiped while the fixture still exists. OPENSSL_cleanse is used because a
    // plain memset before the end of an object's life may be optimised away.
    void TearDown() override {
        OPENSSL_cleanse(&priv_, sizeof(priv_));
        ContainerApiTest::TearDown();
    }

    Pkey key_;
    ECCPUBLICKEYBLOB pub_;
    ECCPRIVATEKEYBLOB priv_;
};

// OpenSSL's SM2 signature of message (with the default ID) as a blob.
ECCSIGNATUREBLOB OpenSslSm2Sign(EVP_PKEY* key, const Bytes& message) {
    // Signs the message itself, not a digest: OpenSSL computes Z from the ID and the key and
    // digests it ahead of the message. The ID must therefore be set on the key context before
    // EVP_DigestSignInit.
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    EXPECT_EQ(1, EVP_PKEY_CTX_set1_id(ctx, key_pair_test::kSm2Id,
                                      std::strlen(key_pair_test::kSm2Id)));
    // The digest context borrows ctx and does not free it, so both are freed below, the borrower
    // first.
    EVP_MD_CTX_set_pkey_ctx(md, ctx);
    EXPECT_EQ(1, EVP_DigestSignInit(md, nullptr, EVP_sm3(), nullptr, key));
    std::size_t length = 0;
    // The first call gives the largest size a DER signature can have, the second the real one. DER
    // integers vary in length, so the parser below must be given the second value of length.
    EXPECT_EQ(1, EVP_DigestSign(md, nullptr, &length, message.data(), message.size()));
    Bytes der(length);
    EXPECT_EQ(1, EVP_DigestSign(md, der.data(), &length, message.data(), message.size()));
    EVP_MD_CTX_free(md);
    EVP_PKEY_CTX_free(ctx);
    // d2i moves the pointer it is given past what it read; a separate pointer is used so that der
    // itself is untouched.
    const unsigned char* at = der.data();
    ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &at, static_cast<long>(length));
    EXPECT_NE(nullptr, sig);
    ECCSIGNATUREBLOB blob;
    std::memset(&blob, 0, sizeof(blob));
    // r and s are lent by sig and copied out padded to the full field, before sig is freed.
    BN_bn2binpad(ECDSA_SIG_get0_r(sig), blob.r, sizeof(blob.r));
    BN_bn2binpad(ECDSA_SIG_get0_s(sig), blob.s, sizeof(blob.s));
    ECDSA_SIG_free(sig);
    return blob;
}

// A cipher blob re-encoded as OpenSSL's SM2 cipher text and decrypted there.
Bytes OpenSslSm2Decrypt(EVP_PKEY* key, const ECCCIPHERBLOB& blob) {
    // The coordinates are 64-byte fields with the value at the right end; as BIGNUMs they lose the
    // padding, which the DER INTEGERs must not carry.
    BIGNUM* xb = BN_bin2bn(blob.XCoordinate, 64, nullptr);
    BIGNUM* yb = BN_bin2bn(blob.YCoordinate, 64, nullptr);
    // SEQUENCE { INTEGER x, INTEGER y, OCTET STRING hash, OCTET STRING cipher }
    ASN1_TYPE* items[4];
    for (ASN1_TYPE*& t : items) t = ASN1_TYPE_new();
    // ASN1_TYPE_set takes over the value it is given, while BN_to_ASN1_INTEGER and
    // ASN1_OCTET_STRING_set copy their input. So the BIGNUMs are freed here, and the ASN.1 values
    // go later with the items.
    ASN1_TYPE_set(items[0], V_ASN1_INTEGER, BN_to_ASN1_INTEGER(xb, nullptr));
    ASN1_TYPE_set(items[1], V_ASN1_INTEGER, BN_to_ASN1_INTEGER(yb, nullptr));
    ASN1_OCTET_STRING* hash = ASN1_OCTET_STRING_new();
    ASN1_OCTET_STRING_set(hash, blob.HASH, 32);
    ASN1_TYPE_set(items[2], V_ASN1_OCTET_STRING, hash);
    ASN1_OCTET_STRING* cipher = ASN1_OCTET_STRING_new();
    ASN1_OCTET_STRING_set(cipher, blob.Cipher, static_cast<int>(blob.CipherLen));
    ASN1_TYPE_set(items[3], V_ASN1_OCTET_STRING, cipher);
    BN_free(xb);
    BN_free(yb);
    ASN1_SEQUENCE_ANY* seq = sk_ASN1_TYPE_new_null();
    for (ASN1_TYPE* t : items) sk_ASN1_TYPE_push(seq, t);
    // A null pointer makes i2d allocate the output, which OPENSSL_free releases at the end. Once
    // it is encoded, the stack and its four items can be freed together.
    unsigned char* der = nullptr;
    const int derLength = i2d_ASN1_SEQUENCE_ANY(seq, &der);
    sk_ASN1_TYPE_pop_free(seq, ASN1_TYPE_free);
    EXPECT_GT(derLength, 0);

    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    EXPECT_EQ(1, EVP_PKEY_decrypt_init(ctx));
    // The size query gives an upper bound that may exceed the plain text, so the buffer is cut to
    // the length the second call reports.
    std::size_t length = 0;
    EXPECT_EQ(1, EVP_PKEY_decrypt(ctx, nullptr, &length, der, static_cast<std::size_t>(derLength)));
    Bytes plain(length);
    EXPECT_EQ(1, EVP_PKEY_decrypt(ctx, plain.data(), &length, der,
                                  static_cast<std::size_t>(derLength)));
    plain.resize(length);
    EVP_PKEY_CTX_free(ctx);
    OPENSSL_free(der);
    return plain;
}

TEST_F(ExtEccTest, SignAndVerifyInteroperateWithOpenSsl) {
    const Bytes message = {'s', 'i', 'g', 'n', ' ', 'm', 'e'};
    // The exported functions take the finished 32-byte digest, which must already cover Z and the
    // message. OpenSSL is given the message and derives the same digest; the signatures
    // interoperate only if the two agree.
    Bytes digest = key_pair_test::Sm2Digest(key_.get(), message);

    ECCSIGNATUREBLOB ours;
    ASSERT_EQ(SAR_OK, SKF_ExtECCSign(device_, &priv_, digest.data(), 32, &ours));
    EXPECT_TRUE(key_pair_test::Sm2Verify(key_.get(), message, ours));
    EXPECT_EQ(SAR_OK, SKF_ExtECCVerify(device_, &pub_, digest.data(), 32, &ours));
    EXPECT_EQ(SAR_OK, SKF_ECCVerify(device_, &pub_, digest.data(), 32, &ours));

    ECCSIGNATUREBLOB theirs = OpenSslSm2Sign(key_.get(), message);
    EXPECT_EQ(SAR_OK, SKF_ExtECCVerify(device_, &pub_, digest.data(), 32, &theirs));
    EXPECT_EQ(SAR_OK, SKF_ECCVerify(device_, &pub_, digest.data(), 32, &theirs));

    digest[0] ^= 1;
    // The exact error is left open. What is fixed is that both verify functions fail on a changed
    // digest, and with the same value.
    const ULONG ext = SKF_ExtECCVerify(device_, &pub_, digest.data(), 32, &theirs);
    EXPECT_NE(SAR_OK, ext);
    EXPECT_EQ(ext, SKF_ECCVerify(device_, &pub_, digest.data(), 32, &theirs));
}

TEST_F(ExtEccTest, EncryptAndDecryptInteroperateWithOpenSsl) {
    const Bytes plain(16, 0x3C);
    // The cipher text runs on past the end of the struct, so the blob lives in a byte buffer with
    // extra room behind it.
    Bytes storage(sizeof(ECCCIPHERBLOB) + 32, 0);
    auto* blob = reinterpret_cast<ECCCIPHERBLOB*>(storage.data());
    // On entry CipherLen is the room for the cipher text, on return its length. The refused call
    // turns 8 into the 16 needed, and that value serves as the room of the next call without being
    // set again.
    blob->CipherLen = 8;
    EXPECT_EQ(SAR_BUFFER_TOO_SMALL,
              SKF_ExtECCEncrypt(device_, &pub_, const_cast<BYTE*>(plain.data()), 16, blob));
    EXPECT_EQ(16u, blob->CipherLen);
    ASSERT_EQ(SAR_OK, SKF_ExtECCEncrypt(device_, &pub_, const_cast<BYTE*>(plain.data()), 16, blob));
    ASSERT_EQ(16u, blob->CipherLen);
    EXPECT_EQ(plain, OpenSslSm2Decrypt(key_.get(), *blob));

    Bytes out(64);
    ULONG length = 64;
    ASSERT_EQ(SAR_OK, SKF_ExtECCDecrypt(device_, &priv_, blob, out.data(), &length));
    out.resize(length);
    EXPECT_EQ(plain, out);

    // 20 bytes, so the way from OpenSSL to the library is also tried with a length other than the
    // 16 used above.
    const Bytes secret = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
    Bytes theirs = key_pair_test::Sm2EncryptToBlob(key_.get(), secret);
    Bytes back(64);
    length = 64;
    ASSERT_EQ(SAR_OK, SKF_ExtECCDecrypt(device_, &priv_,
                                        reinterpret_cast<ECCCIPHERBLOB*>(theirs.data()),
                                        back.data(), &length));
    back.resize(length);
    EXPECT_EQ(secret, back);
}

// A room too small for the cipher text is told before the token is asked,
// however long the plain text.
TEST_F(ExtEccTest, TooLittleRoomIsToldBeforeAnythingIsEncrypted) {
    // 16 into 15 is the narrowest miss, 1 into 0 the smallest input, and the 1 MiB plain text
    // shows that a large input is refused just as early.
    const struct {
        ULONG plainLength;
        ULONG room;
    } cases[] = {{16, 8}, {16, 15}, {1u << 20, 16}, {1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.plainLength << " into " << c.room);
        Bytes plain(c.plainLength, 0x3C);
        Bytes storage(sizeof(ECCCIPHERBLOB) + c.room, 0);
        auto* blob = reinterpret_cast<ECCCIPHERBLOB*>(storage.data());
        blob->CipherLen = c.room;
        // Emptied right before the call, so that the size read afterwards counts what this call
        // alone sent to the token.
        SoftTokenClearJournal();
        EXPECT_EQ(SAR_BUFFER_TOO_SMALL,
                  SKF_ExtECCEncrypt(device_, &pub_, plain.data(), c.plainLength, blob));
        EXPECT_EQ(c.plainLength, blob->CipherLen) << "the room needed";
        EXPECT_EQ(0u, SoftTokenJournalSize()) << "nothing reached the token";
    }
}

// The temporary pair's objects end with its session: a token that refuses to
// destroy them does not turn a done signature or decryption into a failure,
// and nothing of them is left.
TEST_F(ExtEccTest, CleanupRefusedAfterTheOperationFailsNothing) {
    const Bytes message = {'k', 'e', 'p', 't'};
    const Bytes digest = key_pair_test::Sm2Digest(key_.get(), message);
    const Bytes secret(20, 0x5E);
    Bytes theirs = key_pair_test::Sm2EncryptToBlob(key_.get(), secret);
    // The two entries fail on opposite sides of the operation. Without C_CreateObject the key
    // never reaches the token, so the call must fail; C_DestroyObject comes when the result is
    // already there, so the call must succeed.
    for (const char* entry : {"C_DestroyObject", "C_CreateObject"}) {
        SCOPED_TRACE(entry);
        const bool cleanup = std::string(entry) == "C_DestroyObject";
        ECCSIGNATUREBLOB signature;
        SoftTokenFailNext(entry, CKR_DEVICE_ERROR);
        const ULONG signed_ = SKF_ExtECCSign(device_, &priv_, const_cast<BYTE*>(digest.data()),
                                             32, &signature);
        // One comparison covers both entries: success is expected exactly when the failure hits
        // the cleanup.
        EXPECT_EQ(cleanup, signed_ == SAR_OK) << std::hex << signed_;
        if (signed_ == SAR_OK) {
            EXPECT_TRUE(key_pair_test::Sm2Verify(key_.get(), message, signature));
        }
        // Equal counts mean that no objects other than token objects remain, so the temporary key
        // is gone even where its destruction was refused.
        EXPECT_EQ(SoftTokenTokenObjectCount(slot_), SoftTokenObjectCount(slot_));

        Bytes out(64);
        ULONG length = 64;
        // Armed again, because the signature above has used up the first failure.
        SoftTokenFailNext(entry, CKR_DEVICE_ERROR);
        const ULONG decrypted = SKF_ExtECCDecrypt(
            device_, &priv_, reinterpret_cast<ECCCIPHERBLOB*>(theirs.data()), out.data(), &length);
        EXPECT_EQ(cleanup, decrypted == SAR_OK) << std::hex << decrypted;
        if (decrypted == SAR_OK) {
            out.resize(length);
            EXPECT_EQ(secret, out);
        }
        EXPECT_EQ(SoftTokenTokenObjectCount(slot_), SoftTokenObjectCount(slot_));
    }
}

// Every length SKF_ExtECCEncrypt makes decrypts, with the library and with
// OpenSSL, and OpenSSL's cipher texts of those lengths decrypt here too (a
// fixed work buffer once stopped encryption at 404 bytes, and decryption
// refused C2 above 32 bytes).
TEST_F(ExtEccTest, EveryPlainTextLengthRoundTrips) {
    // 32 and 33 lie on both sides of one SM3 output, the unit in which SM2 derives its key stream;
    // 404 and 405 lie on both sides of the old limit.
    for (std::size_t n : {1u, 32u, 33u, 100u, 404u, 405u, 1000u}) {
        SCOPED_TRACE(n);
        Bytes plain(n);
        for (std::size_t i = 0; i < n; ++i) plain[i] = static_cast<uint8_t>(i * 31 + 7);
        Bytes storage(sizeof(ECCCIPHERBLOB) + n, 0);
        auto* blob = reinterpret_cast<ECCCIPHERBLOB*>(storage.data());
        // The room is exactly n, so encryption has to manage without a spare byte.
        blob->CipherLen = static_cast<ULONG>(n);
        ASSERT_EQ(SAR_OK, SKF_ExtECCEncrypt(device_, &pub_, plain.data(),
                                            static_cast<ULONG>(n), blob));
        ASSERT_EQ(n, blob->CipherLen);
        EXPECT_EQ(plain, OpenSslSm2Decrypt(key_.get(), *blob));

        Bytes theirs = key_pair_test::Sm2EncryptToBlob(key_.get(), plain);
        // The library's own cipher text and OpenSSL's go through the same decryption, again into a
        // buffer of exactly n bytes.
        for (ECCCIPHERBLOB* cipher : {blob, reinterpret_cast<ECCCIPHERBLOB*>(theirs.data())}) {
            Bytes out(n);
            ULONG length = static_cast<ULONG>(n);
            ASSERT_EQ(SAR_OK, SKF_ExtECCDecrypt(device_, &priv_, cipher, out.data(), &length));
            out.resize(length);
            EXPECT_EQ(plain, out);
        }
    }
}

// A value fills the last 32 bytes of its 64-byte field. Bytes before it that
// are not zero would give a second blob for one signature or key: refused.
TEST_F(ExtEccTest, NonzeroBytesBeforeAValueAreRefused) {
    Bytes digest(32, 0x42);
    ECCSIGNATUREBLOB good;
    ASSERT_EQ(SAR_OK, SKF_ExtECCSign(device_, &priv_, digest.data(), 32, &good));
    // The unspoiled blobs verify, so the refusals below come from the one byte that is changed.
    ASSERT_EQ(SAR_OK, SKF_ExtECCVerify(device_, &pub_, digest.data(), 32, &good));
    Bytes plain(16, 1);
    Bytes storage(sizeof(ECCCIPHERBLOB) + 16, 0);
    auto* cipher = reinterpret_cast<ECCCIPHERBLOB*>(storage.data());

    // Fields 0 and 1 are the signature's r and s, 2 and 3 the public key's coordinates. Positions
    // 0 and 31 are the first and last bytes of the padding, so a check that misses either end is
    // caught.
    for (int field = 0; field < 4; ++field) {
        for (std::size_t at : {0u, 31u}) {
            SCOPED_TRACE(std::to_string(field) + " " + std::to_string(at));
            // Fresh copies, so one spoiled byte at a time. The pointers in fields lead into these
            // copies, not into good or pub_.
            ECCSIGNATUREBLOB signature = good;
            ECCPUBLICKEYBLOB pub = pub_;
            BYTE* fields[] = {signature.r, signature.s, pub.XCoordinate, pub.YCoordinate};
            fields[field][at] = 0x01;
            EXPECT_EQ(SAR_INDATAERR,
                      SKF_ExtECCVerify(device_, &pub, digest.data(), 32, &signature));
            EXPECT_EQ(SAR_INDATAERR, SKF_ECCVerify(device_, &pub, digest.data(), 32, &signature));
            // Encryption takes no signature, so it can be tried with a spoiled coordinate only.
            if (field >= 2) {
                cipher->CipherLen = 16;
                EXPECT_EQ(SAR_INDATAERR, SKF_ExtECCEncrypt(device_, &pub, plain.data(), 16, cipher));
            }
        }
    }
}

// Refusals, before the token is asked (or by the token for an unknown name).
TEST_F(ExtEccTest, Refusals) {
    // Serves both as a 32-byte digest and, with its first 16 bytes, as plain text.
    Bytes data(32, 7);
    Bytes storage(sizeof(ECCCIPHERBLOB) + 64, 0);
    auto* cipher = reinterpret_cast<ECCCIPHERBLOB*>(storage.data());
    ECCSIGNATUREBLOB signature;
    std::memset(&signature, 0, sizeof(signature));
    ECCPUBLICKEYBLOB pub255 = pub_;
    pub255.BitLen = 255;
    ECCPRIVATEKEYBLOB priv255 = priv_;
    priv255.BitLen = 255;
    Bytes out(64);
    ULONG length = 64;
    // A device handle whose name no slot has.
    const DEVHANDLE unknown = NewDeviceHandle("no such device");
    DEVHANDLE dev = device_;

    // The result is stored, not the call: the functions run while the table is being built, in the
    // order of its rows, and the loop afterwards merely compares.
    struct Case {
        const char* what;
        ULONG result;
        ULONG expected;
    };
    // An encrypt call may overwrite CipherLen, so the full room of 64 is set before it; otherwise
    // a row could depend on the one before.
    auto encrypt = [&](DEVHANDLE h, ECCPUBLICKEYBLOB* k) {
        cipher->CipherLen = 64;
        return SKF_ExtECCEncrypt(h, k, data.data(), 16, cipher);
    };
    // Done ahead of the table because it needs CipherLen as the length of a cipher text, while the
    // encrypt rows use the same field as room.
    cipher->CipherLen = 16;
    const ULONG decrypt255 = SKF_ExtECCDecrypt(dev, &priv255, cipher, out.data(), &length);

    // A wrong BitLen is an error in the data, SAR_INDATAERR; a missing pointer or handle is
    // SAR_INVALIDPARAMERR. The unknown device has valid arguments, so its failure comes from
    // looking up the name.
    const Case cases[] = {
        {"encrypt BitLen 255", encrypt(dev, &pub255), SAR_INDATAERR},
        {"decrypt BitLen 255", decrypt255, SAR_INDATAERR},
        {"sign BitLen 255", SKF_ExtECCSign(dev, &priv255, data.data(), 32, &signature),
         SAR_INDATAERR},
        {"verify BitLen 255", SKF_ExtECCVerify(dev, &pub255, data.data(), 32, &signature),
         SAR_INDATAERR},
        {"ECCVerify BitLen 255", SKF_ECCVerify(dev, &pub255, data.data(), 32, &signature),
         SAR_INDATAERR},
        {"encrypt null device", encrypt(nullptr, &pub_), SAR_INVALIDPARAMERR},
        {"encrypt null key", encrypt(dev, nullptr), SAR_INVALIDPARAMERR},
        {"encrypt null blob", SKF_ExtECCEncrypt(dev, &pub_, data.data(), 16, nullptr),
         SAR_INVALIDPARAMERR},
        {"sign null signature", SKF_ExtECCSign(dev, &priv_, data.data(), 32, nullptr),
         SAR_INVALIDPARAMERR},
        {"sign null device", SKF_ExtECCSign(nullptr, &priv_, data.data(), 32, &signature),
         SAR_INVALIDPARAMERR},
        {"verify null key", SKF_ExtECCVerify(dev, nullptr, data.data(), 32, &signature),
         SAR_INVALIDPARAMERR},
        {"decrypt null length", SKF_ExtECCDecrypt(dev, &priv_, cipher, out.data(), nullptr),
         SAR_INVALIDPARAMERR},
        {"encrypt unknown device", encrypt(unknown, &pub_), kSlotIdInvalid},
        {"sign unknown device", SKF_ExtECCSign(unknown, &priv_, data.data(), 32, &signature),
         kSlotIdInvalid},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, c.result) << c.what;
    }
    // The handle was made by this test, not by the fixture, so it is closed here. That works
    // although no slot ever had its name.
    EXPECT_EQ(SAR_OK, SKF_DisConnectDev(unknown));
}

}  // namespace
