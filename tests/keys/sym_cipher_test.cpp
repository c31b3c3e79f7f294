// Session keys set by the caller and the symmetric cipher functions, against
// the software token; SM4 results are checked against OpenSSL.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "skf.h"
#include "softtoken/softtoken_control.h"
#include "tests/keys/container_test_support.h"
#include "tests/keys/sym_test_support.h"
#include "tests/support/soft_token_test.h"
#include "token/mid_serial.h"
#include "token/module_api.h"

namespace {

using container_test::ContainerApiTest;
using sym_test::Bytes;
using sym_test::OpenSslSm4;

const Bytes kKey = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                    0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};

Bytes Pattern(std::size_t length, uint8_t seed) {
    Bytes b(length);
    for (std::size_t i = 0; i < length; ++i) {
        b[i] = static_cast<uint8_t>(seed + i * 7);
    }
    return b;
}

BLOCKCIPHERPARAM Param(const Bytes& iv, ULONG padding) {
    BLOCKCIPHERPARAM p;
    std::memset(&p, 0, sizeof(p));
    if (!iv.empty()) {
        std::memcpy(p.IV, iv.data(), iv.size());
    }
    p.IVLen = static_cast<ULONG>(iv.size());
    p.PaddingType = padding;
    p.FeedBitLen = 128;  // not read
    return p;
}

class SymCipherTest : public ContainerApiTest {
protected:
    HANDLE SetKey(ULONG alg, const Bytes& key = kKey) {
        HANDLE h = nullptr;
        EXPECT_EQ(SAR_OK, SKF_SetSymmKey(device_, const_cast<BYTE*>(key.data()), alg, &h));
        return h;
    }
    // One-part encryption or decryption; the module's length query first.
    ULONG OnePart(HANDLE h, bool encrypt, const BLOCKCIPHERPARAM& p, const Bytes& in, Bytes& out) {
        const ULONG rv = encrypt ? SKF_EncryptInit(h, p) : SKF_DecryptInit(h, p);
        if (rv != SAR_OK) {
            return rv;
        }
        BYTE* data = const_cast<BYTE*>(in.data());
        const ULONG inLength = static_cast<ULONG>(in.size());
        ULONG length = 0;
        ULONG q = encrypt ? SKF_Encrypt(h, data, inLength, nullptr, &length)
                          : SKF_Decrypt(h, data, inLength, nullptr, &length);
        if (q != SAR_OK) {
            return q;
        }
        out.assign(length, 0);
        q = encrypt ? SKF_Encrypt(h, data, inLength, out.data(), &length)
                    : SKF_Decrypt(h, data, inLength, out.data(), &length);
        out.resize(length);
        return q;
    }
    // Updates of uneven pieces, then the final call.
    ULONG MultiPart(HANDLE h, bool encrypt, const BLOCKCIPHERPARAM& p, const Bytes& in,
                    Bytes& out) {
        ULONG rv = encrypt ? SKF_EncryptInit(h, p) : SKF_DecryptInit(h, p);
        if (rv != SAR_OK) {
            return rv;
        }
        out.clear();
        std::size_t at = 0;
        const std::size_t pieces[] = {5, 16, 27, 1};
        for (std::size_t i = 0; at < in.size(); i = (i + 1) % 4) {
            const std::size_t n = std::min(pieces[i], in.size() - at);
            Bytes piece(n + 32);
            ULONG length = static_cast<ULONG>(piece.size());
            BYTE* data = const_cast<BYTE*>(in.data() + at);
            rv = encrypt ? SKF_EncryptUpdate(h, data, static_cast<ULONG>(n), piece.data(), &length)
                         : SKF_DecryptUpdate(h, data, static_cast<ULONG>(n), piece.data(), &length);
            if (rv != SAR_OK) {
                return rv;
            }
            out.insert(out.end(), piece.begin(), piece.begin() + length);
            at += n;
        }
        Bytes last(32);
        ULONG length = static_cast<ULONG>(last.size());
        rv = encrypt ? SKF_EncryptFinal(h, last.data(), &length)
                     : SKF_DecryptFinal(h, last.data(), &length);
        out.insert(out.end(), last.begin(), last.begin() + length);
        return rv;
    }
};

// ---- SM4 against OpenSSL ---------------------------------------------------------

struct Sm4Case {
    ULONG alg;
    ULONG paddingType;  // any nonzero value means padding
    std::size_t dataLength;
};

