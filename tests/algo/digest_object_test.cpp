// The local digest objects: which object each identifier makes, what it
// computes, and the state rules (length query, short buffer, misuse).
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <p11-kit/pkcs11.h>

#include "algo/abstract_alg_digest.h"
#include "algo/alg_dummy_digest.h"
#include "algo/alg_factory.h"
#include "algo/alg_md5.h"
#include "algo/alg_sha1.h"
#include "algo/alg_sm3.h"
#include "algo/digest_registry.h"
#include "algo/openssl_legacy.h"
#include "algo/sm3_method.h"
#include "token/ck_exception.h"

namespace {

using namespace ck_algo;
using Bytes = std::vector<uint8_t>;

// Runs f and returns the value it threw, or -1 when it threw nothing.
template <typename F>
long ThrownValue(F f) {
    // The lambda's exception ends here, so one test can try several failing calls in a row. Only
    // CkException is caught; any other exception type passes on to the test framework.
    try {
        f();
    } catch (const CkException& e) {
        return static_cast<long>(GetCkErrNo(e));
    }
    // Minus one must stay distinct from 0, because a length query on a digest object throws a
    // CkException that carries 0. The tests therefore expect 0 for a query and -1 for a call that
    // returned normally.
    return -1;
}

// The buffer starts at OpenSSL's maximum digest size and shrinks to the length that EVP_Digest
// reports, so comparing with the result checks the digest's length as well as its bytes.
Bytes Reference(const EVP_MD* md, const Bytes& data) {
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    EXPECT_EQ(1, EVP_Digest(data.data(), data.size(), out.data(), &length, md, nullptr));
    out.resize(length);
    return out;
}

// The message is 14 bytes long. The pass-through rows of the table below carry 14 as their size
// for that reason, so a change of length here must be made there too.
const Bytes kMessage = {'m', 'e', 's', 's', 'a', 'g', 'e', ' ', 'o', 'f', ' ', 'a', 'l', 'l'};

// Names the concrete class a row expects. Sha1 covers more than SHA-1: the rows 0x221 to 0x224,
// whose references are SHA-224 to SHA-512, expect an AlgSha1 object as well.
enum class Kind { Md5, Sha1, Sm3, Dummy };

// The size is compared with the length that the object reports, separately from the digest bytes,
// so a pass-through row without a reference still has its length checked.
struct DigestRow {
    AlgorithmId id;
    Kind kind;
    const EVP_MD* (*reference)();  // oracle of the digest value; null for pass-through
    uint32_t size;
};

class CreateDigestTable : public ::testing::TestWithParam<DigestRow> {};

TEST_P(CreateDigestTable, MakesTheRightObjectAndDigest) {
    const DigestRow& row = GetParam();
    // The caller owns what CreateDigest returns, hence the unique_ptr.
    std::unique_ptr<IAlgDigest> digest(CreateDigest(row.id));
    ASSERT_NE(nullptr, digest);
    EXPECT_EQ(row.id, digest->GetAlgorithmId());
    EXPECT_TRUE(digest->IsIdle());
    // A dynamic_cast to the wrong class yields null, so each case tells the concrete class apart
    // and not just the interface.
    switch (row.kind) {
    case Kind::Md5: EXPECT_NE(nullptr, dynamic_cast<AlgMd5*>(digest.get())); break;
    case Kind::Sha1: EXPECT_NE(nullptr, dynamic_cast<AlgSha1*>(digest.get())); break;
    case Kind::Sm3: EXPECT_NE(nullptr, dynamic_cast<AlgSm3*>(digest.get())); break;
    case Kind::Dummy: EXPECT_NE(nullptr, dynamic_cast<AlgDummyDigest*>(digest.get())); break;
    }

    Bytes out(80, 0xEE);
    // The length goes in as the capacity and comes back as the number of bytes written: for 0x222
    // it enters as 80 and leaves as 32. Eighty bytes leave room for the largest row, which is 64.
    uint32_t length = static_cast<uint32_t>(out.size());
    digest->InitAndDigest(kMessage.data(), static_cast<uint32_t>(kMessage.size()), out.data(), &length);
    EXPECT_TRUE(digest->IsIdle());
    // An assertion that stops the test, because the resize and the comparison below rely on this
    // length.
    ASSERT_EQ(row.size, length);
    out.resize(length);
    if (row.reference != nullptr) {
        EXPECT_EQ(Reference(row.reference(), kMessage), out);
    } else {
        EXPECT_EQ(kMessage, out);  // pass-through hands its input back
    }
}

const EVP_MD* Sm3Reference() { return EVP_sm3(); }

INSTANTIATE_TEST_SUITE_P(
    AllIdentifiers, CreateDigestTable,
    ::testing::Values(DigestRow{0x210, Kind::Md5, EVP_md5, 16},
                      DigestRow{0x220, Kind::Sha1, EVP_sha1, 20},
                      DigestRow{0x221, Kind::Sha1, EVP_sha224, 28},
                      DigestRow{0x222, Kind::Sha1, EVP_sha256, 32},
                      DigestRow{0x223, Kind::Sha1, EVP_sha384, 48},
                      DigestRow{0x224, Kind::Sha1, EVP_sha512, 64},
                      DigestRow{0x230, Kind::Sm3, GetSm3Method160, 20},
                      DigestRow{0x231, Kind::Sm3, GetSm3Method192, 24},
                      DigestRow{0x232, Kind::Sm3, Sm3Reference, 32},
                      DigestRow{0x219, Kind::Dummy, nullptr, 14},
                      DigestRow{0x229, Kind::Dummy, nullptr, 14},
                      DigestRow{0x23C, Kind::Dummy, nullptr, 14},
                      DigestRow{0x240, Kind::Dummy, nullptr, 14}));

TEST(CreateDigest, IdentifiersWithoutMethodAreRefused) {
    for (AlgorithmId id : {0x100UL, 0x110UL, 0x225UL, 0x301UL, 0x302UL, 0UL, 0x233UL}) {
        // Should an object be returned after all, the delete frees it, so a failed expectation
        // does not leak. The identifier is printed to show which turn of the loop failed.
        EXPECT_EQ(CKR_MECHANISM_INVALID, ThrownValue([&] { delete CreateDigest(id); })) << id;
    }
}

TEST(DigestRegistry, HoldsThirteenRows) {
    EXPECT_EQ(13u, GetDigestRegistry().size());
    // The registry has the SM3 method for 0x23C although CreateDigest makes a pass-through object
    // for that identifier. Finding a method therefore does not prove that the object hashes.
    EXPECT_EQ(GetSm3Method(), FindDigestMethod(0x23C));
    EXPECT_EQ(CKR_MECHANISM_INVALID, ThrownValue([] { FindDigestMethod(0x225); }));
}

// The state rules of an OpenSSL-backed digest object, on SHA-1 and SM3.
class DigestState : public ::testing::TestWithParam<AlgorithmId> {
protected:
    // The object, the method and the digest size all come from the one test parameter, so the same
    // tests run with 20 bytes for SHA-1 and 32 for SM3 without fixed sizes.
    void SetUp() override {
        digest.reset(CreateDigest(GetParam()));
        md = FindDigestMethod(GetParam());
        size = static_cast<uint32_t>(EVP_MD_size(md));
    }
    void Feed(const Bytes& data) { digest->Update(data.data(), static_cast<uint32_t>(data.size())); }

