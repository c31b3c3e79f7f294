// The journal, armed failures and the templates the token received.
#include <cstring>

#include "tests/softtoken/softtoken_fixture.h"

namespace softtoken_test {
namespace {

TEST_F(SoftTokenTest, FailNextAnswersOnceAndDoesNothingElse) {
    CK_SESSION_HANDLE s = Open(false);
    // The armed value takes the place of the whole login: the session stays public, no PIN try is
    // used up, and the next login works because the failure is spent.
    SoftTokenFailNext("C_Login", CKR_DEVICE_ERROR);
    EXPECT_EQ(CKR_DEVICE_ERROR, LoginUser(s));
    CK_SESSION_INFO info;
    ASSERT_EQ(CKR_OK, p11->C_GetSessionInfo(s, &info));
    EXPECT_EQ(CKS_RO_PUBLIC_SESSION, info.state);
    CK_ULONG left = 0;
    ASSERT_EQ(CKR_OK, SoftTokenGetPinState(slot, kPinRefUser, &left, nullptr, nullptr));
    EXPECT_EQ(3u, left);
    EXPECT_EQ(CKR_OK, LoginUser(s));
    // Armed for a later call: the calls before it behave normally, and the
    // failing one makes nothing.
    CK_OBJECT_HANDLE o = 0;
    // The 2 picks the second C_CreateObject from here: "first" is made, "second" fails and leaves
    // no object, "third" is made again.
    SoftTokenFailCallNumber("C_CreateObject", 2, CKR_DEVICE_ERROR);
    EXPECT_EQ(CKR_OK, CreateData(s, "first", false, false, &o));
    EXPECT_EQ(CKR_DEVICE_ERROR, CreateData(s, "second", false, false, &o));
    EXPECT_TRUE(FindByLabel(s, "second").empty());
    EXPECT_EQ(CKR_OK, CreateData(s, "third", false, false, &o));
    // Armed failures work before C_Initialize too, and for aux entries.
    SoftTokenFailNext("AuxGetSlotName", 0x1234);
    SlotNameRecord rec;
    EXPECT_EQ(0x1234u, aux->AuxGetSlotName(slot, &rec));
    EXPECT_EQ(CKR_OK, aux->AuxGetSlotName(slot, &rec));
    ASSERT_EQ(CKR_OK, p11->C_Finalize(nullptr));
    // Armed while the module is finalized. The failed C_Initialize must leave it uninitialized, so
    // the plain call after it can succeed.
    SoftTokenFailNext("C_Initialize", CKR_GENERAL_ERROR);
    EXPECT_EQ(CKR_GENERAL_ERROR, p11->C_Initialize(nullptr));
    EXPECT_EQ(CK_FALSE, SoftTokenIsInitialized());
    EXPECT_EQ(CKR_OK, p11->C_Initialize(nullptr));
}

TEST_F(SoftTokenTest, FailNextAfterCallDoesTheWorkThenFails) {
    // A read-write session, since the objects below are token objects.
    CK_SESSION_HANDLE s = Open(true);
    CK_OBJECT_HANDLE o = 0;
    SoftTokenFailNextAfterCall("C_CreateObject", CKR_DEVICE_ERROR);
    EXPECT_EQ(CKR_DEVICE_ERROR, CreateData(s, "made", true, false, &o));
    EXPECT_EQ(1u, FindByLabel(s, "made").size()) << "the object was made";
    EXPECT_EQ(CKR_OK, CreateData(s, "next", true, false, &o)) << "once only";
    // Armed for a later call: the calls before it behave normally.
    SoftTokenFailAfterCallNumber("C_CreateObject", 2, CKR_DEVICE_ERROR);
    // Two C_CreateObject calls came before the arming, yet "second" is the one that fails, so
    // calls are counted from the moment of arming.
    EXPECT_EQ(CKR_OK, CreateData(s, "first", true, false, &o));
    EXPECT_EQ(CKR_DEVICE_ERROR, CreateData(s, "second", true, false, &o));
    EXPECT_EQ(1u, FindByLabel(s, "second").size());
    EXPECT_EQ(CKR_OK, CreateData(s, "third", true, false, &o));
    // Aux entries too; the failure replaces whatever the entry answered.
    SoftTokenFailNextAfterCall("AuxGetSlotName", 0x1234);
    SlotNameRecord rec;
    // The record is cleared so that the name found in it can only come from the call that reported
    // failure.
    std::memset(&rec, 0, sizeof(rec));
    EXPECT_EQ(0x1234u, aux->AuxGetSlotName(slot, &rec));
    EXPECT_STREQ("Device A", rec.name);
    SoftTokenFailNextAfterCall("C_GetSessionInfo", CKR_DEVICE_ERROR);
    CK_SESSION_INFO info;
    // No session has this handle, so the call fails by itself; the caller still sees the armed
    // value and not that error.
    EXPECT_EQ(CKR_DEVICE_ERROR, p11->C_GetSessionInfo(0xBAD, &info));
}

TEST_F(SoftTokenTest, JournalRecordsEveryEntryInOrderButNoPins) {
    CK_SESSION_HANDLE s = Open(false);
    ASSERT_EQ(CKR_OK, LoginUser(s));
    CK_ULONG retries;
    // A failed verification is journaled like any other call, which is why its result is not
    // checked here.
    aux->AuxVerifyPin(slot, kPinRefAdmin, Bytes("wrong"), 5, &retries);
    // Control calls are not journaled.
    SoftTokenObjectCount(slot);
    std::vector<std::string> j = Journal();
    // The comparison is exact, so it also shows that the journal holds nothing from before
    // C_OpenSession and no trace of the object count.
    EXPECT_EQ((std::vector<std::string>{"C_OpenSession", "C_Login", "AuxVerifyPin"}), j);
    for (const auto& name : j) EXPECT_EQ(std::string::npos, name.find(kUserPin));
    SoftTokenClearJournal();
    EXPECT_EQ(0u, SoftTokenJournalSize());
    char buf[4];
    // An index past the end gives 0, even with a buffer to write to.
    EXPECT_EQ(0u, SoftTokenJournalEntry(0, buf, sizeof(buf)));
}

TEST_F(SoftTokenTest, TemplatesAreKeptRowByRowWithoutKeyMaterial) {
    CK_SESSION_HANDLE s = Open(false);
    CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
    CK_KEY_TYPE type = CKK_VENDOR_SM4;
    CK_BBOOL no = CK_FALSE;
    // Only the first byte is set. It has to differ from zero, since the check on the redacted row
    // looks for a 0 in that place.
    CK_BYTE value[16] = {0x5A};
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof(cls)},
                        {CKA_TOKEN, &no, 1},
                        {CKA_KEY_TYPE, &type, sizeof(type)},
                        {CKA_VALUE, value, sizeof(value)}};
    CK_OBJECT_HANDLE key;
    ASSERT_EQ(CKR_OK, p11->C_CreateObject(s, t, 4, &key));
    ASSERT_EQ(4u, SoftTokenLastTemplateSize("C_CreateObject"));
    const CK_ATTRIBUTE_TYPE order[] = {CKA_CLASS, CKA_TOKEN, CKA_KEY_TYPE, CKA_VALUE};
    for (size_t i = 0; i < 4; ++i) {
        CK_ATTRIBUTE_TYPE got = 0;
        CK_BYTE v[16] = {0};
        CK_ULONG len = 0;
        CK_BBOOL redacted = CK_TRUE;
        ASSERT_EQ(CKR_OK,
                  SoftTokenLastTemplateRow("C_CreateObject", i, &got, v, sizeof(v), &len, &redacted));
        EXPECT_EQ(order[i], got);
        // The true length is kept for every row, the redacted key value included; only its bytes
        // are withheld.
        EXPECT_EQ(t[i].ulValueLen, len);
        EXPECT_EQ(i == 3 ? CK_TRUE : CK_FALSE, redacted);
        if (i == 3) EXPECT_EQ(0, v[0]);
        else EXPECT_EQ(0, std::memcmp(v, t[i].pValue, len));
    }
    CK_ATTRIBUTE_TYPE got;
    // Rows count from 0, so index 4 is the first one past a template of four.
    EXPECT_EQ(CKR_ARGUMENTS_BAD,
              SoftTokenLastTemplateRow("C_CreateObject", 4, &got, nullptr, 0, nullptr, nullptr));
    // A function that has not been called yet has a template size of 0. After the search below it
    // is 1, so search templates are kept too.
    EXPECT_EQ(0u, SoftTokenLastTemplateSize("C_FindObjectsInit"));
    CK_ATTRIBUTE find[] = {{CKA_VALUE, value, 2}};
    ASSERT_EQ(CKR_OK, p11->C_FindObjectsInit(s, find, 1));
    ASSERT_EQ(1u, SoftTokenLastTemplateSize("C_FindObjectsInit"));
}