class Sm4InteropTest : public SymCipherTest, public ::testing::WithParamInterface<Sm4Case> {};

TEST_P(Sm4InteropTest, AgreesWithOpenSslOneAndMultiPart) {
    const Sm4Case c = GetParam();
    const bool cbc = c.alg == SGD_SMS4_CBC;
    const bool padding = c.paddingType != 0;
    const Bytes iv = cbc ? Pattern(16, 0x40) : Bytes();
    const Bytes plain = Pattern(c.dataLength, 3);
    const Bytes expected = OpenSslSm4(cbc, padding, kKey, iv, plain, true);
    ASSERT_FALSE(expected.empty());

    HANDLE h = SetKey(c.alg);
    ASSERT_NE(nullptr, h);
    const BLOCKCIPHERPARAM p = Param(iv, c.paddingType);
    Bytes cipher;
    ASSERT_EQ(SAR_OK, OnePart(h, true, p, plain, cipher));
    EXPECT_EQ(expected, cipher);
    ASSERT_EQ(SAR_OK, MultiPart(h, true, p, plain, cipher));
    EXPECT_EQ(expected, cipher);

    Bytes back;
    ASSERT_EQ(SAR_OK, OnePart(h, false, p, expected, back));
    EXPECT_EQ(plain, back);
    ASSERT_EQ(SAR_OK, MultiPart(h, false, p, expected, back));
    EXPECT_EQ(plain, back);
    EXPECT_EQ(SAR_OK, SKF_CloseHandle(h));
}

INSTANTIATE_TEST_SUITE_P(Sm4, Sm4InteropTest,
                         ::testing::Values(Sm4Case{SGD_SMS4_ECB, 0, 64}, Sm4Case{SGD_SMS4_CBC, 0, 64},
                                           Sm4Case{SGD_SMS4_ECB, 1, 50}, Sm4Case{SGD_SMS4_CBC, 1, 50},
                                           Sm4Case{SGD_SMS4_CBC, 7, 48},
                                           Sm4Case{SGD_SMS4_ECB, 1, 16}));

// ---- making and closing keys --------------------------------------------------------

TEST_F(SymCipherTest, KeyObjectLivesFromSetToClose) {
    const std::size_t before = SoftTokenObjectCount(slot_);
    const std::size_t stored = SoftTokenTokenObjectCount(slot_);
    HANDLE first = SetKey(SGD_SMS4_ECB);
    HANDLE second = SetKey(SGD_SMS4_ECB);
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, second);
    EXPECT_NE(first, second);
    EXPECT_EQ(before + 2, SoftTokenObjectCount(slot_));
    // Session objects: nothing is stored on the token.
    EXPECT_EQ(stored, SoftTokenTokenObjectCount(slot_));
    // Only the 16 key bytes are read: a 16-byte buffer is all there is.
    Bytes cipher;
    ASSERT_EQ(SAR_OK, OnePart(second, true, Param(Bytes(), 0), Pattern(16, 1), cipher));
    EXPECT_EQ(OpenSslSm4(false, false, kKey, Bytes(), Pattern(16, 1), true), cipher);

    EXPECT_EQ(SAR_OK, SKF_CloseHandle(first));
    EXPECT_EQ(before + 1, SoftTokenObjectCount(slot_));
    EXPECT_EQ(SAR_OK, SKF_CloseHandle(second));
    EXPECT_EQ(before, SoftTokenObjectCount(slot_));
}

TEST_F(SymCipherTest, RefusedArgumentsMakeNothing) {
    const std::size_t before = SoftTokenObjectCount(slot_);
    HANDLE h = reinterpret_cast<HANDLE>(0x1);
    for (ULONG alg : {ULONG{SGD_SMS4_CFB}, ULONG{0x001}, ULONG{SGD_SMS4_OFB}, ULONG{SGD_SM1_MAC},
                      ULONG{0x403}, ULONG{0}}) {
        EXPECT_EQ(SAR_INVALIDPARAMERR,
                  SKF_SetSymmKey(device_, const_cast<BYTE*>(kKey.data()), alg, &h))
            << std::hex << alg;
    }
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_SetSymmKey(nullptr, const_cast<BYTE*>(kKey.data()),
                                                  SGD_SMS4_ECB, &h));
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_SetSymmKey(device_, nullptr, SGD_SMS4_ECB, &h));
    EXPECT_EQ(SAR_INVALIDPARAMERR,
              SKF_SetSymmKey(device_, const_cast<BYTE*>(kKey.data()), SGD_SMS4_ECB, nullptr));
    // An application handle is not a device handle.
    EXPECT_EQ(SAR_INVALIDPARAMERR,
              SKF_SetSymmKey(app_, const_cast<BYTE*>(kKey.data()), SGD_SMS4_ECB, &h));
    EXPECT_EQ(reinterpret_cast<HANDLE>(0x1), h);
    EXPECT_EQ(before, SoftTokenObjectCount(slot_));
}

