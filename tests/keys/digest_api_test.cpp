// The exported digest functions: results against OpenSSL's digests (SM3 with
// the signer value Z included), the length convention, the life of a handle
// and the refusals.
#include <cstring>
#include <string>
#include <vector>

#include <boost/weak_ptr.hpp>
#include <gtest/gtest.h>

#include "keys/crypto_handle.h"
#include "keys/digest_handle.h"
#include "skf.h"
#include "tests/keys/key_pair_test_openssl.h"

namespace {

using key_pair_test::Bytes;

constexpr ULONG kOperationNotInitialized = 0x91;

const Bytes kMessage = [] {
    Bytes m(300);
    for (std::size_t i = 0; i < m.size(); ++i) m[i] = static_cast<uint8_t>(i * 7 + 1);
    return m;
}();

Bytes OpenSslDigest(const EVP_MD* md, const Bytes& in) {
    Bytes out(EVP_MD_size(md));
    unsigned int length = 0;
    EXPECT_EQ(1, EVP_Digest(in.data(), in.size(), out.data(), &length, md, nullptr));
    return out;
}

// Z of an arbitrary ID, from the curve parameters OpenSSL gives.
Bytes OpenSslZ(EVP_PKEY* key, const Bytes& id) {
    EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_sm2);
    BIGNUM* v[6] = {BN_new(), BN_new(), BN_new(), BN_new(), BN_new(), BN_new()};  // p a b gx gy
    EXPECT_EQ(1, EC_GROUP_get_curve(group, v[0], v[1], v[2], nullptr));
    EXPECT_EQ(1, EC_POINT_get_affine_coordinates(group, EC_GROUP_get0_generator(group), v[3],
                                                 v[4], nullptr));
    const unsigned bits = static_cast<unsigned>(id.size() * 8);
    Bytes in{static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits)};
    in.insert(in.end(), id.begin(), id.end());
    for (int i = 1; i <= 4; ++i) {
        uint8_t field[32];
        BN_bn2binpad(v[i], field, 32);
        in.insert(in.end(), field, field + 32);
    }
    for (BIGNUM* b : v) BN_free(b);
    EC_GROUP_free(group);
    Bytes x, y;
    key_pair_test::Sm2Coordinates(key, x, y);
    in.insert(in.end(), x.begin(), x.end());
    in.insert(in.end(), y.begin(), y.end());
    return OpenSslDigest(EVP_sm3(), in);
}

Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Frees whatever crypto handle a test made.
struct HandleGuard {
    HANDLE h = nullptr;
    ~HandleGuard() {
        if (h != nullptr) FreeCryptoHandle(&CheckCryptoHandle(h));
    }
};

struct AlgCase {
    const char* name;
    ULONG algId;
    const EVP_MD* (*md)();
};

class DigestAlgTest : public ::testing::TestWithParam<AlgCase> {};

