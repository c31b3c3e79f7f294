// Every compression path of the library's SM3 (the portable one and each one
// the processor runs, forced in turn) gives OpenSSL's digests.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "algo/openssl_legacy.h"
#include "algo/sm3.h"

namespace {

using ck_algo::Sm3Path;
using Bytes = std::vector<uint8_t>;

// 156 whole blocks and 16 bytes, so long runs of blocks and a partial last block both occur.
constexpr size_t kLongest = 10000;

// A fixed pseudo-random message, the same in every run. The unsigned product wraps modulo 2^32,
// and the top byte is taken because the low bits of such a generator repeat quickly; the lowest
// one merely alternates.
Bytes Message() {
    Bytes m(kLongest);
    uint32_t x = 0x12345678u;
    for (auto& b : m) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 24);
    }
    return m;
}

struct CtxDeleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using CtxPtr = std::unique_ptr<EVP_MD_CTX, CtxDeleter>;

// OpenSSL's SM3 of every prefix of message, from one running context.
std::vector<Bytes> OpenSslPrefixDigests(const Bytes& message) {
    // Finalising ends a context, so each digest is taken from a copy while the running context
    // goes on. The message is thus fed once, a byte at a time, instead of hashing about 50 million
    // bytes of separate prefixes.
    std::vector<Bytes> digests;
    CtxPtr running(EVP_MD_CTX_new()), copy(EVP_MD_CTX_new());
    EXPECT_EQ(1, EVP_DigestInit_ex(running.get(), EVP_sm3(), nullptr));
    for (size_t length = 0;; ++length) {
        Bytes out(32);
        EXPECT_EQ(1, EVP_MD_CTX_copy_ex(copy.get(), running.get()));
        EXPECT_EQ(1, EVP_DigestFinal_ex(copy.get(), out.data(), nullptr));
        digests.push_back(out);
        // The exit stands after the digest is stored and before the next byte is read. The result
        // has message.size() + 1 entries, entry i for the first i bytes, and message is never
        // indexed past its end.
        if (length == message.size()) break;
        EXPECT_EQ(1, EVP_DigestUpdate(running.get(), &message[length], 1));
    }
    return digests;
}

// Sm3Finish is given no buffer size, so the vector must be as long as the outputLength passed to
// Sm3Start.
Bytes Ours(const uint8_t* data, size_t length, uint32_t outputLength = 32) {
    ck_algo::Sm3Context ctx;
    ck_algo::Sm3Start(ctx, outputLength);
    ck_algo::Sm3Feed(ctx, data, length);
    Bytes out(outputLength);
    ck_algo::Sm3Finish(ctx, out.data());
    return out;
}

Bytes FromHex(const char* hex) {
    Bytes out;
    // The second character is looked at only when the first is not the terminator, so the scan
    // stays inside the string and an odd last digit is dropped.
    for (const char* p = hex; p[0] != 0 && p[1] != 0;) {
        if (*p == ' ') {
            ++p;
            continue;
        }
        out.push_back(static_cast<uint8_t>(std::stoul(std::string(p, 2), nullptr, 16)));
        p += 2;
    }
    return out;
}

class Sm3PathTest : public ::testing::TestWithParam<Sm3Path> {
protected:
    void SetUp() override {
        if (!ck_algo::Sm3PathSupported(GetParam())) {
            // Skipping in SetUp keeps the test body from running, so an unsupported path is
            // reported as skipped, not as passed.
            GTEST_SKIP() << "this processor or build lacks the path";
        }
        ASSERT_TRUE(ck_algo::Sm3SelectPath(GetParam()));
        ASSERT_EQ(GetParam(), ck_algo::Sm3ActivePath());
    }
    // The selected path outlives the test object, so the best one is put back for whatever runs
    // next. This also happens after a skip.
    void TearDown() override { ck_algo::Sm3SelectBestPath(); }
};