// An IV length beyond the 32-byte field would let the module read past the
// caller's block: refused before the module is asked; the key stays usable.
TEST_F(SymCipherTest, IvLengthBeyondTheFieldIsRefused) {
    HANDLE h = SetKey(SGD_SMS4_CBC);
    BLOCKCIPHERPARAM p = Param(Pattern(16, 3), 0);
    p.IVLen = 33;
    SoftTokenClearJournal();
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_EncryptInit(h, p));
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_DecryptInit(h, p));
    EXPECT_EQ(0u, SoftTokenJournalSize());
    p.IVLen = 16;
    EXPECT_EQ(SAR_OK, SKF_EncryptInit(h, p));
    EXPECT_EQ(SAR_OK, SKF_CloseHandle(h));
}

// The token knows SM1 and SSF33 keys but runs no cipher for them: its answer
// reaches the caller unchanged.
TEST_F(SymCipherTest, Sm1AndSsf33AnswerMechanismInvalid) {
    for (ULONG alg : {ULONG{SGD_SM1_ECB}, ULONG{SGD_SM1_CBC}, ULONG{SGD_SSF33_ECB},
                      ULONG{SGD_SSF33_CBC}}) {
        HANDLE h = SetKey(alg);
        ASSERT_NE(nullptr, h);
        EXPECT_EQ(CKR_MECHANISM_INVALID, SKF_EncryptInit(h, Param(Bytes(16, 0), 1)));
        EXPECT_EQ(CKR_MECHANISM_INVALID, SKF_DecryptInit(h, Param(Bytes(16, 0), 0)));
        EXPECT_EQ(SAR_OK, SKF_CloseHandle(h));
    }
}

// ---- handle checks -----------------------------------------------------------------

TEST_F(SymCipherTest, NullAndForeignHandlesAreRefused) {
    HANDLE digest = nullptr;
    ASSERT_EQ(SAR_OK, SKF_DigestInit(device_, SGD_SM3, nullptr, nullptr, 0, &digest));
    HCONTAINER container = Create("NotAKey");
    const BLOCKCIPHERPARAM p = Param(Bytes(), 0);
    Bytes in(16, 1);
    Bytes out(32);
    for (HANDLE h : {static_cast<HANDLE>(nullptr), digest, static_cast<HANDLE>(container)}) {
        ULONG length = static_cast<ULONG>(out.size());
        EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_EncryptInit(h, p));
        EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_DecryptInit(h, p));
        EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_Encrypt(h, in.data(), 16, out.data(), &length));
        EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_EncryptUpdate(h, in.data(), 16, out.data(), &length));
        EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_EncryptFinal(h, out.data(), &length));
        EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_Decrypt(h, in.data(), 16, out.data(), &length));
        EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_DecryptUpdate(h, in.data(), 16, out.data(), &length));
        EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_DecryptFinal(h, out.data(), &length));
        EXPECT_EQ(out.size(), length);
    }
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_CloseHandle(nullptr));
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_CloseHandle(container));

    // The digest handle is still usable, and SKF_CloseHandle frees it.
    BYTE hash[32];
    ULONG hashLength = sizeof(hash);
    EXPECT_EQ(SAR_OK, SKF_Digest(digest, in.data(), 16, hash, &hashLength));
    EXPECT_EQ(32u, hashLength);
    EXPECT_EQ(SAR_OK, SKF_CloseHandle(digest));

    // A null length pointer or null input with a length is refused too.
    HANDLE key = SetKey(SGD_SMS4_ECB);
    ASSERT_EQ(SAR_OK, SKF_EncryptInit(key, p));
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_Encrypt(key, in.data(), 16, out.data(), nullptr));
    ULONG length = static_cast<ULONG>(out.size());
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_Encrypt(key, nullptr, 16, out.data(), &length));
    EXPECT_EQ(SAR_OK, SKF_CloseHandle(key));
}

