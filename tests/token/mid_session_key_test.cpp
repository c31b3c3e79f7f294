// Session keys: the choice of mechanism for every algorithm, mode and padding,
// the key object, and its destruction.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/token/mid_token_fixture.h"
#include "token/mid_session_key.h"

namespace mid_test {
namespace {

using SessionKeyTest = MidTokenTest;

// Serves as key and as plain text, since the SM4 standard's example uses the same 16 bytes for
// both. DES takes only the first 8 of them.
const CK_BYTE kKey[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                          0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};

// Key lengths the token takes for each algorithm.
CK_ULONG KeyLength(SessionKeyAlg alg) {
    // With 16 bytes, triple DES runs in its two-key form.
    return alg == SESSION_KEY_DES ? 8 : 16;
}

// One row of the table: the three inputs of the choice and the mechanism that must come out. Mode
// 0 is ECB and 1 is CBC; padding 0 is none and 1 is padded.
struct MechanismCase {
    SessionKeyAlg alg;
    uint32_t mode;
    uint32_t padding;
    // Zero is also the number of a PKCS#11 mechanism, RSA key pair generation, but no cipher row
    // can expect that one, so it is free to mean none.
    CK_MECHANISM_TYPE expected;  // 0: none
};

TEST_F(SessionKeyTest, MechanismForEveryAlgorithmModeAndPadding) {
    // DES, triple DES, IDEA and AES have no ECB mechanism with padding, so mode 0 with padding 1
    // must be refused for them, while the vendor ciphers have one. The last three rows use a mode
    // or padding of 2, which fits no mechanism.
    const MechanismCase cases[] = {
        {SESSION_KEY_DES, 0, 0, CKM_DES_ECB},
        {SESSION_KEY_DES, 1, 0, CKM_DES_CBC},
        {SESSION_KEY_DES, 1, 1, CKM_DES_CBC_PAD},
        {SESSION_KEY_DES, 0, 1, 0},
        {SESSION_KEY_DES3, 0, 0, CKM_DES3_ECB},
        {SESSION_KEY_DES3, 1, 0, CKM_DES3_CBC},
        {SESSION_KEY_DES3, 1, 1, CKM_DES3_CBC_PAD},
        {SESSION_KEY_DES3, 0, 1, 0},
        {SESSION_KEY_IDEA, 0, 0, CKM_IDEA_ECB},
        {SESSION_KEY_IDEA, 1, 0, CKM_IDEA_CBC},
        {SESSION_KEY_IDEA, 1, 1, CKM_IDEA_CBC_PAD},
        {SESSION_KEY_IDEA, 0, 1, 0},
        {SESSION_KEY_AES, 0, 0, CKM_AES_ECB},
        {SESSION_KEY_AES, 1, 0, CKM_AES_CBC},
        {SESSION_KEY_AES, 1, 1, CKM_AES_CBC_PAD},
        {SESSION_KEY_AES, 0, 1, 0},
        {SESSION_KEY_SM1, 0, 0, CKM_VENDOR_SM1_ECB},
        {SESSION_KEY_SM1, 1, 0, CKM_VENDOR_SM1_CBC},
        {SESSION_KEY_SM1, 0, 1, CKM_VENDOR_SM1_ECB_PAD},
        {SESSION_KEY_SM1, 1, 1, CKM_VENDOR_SM1_CBC_PAD},
        {SESSION_KEY_SSF33, 0, 0, CKM_VENDOR_SSF33_ECB},
        {SESSION_KEY_SSF33, 1, 0, CKM_VENDOR_SSF33_CBC},
        {SESSION_KEY_SSF33, 0, 1, CKM_VENDOR_SSF33_ECB_PAD},
        {SESSION_KEY_SSF33, 1, 1, CKM_VENDOR_SSF33_CBC_PAD},
        {SESSION_KEY_SM4, 0, 0, CKM_VENDOR_SM4_ECB},
        {SESSION_KEY_SM4, 1, 0, CKM_VENDOR_SM4_CBC},
        {SESSION_KEY_SM4, 0, 1, CKM_VENDOR_SM4_ECB_PAD},
        {SESSION_KEY_SM4, 1, 1, CKM_VENDOR_SM4_CBC_PAD},
        {SESSION_KEY_SM4, 2, 0, 0},
        {SESSION_KEY_SM4, 0, 2, 0},
        {SESSION_KEY_AES, 2, 1, 0},
    };
    for (const MechanismCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.alg) + "/" + std::to_string(c.mode) + "/" +
                     std::to_string(c.padding));
        MidSessionKey key(c.alg, slot_, kKey, KeyLength(c.alg));
        // Four standard ciphers with three mechanisms each and three vendor ciphers with four
        // each: 12 + 12 = 24. A new mechanism changes this count as well as the rows above.
        EXPECT_EQ(24u, key.GetMechanismTable().size());
        EXPECT_EQ(7u, key.GetKeyTypeTable().size());
        if (c.expected != 0) {
            EXPECT_EQ(c.expected, key.FindMechanism(c.mode, c.padding));
        } else {
            // The constructor has already called the module, so the journal is emptied to show
            // that the refusal comes from the key's own lookup, before any module call.
            SoftTokenClearJournal();
            EXPECT_EQ(CKR_MECHANISM_INVALID, Thrown([&] {
                          key.CryptInit(nullptr, 0, c.mode, c.padding, true);
                      }));
            EXPECT_EQ(0u, SoftTokenJournalSize());
        }
    }
}

