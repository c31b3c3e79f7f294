// Block ciphers of the software token's secret keys, against known answers
// and OpenSSL's EVP ciphers.
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <functional>
#include <random>

#include <gtest/gtest.h>

#include "mech_test_support.h"
#include "token/module_api.h"

namespace softtoken::testing {
namespace {

// The session-key template of the library: CKA_ENCRYPT only, used for both
// directions.
AttributeMap SecretKey(CK_KEY_TYPE type, const Bytes& value) {
    // The check at the end does not stop the test: a template that CompleteKeyObject refuses is
    // still returned, and the failure is reported here, at its cause.
    AttributeMap key;
    key[CKA_CLASS] = Ulong4(CKO_SECRET_KEY);
    key[CKA_TOKEN] = Bool(false);
    key[CKA_KEY_TYPE] = Ulong4(static_cast<uint32_t>(type));
    key[CKA_ENCRYPT] = Bool(true);
    key[CKA_VALUE] = value;
    EXPECT_EQ(CompleteKeyObject(key), CKR_OK);
    return key;
}

// Single DES lives in OpenSSL's legacy provider; the oracle needs it. The
// providers are unloaded again when the program ends.
class LegacyProviders {
public:
    // Loading any provider by hand turns off OpenSSL's automatic loading of the default one, so
    // default has to be loaded explicitly next to legacy or the other ciphers would be lost. Both
    // go into the default library context and so affect the whole program.
    LegacyProviders()
        : default_(OSSL_PROVIDER_load(nullptr, "default")),
          legacy_(OSSL_PROVIDER_load(nullptr, "legacy")) {}
    ~LegacyProviders() {
        if (legacy_ != nullptr) OSSL_PROVIDER_unload(legacy_);
        if (default_ != nullptr) OSSL_PROVIDER_unload(default_);
    }
    // A copy would unload the same providers a second time in its destructor.
    LegacyProviders(const LegacyProviders&) = delete;
    LegacyProviders& operator=(const LegacyProviders&) = delete;
    bool Available() const { return legacy_ != nullptr; }

private:
    OSSL_PROVIDER* default_;
    OSSL_PROVIDER* legacy_;
};

// The static is built on the first call and kept until the program ends, so the providers are
// loaded once however many cases ask.
bool LegacyDesAvailable() {
    static const LegacyProviders providers;
    return providers.Available();
}

// One row drives both the token and the oracle, so the two sides must describe the same cipher.
// block is also the length of the IV, and cbc decides whether an IV is passed at all.
struct CipherCase {
    const char* name;
    CK_MECHANISM_TYPE mechanism;
    CK_KEY_TYPE keyType;
    size_t keyLen;
    std::function<const EVP_CIPHER*()> evp;  // the oracle, its padding on when padded
    bool cbc;
    bool padded;
    size_t block;
    bool needsLegacy;
};

// Padded and unpadded rows name the same EVP cipher, and only the padding flag separates them.
// Two-key triple DES is a CKK_DES3 key of 16 bytes and needs the two-key EVP cipher. The single
// DES rows are marked as needing the legacy provider.
const CipherCase kCases[] = {
    {"Sm4Ecb", CKM_VENDOR_SM4_ECB, CKK_VENDOR_SM4, 16, EVP_sm4_ecb, false, false, 16, false},
    {"Sm4Cbc", CKM_VENDOR_SM4_CBC, CKK_VENDOR_SM4, 16, EVP_sm4_cbc, true, false, 16, false},
    {"Sm4EcbPad", CKM_VENDOR_SM4_ECB_PAD, CKK_VENDOR_SM4, 16, EVP_sm4_ecb, false, true, 16, false},
    {"Sm4CbcPad", CKM_VENDOR_SM4_CBC_PAD, CKK_VENDOR_SM4, 16, EVP_sm4_cbc, true, true, 16, false},
    {"Aes128Ecb", CKM_AES_ECB, CKK_AES, 16, EVP_aes_128_ecb, false, false, 16, false},
    {"Aes192Cbc", CKM_AES_CBC, CKK_AES, 24, EVP_aes_192_cbc, true, false, 16, false},
    {"Aes256CbcPad", CKM_AES_CBC_PAD, CKK_AES, 32, EVP_aes_256_cbc, true, true, 16, false},
    {"Des3TwoKeyEcb", CKM_DES3_ECB, CKK_DES3, 16, EVP_des_ede_ecb, false, false, 8, false},
    {"Des3Cbc", CKM_DES3_CBC, CKK_DES3, 24, EVP_des_ede3_cbc, true, false, 8, false},
    {"Des3CbcPad", CKM_DES3_CBC_PAD, CKK_DES3, 24, EVP_des_ede3_cbc, true, true, 8, false},
    {"DesEcb", CKM_DES_ECB, CKK_DES, 8, EVP_des_ecb, false, false, 8, true},
    {"DesCbcPad", CKM_DES_CBC_PAD, CKK_DES, 8, EVP_des_cbc, true, true, 8, true},
};

// Test names and messages show the case by its name.
void PrintTo(const CipherCase& c, std::ostream* os) { *os << c.name; }

// Computes the expected result with OpenSSL. With padding off, Final fails on an incomplete block,
// so unpadded cases must pass whole blocks.
Bytes Oracle(const CipherCase& c, bool encrypt, const Bytes& key, const Bytes& iv, const Bytes& in) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(ctx, c.evp(), nullptr, key.data(), c.cbc ? iv.data() : nullptr, encrypt);
    // EVP contexts pad by default, so padding has to be switched off for the unpadded rows, after
    // the cipher has been set.
    EVP_CIPHER_CTX_set_padding(ctx, c.padded ? 1 : 0);
    // Update may give back up to almost a block more than it was handed and Final one block more,
    // so two spare blocks are enough. For 17 padded bytes with 16-byte blocks, Update gives 16 and
    // Final 16, and out is cut to 32.
    Bytes out(in.size() + 2 * c.block);
    int n1 = 0, n2 = 0;
    EXPECT_EQ(EVP_CipherUpdate(ctx, out.data(), &n1, in.data(), static_cast<int>(in.size())), 1);
    EXPECT_EQ(EVP_CipherFinal_ex(ctx, out.data() + n1, &n2), 1);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<size_t>(n1 + n2));
    return out;
}