// ---- the module's rules reach the caller -------------------------------------------

TEST_F(SymCipherTest, ModuleResultsReachTheCaller) {
    HANDLE h = SetKey(SGD_SMS4_ECB);
    ASSERT_NE(nullptr, h);
    Bytes in(32, 9);
    Bytes out(32);
    ULONG length = static_cast<ULONG>(out.size());
    // No operation started.
    EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, SKF_Encrypt(h, in.data(), 32, out.data(), &length));
    // Too small an output: 0x0A000020, the needed length written back.
    ASSERT_EQ(SAR_OK, SKF_EncryptInit(h, Param(Bytes(), 0)));
    length = 16;
    EXPECT_EQ(SAR_BUFFER_TOO_SMALL, SKF_Encrypt(h, in.data(), 32, out.data(), &length));
    EXPECT_EQ(32u, length);
    EXPECT_EQ(SAR_OK, SKF_Encrypt(h, in.data(), 32, out.data(), &length));
    // A partial block without padding.
    ASSERT_EQ(SAR_OK, SKF_EncryptInit(h, Param(Bytes(), 0)));
    length = static_cast<ULONG>(out.size());
    EXPECT_EQ(SAR_INDATALENERR, SKF_Encrypt(h, in.data(), 15, out.data(), &length));
    EXPECT_EQ(SAR_OK, SKF_CloseHandle(h));
}

// The key keeps its own copy of the device name: it outlives the device handle
// it was made through.
TEST_F(SymCipherTest, KeyOutlivesItsDeviceHandle) {
    DEVHANDLE second = nullptr;
    ASSERT_EQ(SAR_OK, SKF_ConnectDev(const_cast<char*>(container_test::kDeviceName), &second));
    HANDLE h = nullptr;
    ASSERT_EQ(SAR_OK, SKF_SetSymmKey(second, const_cast<BYTE*>(kKey.data()), SGD_SMS4_ECB, &h));
    ASSERT_EQ(SAR_OK, SKF_DisConnectDev(second));
    const Bytes plain = Pattern(32, 4);
    Bytes cipher;
    ASSERT_EQ(SAR_OK, OnePart(h, true, Param(Bytes(), 0), plain, cipher));
    EXPECT_EQ(OpenSslSm4(false, false, kKey, Bytes(), plain, true), cipher);
    EXPECT_EQ(SAR_OK, SKF_CloseHandle(h));
}

// A Device made anew for the slot does not know the keys of the one before.
TEST_F(SymCipherTest, KeyOfAnEarlierDeviceIsUnknown) {
    HANDLE h = SetKey(SGD_SMS4_CBC);
    ASSERT_NE(nullptr, h);
    ASSERT_EQ(CKR_OK, SoftTokenRemoveToken(slot_));
    Enumerate();
    Bytes in(16, 2);
    Bytes out(16);
    ULONG length = 16;
    EXPECT_EQ(CKR_SLOT_ID_INVALID, SKF_Encrypt(h, in.data(), 16, out.data(), &length));
    const SoftTokenSpec spec{container_test::kDeviceName, container_test::kAppLabel,
                             "0000000000000007", 0, 0};
    ASSERT_EQ(CKR_OK, SoftTokenInsertToken(slot_, &spec));
    Enumerate();
    EXPECT_EQ(CKR_OBJECT_HANDLE_INVALID, SKF_EncryptInit(h, Param(Bytes(16, 0), 0)));
    EXPECT_EQ(CKR_OBJECT_HANDLE_INVALID, SKF_Encrypt(h, in.data(), 16, out.data(), &length));
    // The key went with the earlier Device: closing frees the handle.
    const std::size_t objects = SoftTokenObjectCount(slot_);
    EXPECT_EQ(SAR_OK, SKF_CloseHandle(h));
    EXPECT_EQ(objects, SoftTokenObjectCount(slot_));
}