// The key type is not read from the key but from the template that the software token received
// when the constructor created the object.
TEST_F(SessionKeyTest, KeyTypeOfEveryAlgorithm) {
    const std::pair<SessionKeyAlg, CK_KEY_TYPE> cases[] = {
        {SESSION_KEY_DES, CKK_DES},           {SESSION_KEY_DES3, CKK_DES3},
        {SESSION_KEY_IDEA, CKK_IDEA},         {SESSION_KEY_AES, CKK_AES},
        {SESSION_KEY_SM1, CKK_VENDOR_SM1},    {SESSION_KEY_SSF33, CKK_VENDOR_SSF33},
        {SESSION_KEY_SM4, CKK_VENDOR_SM4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        MidSessionKey key(c.first, slot_, kKey, KeyLength(c.first));
        const std::vector<ReceivedRow> rows = LastTemplate("C_CreateObject");
        // The rows are class, token flag, key type, encrypt flag and value, so the key type is at
        // index 2. A row added before it would shift that index.
        ASSERT_EQ(5u, rows.size());
        EXPECT_EQ(CKA_KEY_TYPE, rows[2].type);
        EXPECT_EQ(ULongBytes(c.second), rows[2].value);
    }
}

TEST_F(SessionKeyTest, UnknownAlgorithmFailsBeforeCreatingAnything) {
    const std::size_t before = SoftTokenObjectCount(slot_);
    SoftTokenClearJournal();
    // Algorithm 7 has no key type, so the constructor throws while it still prepares the template.
    EXPECT_EQ(CKR_VENDOR_KEY_TYPE_UNKNOWN, Thrown([&] { MidSessionKey key(7, slot_, kKey, 16); }));
    // The session was opened (and closed again); no object was created.
    EXPECT_EQ(0u, CountJournal("C_CreateObject"));
    EXPECT_EQ(before, SoftTokenObjectCount(slot_));
}

// One key goes through three operations in a row: ECB in one part, then CBC encryption and CBC
// decryption in several parts. Each must leave the session free for the next.
TEST_F(SessionKeyTest, Sm4EncryptsTheStandardExampleOnePartAndManyParts) {
    const std::vector<CK_BYTE> expected = {0x68, 0x1e, 0xdf, 0x34, 0xd2, 0x06, 0x96, 0x5e,
                                           0x86, 0xb3, 0xe9, 0x4f, 0x53, 0x6e, 0x42, 0x46};
    MidSessionKey key(SESSION_KEY_SM4, slot_, kKey, 16);
    CK_BYTE out[32];
    CK_ULONG len = sizeof(out);
    key.CryptInit(nullptr, 0, SESSION_KEY_MODE_ECB, SESSION_KEY_NO_PADDING, true);
    ASSERT_NO_THROW(key.Crypt(kKey, 16, out, &len, true));
    EXPECT_EQ(expected, std::vector<CK_BYTE>(out, out + len));

    // CBC with a zero IV over one block is the same; decryption undoes it in parts.
    const CK_BYTE iv[16] = {};
    // A padding mechanism adds a whole block when the text already fills its last one, so 16 bytes
    // become 32. The first block equals the ECB result because XOR with a zero IV changes nothing.
    key.CryptInit(iv, 16, SESSION_KEY_MODE_CBC, SESSION_KEY_PADDING, true);
    // The length has to be set again, since the previous call left the 16 bytes it wrote, not the
    // capacity.
    len = sizeof(out);
    ASSERT_NO_THROW(key.CryptUpdate(kKey, 16, out, &len, true));
    // What is left of the buffer after the first part; CryptFinal writes directly behind it.
    CK_ULONG tail = sizeof(out) - len;
    ASSERT_NO_THROW(key.CryptFinal(out + len, &tail, true));
    // Only the sum is checked: how much comes out of the update and how much out of the final call
    // is up to the module.
    ASSERT_EQ(32u, len + tail);
    EXPECT_EQ(expected, std::vector<CK_BYTE>(out, out + 16));

    key.CryptInit(iv, 16, SESSION_KEY_MODE_CBC, SESSION_KEY_PADDING, false);
    CK_BYTE back[32];
    CK_ULONG backLen = sizeof(back);
    // When decrypting with padding, a module may hold back the last block until the final call,
    // because only then does it know that the block carries the padding.
    ASSERT_NO_THROW(key.CryptUpdate(out, 32, back, &backLen, false));
    CK_ULONG backTail = sizeof(back) - backLen;
    ASSERT_NO_THROW(key.CryptFinal(back + backLen, &backTail, false));
    // The 16 bytes of padding are gone, so both parts together give just the original text.
    EXPECT_EQ(std::vector<CK_BYTE>(kKey, kKey + 16),
              std::vector<CK_BYTE>(back, back + backLen + backTail));
}

// Walks one key through the life of an operation: not begun, begun, begun again, asked for a
// length, given too little room, and completed.
TEST_F(SessionKeyTest, OperationRulesAreTheModules) {
    MidSessionKey key(SESSION_KEY_SM4, slot_, kKey, 16);
    CK_BYTE out[16];
    CK_ULONG len = sizeof(out);
    EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, Thrown([&] { key.Crypt(kKey, 16, out, &len, true); }));
    // Leaves an encryption active on purpose; PKCS#11 answers a second Init in the same session
    // with CKR_OPERATION_ACTIVE unless the first is ended.
    key.CryptInit(nullptr, 0, SESSION_KEY_MODE_ECB, SESSION_KEY_NO_PADDING, true);
    // A new Init ends the operation the key left active, and begins afresh.
    EXPECT_NO_THROW(key.CryptInit(nullptr, 0, SESSION_KEY_MODE_ECB, SESSION_KEY_NO_PADDING, true));
    // The key keeps track of encryption and decryption separately, so beginning one does not mark
    // the other.
    EXPECT_TRUE(key.HasActiveOperation(true));
    EXPECT_FALSE(key.HasActiveOperation(false));
    // A length query keeps the operation; so does a short buffer.
    len = 0;
    // A null output asks only for the size.
    ASSERT_NO_THROW(key.Crypt(kKey, 16, nullptr, &len, true));
    EXPECT_EQ(16u, len);
    len = 8;
    // The call fails but still writes the needed size into len, so the 16 it leaves is just enough
    // for the retry below.
    EXPECT_EQ(CKR_BUFFER_TOO_SMALL, Thrown([&] { key.Crypt(kKey, 16, out, &len, true); }));
    EXPECT_EQ(16u, len);
    ASSERT_NO_THROW(key.Crypt(kKey, 16, out, &len, true));
    // A single-part call that delivers its output ends the operation.
    EXPECT_FALSE(key.HasActiveOperation(true));
    // Two keys run their operations side by side, each in its own session.
    MidSessionKey other(SESSION_KEY_SM4, slot_, kKey, 16);
    key.CryptInit(nullptr, 0, SESSION_KEY_MODE_ECB, SESSION_KEY_NO_PADDING, true);
    EXPECT_NO_THROW(other.CryptInit(nullptr, 0, SESSION_KEY_MODE_ECB, SESSION_KEY_NO_PADDING, true));
}