// Drives Update/Final in pieces of random size (0 included). Every step first
// asks for its length, then tries a buffer one byte short (which must consume
// nothing), then gives exactly the length asked.
CK_RV RunParts(CryptoOperation& op, const Bytes& in, std::mt19937& rng, Bytes& out) {
    out.clear();
    // Sizes from 0 to 40 give pieces smaller than a block, pieces that end inside one and pieces
    // that span several. A size of 0 makes no progress, so the loop simply draws again.
    std::uniform_int_distribution<size_t> piece(0, 40);
    size_t at = 0;
    while (at < in.size()) {
        const size_t n = std::min(piece(rng), in.size() - at);
        CK_ULONG need = 0;
        CK_RV rv = op.Update(in.data() + at, n, nullptr, &need);
        if (rv != CKR_OK) return rv;
        // The extra byte keeps buf.data() non-null when need is 0; a null pointer would turn the
        // real call into another length query.
        Bytes buf(need + 1);
        if (need > 0) {
            CK_ULONG shortLen = need - 1;
            EXPECT_EQ(op.Update(in.data() + at, n, buf.data(), &shortLen), CKR_BUFFER_TOO_SMALL);
            EXPECT_EQ(shortLen, need);
        }
        // The same piece is handed over again. Had the length query or the short try consumed it,
        // the collected output would no longer match what the caller expects.
        CK_ULONG len = need;
        rv = op.Update(in.data() + at, n, buf.data(), &len);
        if (rv != CKR_OK) return rv;
        EXPECT_EQ(len, need);
        out.insert(out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(len));
        at += n;
    }
    // Empty input skips the loop, so Final is then the first call the operation sees.
    CK_ULONG need = 0;
    CK_RV rv = op.Final(nullptr, &need);
    // Bad lengths or padding may already show in the length query. Callers get that code as the
    // result, and LengthsAndPadding expects the operation to have ended by then.
    if (rv != CKR_OK) return rv;
    Bytes buf(need + 1);
    if (need > 0) {
        CK_ULONG shortLen = need - 1;
        EXPECT_EQ(op.Final(buf.data(), &shortLen), CKR_BUFFER_TOO_SMALL);
        // A short buffer is the one refusal that must keep the operation alive, so that the caller
        // can come back with more room.
        EXPECT_FALSE(op.Ended());
    }
    CK_ULONG len = need;
    rv = op.Final(buf.data(), &len);
    if (rv == CKR_OK) {
        EXPECT_EQ(len, need);  // exact, also for a padded decryption
        out.insert(out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(len));
    }
    return rv;
}