TEST_P(Sm3PathTest, PublishedExamples) {
    const std::string abc = "abc";
    std::string abcd16;
    for (int i = 0; i < 16; ++i) abcd16 += "abcd";
    const auto bytes = [](const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); };
    EXPECT_EQ(FromHex("66c7f0f4 62eeedd9 d1f2d46b dc10e4e2 4167c487 5cf2f7a2 297da02b 8f4ba8e0"),
              Ours(bytes(abc), abc.size()));
    EXPECT_EQ(FromHex("debe9ff9 2275b8a1 38604889 c18e5a4d 6fdb70e5 387e5765 293dcba3 9c0c5732"),
              Ours(bytes(abcd16), abcd16.size()));
    EXPECT_EQ(FromHex("45 4e d9 aa 3e 1c 1a 7b f8 8f 74 40 53 5b 4c 02 8d 00 23 c9 f5 6d 44 c9"),
              Ours(bytes(abc), abc.size(), 24));
    EXPECT_EQ(FromHex("45 4e d9 aa ef ee ce 10 f8 8f 74 40 53 5b 4c 02 f5 6d 44 c9"),
              Ours(bytes(abc), abc.size(), 20));
}

// Each length from 0 to 10,000 bytes, fed in pieces of odd sizes (a few
// bytes, around a block, and several blocks that go straight from the data).
TEST_P(Sm3PathTest, EveryLengthInOddPiecesMatchesOpenSsl) {
    // The sizes fill and overrun blocks in turn: 1 and 63 complete a block, 65 leaves one byte
    // over, 3 makes that four, and 127 then gives two blocks and three bytes.
    static const size_t kPieces[] = {1, 63, 65, 3, 127, 1001, 13, 4099};
    const Bytes message = Message();
    const std::vector<Bytes> expected = OpenSslPrefixDigests(message);
    for (size_t length = 0; length <= kLongest; ++length) {
        ck_algo::Sm3Context ctx;
        ck_algo::Sm3Start(ctx, 32);
        size_t done = 0;
        // The length picks the first size, so neighbouring lengths are cut differently. Length 200
        // starts at index 0 and is fed as 1, 63, 65, 3 and 68; length 0 goes from start to finish
        // with no feed at all.
        for (size_t i = length % 8; done < length; ++i) {
            const size_t piece = std::min(kPieces[i % 8], length - done);
            ck_algo::Sm3Feed(ctx, message.data() + done, piece);
            done += piece;
        }
        Bytes out(32);
        ck_algo::Sm3Finish(ctx, out.data());
        ASSERT_EQ(expected[length], out) << "length " << length;
    }
    // The longest message once more in a single feed, so the path gets its longest run of blocks
    // in one call.
    EXPECT_EQ(expected[kLongest], Ours(message.data(), message.size()));
}

// All the paths are listed whatever the machine; SetUp skips those it cannot run.
INSTANTIATE_TEST_SUITE_P(Paths, Sm3PathTest,
                         ::testing::Values(Sm3Path::Portable, Sm3Path::AvxBmi2,
                                           Sm3Path::AvxBmi2ShortChain, Sm3Path::AvxBmi2Registers,
                                           Sm3Path::Avx512Registers),
                         [](const ::testing::TestParamInfo<Sm3Path>& p) {
                             switch (p.param) {
                             case Sm3Path::Portable: return std::string("Portable");
                             case Sm3Path::AvxBmi2: return std::string("AvxBmi2");
                             case Sm3Path::AvxBmi2ShortChain: return std::string("AvxBmi2ShortChain");
                             case Sm3Path::AvxBmi2Registers: return std::string("AvxBmi2Registers");
                             case Sm3Path::Avx512Registers: return std::string("Avx512Registers");
                             }
                             // Reached only by a value outside the enumerators. The names form
                             // part of the test names, so they hold letters and digits only.
                             return std::string("Unknown");
                         });

// Portable is required outright, with no skip, so at least one path is tested on every machine.
TEST(Sm3Paths, PortableAlwaysRunsAndTheChoiceIsSupported) {
    EXPECT_TRUE(ck_algo::Sm3PathSupported(Sm3Path::Portable));
    ck_algo::Sm3SelectBestPath();
    EXPECT_TRUE(ck_algo::Sm3PathSupported(ck_algo::Sm3ActivePath()));
}

}  // namespace