// A key whose device no slot names any more (the lookup answers
// CKR_SLOT_ID_INVALID) went with its Device, or ends with its session: closing
// frees the handle, once.
TEST_F(SymCipherTest, KeyWhoseDeviceCannotBeFoundIsFreedOnClose) {
    for (const bool enumerated : {true, false}) {
        SCOPED_TRACE(enumerated ? "the slot left the enumeration" : "the token is out");
        HANDLE h = SetKey(SGD_SMS4_ECB);
        ASSERT_NE(nullptr, h);
        ASSERT_EQ(CKR_OK, SoftTokenRemoveToken(slot_));
        if (enumerated) {
            Enumerate();
        }
        Bytes in(16, 2);
        Bytes out(16);
        ULONG length = 16;
        EXPECT_EQ(CKR_SLOT_ID_INVALID, SKF_Encrypt(h, in.data(), 16, out.data(), &length));
        EXPECT_EQ(SAR_OK, SKF_CloseHandle(h));
        EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_CloseHandle(h)) << "freed";

        const SoftTokenSpec spec{container_test::kDeviceName, container_test::kAppLabel,
                                 "0000000000000007", 0, 0};
        ASSERT_EQ(CKR_OK, SoftTokenInsertToken(slot_, &spec));
        Enumerate();
    }
}

// A token pulled out and put back ended the key's session and the key with
// it: closing, even as the first call after, frees the handle.
TEST_F(SymCipherTest, KeyWhoseSessionEndedIsFreedOnClose) {
    HANDLE h = SetKey(SGD_SMS4_ECB);
    ASSERT_NE(nullptr, h);
    ASSERT_EQ(CKR_OK, SoftTokenReinsertToken(slot_));
    EXPECT_EQ(SAR_OK, SKF_CloseHandle(h));
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_CloseHandle(h)) << "freed";
    HANDLE again = SetKey(SGD_SMS4_ECB);
    ASSERT_NE(nullptr, again);
    EXPECT_EQ(SAR_OK, SKF_CloseHandle(again));
}

// The serial counter wraps: a new key never takes the serial of a live one
// (which would leave two handles on one key, and closing either would end
// the other's key).
TEST_F(SymCipherTest, SerialWrapSkipsLiveKeys) {
    const uint32_t saved = LastMidSerial();
    const Bytes otherKey = Pattern(16, 0x77);
    SetLastMidSerial(0xFFFFFFFFu);
    HANDLE first = SetKey(SGD_SMS4_ECB);  // the first serial after the wrap
    SetLastMidSerial(0xFFFFFFFFu);
    HANDLE second = SetKey(SGD_SMS4_ECB, otherKey);
    SetLastMidSerial(saved);
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, second);
    const Bytes plain = Pattern(32, 9);
    Bytes cipher;
    ASSERT_EQ(SAR_OK, OnePart(second, true, Param(Bytes(), 0), plain, cipher));
    EXPECT_EQ(OpenSslSm4(false, false, otherKey, Bytes(), plain, true), cipher);
    EXPECT_EQ(SAR_OK, SKF_CloseHandle(second));
    ASSERT_EQ(SAR_OK, OnePart(first, true, Param(Bytes(), 0), plain, cipher));
    EXPECT_EQ(OpenSslSm4(false, false, kKey, Bytes(), plain, true), cipher);
    EXPECT_EQ(SAR_OK, SKF_CloseHandle(first));
}

// A key handle acts on the key it was made for only. Once the token was
// pulled out and its Device dropped, a key of the Device made anew can take
// the old key's serial: the old handle neither encrypts with that key nor
// destroys it when closed.
TEST_F(SymCipherTest, OldHandleNeverReachesANewKeyOfItsSerial) {
    HANDLE old = SetKey(SGD_SMS4_ECB);
    ASSERT_NE(nullptr, old);
    const uint32_t serial = LastMidSerial();
    ASSERT_EQ(CKR_OK, SoftTokenRemoveToken(slot_));
    Enumerate();
    const SoftTokenSpec spec{container_test::kDeviceName, container_test::kAppLabel,
                             "0000000000000007", 0, 0};
    ASSERT_EQ(CKR_OK, SoftTokenInsertToken(slot_, &spec));
    Enumerate();
    SetLastMidSerial(serial - 1);
    const Bytes otherKey = Pattern(16, 0x55);
    HANDLE fresh = SetKey(SGD_SMS4_ECB, otherKey);
    ASSERT_NE(nullptr, fresh);
    ASSERT_EQ(serial, LastMidSerial()) << "the new key has the old key's serial";

    const Bytes plain = Pattern(32, 3);
    Bytes cipher;
    EXPECT_EQ(CKR_OBJECT_HANDLE_INVALID, OnePart(old, true, Param(Bytes(), 0), plain, cipher));
    const std::size_t objects = SoftTokenObjectCount(slot_);
    EXPECT_EQ(SAR_OK, SKF_CloseHandle(old));
    EXPECT_EQ(objects, SoftTokenObjectCount(slot_)) << "the new key's object stays";
    ASSERT_EQ(SAR_OK, OnePart(fresh, true, Param(Bytes(), 0), plain, cipher));
    EXPECT_EQ(OpenSslSm4(false, false, otherKey, Bytes(), plain, true), cipher);
    EXPECT_EQ(SAR_OK, SKF_CloseHandle(fresh));
}

