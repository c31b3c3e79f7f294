// The aux table's layout, slot names, PIN entries and creating the application.
#include <cstring>
#include <functional>

#include "tests/softtoken/softtoken_fixture.h"

namespace softtoken_test {
namespace {

// The entry at byte offset 2 + 8i of the table, read as the library reads it.
template <typename Fn>
Fn EntryAt(const AuxFunctionList* list, size_t index) {
    // The two leading bytes leave the pointers unaligned, so the entry is copied out with memcpy;
    // reading it through a cast pointer would be undefined. With 8-byte pointers, entry 21 starts
    // at byte 2 + 168 = 170.
    Fn fn;
    std::memcpy(&fn, reinterpret_cast<const unsigned char*>(list) + 2 + index * sizeof(void*),
                sizeof(fn));
    return fn;
}

TEST_F(SoftTokenTest, AuxEntriesSitAtTheirByteOffsets) {
    // Entry 21 names the slot, entry 24 verifies a PIN, entry 13 lists files.
    SlotNameRecord rec;
    ASSERT_EQ(CKR_OK, EntryAt<AuxGetSlotNameFn>(aux, 21)(slot, &rec));
    EXPECT_STREQ("Device A", rec.name);
    CK_ULONG retries = 0;
    EXPECT_EQ(CKR_OK, EntryAt<AuxVerifyPinFn>(aux, 24)(slot, kPinRefAdmin, Bytes(kAdminPin),
                                                       std::strlen(kAdminPin), &retries));
    CK_ULONG count = 0;
    // A null list asks only for the number of files.
    EXPECT_EQ(CKR_OK, EntryAt<AuxEnumFilesFn>(aux, 13)(slot, nullptr, &count));
    // The journal shows which functions really ran, so a shifted table fails here even if the
    // wrong entry happened to answer CKR_OK.
    EXPECT_EQ((std::vector<std::string>{"AuxGetSlotName", "AuxVerifyPin", "AuxEnumFiles"}),
              Journal());
    for (size_t reserved : {1u, 3u, 4u, 5u, 6u})
        EXPECT_EQ(CKR_FUNCTION_NOT_SUPPORTED, EntryAt<AuxReservedFn>(aux, reserved)());
}

TEST_F(SoftTokenTest, SlotNameRecordIsWrittenExactly) {
    CK_SLOT_ID other = SoftTokenAddSlot();
    // The 7 and the 9 are the values looked for below, as the word at byte 256 and the byte at 260
    // of the slot name record.
    SoftTokenSpec spec{"Reader B", "", "2", 7, 9};
    ASSERT_EQ(CKR_OK, SoftTokenInsertToken(other, &spec));
    unsigned char buf[kSlotNameBufferSize];
    // The buffer is larger than the record. The 0xAA filler shows both that the name field is
    // cleared to its last byte, 255, and that nothing is written past the record.
    std::memset(buf, 0xAA, sizeof(buf));
    ASSERT_EQ(CKR_OK, aux->AuxGetSlotName(other, reinterpret_cast<SlotNameRecord*>(buf)));
    EXPECT_STREQ("Reader B", reinterpret_cast<char*>(buf));
    EXPECT_EQ(0, buf[255]);
    uint32_t word;
    std::memcpy(&word, buf + 256, 4);
    EXPECT_EQ(7u, word);
    EXPECT_EQ(9, buf[260]);
    for (size_t i = sizeof(SlotNameRecord); i < sizeof(buf); ++i) EXPECT_EQ(0xAA, buf[i]);
    // A slot without a token and a slot that does not exist get different codes. The second check
    // counts on the ID after the newest slot being free.
    CK_SLOT_ID empty = SoftTokenAddSlot();
    SlotNameRecord rec;
    EXPECT_EQ(CKR_TOKEN_NOT_PRESENT, aux->AuxGetSlotName(empty, &rec));
    EXPECT_EQ(CKR_SLOT_ID_INVALID, aux->AuxGetSlotName(empty + 1, &rec));
}

TEST_F(SoftTokenTest, PinEntriesShareTheRetryRules) {
    CK_ULONG retries = 99;
    // The tries left are ORed into the vendor code: the user PIN has 3, one wrong try leaves 2,
    // and the same number comes back in retries.
    EXPECT_EQ(CKR_VENDOR_PIN_RETRIES_LEFT | 2,
              aux->AuxVerifyPin(slot, kPinRefUser, Bytes("bad"), 3, &retries));
    EXPECT_EQ(2u, retries);
    // The fourth output starts at 9 so that the 0 expected from the call is seen to be written. It
    // turns to 1 below, once the PIN is locked.
    CK_BYTE flag = 0, max = 0, used = 0, fourth = 9;
    ASSERT_EQ(CKR_OK, aux->AuxGetPinInfo(slot, kPinRefUser, &flag, &max, &used, &fourth));
    EXPECT_EQ(1, flag);
    EXPECT_EQ(3, max);
    EXPECT_EQ(1, used);
    EXPECT_EQ(0, fourth);
    // A wrong old PIN in a change counts as well; a right one sets the new PIN.
    EXPECT_EQ(CKR_VENDOR_PIN_RETRIES_LEFT | 1,
              aux->AuxChangePin(slot, kPinRefUser, Bytes("bad"), 3, Bytes("new"), 3, &retries));
    // The right old PIN refills the counter that two wrong tries, one by verifying and one by
    // changing, had brought down to 1.
    ASSERT_EQ(CKR_OK,
              aux->AuxChangePin(slot, kPinRefUser, Bytes(kUserPin), 4, Bytes("new"), 3, &retries));
    EXPECT_EQ(3u, retries);
    // Lock the user PIN, then unblock it with the administrator PIN.
    for (int i = 0; i < 3; ++i) aux->AuxVerifyPin(slot, kPinRefUser, Bytes("bad"), 3, &retries);
    // Once locked, even the right PIN is refused.
    EXPECT_EQ(CKR_PIN_LOCKED, aux->AuxVerifyPin(slot, kPinRefUser, Bytes("new"), 3, &retries));
    ASSERT_EQ(CKR_OK, aux->AuxGetPinInfo(slot, kPinRefUser, &flag, &max, &used, &fourth));
    EXPECT_EQ(3, used);
    EXPECT_EQ(1, fourth);
    // A wrong PIN here counts against the administrator's counter, not the locked user's: one try
    // is gone and 4 are left.
    EXPECT_EQ(CKR_VENDOR_PIN_RETRIES_LEFT | 4,
              aux->AuxUnblockPin(slot, Bytes("bad"), 3, Bytes("fresh"), 5, &retries));
    ASSERT_EQ(CKR_OK, aux->AuxUnblockPin(slot, Bytes(kAdminPin), std::strlen(kAdminPin),
                                         Bytes("fresh"), 5, &retries));
    // Unblocking did three things at once: it set "fresh" as the user PIN, lifted the lock and
    // restored all 3 tries.
    EXPECT_EQ(CKR_OK, aux->AuxVerifyPin(slot, kPinRefUser, Bytes("fresh"), 5, &retries));
    EXPECT_EQ(3u, retries);
    // A reference with no PIN set has its own answer, apart from that for a wrong PIN.
    EXPECT_EQ(CKR_USER_PIN_NOT_INITIALIZED,
              aux->AuxVerifyPin(slot, kPinRefThird, Bytes("x"), 1, &retries));
}

// The PINs and the label must fit their fields, since their lengths are not checked here. The PIN
// lengths go in separately and the rest of each field stays zero, while the label is filled up
// with blanks.
AppInitRecord MakeRecord(const char* admin, const char* user, uint8_t adminRetry,
                         uint8_t userRetry, const char* label) {
    AppInitRecord r;
    std::memset(&r, 0, sizeof(r));
    std::memcpy(r.adminPin, admin, std::strlen(admin));
    r.adminPinLen = static_cast<uint32_t>(std::strlen(admin));
    r.adminPinRetry = adminRetry;
    std::memcpy(r.userPin, user, std::strlen(user));
    r.userPinLen = static_cast<uint32_t>(std::strlen(user));
    r.userPinRetry = userRetry;
    std::memset(r.label, ' ', sizeof(r.label));
    std::memcpy(r.label, label, std::strlen(label));
    return r;
}

TEST_F(SoftTokenTest, CreatingTheApplicationStartsTheTokenAfresh) {
    CK_SESSION_HANDLE s = Open(true);
    ASSERT_EQ(CKR_OK, LoginUser(s));
    CK_OBJECT_HANDLE tokenObj, sessionObj;
    // One object is a private token object and the other a public session object, so the count of
    // 0 after the new application covers both kinds.
    ASSERT_EQ(CKR_OK, CreateData(s, "t", true, true, &tokenObj));
    ASSERT_EQ(CKR_OK, CreateData(s, "s", false, false, &sessionObj));
    FileRecord f{};
    f.fileId = 0xEF01;
    std::memcpy(f.fileName, "file", 4);
    f.fileSize = 8;
    ASSERT_EQ(CKR_OK, aux->AuxCreateFile(slot, &f));

    AppInitRecord r = MakeRecord("newadmin", "newuser", 6, 10, "MyApp");
    ASSERT_EQ(CKR_OK, aux->AuxCreateApplication(slot, &r));

    EXPECT_EQ(0u, SoftTokenObjectCount(slot));
    CK_SESSION_INFO info;
    // The session itself survives with its handle. Only the login is gone, so the state falls back
    // to public, still read-write.
    ASSERT_EQ(CKR_OK, p11->C_GetSessionInfo(s, &info));
    EXPECT_EQ(CKS_RW_PUBLIC_SESSION, info.state);
    CK_BYTE exists = 1;
    ASSERT_EQ(CKR_OK, aux->AuxFileExists(slot, "file                            ", &exists));
    EXPECT_EQ(0, exists);
    CK_TOKEN_INFO ti;
    ASSERT_EQ(CKR_OK, p11->C_GetTokenInfo(slot, &ti));
    EXPECT_EQ(0, std::memcmp(ti.label, "MyApp                           ", 32));
    // The old user PIN no longer works. This wrong try counts against the user PIN only, so the
    // administrator's counter checked below is still at its full 6.
    EXPECT_NE(CKR_OK, LoginUser(s));
    EXPECT_EQ(CKR_OK, LoginUser(s, "newuser"));
    CK_ULONG left = 0, max = 0;
    ASSERT_EQ(CKR_OK, SoftTokenGetPinState(slot, kPinRefAdmin, &left, &max, nullptr));
    EXPECT_EQ(6u, left);
    EXPECT_EQ(6u, max);
    AppInitRecord seen;
    ASSERT_EQ(CKR_OK, SoftTokenLastAppInitRecord(slot, &seen, sizeof(seen)));
    // The token keeps the record byte for byte as it was passed in, PINs included.
    EXPECT_EQ(0, std::memcmp(&seen, &r, sizeof(r)));
    // PINs longer than the record allows are refused.
    r.userPinLen = 17;
    // Only the length field was changed: 17 is one more than the 16 bytes a PIN may have.
    EXPECT_EQ(CKR_PIN_LEN_RANGE, aux->AuxCreateApplication(slot, &r));
}

// The record kept for tests holds the PINs as they came; each is wiped from
// it once the token's PIN changes, whichever way.
TEST_F(SoftTokenTest, TheKeptRecordForgetsAPinOnceItChanges) {
    struct Change {
        const char* what;
        bool adminWiped, userWiped;
        // Takes the table and the slot as arguments because the lambdas below capture nothing and
        // so cannot reach the fixture's members.
        std::function<CK_RV(AuxFunctionList*, CK_SLOT_ID)> run;
    };
    const Change changes[] = {
        {"user PIN changed", false, true,
         [](AuxFunctionList* a, CK_SLOT_ID s) {
             CK_ULONG left;
             return a->AuxChangePin(s, kPinRefUser, Bytes("newuser"), 7, Bytes("u2"), 2, &left);
         }},
        {"administrator PIN changed", true, false,
         [](AuxFunctionList* a, CK_SLOT_ID s) {
             CK_ULONG left;
             return a->AuxChangePin(s, kPinRefAdmin, Bytes("newadmin"), 8, Bytes("a2"), 2, &left);
         }},
        {"user PIN unblocked", false, true,
         [](AuxFunctionList* a, CK_SLOT_ID s) {
             CK_ULONG left;
             // The administrator PIN only authorizes the unblocking and does not change, so just
             // the user PIN is wiped from the record.
             return a->AuxUnblockPin(s, Bytes("newadmin"), 8, Bytes("u3"), 2, &left);
         }},
        {"PINs set by the test control", true, true,
         [](AuxFunctionList*, CK_SLOT_ID s) { return SoftTokenSetPins(s, "a4", 3, "u4", 3); }},
    };
    const uint8_t zeros[16] = {};
    for (const Change& c : changes) {
        // Every round creates the application anew, which brings back the known PINs and a full
        // record whatever the previous change left.
        AppInitRecord r = MakeRecord("newadmin", "newuser", 6, 10, "MyApp");
        ASSERT_EQ(CKR_OK, aux->AuxCreateApplication(slot, &r));
        ASSERT_EQ(CKR_OK, c.run(aux, slot)) << c.what;
        AppInitRecord seen;
        ASSERT_EQ(CKR_OK, SoftTokenLastAppInitRecord(slot, &seen, sizeof(seen)));
        // Both directions are checked: a changed PIN must be all zeros, and an unchanged one must
        // still be there, so wiping too much fails as well.
        EXPECT_EQ(0, std::memcmp(c.adminWiped ? zeros : r.adminPin, seen.adminPin, 16)) << c.what;
        EXPECT_EQ(0, std::memcmp(c.userWiped ? zeros : r.userPin, seen.userPin, 16)) << c.what;
        EXPECT_EQ(0, std::memcmp(r.label, seen.label, sizeof(r.label))) << c.what;
    }
}

TEST_F(SoftTokenTest, FingerprintModel) {
    const CK_BYTE data[] = {1, 2, 3};
    // The last argument picks the bit that the enumeration reports: importing 1 and then 0 gives
    // 0x2 | 0x1 = 0x3, and deleting 0 leaves 0x2.
    ASSERT_EQ(CKR_OK, aux->AuxImportFp(slot, kPinRefUser, data, 3, 1));
    ASSERT_EQ(CKR_OK, aux->AuxImportFp(slot, kPinRefUser, data, 3, 0));
    uint16_t bits = 0;
    ASSERT_EQ(CKR_OK, aux->AuxEnumFp(slot, kPinRefUser, &bits));
    EXPECT_EQ(0x3, bits);
    ASSERT_EQ(CKR_OK, aux->AuxDeleteFp(slot, kPinRefUser, 0));
    // Deleting the same index again is an error, not a silent success.
    EXPECT_EQ(CKR_ARGUMENTS_BAD, aux->AuxDeleteFp(slot, kPinRefUser, 0));
    ASSERT_EQ(CKR_OK, aux->AuxEnumFp(slot, kPinRefUser, &bits));
    EXPECT_EQ(0x2, bits);
    // Each reference has its own set. The administrator's is empty and reads as 0, while the
    // reference 18 below is refused altogether.
    ASSERT_EQ(CKR_OK, aux->AuxEnumFp(slot, kPinRefAdmin, &bits));
    EXPECT_EQ(0, bits);
    EXPECT_EQ(CKR_USER_TYPE_INVALID, aux->AuxEnumFp(slot, 18, &bits));
    EXPECT_EQ(CKR_FUNCTION_NOT_SUPPORTED, aux->AuxValidateFp(slot, kPinRefUser, 0));
    EXPECT_EQ(CKR_FUNCTION_NOT_SUPPORTED, aux->AuxGetFpImage(slot, 0, 0));
}

}  // namespace
}  // namespace softtoken_test