class BlockCiphers : public ::testing::TestWithParam<CipherCase> {
protected:
    void SetUp() override {
        if (GetParam().needsLegacy && !LegacyDesAvailable()) {
            GTEST_SKIP() << "OpenSSL's legacy provider is not available";
        }
    }
};

TEST_P(BlockCiphers, AgreeWithOpensslInOnePartAndInMany) {
    const CipherCase& c = GetParam();
    // The seed depends only on the mechanism, so the piece sizes drawn for a case are the same on
    // every run.
    std::mt19937 rng(0x5eed + static_cast<unsigned>(c.mechanism));
    const Bytes keyValue = RandomBytes(c.keyLen);
    const AttributeMap key = SecretKey(c.keyType, keyValue);
    const Bytes iv = RandomBytes(c.block);
    const Bytes* param = c.cbc ? &iv : nullptr;
    // These are whole blocks, which every mode accepts. Padded modes add lengths around a block
    // boundary: for 16-byte blocks 1, 15, 17 and 333.
    std::vector<size_t> lengths{0, c.block, 3 * c.block, 20 * c.block + 0};
    if (c.padded) lengths.insert(lengths.end(), {1, c.block - 1, c.block + 1, 333});

    for (size_t length : lengths) {
        SCOPED_TRACE(length);
        const Bytes plain = RandomBytes(length);
        const Bytes expected = Oracle(c, true, keyValue, iv, plain);

        Bytes single, parts, back;
        // Each run starts a new operation because a finished one cannot be used again. The
        // temporary lives until RunSingle has returned.
        ASSERT_EQ(RunSingle(*Start(OpKind::Encrypt, c.mechanism, key, param), plain, single), CKR_OK);
        EXPECT_EQ(single, expected);
        ASSERT_EQ(RunParts(*Start(OpKind::Encrypt, c.mechanism, key, param), plain, rng, parts),
                  CKR_OK);
        EXPECT_EQ(parts, expected);

        // Padding always adds at least one byte, so empty input becomes one full block of padding.
        if (c.padded && length == 0) {
            ASSERT_EQ(expected.size(), c.block);
        }
        // Padded decryption of nothing is an error, while unpadded decryption of nothing succeeds.
        // Empty cipher text is therefore sent back only in the unpadded modes.
        if (!expected.empty() || !c.padded) {
            ASSERT_EQ(RunSingle(*Start(OpKind::Decrypt, c.mechanism, key, param), expected, back),
                      CKR_OK);
            EXPECT_EQ(back, plain);
            ASSERT_EQ(RunParts(*Start(OpKind::Decrypt, c.mechanism, key, param), expected, rng, back),
                      CKR_OK);
            EXPECT_EQ(back, plain);
        }
    }
}

// The case name becomes part of the test name, so it must be unique and hold only letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Mechanisms, BlockCiphers, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CipherCase>& param) {
                             return std::string(param.param.name);
                         });

