// RSA encryption with a caller's public key: PKCS#1 v1.5 type 2 blocks that
// OpenSSL decrypts, the raw block, and the idle / active state rules.
#include <gtest/gtest.h>

#include <memory>

#include <p11-kit/pkcs11.h>

#include "algo/alg_factory.h"
#include "tests/algo/rsa_test_keys.h"

namespace {

using namespace ck_algo;
using namespace rsa_test;

class RsaPubCryptTest : public ::testing::Test {
protected:
    RsaPubCryptTest() : key(KeyOf(1024)), crypt(CreateRsaPubCrypt(key.pub)) {}

    // Opens a block with the private key without removing any padding.
    Bytes OpenRaw(const Bytes& cipher) const {
        // Without padding removal OpenSSL returns the full block, leading zero included, so the
        // tests can check each byte position.
        Bytes out(cipher.size());
        EXPECT_EQ(static_cast<int>(cipher.size()),
                  RSA_private_decrypt(static_cast<int>(cipher.size()), cipher.data(), out.data(),
                                      key.rsa.get(), RSA_NO_PADDING));
        return out;
    }

    Bytes Encrypt(const Bytes& message) {
        Bytes out(128);
        uint32_t length = 128;
        // The last argument selects the block format: 0 gives PKCS#1 v1.5 padding, 1 the raw block
        // used in the last fixture test.
        crypt->InitAndCrypt(message.data(), static_cast<uint32_t>(message.size()), out.data(), &length, 0);
        EXPECT_EQ(128u, length);
        return out;
    }

    // Must be declared before crypt: members are initialised in declaration order, and crypt is
    // created from key.pub.
    const TestKey& key;
    std::unique_ptr<IAlgCrypt> crypt;
    const Bytes sessionKey = Bytes{0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87,
                                   0x98, 0xA9, 0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x0F};
};

TEST_F(RsaPubCryptTest, SessionKeyBlockDecryptsWithOpenSsl) {
    EXPECT_EQ(ALG_RSA, crypt->GetAlgorithmId());
    const Bytes cipher = Encrypt(sessionKey);
    EXPECT_TRUE(crypt->IsIdle());

    Bytes plain(128);
    // OpenSSL checks the padding, strips it and returns the message length, so 16 here means that
    // the block was well formed.
    const int n = RSA_private_decrypt(128, cipher.data(), plain.data(), key.rsa.get(), RSA_PKCS1_PADDING);
    ASSERT_EQ(16, n);
    plain.resize(16);
    EXPECT_EQ(sessionKey, plain);

    const Bytes block = OpenRaw(cipher);
    EXPECT_EQ(0x00, block[0]);
    EXPECT_EQ(0x02, block[1]);
    // The filler length is 128 - 3 - 16 = 109, so it fills bytes 2 to 110, the separator is byte
    // 111 and the message starts at 112. A zero inside the filler would end it early and corrupt
    // the decrypted message.
    for (size_t i = 2; i < 2 + 109; ++i) EXPECT_NE(0, block[i]) << "filler byte " << i;
    EXPECT_EQ(0x00, block[111]);
    EXPECT_EQ(sessionKey, Bytes(block.begin() + 112, block.end()));

    EXPECT_NE(cipher, Encrypt(sessionKey)) << "the filler is random";
}

TEST_F(RsaPubCryptTest, MessageLengthLimit) {
    // Two header bytes, at least eight filler bytes and the separator take 11, which leaves 117
    // bytes for the message.
    const Bytes longest(128 - 11, 0x5A);
    const Bytes cipher = Encrypt(longest);
    Bytes plain(128);
    EXPECT_EQ(117, RSA_private_decrypt(128, cipher.data(), plain.data(), key.rsa.get(), RSA_PKCS1_PADDING));

    const Bytes tooLong(128 - 10, 0x5A);
    Bytes out(128);
    uint32_t length = 128;
    EXPECT_EQ(CKR_DATA_LEN_RANGE, ThrownValue([&] {
                  crypt->InitAndCrypt(tooLong.data(), 118, out.data(), &length, 0);
              }));
    // A failure inside InitAndCrypt must also end the operation it started; otherwise the next
    // InitAndCrypt would find the object still active.
    EXPECT_TRUE(crypt->IsIdle());
    EXPECT_EQ(CKR_ARGUMENTS_BAD,
              ThrownValue([&] { crypt->InitAndCrypt(nullptr, 0, out.data(), &length, 0); }));
    EXPECT_TRUE(crypt->IsIdle());
}

TEST_F(RsaPubCryptTest, LengthQueryAndShortBufferStayActive) {
    crypt->Init(0);
    uint32_t length = 0;
    // Unlike the digest objects, the query returns normally here, so no exception has to be
    // caught.
    crypt->Crypt(sessionKey.data(), 16, nullptr, &length);
    EXPECT_EQ(128u, length);
    EXPECT_FALSE(crypt->IsIdle());

    Bytes out(128);
    length = 127;
    EXPECT_EQ(CKR_BUFFER_TOO_SMALL, ThrownValue([&] { crypt->Crypt(sessionKey.data(), 16, out.data(), &length); }));
    EXPECT_EQ(128u, length);
    EXPECT_FALSE(crypt->IsIdle());

    // The refused call has already set length to 128, so the same buffer now passes.
    crypt->Crypt(sessionKey.data(), 16, out.data(), &length);  // no new Init needed
    EXPECT_EQ(128u, length);
    EXPECT_TRUE(crypt->IsIdle());
    Bytes plain(128);
    EXPECT_EQ(16, RSA_private_decrypt(128, out.data(), plain.data(), key.rsa.get(), RSA_PKCS1_PADDING));
}

TEST_F(RsaPubCryptTest, StateTable) {
    Bytes out(128);
    uint32_t length = 128;
    EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, ThrownValue([&] { crypt->Update(sessionKey.data(), 16, out.data(), &length); }));
    EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, ThrownValue([&] { crypt->Final(out.data(), &length); }));
    EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, ThrownValue([&] { crypt->Crypt(sessionKey.data(), 16, out.data(), &length); }));

    crypt->Init(0);
    EXPECT_EQ(CKR_OPERATION_ACTIVE, ThrownValue([&] { crypt->Init(0); }));
    // Update already delivers the output. Final then reports 0 bytes and ends the operation, so
    // its result must not be taken for the ciphertext.
    crypt->Update(sessionKey.data(), 16, out.data(), &length);  // Update keeps the operation
    EXPECT_FALSE(crypt->IsIdle());
    crypt->Final(out.data(), &length);
    EXPECT_EQ(0u, length);
    EXPECT_TRUE(crypt->IsIdle());

    crypt->Init(0);
    EXPECT_EQ(CKR_ARGUMENTS_BAD, ThrownValue([&] { crypt->Final(out.data(), nullptr); }));
    EXPECT_TRUE(crypt->IsIdle());
}

