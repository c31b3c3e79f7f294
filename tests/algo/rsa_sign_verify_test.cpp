// RSA signature verification with a caller's public key, against signatures
// made by OpenSSL.
#include <gtest/gtest.h>

#include <memory>

#include <p11-kit/pkcs11.h>

#include "algo/alg_factory.h"
#include "tests/algo/rsa_test_keys.h"

namespace {

using namespace ck_algo;
using namespace rsa_test;

// Lets unique_ptr free the OpenSSL object even when a test stops early.
struct PkeyDeleter {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxDeleter {
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};

// A PKCS#1 v1.5 signature over hash made by OpenSSL's EVP_PKEY_sign; md null
// signs the bare bytes.
Bytes OpenSslSign(const TestKey& key, const EVP_MD* md, const Bytes& hash) {
    std::unique_ptr<EVP_PKEY, PkeyDeleter> pkey(EVP_PKEY_new());
    // EVP_PKEY_assign_RSA hands one reference to pkey, which drops it when freed. Without the
    // extra reference, the shared test key would be freed along with pkey.
    RSA_up_ref(key.rsa.get());
    EXPECT_EQ(1, EVP_PKEY_assign_RSA(pkey.get(), key.rsa.get()));
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxDeleter> ctx(EVP_PKEY_CTX_new(pkey.get(), nullptr));
    EXPECT_EQ(1, EVP_PKEY_sign_init(ctx.get()));
    EXPECT_EQ(1, EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING));
    if (md != nullptr) {
        // With a digest set, OpenSSL puts the matching DigestInfo prefix before the hash; without
        // one it pads the bytes as they are.
        EXPECT_EQ(1, EVP_PKEY_CTX_set_signature_md(ctx.get(), md));
    }
    size_t length = 0;
    // The first call, without a buffer, only asks for the largest signature size. The second signs
    // and stores the real length, to which sig is then cut.
    EXPECT_EQ(1, EVP_PKEY_sign(ctx.get(), nullptr, &length, hash.data(), hash.size()));
    Bytes sig(length);
    EXPECT_EQ(1, EVP_PKEY_sign(ctx.get(), sig.data(), &length, hash.data(), hash.size()));
    sig.resize(length);
    return sig;
}

Bytes Hash(const EVP_MD* md, const Bytes& data) {
    Bytes out(EVP_MD_size(md));
    EVP_Digest(data.data(), data.size(), out.data(), nullptr, md, nullptr);
    return out;
}

const Bytes kData = {'s', 'i', 'g', 'n', 'e', 'd', ' ', 'd', 'a', 't', 'a'};

struct HashCase {
    // Becomes part of the test name, where the framework allows only letters, digits and
    // underscores.
    const char* name;
    const EVP_MD* (*md)();  // null: the 36-byte MD5 || SHA-1 hash signed bare
};

class VerifyHash : public ::testing::TestWithParam<std::tuple<int, HashCase>> {};

TEST_P(VerifyHash, AcceptsOpenSslSignatureAndRefusesChanges) {
    const TestKey& key = KeyOf(std::get<0>(GetParam()));
    const HashCase& hc = std::get<1>(GetParam());
    Bytes hash;
    Bytes sig;
    if (hc.md != nullptr) {
        hash = Hash(hc.md(), kData);
        sig = OpenSslSign(key, hc.md(), hash);
    } else {
        hash = Hash(EVP_md5(), kData);
        const Bytes sha = Hash(EVP_sha1(), kData);
        // MD5 first, then SHA-1: 16 + 20 = 36 bytes. The order is part of the format, and the
        // bytes are signed below with type 1 padding but no DigestInfo.
        hash.insert(hash.end(), sha.begin(), sha.end());
        sig.resize(key.k());
        ASSERT_EQ(static_cast<int>(key.k()),
                  RSA_private_encrypt(36, hash.data(), sig.data(), key.rsa.get(), RSA_PKCS1_PADDING));
    }
    std::unique_ptr<IAlgSignVerify> verify(CreateRsaSignVerify(key.pub));
    const uint32_t hashLength = static_cast<uint32_t>(hash.size());
    const uint32_t sigLength = static_cast<uint32_t>(sig.size());
    // Verify is not told the hash algorithm; it goes by the length, which is 20, 16 or 36 in these
    // cases.
    EXPECT_TRUE(verify->Verify(hash.data(), hashLength, sig.data(), sigLength));

    Bytes otherHash = hash;
    // A single changed bit keeps the length, so the answer is a plain false and not an exception.
    otherHash[hash.size() / 2] ^= 0x01;
    EXPECT_FALSE(verify->Verify(otherHash.data(), hashLength, sig.data(), sigLength));
    Bytes otherSig = sig;
    // The change is in the last, least significant byte. A change in the first byte could lift the
    // signature above the modulus, and that makes Verify throw instead of returning false.
    otherSig[sig.size() - 1] ^= 0x80;
    EXPECT_FALSE(verify->Verify(hash.data(), hashLength, otherSig.data(), sigLength));
}

INSTANTIATE_TEST_SUITE_P(
    Hashes, VerifyHash,
    ::testing::Combine(::testing::Values(1024, 2048),
                       ::testing::Values(HashCase{"sha1", EVP_sha1}, HashCase{"md5", EVP_md5},
                                         HashCase{"md5sha1", nullptr})),
    [](const ::testing::TestParamInfo<std::tuple<int, HashCase>>& p) {
        // Gives names such as sha1_1024, which keep the six combinations of key size and hash
        // apart.
        return std::string(std::get<1>(p.param).name) + "_" + std::to_string(std::get<0>(p.param));
    });

// The caller builds the whole type 1 block itself and hands in k bytes.
TEST(RsaSignVerify, AcceptsTheCallersWholeBlock) {
    const TestKey& key = KeyOf(2048);
    const size_t k = key.k();
    // A SHA-1 DigestInfo, as the caller of the verification passes it.
    Bytes info = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e, 0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14};
    const Bytes sha = Hash(EVP_sha1(), kData);
    // Fifteen prefix bytes and the 20-byte hash make 35, so in a 256-byte block the filler is 256
    // - 3 - 35 = 218 bytes of 0xFF.
    info.insert(info.end(), sha.begin(), sha.end());
    Bytes block(k);
    ASSERT_EQ(1, RSA_padding_add_PKCS1_type_1(block.data(), static_cast<int>(k), info.data(),
                                              static_cast<int>(info.size())));
    // OpenSSL gets only the hash and builds the same block itself; as type 1 padding has no random
    // part, the signature fits the block made by hand.
    const Bytes sig = OpenSslSign(key, EVP_sha1(), sha);
    std::unique_ptr<IAlgSignVerify> verify(CreateRsaSignVerify(key.pub));
    const uint32_t k32 = static_cast<uint32_t>(k);
    EXPECT_TRUE(verify->Verify(block.data(), k32, sig.data(), k32));
    // The last byte of the block is the last byte of the hash, so the padding stays valid and only
    // the signed content differs.
    block[k - 1] ^= 1;
    EXPECT_FALSE(verify->Verify(block.data(), k32, sig.data(), k32));
}