// ---- length queries and abandoned operations ---------------------------------------

// A call with a null output, then one byte too few, then the right room: the
// first two report the needed length and leave the operation as it was.
template <class Call>
void QueryThenCall(Call call, Bytes& out) {
    ULONG length = 0;
    ASSERT_EQ(SAR_OK, call(nullptr, &length));
    const ULONG needed = length;
    if (needed > 0) {
        Bytes room(needed);
        length = needed - 1;
        EXPECT_EQ(SAR_BUFFER_TOO_SMALL, call(room.data(), &length));
        EXPECT_EQ(needed, length);
    }
    out.assign(needed + 1, 0);  // never an empty buffer's null data
    length = needed;
    ASSERT_EQ(SAR_OK, call(out.data(), &length));
    out.resize(length);
}

class Sm4LengthQueryTest : public SymCipherTest, public ::testing::WithParamInterface<Sm4Case> {
protected:
    void SetUp() override {
        SymCipherTest::SetUp();
        const Sm4Case c = GetParam();
        const bool cbc = c.alg == SGD_SMS4_CBC;
        const Bytes iv = cbc ? Pattern(16, 0x21) : Bytes();
        param_ = Param(iv, c.paddingType);
        plain_ = Pattern(c.dataLength, 5);
        cipher_ = OpenSslSm4(cbc, c.paddingType != 0, kKey, iv, plain_, true);
        ASSERT_FALSE(cipher_.empty());
        key_ = SetKey(c.alg);
        ASSERT_NE(nullptr, key_);
    }
    void TearDown() override {
        EXPECT_EQ(SAR_OK, SKF_CloseHandle(key_));
        SymCipherTest::TearDown();
    }

    Bytes& In(bool encrypt) { return encrypt ? plain_ : cipher_; }
    const Bytes& Expected(bool encrypt) const { return encrypt ? cipher_ : plain_; }
    ULONG Init(bool encrypt) {
        return encrypt ? SKF_EncryptInit(key_, param_) : SKF_DecryptInit(key_, param_);
    }
    ULONG Single(bool encrypt, BYTE* out, ULONG* length) {
        Bytes& in = In(encrypt);
        const ULONG n = static_cast<ULONG>(in.size());
        return encrypt ? SKF_Encrypt(key_, in.data(), n, out, length)
                       : SKF_Decrypt(key_, in.data(), n, out, length);
    }
    ULONG Update(bool encrypt, BYTE* out, ULONG* length) {
        Bytes& in = In(encrypt);
        const ULONG n = static_cast<ULONG>(in.size());
        return encrypt ? SKF_EncryptUpdate(key_, in.data(), n, out, length)
                       : SKF_DecryptUpdate(key_, in.data(), n, out, length);
    }
    ULONG Final(bool encrypt, BYTE* out, ULONG* length) {
        return encrypt ? SKF_EncryptFinal(key_, out, length) : SKF_DecryptFinal(key_, out, length);
    }
    // A whole operation from a new Init gives OpenSSL's result.
    void ExpectFreshOperationWorks(bool encrypt) {
        Bytes out;
        ASSERT_EQ(SAR_OK, OnePart(key_, encrypt, param_, In(encrypt), out));
        EXPECT_EQ(Expected(encrypt), out);
    }

    HANDLE key_ = nullptr;
    BLOCKCIPHERPARAM param_;
    Bytes plain_;
    Bytes cipher_;
};