TEST_F(RsaPubCryptTest, RawModePlacesTheInputAtTheStart) {
    // The leading zero keeps the block's value below the modulus, which raw RSA requires. The
    // input fills bytes 0 to 3 and zeros fill the other 124, so it is not right-aligned as a
    // number would be.
    const Bytes input = {0x00, 0x11, 0x22, 0x33};
    Bytes out(128);
    uint32_t length = 128;
    crypt->InitAndCrypt(input.data(), 4, out.data(), &length, 1);
    Bytes expected(128, 0);
    std::copy(input.begin(), input.end(), expected.begin());
    EXPECT_EQ(expected, OpenRaw(out));

    // Raw mode has no padding overhead, so its limit is k itself: 129 bytes are one too many.
    const Bytes tooLong(129, 0);
    EXPECT_EQ(CKR_DATA_LEN_RANGE, ThrownValue([&] { crypt->InitAndCrypt(tooLong.data(), 129, out.data(), &length, 1); }));
}

TEST(RsaPubCrypt, LeadingZeroModulusAnswersKButCannotEncrypt) {
    RsaPublicComponents padded = KeyOf(1024).pub;
    padded.n.insert(padded.n.begin(), 0);
    std::unique_ptr<IAlgCrypt> crypt(CreateRsaPubCrypt(padded));
    const uint8_t message[16] = {1};
    uint32_t length = 0;
    crypt->Init(0);
    crypt->Crypt(message, 16, nullptr, &length);
    // The answer counts the stored bytes of n, including the added zero, while the 1024-bit key
    // works on blocks of 128 bytes. The query thus succeeds where the encryption below is refused.
    EXPECT_EQ(129u, length);
    Bytes out(129);
    EXPECT_EQ(CKR_DATA_LEN_RANGE, ThrownValue([&] { crypt->Crypt(message, 16, out.data(), &length); }));
}

TEST(RsaPubCrypt, BadComponentsFailAtCreation) {
    RsaPublicComponents empty;
    // The components are tested when the object is created, so a caller learns of a bad key here
    // and not at first use.
    EXPECT_EQ(CKR_ARGUMENTS_BAD, ThrownValue([&] { delete CreateRsaPubCrypt(empty); }));
    EXPECT_EQ(CKR_ARGUMENTS_BAD, ThrownValue([&] { delete CreateRsaSignVerify(empty); }));
}

}  // namespace