// An operation the key never saw begin (an Init the module began but
// reported as failed, say): the Init that meets CKR_OPERATION_ACTIVE ends it
// and is tried once more; a single-part one as well as a multi-part one.
TEST_F(SessionKeyTest, InitEndsAnOperationItDidNotStart) {
    // The operations are begun on the session directly, behind the key's back, so its own record
    // says that nothing is active and only the module's answer can reveal them.
    MidSessionKey key(SESSION_KEY_SM4, slot_, kKey, 16);
    CK_MECHANISM mechanism{CKM_VENDOR_SM4_ECB, nullptr, 0};
    for (bool singlePart : {false, true}) {
        for (bool encrypt : {true, false}) {
            SCOPED_TRACE(std::to_string(singlePart) + std::to_string(encrypt));
            CK_ULONG len = 0;
            if (encrypt) {
                key.Session().EncryptInit(&mechanism, key.GetKeyHandle());
                // The length query leaves the operation active, but now as a single-part one.
                if (singlePart) key.Session().Encrypt(kKey, 16, nullptr, &len);
            } else {
                key.Session().DecryptInit(&mechanism, key.GetKeyHandle());
                if (singlePart) key.Session().Decrypt(kKey, 16, nullptr, &len);
            }
            SoftTokenClearJournal();
            EXPECT_NO_THROW(
                key.CryptInit(nullptr, 0, SESSION_KEY_MODE_ECB, SESSION_KEY_NO_PADDING, encrypt));
            // The first Init meets the active operation and the second succeeds. One call would
            // mean that nothing was in the way, three that the retry had to be repeated.
            EXPECT_EQ(2u, CountJournal(encrypt ? "C_EncryptInit" : "C_DecryptInit"));
            CK_BYTE out[16];
            len = sizeof(out);
            // Shows that the new operation works and also completes it, so the next round starts
            // from an idle session. Without padding, any 16 bytes can be decrypted, so the key
            // bytes serve for both directions.
            EXPECT_NO_THROW(key.Crypt(kKey, 16, out, &len, encrypt));
        }
    }
}

