// The PKCS#1 v1.5 block codecs and the DigestInfo prefixes.
#include <gtest/gtest.h>

#include <p11-kit/pkcs11.h>

#include "algo/alg_pkcs1_crypt.h"
#include "algo/alg_pkcs1_sign.h"
#include "algo/digest_info.h"
#include "tests/algo/rsa_test_keys.h"

namespace {

using namespace ck_algo;
using rsa_test::Bytes;
using rsa_test::ThrownValue;

TEST(Pkcs1Codecs, ArgumentsAreCheckedWithoutLengthQuery) {
    AlgPkcs1Crypt crypt(64);
    AlgPkcs1Sign sign(64);
    // Twenty bytes suit both codecs, so only the argument under test can cause a refusal: 20 is
    // below the 64 - 11 = 53 bytes that the encryption block can hold, and it is a hash length
    // that the signature codec knows.
    uint8_t in[20] = {1};
    uint8_t out[64];
    uint32_t length = 64;
    for (IAlgCodec* codec : {static_cast<IAlgCodec*>(&crypt), static_cast<IAlgCodec*>(&sign)}) {
        EXPECT_EQ(CKR_ARGUMENTS_BAD, ThrownValue([&] { codec->Encode(nullptr, 20, out, &length); }));
        EXPECT_EQ(CKR_ARGUMENTS_BAD, ThrownValue([&] { codec->Encode(in, 0, out, &length); }));
        // A null output is an error here, unlike in the digest objects, where it asks for the
        // length.
        EXPECT_EQ(CKR_ARGUMENTS_BAD, ThrownValue([&] { codec->Encode(in, 20, nullptr, &length); }));
        EXPECT_EQ(CKR_ARGUMENTS_BAD, ThrownValue([&] { codec->Encode(in, 20, out, nullptr); }));
        EXPECT_EQ(CKR_ARGUMENTS_BAD, ThrownValue([&] { codec->Decode(in, 20, nullptr, &length); }));
        // Set on each pass, because the refusal below raises length to 64 and the second codec
        // would otherwise find enough room.
        length = 63;
        EXPECT_EQ(CKR_BUFFER_TOO_SMALL, ThrownValue([&] { codec->Encode(in, 20, out, &length); }));
        EXPECT_EQ(64u, length);
    }
    EXPECT_EQ(ALG_PKCS1_CRYPT, crypt.GetAlgorithmId());
    EXPECT_EQ(ALG_PKCS1_SIGN, sign.GetAlgorithmId());
    EXPECT_EQ(CKR_FUNCTION_NOT_SUPPORTED, ThrownValue([&] { sign.Decode(in, 20, out, &length); }));
}

TEST(Pkcs1Codecs, EncryptionBlockRoundTrips) {
    AlgPkcs1Crypt codec(128);
    // The message holds a zero byte on purpose: decoding must end the filler at the first zero
    // after it and keep later zeros as data. With k = 128 the block is 00 02, then 128 - 3 - 6 =
    // 119 filler bytes, 00 and the message.
    const Bytes message = {0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x01};
    Bytes block(128);
    uint32_t length = 128;
    codec.Encode(message.data(), 6, block.data(), &length);
    EXPECT_EQ(128u, length);
    EXPECT_EQ(0, block[0]);
    EXPECT_EQ(2, block[1]);

    Bytes out(6);
    length = 5;
    EXPECT_EQ(CKR_BUFFER_TOO_SMALL, ThrownValue([&] { codec.Decode(block.data(), 128, out.data(), &length); }));
    EXPECT_EQ(6u, length);
    // No new capacity is set, since the refusal above has just stored the needed 6 in length.
    codec.Decode(block.data(), 128, out.data(), &length);
    EXPECT_EQ(message, out);

    block[0] = 1;
    EXPECT_EQ(CKR_DATA_INVALID, ThrownValue([&] { codec.Decode(block.data(), 128, out.data(), &length); }));
    // The first byte is put right again so that only the block type is wrong. The two faults give
    // different errors: a non-zero first byte is CKR_DATA_INVALID, a wrong type byte is
    // CKR_FUNCTION_FAILED.
    block[0] = 0;
    block[1] = 1;
    EXPECT_EQ(CKR_FUNCTION_FAILED, ThrownValue([&] { codec.Decode(block.data(), 128, out.data(), &length); }));
}

// Only a block of exactly k bytes decodes: not the same block behind one more
// zero byte, nor one byte short.
TEST(Pkcs1Codecs, DecodingTakesExactlyKBytes) {
    AlgPkcs1Crypt codec(128);
    const Bytes message = {1, 2, 3, 4};
    Bytes block(128);
    uint32_t length = 128;
    codec.Encode(message.data(), 4, block.data(), &length);
    // The extra zero in front leaves the block's value as a number unchanged, so the refusal can
    // only come from the length 129.
    Bytes longer(1, 0);
    longer.insert(longer.end(), block.begin(), block.end());
    Bytes out(128);
    length = 128;
    EXPECT_EQ(CKR_FUNCTION_FAILED, ThrownValue([&] { codec.Decode(longer.data(), 129, out.data(), &length); }));
    EXPECT_EQ(CKR_FUNCTION_FAILED, ThrownValue([&] { codec.Decode(block.data(), 127, out.data(), &length); }));
    // The untouched block still decodes, which shows that the two refusals were about length and
    // not content.
    codec.Decode(block.data(), 128, out.data(), &length);
    EXPECT_EQ(4u, length);
}

TEST(Pkcs1Codecs, SmallKeyLengthIsLeftToOpenSsl) {
    // A type 2 block needs 11 bytes besides the message, and 8 - 11 is negative, so not even an
    // empty message fits. The error is therefore CKR_FUNCTION_FAILED and not a length error.
    AlgPkcs1Crypt codec(8);  // k below 11: the length test lets everything through
    uint8_t in[2] = {1, 2};
    uint8_t out[8];
    uint32_t length = 8;
    EXPECT_EQ(CKR_FUNCTION_FAILED, ThrownValue([&] { codec.Encode(in, 2, out, &length); }));
}

struct InfoCase {
    uint32_t hashLength;
    AlgorithmId id;
    // The bytes that stand before the hash, as hex digits; empty for the 36-byte hash, which is
    // placed bare.
    const char* prefixHex;
};

TEST(DigestInfo, PrefixesAndSignatureBlock) {
    const InfoCase cases[] = {
        {16, ALG_MD5, "3020300c06082a864886f70d020505000410"},
        {20, ALG_SHA1, "3021300906052b0e03021a05000414"},
        {36, ALG_HASH36, ""},
    };
    for (const InfoCase& c : cases) {
        EXPECT_EQ(c.id, DigestIdFromLength(c.hashLength));
        Bytes hash(c.hashLength);
        // Distinct byte values, up to 0xC3 for 36 bytes, make a shifted or cut hash show up in the
        // comparison.
        for (size_t i = 0; i < hash.size(); ++i) hash[i] = static_cast<uint8_t>(0xA0 + i);
        Bytes info(128);
        uint32_t length = 128;
        // Length goes in as 128 and comes back as prefix plus hash: 18 + 16 = 34 for MD5, 15 + 20
        // = 35 for SHA-1, and 36 for the bare hash.
        BuildDigestInfo(hash.data(), c.hashLength, info.data(), &length);
        info.resize(length);
        Bytes expected;
        const std::string hex = c.prefixHex;
        for (size_t i = 0; i < hex.size(); i += 2) {
            expected.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
        }
        expected.insert(expected.end(), hash.begin(), hash.end());
        EXPECT_EQ(expected, info) << c.hashLength;

        // The signature block is 00 01 FF.. 00 DigestInfo.
        AlgPkcs1Sign sign(128);
        Bytes block(128);
        length = 128;
        // Encode takes the bare hash and adds the prefix itself, choosing it by length. Type 1
        // filler is fixed, so the whole block can be compared with OpenSSL's, which random type 2
        // filler would not allow.
        sign.Encode(hash.data(), c.hashLength, block.data(), &length);
        Bytes reference(128);
        ASSERT_EQ(1, RSA_padding_add_PKCS1_type_1(reference.data(), 128, expected.data(),
                                                  static_cast<int>(expected.size())));
        EXPECT_EQ(reference, block);
    }
    // Only the exact lengths 16, 20 and 36 are known. The neighbours 15, 21 and 35 are refused,
    // and so is 32, the size of a SHA-256 hash.
    for (uint32_t other : {0u, 15u, 21u, 32u, 35u}) {
        EXPECT_EQ(CKR_MECHANISM_INVALID, ThrownValue([&] { DigestIdFromLength(other); })) << other;
    }
    // A DigestInfo longer than k - 11 cannot be placed.
    AlgPkcs1Sign tiny(40);
    Bytes hash(36);
    Bytes block(40);
    uint32_t length = 40;
    EXPECT_EQ(CKR_FUNCTION_FAILED, ThrownValue([&] { tiny.Encode(hash.data(), 36, block.data(), &length); }));
}

}  // namespace