// Update in pieces and Final, and the one-call SKF_Digest, agree with OpenSSL;
// the length query and a short buffer leave the operation running; a
// finished handle is idle.
TEST_P(DigestAlgTest, AgreesWithOpenSslAndKeepsItsState) {
    const AlgCase& c = GetParam();
    const Bytes expected = OpenSslDigest(c.md(), kMessage);

    HandleGuard g;
    ASSERT_EQ(SAR_OK, SKF_DigestInit(nullptr, c.algId, nullptr, nullptr, 0, &g.h));
    ASSERT_EQ(SAR_OK, SKF_DigestUpdate(g.h, const_cast<BYTE*>(kMessage.data()), 100));
    ASSERT_EQ(SAR_OK, SKF_DigestUpdate(g.h, const_cast<BYTE*>(kMessage.data()) + 100, 200));
    ULONG length = 0;
    ASSERT_EQ(SAR_OK, SKF_DigestFinal(g.h, nullptr, &length));
    EXPECT_EQ(expected.size(), length);
    Bytes out(64, 0);
    length = static_cast<ULONG>(expected.size()) - 1;
    EXPECT_EQ(SAR_BUFFER_TOO_SMALL, SKF_DigestFinal(g.h, out.data(), &length));
    EXPECT_EQ(expected.size(), length);
    length = static_cast<ULONG>(out.size());
    ASSERT_EQ(SAR_OK, SKF_DigestFinal(g.h, out.data(), &length));
    ASSERT_EQ(expected.size(), length);
    out.resize(length);
    EXPECT_EQ(expected, out);
    length = 64;
    EXPECT_EQ(kOperationNotInitialized, SKF_DigestFinal(g.h, out.data(), &length));
    EXPECT_EQ(kOperationNotInitialized, SKF_DigestUpdate(g.h, out.data(), 1));

    // SKF_Digest after an update digests both parts; a length query or a
    // short buffer does not feed its data.
    HandleGuard one;
    ASSERT_EQ(SAR_OK, SKF_DigestInit(nullptr, c.algId, nullptr, nullptr, 0, &one.h));
    ASSERT_EQ(SAR_OK, SKF_DigestUpdate(one.h, const_cast<BYTE*>(kMessage.data()), 100));
    BYTE* rest = const_cast<BYTE*>(kMessage.data()) + 100;
    length = 0;
    ASSERT_EQ(SAR_OK, SKF_Digest(one.h, rest, 200, nullptr, &length));
    EXPECT_EQ(expected.size(), length);
    Bytes out2(64, 0);
    length = 1;
    ASSERT_EQ(SAR_BUFFER_TOO_SMALL, SKF_Digest(one.h, rest, 200, out2.data(), &length));
    length = 64;
    ASSERT_EQ(SAR_OK, SKF_Digest(one.h, rest, 200, out2.data(), &length));
    out2.resize(length);
    EXPECT_EQ(expected, out2);
    length = 64;
    EXPECT_EQ(kOperationNotInitialized, SKF_Digest(one.h, rest, 200, out2.data(), &length));
}

// Final straight after Init is the digest of the empty message; an ID and a
// key are ignored by the SHA digests whatever the ID length.
TEST_P(DigestAlgTest, EmptyMessageAndIgnoredKey) {
    const AlgCase& c = GetParam();
    ECCPUBLICKEYBLOB bad;
    std::memset(&bad, 0, sizeof(bad));  // BitLen 0: refused if it were read
    HandleGuard g;
    if (c.algId == SGD_SM3) {
        ASSERT_EQ(SAR_OK, SKF_DigestInit(nullptr, c.algId, nullptr, nullptr, 0, &g.h));
    } else {
        BYTE id[4] = {1, 2, 3, 4};
        ASSERT_EQ(SAR_OK, SKF_DigestInit(nullptr, c.algId, &bad, id, 4, &g.h));
    }
    Bytes out(64);
    ULONG length = 64;
    ASSERT_EQ(SAR_OK, SKF_DigestFinal(g.h, out.data(), &length));
    out.resize(length);
    EXPECT_EQ(OpenSslDigest(c.md(), Bytes()), out);
}

// Null data with a length ends the operation with SAR_INVALIDPARAMERR; so
// does a null length pointer.
TEST_P(DigestAlgTest, BadArgumentsEndTheOperation) {
    const AlgCase& c = GetParam();
    Bytes out(64);
    for (int variant = 0; variant < 3; ++variant) {
        HandleGuard g;
        ASSERT_EQ(SAR_OK, SKF_DigestInit(nullptr, c.algId, nullptr, nullptr, 0, &g.h));
        ULONG length = 64;
        ULONG r = 0;
        if (variant == 0) r = SKF_Digest(g.h, nullptr, 10, out.data(), &length);
        if (variant == 1) r = SKF_DigestUpdate(g.h, nullptr, 10);
        if (variant == 2) r = SKF_DigestFinal(g.h, out.data(), nullptr);
        EXPECT_EQ(SAR_INVALIDPARAMERR, r) << variant;
        EXPECT_EQ(kOperationNotInitialized, SKF_DigestFinal(g.h, out.data(), &length)) << variant;
    }
}