TEST_P(Sm4LengthQueryTest, NullThenShortThenRightSize) {
    for (bool encrypt : {true, false}) {
        SCOPED_TRACE(encrypt ? "encrypt" : "decrypt");
        ASSERT_EQ(SAR_OK, Init(encrypt));
        Bytes out;
        QueryThenCall([&](BYTE* o, ULONG* l) { return Single(encrypt, o, l); }, out);
        EXPECT_EQ(Expected(encrypt), out);

        ASSERT_EQ(SAR_OK, Init(encrypt));
        Bytes tail;
        QueryThenCall([&](BYTE* o, ULONG* l) { return Update(encrypt, o, l); }, out);
        QueryThenCall([&](BYTE* o, ULONG* l) { return Final(encrypt, o, l); }, tail);
        out.insert(out.end(), tail.begin(), tail.end());
        EXPECT_EQ(Expected(encrypt), out);
    }
}

// An operation left behind after a query, or halfway, does not block the
// next Init on that key.
TEST_P(Sm4LengthQueryTest, NewInitAfterAnAbandonedOperation) {
    enum Form { kInitOnly, kSingle, kUpdate, kFinal };
    const struct {
        const char* what;
        Form form;
        bool shortBuffer;
    } cases[] = {
        {"init only", kInitOnly, false},      {"single null", kSingle, false},
        {"single short", kSingle, true},      {"update null", kUpdate, false},
        {"update short", kUpdate, true},      {"final null", kFinal, false},
        {"final short", kFinal, true},
    };
    for (bool encrypt : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(encrypt ? "encrypt " : "decrypt ") + c.what);
            ASSERT_EQ(SAR_OK, Init(encrypt));
            Bytes room(In(encrypt).size() + 32);
            ULONG length = static_cast<ULONG>(room.size());
            if (c.form == kFinal) {
                ASSERT_EQ(SAR_OK, Update(encrypt, room.data(), &length));
            }
            length = 0;
            BYTE* out = c.shortBuffer ? room.data() : nullptr;
            switch (c.form) {
            case kInitOnly:
                break;
            case kSingle:
                EXPECT_EQ(c.shortBuffer ? SAR_BUFFER_TOO_SMALL : SAR_OK,
                          Single(encrypt, out, &length));
                break;
            case kUpdate:
                EXPECT_EQ(c.shortBuffer ? SAR_BUFFER_TOO_SMALL : SAR_OK,
                          Update(encrypt, out, &length));
                break;
            case kFinal: {
                const ULONG rv = Final(encrypt, out, &length);
                // Nothing is too short for an empty final part.
                EXPECT_TRUE(rv == SAR_OK || (c.shortBuffer && rv == SAR_BUFFER_TOO_SMALL)) << rv;
                break;
            }
            }
            ExpectFreshOperationWorks(encrypt);
        }
    }
}

// A data call the module fails leaves nothing that blocks the key.
TEST_P(Sm4LengthQueryTest, NextUseWorksAfterAFailedCall) {
    const struct {
        const char* entry;
        bool encrypt;
        int form;  // 0 single, 1 update, 2 final
    } cases[] = {
        {"C_Encrypt", true, 0},  {"C_EncryptUpdate", true, 1}, {"C_EncryptFinal", true, 2},
        {"C_Decrypt", false, 0}, {"C_DecryptUpdate", false, 1}, {"C_DecryptFinal", false, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        ASSERT_EQ(SAR_OK, Init(c.encrypt));
        Bytes room(In(c.encrypt).size() + 32);
        ULONG length = static_cast<ULONG>(room.size());
        if (c.form == 2) {
            ASSERT_EQ(SAR_OK, Update(c.encrypt, room.data(), &length));
            length = static_cast<ULONG>(room.size());
        }
        SoftTokenFailNext(c.entry, CKR_DEVICE_ERROR);
        const ULONG rv = c.form == 0   ? Single(c.encrypt, room.data(), &length)
                         : c.form == 1 ? Update(c.encrypt, room.data(), &length)
                                       : Final(c.encrypt, room.data(), &length);
        EXPECT_NE(SAR_OK, rv);
        ExpectFreshOperationWorks(c.encrypt);
    }
}

INSTANTIATE_TEST_SUITE_P(Sm4, Sm4LengthQueryTest,
                         ::testing::Values(Sm4Case{SGD_SMS4_ECB, 0, 48}, Sm4Case{SGD_SMS4_CBC, 0, 48},
                                           Sm4Case{SGD_SMS4_ECB, 1, 41},
                                           Sm4Case{SGD_SMS4_CBC, 1, 41}));

}  // namespace
