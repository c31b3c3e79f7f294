// The library's SM3 methods run through OpenSSL's digest interface, checked
// against the published examples and against OpenSSL's built-in SM3.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "algo/openssl_legacy.h"
#include "algo/sm3.h"
#include "algo/sm3_method.h"

namespace {

using ck_algo::GetSm3Method;
using ck_algo::GetSm3Method160;
using ck_algo::GetSm3Method192;
using Bytes = std::vector<uint8_t>;

// Blanks are skipped one at a time and everything else is taken two characters at a time, so a
// blank may stand between bytes but not inside one: "66c7 f0" gives 66 C7 F0. The bound i + 1 <
// hex.size() also covers the empty string and drops an odd last digit.
Bytes FromHex(const std::string& hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size();) {
        if (hex[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

struct CtxDeleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using CtxPtr = std::unique_ptr<EVP_MD_CTX, CtxDeleter>;

// Digest of the pieces through md.
Bytes DigestPieces(const EVP_MD* md, const std::vector<std::pair<const uint8_t*, size_t>>& pieces) {
    // The checks here are EXPECT_ rather than ASSERT_ because ASSERT_ returns from a void
    // function, and this one returns the digest. After a failed call the test is marked failed and
    // the function still runs on.
    CtxPtr ctx(EVP_MD_CTX_new());
    EXPECT_EQ(1, EVP_DigestInit_ex(ctx.get(), md, nullptr));
    for (const auto& piece : pieces) {
        EXPECT_EQ(1, EVP_DigestUpdate(ctx.get(), piece.first, piece.second));
    }
    // The buffer has room for OpenSSL's largest digest and is cut to the length the final call
    // reports, so comparing two results checks the digest size as well as its bytes.
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    EXPECT_EQ(1, EVP_DigestFinal_ex(ctx.get(), out.data(), &length));
    out.resize(length);
    return out;
}

Bytes DigestOf(const EVP_MD* md, const Bytes& message) {
    return DigestPieces(md, {{message.data(), message.size()}});
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

std::string Repeat(const std::string& s, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += s;
    return out;
}

// One row of the example table. The name becomes the end of the test's name, so it must be unique
// in the list and made of letters, digits or underscores. The method is kept as a function, so the
// record is fetched when the test body runs.
struct KnownAnswer {
    const char* name;
    const EVP_MD* (*method)();
    std::string message;
    const char* digest;
};

class Sm3KnownAnswers : public ::testing::TestWithParam<KnownAnswer> {};

TEST_P(Sm3KnownAnswers, MatchesPublishedValue) {
    const KnownAnswer& ka = GetParam();
    EXPECT_EQ(FromHex(ka.digest), DigestOf(ka.method(), Text(ka.message)));
}

// "abc" fits one block with its padding, while 16 times "abcd" is exactly 64 bytes, so its padding
// needs a second block. The 24-byte and 20-byte digests of "abc" are not prefixes of the 32-byte
// one, so plain truncation would fail these rows.
INSTANTIATE_TEST_SUITE_P(
    Examples, Sm3KnownAnswers,
    ::testing::Values(
        KnownAnswer{"abc", GetSm3Method, "abc",
                    "66c7f0f4 62eeedd9 d1f2d46b dc10e4e2 4167c487 5cf2f7a2 297da02b 8f4ba8e0"},
        KnownAnswer{"abcd16", GetSm3Method, Repeat("abcd", 16),
                    "debe9ff9 2275b8a1 38604889 c18e5a4d 6fdb70e5 387e5765 293dcba3 9c0c5732"},
        KnownAnswer{"abc192", GetSm3Method192, "abc",
                    "45 4e d9 aa 3e 1c 1a 7b f8 8f 74 40 53 5b 4c 02 8d 00 23 c9 f5 6d 44 c9"},
        KnownAnswer{"abc160", GetSm3Method160, "abc",
                    "45 4e d9 aa ef ee ce 10 f8 8f 74 40 53 5b 4c 02 f5 6d 44 c9"}),
    [](const ::testing::TestParamInfo<KnownAnswer>& p) { return std::string(p.param.name); });

TEST(Sm3Method, RecordsCarryTheirNumbersAndSizes) {
    struct Row {
        const EVP_MD* md;
        int type;
        int size;
    } rows[] = {{GetSm3Method(), 1005, 32}, {GetSm3Method192(), 1004, 24}, {GetSm3Method160(), 1003, 20}};
    for (const Row& row : rows) {
        // A null record ends the test here, before it reaches the OpenSSL accessors below.
        ASSERT_NE(nullptr, row.md);
        EXPECT_EQ(row.type, EVP_MD_type(row.md));
        EXPECT_EQ(1031, EVP_MD_pkey_type(row.md));
        EXPECT_EQ(row.size, EVP_MD_size(row.md));
        // The block size is the same in all three rows: the shorter variants differ in their
        // output, not in how they take in the message.
        EXPECT_EQ(64, EVP_MD_block_size(row.md));
        EXPECT_EQ(0UL, EVP_MD_flags(row.md));
    }
    EXPECT_EQ(GetSm3Method(), GetSm3Method());  // one process-wide record
}

// OpenSSL 3 runs a method made with EVP_MD_meth_new on its legacy path; the
// context it allocates must be ours (ctx_size bytes) and our callbacks must
// run on it, also when the context is copied.
TEST(Sm3Method, OpenSslRunsOurCallbacksOnOurContext) {
    CtxPtr ctx(EVP_MD_CTX_new());
    ASSERT_EQ(1, EVP_DigestInit_ex(ctx.get(), GetSm3Method192(), nullptr));
    // This is the raw memory OpenSSL allocated for the method. Reading it as a Sm3Context holds
    // only after a successful init with one of the library's methods.
    auto* state = static_cast<ck_algo::Sm3Context*>(EVP_MD_CTX_md_data(ctx.get()));
    ASSERT_NE(nullptr, state);
    EXPECT_EQ(24u, state->outputLength);
    // The first and last words of SM3's initial value. They show that the init callback ran, and
    // that the 24-byte variant starts from the same state as the full digest.
    EXPECT_EQ(0x7380166Fu, state->state[0]);
    EXPECT_EQ(0xB0FB0E4Eu, state->state[7]);

    const Bytes part1 = Text(Repeat("x", 100));
    ASSERT_EQ(1, EVP_DigestUpdate(ctx.get(), part1.data(), part1.size()));
    // The length counts bytes, not bits, and includes those still waiting: 100 bytes are one full
    // block of 64 plus 36 held back for the next.
    EXPECT_EQ(100u, state->messageLength);
    EXPECT_EQ(36u, state->used);

    // The copy is made while 36 bytes are pending, so it must carry the partial block and the
    // length as well as the state words.
    CtxPtr copy(EVP_MD_CTX_new());
    ASSERT_EQ(1, EVP_MD_CTX_copy_ex(copy.get(), ctx.get()));
    // With shared memory, both later updates would land in one state and "tail" would be hashed
    // twice.
    EXPECT_NE(EVP_MD_CTX_md_data(copy.get()), EVP_MD_CTX_md_data(ctx.get()));

    const Bytes part2 = Text("tail");
    ASSERT_EQ(1, EVP_DigestUpdate(ctx.get(), part2.data(), part2.size()));
    ASSERT_EQ(1, EVP_DigestUpdate(copy.get(), part2.data(), part2.size()));
    Bytes a(24), b(24);
    unsigned int la = 0, lb = 0;
    ASSERT_EQ(1, EVP_DigestFinal_ex(ctx.get(), a.data(), &la));
    ASSERT_EQ(1, EVP_DigestFinal_ex(copy.get(), b.data(), &lb));
    EXPECT_EQ(24u, la);
    EXPECT_EQ(a, b);
    // Equal digests from the two contexts could still be wrong in the same way, so the result is
    // also compared with the same 104 bytes hashed in a single update.
    Bytes whole = part1;
    whole.insert(whole.end(), part2.begin(), part2.end());
    EXPECT_EQ(DigestOf(GetSm3Method192(), whole), a);

    // The context can be started again for a new message.
    ASSERT_EQ(1, EVP_DigestInit_ex(ctx.get(), GetSm3Method(), nullptr));
    EXPECT_EQ(DigestOf(EVP_sm3(), Text("abc")), DigestOf(GetSm3Method(), Text("abc")));
}

TEST(Sm3Method, FoldedOutputWritesExactlyItsSize) {
    for (const EVP_MD* md : {GetSm3Method(), GetSm3Method192(), GetSm3Method160()}) {
        CtxPtr ctx(EVP_MD_CTX_new());
        ASSERT_EQ(1, EVP_DigestInit_ex(ctx.get(), md, nullptr));
        ASSERT_EQ(1, EVP_DigestUpdate(ctx.get(), "abc", 3));
        uint8_t out[64];
        // The fill marks bytes the final call must not touch. For the 20-byte variant, bytes 20 to
        // 63 must still hold it afterwards, which a write of the full 32 bytes would break.
        std::memset(out, 0xA5, sizeof(out));
        unsigned int length = 0;
        ASSERT_EQ(1, EVP_DigestFinal_ex(ctx.get(), out, &length));
        ASSERT_EQ(static_cast<unsigned int>(EVP_MD_size(md)), length);
        for (size_t i = length; i < sizeof(out); ++i) {
            EXPECT_EQ(0xA5, out[i]) << "byte " << i << " of a " << length << "-byte digest";
        }
    }
}

// Splits length bytes into random pieces: empty pieces, pieces that end on a
// block edge and pieces of up to a few blocks.
std::vector<size_t> RandomCuts(std::mt19937& rng, size_t length, size_t maxPiece) {
    std::vector<size_t> pieces;
    size_t done = 0;
    while (done < length) {
        size_t piece;
        switch (rng() % 5) {
        // An empty piece leaves done where it is, so the loop can take more rounds than there are
        // pieces with data.
        case 0: piece = 0; break;
        // With done at 100, 36 bytes lie in the open block and the piece is 28, ending at 128.
        // When done is already on an edge, the piece is a whole block of 64.
        case 1: piece = 64 - done % 64; break;  // up to the next block edge
        case 2: piece = 64 * (1 + rng() % 3); break;
        default: piece = rng() % (maxPiece + 1); break;
        }
        // Cutting the last piece to what is left makes the pieces add up to exactly length, so
        // callers can use them as offsets into their buffer.
        piece = std::min(piece, length - done);
        pieces.push_back(piece);
        done += piece;
    }
    // The list ends with an empty piece, so even a message of length 0 gets one update call.
    pieces.push_back(0);
    return pieces;
}

TEST(Sm3Method, AgreesWithOpenSslForEveryShortLengthInRandomPieces) {
    // A fixed seed makes a failure repeatable. The raw generator output is used, which the C++
    // standard fixes, rather than a distribution, whose results differ between libraries.
    std::mt19937 rng(20260101);
    // 273 bytes, so the lengths pass the padding edge in each of the first four blocks: 55 bytes
    // still leave room for the marker byte and the 8-byte length, 56 need one more block.
    Bytes data(4 * 64 + 17);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    for (size_t length = 0; length <= data.size(); ++length) {
        const Bytes message(data.begin(), data.begin() + static_cast<long>(length));
        const Bytes expected = DigestOf(EVP_sm3(), message);
        ASSERT_EQ(expected, DigestOf(GetSm3Method(), message)) << "length " << length;
        for (int round = 0; round < 4; ++round) {
            std::vector<std::pair<const uint8_t*, size_t>> pieces;
            size_t at = 0;
            for (size_t piece : RandomCuts(rng, length, 150)) {
                // The pieces point into message and copy nothing, so message must outlive the
                // DigestPieces call.
                pieces.emplace_back(message.data() + at, piece);
                at += piece;
            }
            ASSERT_EQ(expected, DigestPieces(GetSm3Method(), pieces)) << "length " << length;
        }
    }
}

TEST(Sm3Method, AgreesWithOpenSslOnMegabytesInRandomPieces) {
    std::mt19937 rng(77);
    // The first length is a whole number of blocks; the second leaves 29 bytes in the last one.
    for (size_t length : {size_t(1) << 20, (size_t(3) << 20) + 29}) {
        Bytes message(length);
        for (auto& b : message) b = static_cast<uint8_t>(rng());
        std::vector<std::pair<const uint8_t*, size_t>> pieces;
        size_t at = 0;
        for (size_t piece : RandomCuts(rng, length, 100000)) {
            pieces.emplace_back(message.data() + at, piece);
            at += piece;
        }
        EXPECT_EQ(DigestOf(EVP_sm3(), message), DigestPieces(GetSm3Method(), pieces));
    }
}

// Past 2^29 bytes the bit count no longer fits 32 bits.
TEST(Sm3Method, LongMessageCarriesItsFullBitLength) {
    const size_t chunk = size_t(1) << 20;
    // 537,919,501 bytes, or 4,303,356,008 bits, just above 2^32. A bit count cut to 32 bits would
    // give another digest.
    const size_t total = (size_t(1) << 29) + chunk + 13;
    Bytes buffer(chunk);
    std::mt19937 rng(5);
    for (auto& b : buffer) b = static_cast<uint8_t>(rng());
    CtxPtr ours(EVP_MD_CTX_new()), theirs(EVP_MD_CTX_new());
    ASSERT_EQ(1, EVP_DigestInit_ex(ours.get(), GetSm3Method(), nullptr));
    ASSERT_EQ(1, EVP_DigestInit_ex(theirs.get(), EVP_sm3(), nullptr));
    // The same 1 MiB buffer is fed 513 times, then its first 13 bytes, so the test never holds the
    // half-gigabyte message in memory.
    for (size_t done = 0; done < total;) {
        const size_t piece = std::min(chunk, total - done);
        ASSERT_EQ(1, EVP_DigestUpdate(ours.get(), buffer.data(), piece));
        ASSERT_EQ(1, EVP_DigestUpdate(theirs.get(), buffer.data(), piece));
        done += piece;
    }
    Bytes a(32), b(32);
    ASSERT_EQ(1, EVP_DigestFinal_ex(ours.get(), a.data(), nullptr));
    ASSERT_EQ(1, EVP_DigestFinal_ex(theirs.get(), b.data(), nullptr));
    EXPECT_EQ(b, a);
}

}  // namespace