// A length of 0 feeds nothing, with or without data: the bytes fed before
// stay, and SKF_Digest of nothing gives the digest of what was fed, the empty
// message included.
TEST_P(DigestAlgTest, ZeroLengthFeedsNothing) {
    const AlgCase& c = GetParam();
    BYTE* data = const_cast<BYTE*>(kMessage.data());
    struct Case {
        const char* name;
        ULONG fedFirst;  // bytes of kMessage fed by SKF_DigestUpdate
        bool emptyUpdates;
        BYTE* digestData;  // SKF_Digest with length 0
    } cases[] = {
        {"empty message, null data", 0, false, nullptr},
        {"empty message, data", 0, true, data},
        {"after an update, null data", 100, true, nullptr},
        {"after an update, data", 100, false, data},
    };
    for (const Case& k : cases) {
        HandleGuard g;
        ASSERT_EQ(SAR_OK, SKF_DigestInit(nullptr, c.algId, nullptr, nullptr, 0, &g.h));
        if (k.fedFirst != 0) {
            ASSERT_EQ(SAR_OK, SKF_DigestUpdate(g.h, data, k.fedFirst)) << k.name;
        }
        if (k.emptyUpdates) {
            ASSERT_EQ(SAR_OK, SKF_DigestUpdate(g.h, data, 0)) << k.name;
            ASSERT_EQ(SAR_OK, SKF_DigestUpdate(g.h, nullptr, 0)) << k.name;
        }
        Bytes out(64);
        ULONG length = 64;
        ASSERT_EQ(SAR_OK, SKF_Digest(g.h, k.digestData, 0, out.data(), &length)) << k.name;
        out.resize(length);
        EXPECT_EQ(OpenSslDigest(c.md(), Bytes(kMessage.begin(), kMessage.begin() + k.fedFirst)),
                  out)
            << k.name;
        // Ended like any digest: nothing more is taken, not even nothing.
        EXPECT_EQ(kOperationNotInitialized, SKF_DigestUpdate(g.h, nullptr, 0)) << k.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Algorithms, DigestAlgTest,
                         ::testing::Values(AlgCase{"SM3", SGD_SM3, EVP_sm3},
                                           AlgCase{"SHA1", SGD_SHA1, EVP_sha1},
                                           AlgCase{"SHA256", SGD_SHA256, EVP_sha256}),
                         [](const ::testing::TestParamInfo<AlgCase>& param) {
                             return std::string(param.param.name);
                         });

// SM3 with an ID and a public key digests Z || M, Z made with OpenSSL's curve
// parameters: the default ID (checked against the digest OpenSSL's SM2
// signature is made over), and an 8192-byte ID whose bit length wraps to 0.
TEST(DigestSm2Z, DigestStartsWithSignerValue) {
    key_pair_test::Pkey key = key_pair_test::NewSm2KeyPair();
    ECCPUBLICKEYBLOB blob = key_pair_test::EccBlobOf(key.get());
    const Bytes defaultId(key_pair_test::kSm2Id,
                          key_pair_test::kSm2Id + std::strlen(key_pair_test::kSm2Id));
    Bytes longId(8192);
    for (std::size_t i = 0; i < longId.size(); ++i) longId[i] = static_cast<uint8_t>(i);

    struct Case {
        Bytes id;
        Bytes expected;
    } cases[] = {
        {defaultId, key_pair_test::Sm2Digest(key.get(), kMessage)},
        {longId, OpenSslDigest(EVP_sm3(), Concat(OpenSslZ(key.get(), longId), kMessage))},
    };
    // The hand-made Z agrees with the digest OpenSSL's SM2 signature uses.
    ASSERT_EQ(cases[0].expected,
              OpenSslDigest(EVP_sm3(), Concat(OpenSslZ(key.get(), defaultId), kMessage)));

    for (Case& c : cases) {
        HandleGuard g;
        ASSERT_EQ(SAR_OK, SKF_DigestInit(nullptr, SGD_SM3, &blob, c.id.data(),
                                         static_cast<ULONG>(c.id.size()), &g.h));
        ASSERT_EQ(SAR_OK, SKF_DigestUpdate(g.h, const_cast<BYTE*>(kMessage.data()),
                                           static_cast<ULONG>(kMessage.size())));
        Bytes out(32);
        ULONG length = 32;
        ASSERT_EQ(SAR_OK, SKF_DigestFinal(g.h, out.data(), &length));
        EXPECT_EQ(c.expected, out) << c.id.size();
    }

    // With no message the result is SM3(Z).
    HandleGuard g;
    ASSERT_EQ(SAR_OK, SKF_DigestInit(nullptr, SGD_SM3, &blob, const_cast<BYTE*>(defaultId.data()),
                                     16, &g.h));
    Bytes out(32);
    ULONG length = 32;
    ASSERT_EQ(SAR_OK, SKF_DigestFinal(g.h, out.data(), &length));
    EXPECT_EQ(OpenSslDigest(EVP_sm3(), OpenSslZ(key.get(), defaultId)), out);
}

// Refused initialisations leave phHash as it was.
TEST(DigestInit, RefusalsWriteNoHandle) {
    key_pair_test::Pkey key = key_pair_test::NewSm2KeyPair();
    ECCPUBLICKEYBLOB good = key_pair_test::EccBlobOf(key.get());
    ECCPUBLICKEYBLOB bitLen255 = good;
    bitLen255.BitLen = 255;
    BYTE id[16] = {0};
    struct Case {
        const char* what;
        ULONG algId;
        ECCPUBLICKEYBLOB* key;
        BYTE* id;
        ULONG idLength;
        ULONG expected;
    } cases[] = {
        {"algorithm 3", 3, nullptr, nullptr, 0, SAR_INVALIDPARAMERR},
        {"algorithm 0x232", 0x232, nullptr, nullptr, 0, SAR_INVALIDPARAMERR},
        {"algorithm 0", 0, nullptr, nullptr, 0, SAR_INVALIDPARAMERR},
        {"null key", SGD_SM3, nullptr, id, 16, SAR_INVALIDPARAMERR},
        {"null id", SGD_SM3, &good, nullptr, 16, SAR_INVALIDPARAMERR},
        {"bit length 255", SGD_SM3, &bitLen255, id, 16, SAR_INDATAERR},
    };
    HANDLE sentinel = reinterpret_cast<HANDLE>(0x1234);
    for (const Case& c : cases) {
        HANDLE h = sentinel;
        EXPECT_EQ(c.expected, SKF_DigestInit(nullptr, c.algId, c.key, c.id, c.idLength, &h))
            << c.what;
        EXPECT_EQ(sentinel, h) << c.what;
    }
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_DigestInit(nullptr, SGD_SM3, nullptr, nullptr, 0, nullptr));
}