TEST(RsaSignVerify, FailuresAreThrownNotReportedAsFalse) {
    const TestKey& key = KeyOf(1024);
    std::unique_ptr<IAlgSignVerify> verify(CreateRsaSignVerify(key.pub));
    const Bytes sha = Hash(EVP_sha1(), kData);
    const Bytes sig = OpenSslSign(key, EVP_sha1(), sha);
    // The signature must be exactly k = 128 bytes long.
    EXPECT_EQ(CKR_DATA_LEN_RANGE, ThrownValue([&] { verify->Verify(sha.data(), 20, sig.data(), 127); }));
    EXPECT_EQ(CKR_ARGUMENTS_BAD, ThrownValue([&] { verify->Verify(sha.data(), 20, nullptr, 0); }));
    Bytes big(128, 0xFF);
    // The signature's value is not below the modulus, so OpenSSL refuses the computation and there
    // is nothing to compare.
    EXPECT_EQ(CKR_FUNCTION_FAILED, ThrownValue([&] { verify->Verify(sha.data(), 20, big.data(), 128); }));
    const Bytes sha256 = Hash(EVP_sha256(), kData);
    // A 32-byte hash has no known DigestInfo here, so the length is refused with an error and not
    // reported as a mismatch.
    EXPECT_EQ(CKR_MECHANISM_INVALID, ThrownValue([&] { verify->Verify(sha256.data(), 32, sig.data(), 128); }));
    EXPECT_EQ(CKR_ARGUMENTS_BAD, ThrownValue([&] { verify->Verify(nullptr, 20, sig.data(), 128); }));
}

TEST(RsaSignVerify, SignWritesNothing) {
    std::unique_ptr<IAlgSignVerify> verify(CreateRsaSignVerify(KeyOf(1024).pub));
    uint8_t out[4] = {9, 9, 9, 9};
    uint32_t length = 4;
    // The call returns without an exception and leaves both buffer and length as they were, so a
    // normal return does not mean that a signature was made.
    verify->Sign(out, 4, out, &length);
    EXPECT_EQ(4u, length);
    EXPECT_EQ(9, out[0]);
}

}  // namespace