// Fixed answers check the token without the oracle, so a wrong choice of EVP cipher in kCases
// cannot hide here. The DES row runs without asking for the legacy provider. With three equal
// keys, triple DES encrypts, decrypts and encrypts under one key; the first two steps cancel,
// which leaves the single DES result.
TEST(BlockCipherKnownAnswers, PublishedExamples) {
    struct Case {
        const char* what;
        CK_MECHANISM_TYPE mechanism;
        CK_KEY_TYPE keyType;
        const char* key;
        const char* plain;
        const char* cipher;
    } cases[] = {
        {"SM4 of GB/T 32907", CKM_VENDOR_SM4_ECB, CKK_VENDOR_SM4, "0123456789abcdeffedcba9876543210",
         "0123456789abcdeffedcba9876543210", "681edf34d206965e86b3e94f536e4246"},
        {"AES-128 of FIPS 197", CKM_AES_ECB, CKK_AES, "000102030405060708090a0b0c0d0e0f",
         "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"DES of FIPS 81", CKM_DES_ECB, CKK_DES, "0123456789abcdef", "4e6f772069732074",
         "3fa40e8a984d4815"},
        {"DES3 with three equal keys is DES", CKM_DES3_ECB, CKK_DES3,
         "0123456789abcdef0123456789abcdef0123456789abcdef", "4e6f772069732074", "3fa40e8a984d4815"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const AttributeMap key = SecretKey(c.keyType, FromHex(c.key));
        Bytes out, back;
        ASSERT_EQ(RunSingle(*Start(OpKind::Encrypt, c.mechanism, key), FromHex(c.plain), out), CKR_OK);
        EXPECT_EQ(out, FromHex(c.cipher));
        ASSERT_EQ(RunSingle(*Start(OpKind::Decrypt, c.mechanism, key), out, back), CKR_OK);
        EXPECT_EQ(back, FromHex(c.plain));
    }
}

// What ends an operation with which value, in one part or at Final.
TEST(BlockCipherRules, LengthsAndPadding) {
    const Bytes keyValue = RandomBytes(16);
    const AttributeMap key = SecretKey(CKK_VENDOR_SM4, keyValue);
    // This IV goes to every case below, ECB included, where it is ignored.
    const Bytes iv(16, 0);
    // A padded cipher text whose last block decrypts to a wrong padding byte.
    Bytes badPad;
    {
        // Unpadded ECB encrypts the block as it stands, so a padded ECB decryption sees exactly
        // these bytes. The last byte claims 17 bytes of padding, more than the 16 of a block.
        Bytes block(16, 0x11);  // 0x11 > 16
        auto op = Start(OpKind::Encrypt, CKM_VENDOR_SM4_ECB, key);
        ASSERT_EQ(RunSingle(*op, block, badPad), CKR_OK);
    }
    Bytes mixedPad;  // ends in ... 02 03
    {
        // The last byte claims three bytes of padding, but the final three are 03 02 03. A check
        // of the last byte alone would accept this block.
        Bytes block(16, 0x03);
        block[14] = 0x02;
        auto op = Start(OpKind::Encrypt, CKM_VENDOR_SM4_ECB, key);
        ASSERT_EQ(RunSingle(*op, block, mixedPad), CKR_OK);
    }
    // Encryption reports a bad length as CKR_DATA_LEN_RANGE and decryption as
    // CKR_ENCRYPTED_DATA_LEN_RANGE. Wrong padding in a cipher text of valid length is
    // CKR_ENCRYPTED_DATA_INVALID.
    struct Case {
        const char* what;
        OpKind kind;
        CK_MECHANISM_TYPE mechanism;
        Bytes input;
        bool multiPart;
        CK_RV expected;
    } cases[] = {
        {"unpadded encryption of 15 bytes", OpKind::Encrypt, CKM_VENDOR_SM4_ECB, Bytes(15), false, CKR_DATA_LEN_RANGE},
        {"unpadded encryption of 17 bytes in parts", OpKind::Encrypt, CKM_VENDOR_SM4_CBC, Bytes(17), true, CKR_DATA_LEN_RANGE},
        {"unpadded decryption of 31 bytes", OpKind::Decrypt, CKM_VENDOR_SM4_CBC, Bytes(31), false, CKR_ENCRYPTED_DATA_LEN_RANGE},
        {"unpadded decryption of 1 byte in parts", OpKind::Decrypt, CKM_VENDOR_SM4_ECB, Bytes(1), true, CKR_ENCRYPTED_DATA_LEN_RANGE},
        {"padded decryption of nothing", OpKind::Decrypt, CKM_VENDOR_SM4_CBC_PAD, Bytes{}, false, CKR_ENCRYPTED_DATA_LEN_RANGE},
        {"padded decryption of nothing in parts", OpKind::Decrypt, CKM_VENDOR_SM4_ECB_PAD, Bytes{}, true, CKR_ENCRYPTED_DATA_LEN_RANGE},
        {"padded decryption of 20 bytes", OpKind::Decrypt, CKM_VENDOR_SM4_ECB_PAD, Bytes(20), false, CKR_ENCRYPTED_DATA_LEN_RANGE},
        {"padding byte above the block", OpKind::Decrypt, CKM_VENDOR_SM4_ECB_PAD, badPad, false, CKR_ENCRYPTED_DATA_INVALID},
        {"padding bytes that differ, in parts", OpKind::Decrypt, CKM_VENDOR_SM4_ECB_PAD, mixedPad, true, CKR_ENCRYPTED_DATA_INVALID},
        {"unpadded encryption of nothing", OpKind::Encrypt, CKM_VENDOR_SM4_ECB, Bytes{}, false, CKR_OK},
    };
    std::mt19937 rng(7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto op = Start(c.kind, c.mechanism, key, &iv);
        Bytes out;
        EXPECT_EQ(c.multiPart ? RunParts(*op, c.input, rng, out) : RunSingle(*op, c.input, out),
                  c.expected);
        // Errors end the operation just as success does; the caller has to start a new one.
        EXPECT_TRUE(op->Ended());
    }
}

TEST(BlockCipherRules, ShortBufferKeepsTheOperationAndItsInput) {
    const AttributeMap key = SecretKey(CKK_AES, RandomBytes(16));
    const Bytes iv = RandomBytes(16);
    // 40 bytes need 8 bytes of padding to fill three blocks, which makes 48 bytes of cipher text.
    const Bytes plain = RandomBytes(40);
    Bytes expected;
    ASSERT_EQ(RunSingle(*Start(OpKind::Encrypt, CKM_AES_CBC_PAD, key, &iv), plain, expected), CKR_OK);
    ASSERT_EQ(expected.size(), 48u);

    auto op = Start(OpKind::Encrypt, CKM_AES_CBC_PAD, key, &iv);
    Bytes out(48);
    // One byte short of the 48 needed. The call must report 48 and leave the CBC chain untouched,
    // because the same operation then has to produce the expected cipher text.
    CK_ULONG len = 47;
    EXPECT_EQ(op->Single(plain.data(), plain.size(), out.data(), &len), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 48u);
    EXPECT_FALSE(op->Ended());
    len = 48;
    ASSERT_EQ(op->Single(plain.data(), plain.size(), out.data(), &len), CKR_OK);
    EXPECT_EQ(out, expected);
    EXPECT_TRUE(op->Ended());
    // The operation was spent by the successful call, so even a correct buffer is refused.
    EXPECT_EQ(op->Single(plain.data(), plain.size(), out.data(), &len), CKR_OPERATION_NOT_INITIALIZED);

    // Decrypting in parts: 40 bytes come as 32 from the updates and 8 at
    // Final; 48 - 16 = 32 is all an update may give before Final.
    auto dec = Start(OpKind::Decrypt, CKM_AES_CBC_PAD, key, &iv);
    // The last 16 bytes are held back, since an update cannot know whether they are the block with
    // the padding.
    CK_ULONG need = 0;
    ASSERT_EQ(dec->Update(expected.data(), 48, nullptr, &need), CKR_OK);
    EXPECT_EQ(need, 32u);
    Bytes part(32);
    len = 32;
    ASSERT_EQ(dec->Update(expected.data(), 48, part.data(), &len), CKR_OK);
    ASSERT_EQ(dec->Final(nullptr, &need), CKR_OK);
    // The held block has 16 bytes, 8 of them padding. The query must give the exact 8, so the
    // padding has to be examined before any output is handed over.
    EXPECT_EQ(need, 8u);
    // C_Encrypt in the middle of a multi-part operation is refused and
    // changes nothing.
    EXPECT_EQ(dec->Single(expected.data(), 48, part.data(), &len), CKR_OPERATION_ACTIVE);
    // Final still yields the 8 bytes after the refused Single, and 32 + 8 gives back the 40 bytes
    // of plain text.
    Bytes tail(8);
    len = 8;
    ASSERT_EQ(dec->Final(tail.data(), &len), CKR_OK);
    part.insert(part.end(), tail.begin(), tail.end());
    EXPECT_EQ(part, plain);
}

TEST(BlockCipherRules, InitialisationVector) {
    const Bytes keyValue = RandomBytes(16);
    const AttributeMap key = SecretKey(CKK_VENDOR_SM4, keyValue);
    const Bytes plain = RandomBytes(32);
    // No parameter on CBC: an IV of zero bytes.
    Bytes noIv, zeroIv;
    const Bytes zeros(16, 0);
    ASSERT_EQ(RunSingle(*Start(OpKind::Encrypt, CKM_VENDOR_SM4_CBC, key), plain, noIv), CKR_OK);
    ASSERT_EQ(RunSingle(*Start(OpKind::Encrypt, CKM_VENDOR_SM4_CBC, key, &zeros), plain, zeroIv), CKR_OK);
    EXPECT_EQ(noIv, zeroIv);
    // The library hands its 32-byte IV field with length 0 for no IV.
    const Bytes field(32, 0xAA);
    // A non-null pointer with length 0 counts as no parameter, so the pointer alone must not be
    // taken as a sign of an IV.
    CK_MECHANISM m{CKM_VENDOR_SM4_CBC, const_cast<CK_BYTE*>(field.data()), 0};
    std::unique_ptr<CryptoOperation> op;
    EXPECT_EQ(StartOperation(OpKind::Decrypt, m, key, op), CKR_OK);
    // ECB takes no IV and ignores what it is handed.
    m = {CKM_VENDOR_SM4_ECB, const_cast<CK_BYTE*>(field.data()), 32};
    EXPECT_EQ(StartOperation(OpKind::Encrypt, m, key, op), CKR_OK);

    // With 16-byte blocks a CBC parameter has 0 or 16 bytes. 15 and 17 are the nearest misses, and
    // 32 is the whole field: a long parameter is refused, not cut to its first 16 bytes.
    for (size_t length : {8u, 15u, 17u, 32u}) {
        SCOPED_TRACE(length);
        m = {CKM_VENDOR_SM4_CBC_PAD, const_cast<CK_BYTE*>(field.data()), length};
        EXPECT_EQ(StartOperation(OpKind::Encrypt, m, key, op), CKR_MECHANISM_PARAM_INVALID);
    }
    // A length without a pointer is an error and is not treated as a missing IV.
    m = {CKM_VENDOR_SM4_CBC, nullptr, 16};
    EXPECT_EQ(StartOperation(OpKind::Encrypt, m, key, op), CKR_MECHANISM_PARAM_INVALID);
}

TEST(BlockCipherRules, KeysAndMechanismsThatDoNotFit) {
    const AttributeMap sm4 = SecretKey(CKK_VENDOR_SM4, RandomBytes(16));
    // Several rows are wrong in one way only, but SM1 CBC is tried with an SM4 key and must still
    // report the mechanism: it is judged before the key type. A CKK_DES2 key of 16 bytes is
    // accepted for the DES3 mechanisms.
    struct Case {
        const char* what;
        OpKind kind;
        CK_MECHANISM_TYPE mechanism;
        AttributeMap key;
        CK_RV expected;
    } cases[] = {
        {"SM1", OpKind::Encrypt, CKM_VENDOR_SM1_ECB, SecretKey(CKK_VENDOR_SM1, RandomBytes(16)), CKR_MECHANISM_INVALID},
        {"SM1 CBC with padding", OpKind::Decrypt, CKM_VENDOR_SM1_CBC_PAD, sm4, CKR_MECHANISM_INVALID},
        {"SSF33", OpKind::Encrypt, CKM_VENDOR_SSF33_CBC, SecretKey(CKK_VENDOR_SSF33, RandomBytes(16)), CKR_MECHANISM_INVALID},
        {"IDEA", OpKind::Encrypt, CKM_IDEA_ECB, SecretKey(CKK_IDEA, RandomBytes(16)), CKR_MECHANISM_INVALID},
        {"AES ECB with padding does not exist", OpKind::Encrypt, 0x1083 /* MAC */, SecretKey(CKK_AES, RandomBytes(16)), CKR_MECHANISM_INVALID},
        {"a cipher for signing", OpKind::Sign, CKM_VENDOR_SM4_ECB, sm4, CKR_MECHANISM_INVALID},
        {"AES on an SM4 key", OpKind::Encrypt, CKM_AES_ECB, sm4, CKR_KEY_TYPE_INCONSISTENT},
        {"SM4 on an AES key", OpKind::Encrypt, CKM_VENDOR_SM4_ECB, SecretKey(CKK_AES, RandomBytes(16)), CKR_KEY_TYPE_INCONSISTENT},
        {"DES3 on a two-key DES2 key", OpKind::Encrypt, CKM_DES3_CBC, SecretKey(CKK_DES2, RandomBytes(16)), CKR_OK},
        {"a cipher on an RSA key", OpKind::Encrypt, CKM_AES_CBC, GenerateRsa(512).publicKey, CKR_KEY_TYPE_INCONSISTENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new, empty pointer for each row, so that the check below shows whether this start made
        // an operation. A refused start must leave it null.
        std::unique_ptr<CryptoOperation> op;
        CK_MECHANISM m{c.mechanism, nullptr, 0};
        EXPECT_EQ(StartOperation(c.kind, m, c.key, op), c.expected);
        EXPECT_EQ(op != nullptr, c.expected == CKR_OK);
    }
}

TEST(BlockCipherRules, UsageFlags) {
    AttributeMap key = SecretKey(CKK_VENDOR_SM4, RandomBytes(16));
    std::unique_ptr<CryptoOperation> op;
    const CK_MECHANISM m{CKM_VENDOR_SM4_ECB, nullptr, 0};
    // The library's key carries CKA_ENCRYPT only and must decrypt too.
    EXPECT_EQ(StartOperation(OpKind::Decrypt, m, key, op), CKR_OK);
    // A missing CKA_DECRYPT allowed decryption above; only an explicit false forbids it.
    key[CKA_DECRYPT] = Bool(false);
    EXPECT_EQ(StartOperation(OpKind::Decrypt, m, key, op), CKR_KEY_FUNCTION_NOT_PERMITTED);
    // The flags work per direction: forbidding decryption leaves encryption allowed.
    EXPECT_EQ(StartOperation(OpKind::Encrypt, m, key, op), CKR_OK);
    key[CKA_ENCRYPT] = Bool(false);
    EXPECT_EQ(StartOperation(OpKind::Encrypt, m, key, op), CKR_KEY_FUNCTION_NOT_PERMITTED);
}

TEST(SecretKeyObjects, ValueLengthsByType) {
    // A wrong length is refused when the key is completed, before any mechanism is involved.
    // Triple DES takes two or three 8-byte keys, so 16 and 24 pass and 8 does not.
    struct Case {
        CK_KEY_TYPE type;
        size_t length;
        CK_RV expected;
    } cases[] = {
        {CKK_VENDOR_SM4, 16, CKR_OK},  {CKK_VENDOR_SM4, 32, CKR_ATTRIBUTE_VALUE_INVALID},
        {CKK_AES, 16, CKR_OK},         {CKK_AES, 24, CKR_OK},
        {CKK_AES, 32, CKR_OK},         {CKK_AES, 20, CKR_ATTRIBUTE_VALUE_INVALID},
        {CKK_DES, 8, CKR_OK},          {CKK_DES, 16, CKR_ATTRIBUTE_VALUE_INVALID},
        {CKK_DES3, 16, CKR_OK},        {CKK_DES3, 24, CKR_OK},
        {CKK_DES3, 8, CKR_ATTRIBUTE_VALUE_INVALID},
        {CKK_VENDOR_SM1, 16, CKR_OK},  // kept: the token only lacks its mechanisms
        {CKK_VENDOR_SSF33, 16, CKR_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.type << " " << std::dec << c.length);
        AttributeMap key;
        key[CKA_CLASS] = Ulong4(CKO_SECRET_KEY);
        key[CKA_KEY_TYPE] = Ulong4(static_cast<uint32_t>(c.type));
        key[CKA_VALUE] = RandomBytes(c.length);
        // Kept for the refused rows: CompleteKeyObject must not leave a half-completed key behind.
        const AttributeMap before = key;
        EXPECT_EQ(CompleteKeyObject(key), c.expected);
        if (c.expected == CKR_OK) {
            // The template did not set CKA_SENSITIVE, so completion has to add it. The key type
            // went in through Ulong4 and must come out equal to the Ulong form.
            EXPECT_EQ(key.at(CKA_SENSITIVE), Bool(true));
            EXPECT_EQ(key.at(CKA_KEY_TYPE), Ulong(c.type));
        } else {
            EXPECT_EQ(key, before);
        }
    }
    // A missing value has its own code, different from the one for a value of the wrong length.
    AttributeMap noValue;
    noValue[CKA_CLASS] = Ulong(CKO_SECRET_KEY);
    noValue[CKA_KEY_TYPE] = Ulong(CKK_AES);
    EXPECT_EQ(CompleteKeyObject(noValue), CKR_TEMPLATE_INCOMPLETE);
}

}  // namespace
}  // namespace softtoken::testing