// A null handle and a crypto handle of another kind are refused by all three
// working functions, and the other handle is left as it was.
TEST(DigestHandleKind, OtherHandlesAreRefused) {
    HandleGuard other;
    other.h = NewCryptoHandle(boost::any(std::string("not a digest")));
    Bytes out(32);
    ULONG length = 32;
    BYTE data[4] = {1, 2, 3, 4};
    for (HANDLE h : {static_cast<HANDLE>(nullptr), other.h}) {
        EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_DigestUpdate(h, data, 4));
        EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_DigestFinal(h, out.data(), &length));
        EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_Digest(h, data, 4, out.data(), &length));
    }
    EXPECT_EQ(32u, length);
    ASSERT_TRUE(CryptoHandleHolds<std::string>(other.h));
    EXPECT_EQ("not a digest", CryptoHandleValue<std::string>(other.h));
}

// The handle holds the only reference: freeing it with an operation in
// progress destroys the digest object.
TEST(DigestHandleKind, FreeingTheHandleReleasesTheDigest) {
    HANDLE h = nullptr;
    ASSERT_EQ(SAR_OK, SKF_DigestInit(nullptr, SGD_SHA256, nullptr, nullptr, 0, &h));
    BYTE data[4] = {1, 2, 3, 4};
    ASSERT_EQ(SAR_OK, SKF_DigestUpdate(h, data, 4));
    ASSERT_TRUE(CryptoHandleHolds<DigestHandle>(h));
    boost::weak_ptr<ck_algo::IAlgDigest> watch = CryptoHandleValue<DigestHandle>(h);
    EXPECT_EQ(1, watch.use_count());
    FreeCryptoHandle(&CheckCryptoHandle(h));
    EXPECT_TRUE(watch.expired());
}

}  // namespace