    std::unique_ptr<IAlgDigest> digest;
    const EVP_MD* md = nullptr;
    uint32_t size = 0;
};

TEST_P(DigestState, LengthQueryAndShortBufferKeepTheOperation) {
    digest->Init();
    Feed({1, 2, 3});
    uint32_t length = 0;
    // The query stores the needed size first and then leaves by an exception with value 0, so a
    // caller must not take every CkException for a failure.
    EXPECT_EQ(0, ThrownValue([&] { digest->Final(nullptr, &length); }));
    EXPECT_EQ(size, length);
    EXPECT_FALSE(digest->IsIdle());

    Bytes out(size);
    // One byte less than needed: 19 for SHA-1 and 31 for SM3. The refusal writes the full size
    // back into length, so the caller can retry with it.
    length = size - 1;
    EXPECT_EQ(CKR_BUFFER_TOO_SMALL, ThrownValue([&] { digest->Final(out.data(), &length); }));
    EXPECT_EQ(size, length);
    EXPECT_FALSE(digest->IsIdle());

    // More data goes in after the query and the refusal. The digest over 1 to 5 can only match if
    // neither call finalised or reset the running hash.
    Feed({4, 5});
    length = size;
    digest->Final(out.data(), &length);
    EXPECT_EQ(size, length);
    EXPECT_EQ(Reference(md, {1, 2, 3, 4, 5}), out);
    EXPECT_TRUE(digest->IsIdle());
    EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, ThrownValue([&] { digest->Final(out.data(), &length); }));
}

// A refused Digest call must leave the hash state untouched, since the caller will repeat it with
// the same data. Were the data fed first, the three calls below would hash 12 bytes and not 4.
TEST_P(DigestState, DigestTestsTheOutputBeforeFeeding) {
    digest->Init();
    const Bytes data = {9, 8, 7, 6};
    Bytes out(size);
    uint32_t length = size - 1;
    EXPECT_EQ(CKR_BUFFER_TOO_SMALL,
              ThrownValue([&] { digest->Digest(data.data(), 4, out.data(), &length); }));
    EXPECT_EQ(0, ThrownValue([&] { digest->Digest(data.data(), 4, nullptr, &length); }));
    length = size;
    digest->Digest(data.data(), 4, out.data(), &length);
    EXPECT_EQ(Reference(md, data), out);  // the data counted once
}