TEST_F(SessionKeyTest, DestroyingTheKeyObject) {
    const std::size_t before = SoftTokenObjectCount(slot_);
    {
        MidSessionKey key(SESSION_KEY_SM4, slot_, kKey, 16);
        EXPECT_EQ(before + 1, SoftTokenObjectCount(slot_));
        SoftTokenClearJournal();
        ASSERT_NO_THROW(key.DestroyKeyObject());
        EXPECT_EQ(1u, CountJournal("C_DestroyObject"));
        // Zero is the invalid handle in PKCS#11; the second call below relies on it to find
        // nothing to destroy.
        EXPECT_EQ(0u, key.GetKeyHandle());
        EXPECT_EQ(before, SoftTokenObjectCount(slot_));
        // Twice: no module call.
        SoftTokenClearJournal();
        ASSERT_NO_THROW(key.DestroyKeyObject());
        EXPECT_EQ(0u, SoftTokenJournalSize());
        // Without a key object the module refuses an operation.
        EXPECT_NE(0u, Thrown([&] {
                      key.CryptInit(nullptr, 0, SESSION_KEY_MODE_ECB, SESSION_KEY_NO_PADDING, true);
                  }));
    }
    {
        // Deleting a key without destroying its object asks nothing to be
        // destroyed; the session object ends with the key's session.
        MidSessionKey key(SESSION_KEY_SM4, slot_, kKey, 16);
        // Emptied inside the block so that the count after it includes whatever the destructor
        // calls.
        SoftTokenClearJournal();
    }
    EXPECT_EQ(0u, CountJournal("C_DestroyObject"));
    // Closing a session makes the module drop the session objects created in it, so the count
    // falls back without an explicit destroy.
    EXPECT_EQ(before, SoftTokenObjectCount(slot_));
}

}  // namespace
}  // namespace mid_test
