// The token's file system through the aux table.
#include <cstring>

#include "tests/softtoken/softtoken_fixture.h"

namespace softtoken_test {
namespace {

// Blank-pads a name to the 32 characters the entries take. "data" gets 28 blanks and a
// 32-character name gets none. A longer one makes the subtraction wrap to a huge count, and
// std::string throws.
std::string Padded(const std::string& name) { return name + std::string(32 - name.size(), ' '); }

class SoftTokenFiles : public SoftTokenTest {
protected:
    // Goes straight to the aux entry by slot, with no session. Names past 32 characters are cut.
    // The rights default to 0, which lets the tests here read, write and delete without a login.
    CK_RV Create(const char* name, uint32_t id, uint32_t size, uint32_t readRight = 0,
                 uint32_t writeRight = 0) {
        FileRecord r;
        // Zeroing first means the bytes after a short name are zeros, not stack contents. The
        // token has to turn them into blanks itself, since lookups use the blank-padded form.
        std::memset(&r, 0, sizeof(r));
        r.fileId = id;
        std::memcpy(r.fileName, name, std::min<size_t>(std::strlen(name), 32));
        r.fileSize = size;
        r.readRight = readRight;
        r.writeRight = writeRight;
        return aux->AuxCreateFile(slot, &r);
    }
};

TEST_F(SoftTokenFiles, CreateRefusesNamesAndIdsInUse) {
    ASSERT_EQ(CKR_OK, Create("alpha", 0xEF01, 10));
    // A name in use and an ID in use are told apart by their codes: a taken name gives
    // CKR_VENDOR_FILE_EXISTS, a taken ID CKR_ARGUMENTS_BAD.
    EXPECT_EQ(CKR_VENDOR_FILE_EXISTS, Create("alpha", 0xEF02, 10));
    EXPECT_EQ(CKR_ARGUMENTS_BAD, Create("beta", 0xEF01, 10));
    CK_BYTE used = 0;
    ASSERT_EQ(CKR_OK, aux->AuxIsFileIdUsed(slot, 0xEF01, &used));
    EXPECT_EQ(1, used);
    // 0xEF02 was only asked for in the create that was refused, so a refusal must not reserve the
    // ID.
    ASSERT_EQ(CKR_OK, aux->AuxIsFileIdUsed(slot, 0xEF02, &used));
    EXPECT_EQ(0, used);
    // A 32-character name fills the record with no terminator.
    std::string longName(32, 'n');
    ASSERT_EQ(CKR_OK, Create(longName.c_str(), 0xEF03, 1));
    CK_BYTE exists = 0;
    ASSERT_EQ(CKR_OK, aux->AuxFileExists(slot, longName.c_str(), &exists));
    EXPECT_EQ(1, exists);
}

// The token has room for 1 MiB of files in all; beyond it (a size near
// 4 GiB among them) the answer is CKR_DEVICE_MEMORY and nothing is made.
TEST_F(SoftTokenFiles, CreateBeyondTheTokensRoomIsRefused) {
    const uint32_t room = 1024 * 1024;
    // Each round reuses the same name and ID, which works only because a refused create leaves
    // nothing behind. The last size, 1048577, is one byte over the limit.
    for (const uint32_t size : {0xFFFFFFFFu, 0xFFFFFF00u, 0x80000000u, room + 1}) {
        EXPECT_EQ(CKR_DEVICE_MEMORY, Create("big", 0xEF01, size)) << std::hex << size;
    }
    // This leaves exactly 10 bytes: 11 is one too many, 10 fills the token, and then even 1 byte
    // is refused while a file of size 0 still fits.
    ASSERT_EQ(CKR_OK, Create("most", 0xEF01, room - 10));
    EXPECT_EQ(CKR_DEVICE_MEMORY, Create("more", 0xEF02, 11));
    ASSERT_EQ(CKR_OK, Create("rest", 0xEF02, 10));
    EXPECT_EQ(CKR_DEVICE_MEMORY, Create("one", 0xEF03, 1));
    EXPECT_EQ(CKR_OK, Create("empty", 0xEF03, 0));
    // Room again once a file is gone.
    ASSERT_EQ(CKR_OK, aux->AuxDeleteFile(slot, Padded("rest").c_str()));
    // Deleting "rest" gave back its 10 bytes. The ID is a fresh one because 0xEF03 now belongs to
    // "empty".
    EXPECT_EQ(CKR_OK, Create("one", 0xEF04, 1));
    // Starts at 1 so that the 0 checked below must have been written by the call.
    CK_BYTE exists = 1;
    ASSERT_EQ(CKR_OK, aux->AuxFileExists(slot, Padded("big").c_str(), &exists));
    EXPECT_EQ(0, exists);
}

TEST_F(SoftTokenFiles, ReadAndWriteStayInsideTheFile) {
    ASSERT_EQ(CKR_OK, Create("data", 0xEF01, 8));
    std::string name = Padded("data");
    CK_ULONG len = 4;
    // Four bytes at offset 2 cover positions 2 to 5 of the 8, leaving two zero bytes on either
    // side.
    ASSERT_EQ(CKR_OK, aux->AuxWriteFile(slot, name.c_str(), Bytes("wxyz"), &len, 2));
    len = 7;
    // Seven bytes from offset 2 would end at 9, past the size of 8. The write is refused as a
    // whole and not cut short: the read below still finds "wxyz".
    EXPECT_EQ(CKR_DATA_LEN_RANGE, aux->AuxWriteFile(slot, name.c_str(), Bytes("1234567"), &len, 2));
    CK_BYTE buf[16];
    // The filler differs from zero, so the zeros expected around "wxyz" must come from the file.
    std::memset(buf, 0xEE, sizeof(buf));
    len = sizeof(buf);
    // The length is the room on the way in and the bytes read on the way out: 16 asked, 8
    // delivered.
    ASSERT_EQ(CKR_OK, aux->AuxReadFile(slot, name.c_str(), buf, &len, 0));
    ASSERT_EQ(8u, len);
    const CK_BYTE expect[8] = {0, 0, 'w', 'x', 'y', 'z', 0, 0};
    EXPECT_EQ(0, std::memcmp(buf, expect, 8));
    len = 3;
    // Only positions 6 and 7 are left, so 3 asked gives 2. An offset past the end, as in the next
    // read, is a success with length 0.
    ASSERT_EQ(CKR_OK, aux->AuxReadFile(slot, name.c_str(), buf, &len, 6));
    EXPECT_EQ(2u, len);
    len = 3;
    ASSERT_EQ(CKR_OK, aux->AuxReadFile(slot, name.c_str(), buf, &len, 100));
    EXPECT_EQ(0u, len);
    EXPECT_EQ(CKR_ARGUMENTS_BAD, aux->AuxReadFile(slot, Padded("nope").c_str(), buf, &len, 0));
}

TEST_F(SoftTokenFiles, RightsNeedTheRightLogin) {
    // Right 1 asks for the administrator, right 2 for the user. Both files are created before
    // anyone logs in, so creating needs no login here.
    ASSERT_EQ(CKR_OK, Create("adm", 0xEF01, 4, 1, 1));
    ASSERT_EQ(CKR_OK, Create("usr", 0xEF02, 4, 2, 2));
    CK_BYTE buf[4];
    CK_ULONG len = 4;
    EXPECT_EQ(CKR_USER_NOT_LOGGED_IN, aux->AuxReadFile(slot, Padded("adm").c_str(), buf, &len, 0));
    EXPECT_EQ(CKR_USER_NOT_LOGGED_IN, aux->AuxReadFile(slot, Padded("usr").c_str(), buf, &len, 0));
    EXPECT_EQ(CKR_USER_NOT_LOGGED_IN, aux->AuxDeleteFile(slot, Padded("usr").c_str()));
    CK_SESSION_HANDLE s = Open(false);
    // The aux entries take no session, yet a login made through a PKCS#11 session opens the user's
    // files to them.
    ASSERT_EQ(CKR_OK, LoginUser(s));
    EXPECT_EQ(CKR_OK, aux->AuxReadFile(slot, Padded("usr").c_str(), buf, &len, 0));
    // The rights are not levels: a user login does not open a file that asks for the
    // administrator.
    EXPECT_EQ(CKR_USER_NOT_LOGGED_IN, aux->AuxReadFile(slot, Padded("adm").c_str(), buf, &len, 0));
    CK_ULONG retries;
    // The administrator is verified through the aux table while the user's PKCS#11 login is still
    // in place.
    ASSERT_EQ(CKR_OK, aux->AuxVerifyPin(slot, kPinRefAdmin, Bytes(kAdminPin),
                                        std::strlen(kAdminPin), &retries));
    len = 4;
    EXPECT_EQ(CKR_OK, aux->AuxWriteFile(slot, Padded("adm").c_str(), Bytes("abcd"), &len, 0));
    // Logging out ends the administrator's verification as well.
    ASSERT_EQ(CKR_OK, p11->C_Logout(s));
    EXPECT_EQ(CKR_USER_NOT_LOGGED_IN, aux->AuxReadFile(slot, Padded("adm").c_str(), buf, &len, 0));
}

TEST_F(SoftTokenFiles, InfoAndListUseBlankPaddedNames) {
    ASSERT_EQ(CKR_OK, Create("a", 0xEF01, 3));
    ASSERT_EQ(CKR_OK, Create("bc", 0xEF05, 5, 1, 0));
    FileRecord info;
    ASSERT_EQ(CKR_OK, aux->AuxGetFileInfo(slot, Padded("bc").c_str(), &info));
    // The record went in with zeros after "bc" and comes back with blanks.
    EXPECT_EQ(Padded("bc"), std::string(info.fileName, 32));
    // The braces copy the field into a temporary, so EXPECT_EQ binds its reference to that copy
    // and not to the record's own field.
    EXPECT_EQ(5u, uint32_t{info.fileSize});
    EXPECT_EQ(0xEF05u, uint32_t{info.fileId});
    EXPECT_EQ(1u, uint32_t{info.readRight});
    EXPECT_EQ(0u, uint32_t{info.writeRight});
    FileRecord list[kMaxFileRecords];
    CK_ULONG count = kMaxFileRecords;
    ASSERT_EQ(CKR_OK, aux->AuxEnumFiles(slot, list, &count));
    ASSERT_EQ(2u, count);
    EXPECT_EQ(Padded("a"), std::string(list[0].fileName, 32));
    EXPECT_EQ(Padded("bc"), std::string(list[1].fileName, 32));
    // With room for one record and two files present, the call still answers CKR_OK and reports 1.
    // The result alone does not tell a caller that the list was cut.
    count = 1;
    ASSERT_EQ(CKR_OK, aux->AuxEnumFiles(slot, list, &count));
    EXPECT_EQ(1u, count);
    ASSERT_EQ(CKR_OK, aux->AuxDeleteFile(slot, Padded("a").c_str()));
    count = kMaxFileRecords;
    ASSERT_EQ(CKR_OK, aux->AuxEnumFiles(slot, list, &count));
    EXPECT_EQ(1u, count);
}

}  // namespace
}  // namespace softtoken_test