TEST_P(DigestState, MisuseEndsOrRefusesAsItShould) {
    Bytes out(size);
    uint32_t length = size;
    // Idle: every operation but Init is refused.
    EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, ThrownValue([&] { Feed({1}); }));
    EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, ThrownValue([&] { digest->Final(out.data(), &length); }));
    EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED,
              ThrownValue([&] { digest->Digest(out.data(), 1, out.data(), &length); }));
    // Bad data is tested before the idle state.
    EXPECT_EQ(CKR_ARGUMENTS_BAD, ThrownValue([&] { digest->Update(nullptr, 5); }));

    // A second Init leaves the first operation running.
    digest->Init();
    // This byte marks the running operation. The comparison with the digest of {1} further down
    // shows that the refused Init and the empty updates did not disturb it.
    Feed({1});
    EXPECT_EQ(CKR_OPERATION_ACTIVE, ThrownValue([&] { digest->Init(); }));
    EXPECT_FALSE(digest->IsIdle());

    // Empty data feeds nothing; null data with a length and a null length
    // end the operation.
    EXPECT_EQ(-1, ThrownValue([&] { digest->Update(out.data(), 0); }));
    // Null data is accepted when its length is 0; the pointer matters only when there are bytes to
    // read.
    EXPECT_EQ(-1, ThrownValue([&] { digest->Update(nullptr, 0); }));
    EXPECT_FALSE(digest->IsIdle());
    length = size;
    digest->Final(out.data(), &length);
    EXPECT_EQ(Reference(md, {1}), out);
    // Null with length 0 passes the data test, so here the idle state gives the answer, while null
    // with length 5 was refused as a bad argument on an idle object above.
    EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, ThrownValue([&] { digest->Update(nullptr, 0); }));
    digest->Init();
    EXPECT_EQ(CKR_ARGUMENTS_BAD, ThrownValue([&] { digest->Update(nullptr, 5); }));
    EXPECT_TRUE(digest->IsIdle());
    digest->Init();
    EXPECT_EQ(CKR_ARGUMENTS_BAD, ThrownValue([&] { digest->Final(out.data(), nullptr); }));
    EXPECT_TRUE(digest->IsIdle());

    // After an ended operation a new one starts afresh.
    digest->Init();
    length = size;
    digest->Final(out.data(), &length);
    // No Update came after Init, so the expected value is the digest of the empty message; bytes
    // kept from an earlier operation would change it.
    EXPECT_EQ(Reference(md, {}), out);
}

INSTANTIATE_TEST_SUITE_P(Sha1AndSm3, DigestState, ::testing::Values(0x220UL, 0x232UL));

// Each Update replaces what the object holds instead of adding to it: after 3 bytes and then 2,
// the result is {4, 5} with length 2, not five bytes. The length query thus depends on the last
// data given and not on the identifier.
TEST(DummyDigest, HandsBackTheLastUpdate) {
    std::unique_ptr<IAlgDigest> digest(CreateDigest(0x229));
    digest->Init();
    const uint8_t first[] = {1, 2, 3};
    const uint8_t second[] = {4, 5};
    digest->Update(first, 3);
    digest->Update(second, 2);
    uint8_t out[8] = {};
    uint32_t length = 0;
    EXPECT_EQ(0, ThrownValue([&] { digest->Final(nullptr, &length); }));
    EXPECT_EQ(2u, length);
    length = 1;
    EXPECT_EQ(CKR_BUFFER_TOO_SMALL, ThrownValue([&] { digest->Final(out, &length); }));
    EXPECT_EQ(2u, length);
    // The capacity must be set again, because the refused call left 2 in length.
    length = sizeof(out);
    digest->Final(out, &length);
    EXPECT_EQ(Bytes({4, 5}), Bytes(out, out + length));
    EXPECT_TRUE(digest->IsIdle());

    // The held data survives the operation.
    digest->Init();
    length = sizeof(out);
    digest->Final(out, &length);
    EXPECT_EQ(Bytes({4, 5}), Bytes(out, out + length));
}

// The pass-through object differs from the OpenSSL-backed ones in two ways: it tests the idle
// state before the arguments, and it refuses empty data.
TEST(DummyDigest, StateRules) {
    std::unique_ptr<IAlgDigest> digest(CreateDigest(0x23C));
    uint8_t data[4] = {1, 2, 3, 4};
    uint32_t length = 4;
    // Idle is tested first here, before the data.
    EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, ThrownValue([&] { digest->Update(nullptr, 0); }));
    EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, ThrownValue([&] { digest->Final(data, &length); }));
    digest->Init();
    EXPECT_EQ(CKR_OPERATION_ACTIVE, ThrownValue([&] { digest->Init(); }));
    // The pointer is valid and only the length is 0, yet this ends the operation, whereas the
    // OpenSSL-backed objects accept the same call and stay active.
    EXPECT_EQ(CKR_ARGUMENTS_BAD, ThrownValue([&] { digest->Update(data, 0); }));
    EXPECT_TRUE(digest->IsIdle());
    digest->Init();
    EXPECT_EQ(CKR_ARGUMENTS_BAD, ThrownValue([&] { digest->Final(data, nullptr); }));
    EXPECT_TRUE(digest->IsIdle());
}

}  // namespace