TEST_F(SoftTokenTest, ScalarArgumentsAndRecordsAreKept) {
    const CK_BYTE fp[] = {1, 2};
    ASSERT_EQ(CKR_OK, aux->AuxImportFp(slot, kPinRefUser, fp, 2, 1));
    // This entry answers that it is not supported, so the result is ignored; its arguments are
    // recorded all the same.
    aux->AuxValidateFp(slot, kPinRefThird, 77);
    CK_ULONG args[4] = {0};
    // The kept values are the reference, the data length and the index. The slot and the data
    // pointer are not among them.
    ASSERT_EQ(3u, SoftTokenLastArgs("AuxImportFp", args, 4));
    EXPECT_EQ(kPinRefUser, args[0]);
    EXPECT_EQ(2u, args[1]);
    EXPECT_EQ(1u, args[2]);
    ASSERT_EQ(2u, SoftTokenLastArgs("AuxValidateFp", args, 4));
    EXPECT_EQ(kPinRefThird, args[0]);
    EXPECT_EQ(77u, args[1]);
    FileRecord r;
    // The whole record is compared byte for byte below, so every byte in it needs a known value.
    std::memset(&r, 0, sizeof(r));
    r.fileId = 0xEF10;
    std::memcpy(r.fileName, "ab", 2);
    r.fileSize = 100;
    ASSERT_EQ(CKR_OK, aux->AuxCreateFile(slot, &r));
    FileRecord seen;
    ASSERT_EQ(sizeof(FileRecord), SoftTokenLastRecord("AuxCreateFile", &seen, sizeof(seen)));
    EXPECT_EQ(0, std::memcmp(&seen, &r, sizeof(r)));
    std::string padded = "ab" + std::string(30, ' ');
    CK_BYTE buf[10];
    CK_ULONG len = 10;
    ASSERT_EQ(CKR_OK, aux->AuxReadFile(slot, padded.c_str(), buf, &len, 5));
    // One byte more than the call may write, all zeros, so the 32 name bytes end in a terminator
    // and can be compared as a string.
    char name[65] = {0};
    ASSERT_EQ(32u, SoftTokenLastRecord("AuxReadFile", name, 64));
    EXPECT_EQ(padded, std::string(name));
    // The name is kept as the record, while the arguments are the length asked for and the offset.
    ASSERT_EQ(2u, SoftTokenLastArgs("AuxReadFile", args, 4));
    EXPECT_EQ(10u, args[0]);
    EXPECT_EQ(5u, args[1]);
    // PIN entries keep only the reference.
    CK_ULONG retries;
    aux->AuxVerifyPin(slot, kPinRefAdmin, Bytes(kAdminPin), std::strlen(kAdminPin), &retries);
    // A count of 1 means that not even the PIN's length is kept, and the empty record below shows
    // that its bytes are not kept either.
    ASSERT_EQ(1u, SoftTokenLastArgs("AuxVerifyPin", args, 4));
    EXPECT_EQ(kPinRefAdmin, args[0]);
    EXPECT_EQ(0u, SoftTokenLastRecord("AuxVerifyPin", nullptr, 0));
}

}  // namespace
}  // namespace softtoken_test
