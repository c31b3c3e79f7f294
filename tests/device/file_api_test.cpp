// The exported file functions against the software token: what reaches the
// module (padded names, records, rights, lengths), what comes back to the
// caller, and the failures with what they leave unchanged.
#include <cstdint>
#include <cstring>
#include <ctime>
#include <locale>
#include <string>
#include <vector>

#include <boost/random/mersenne_twister.hpp>
#include <gtest/gtest.h>

#include "skf.h"
#include "softtoken/softtoken_control.h"
#include "tests/device/device_api_fixture.h"
#include "tests/support/soft_token_test.h"
#include "token/module_api.h"
#include "token/module_binding.h"

namespace {

char* Str(const std::string& s) { return const_cast<char*>(s.c_str()); }

// How many calls of the module's file entries the journal holds.
std::size_t FileEntryCalls() {
    std::size_t n = 0;
    for (const std::string& e : SoftTokenJournal()) {
        n += (e.rfind("Aux", 0) == 0 && e.find("File") != std::string::npos) ? 1 : 0;
    }
    return n;
}

std::vector<CK_ULONG> LastArgs(const char* entry) {
    std::vector<CK_ULONG> args(8);
    args.resize(SoftTokenLastArgs(entry, args.data(), args.size()));
    return args;
}

std::string LastName(const char* entry) {
    char buffer[65] = {};
    const std::size_t n = SoftTokenLastRecord(entry, buffer, 64);
    return std::string(buffer, n);
}

FileRecord LastCreateRecord() {
    FileRecord record;
    std::memset(&record, 0, sizeof(record));
    EXPECT_EQ(sizeof(record), SoftTokenLastRecord("AuxCreateFile", &record, sizeof(record)));
    return record;
}

class FileApiTest : public DeviceApiTest {
protected:
    void SetUp() override {
        DeviceApiTest::SetUp();
        token_ = AddAppToken("FileDev");
        app_ = token_.app;
        ASSERT_NE(nullptr, app_);
        SoftTokenClearJournal();
    }

    ULONG Create(const std::string& name, ULONG size = 16, ULONG read = SECURE_ANYONE_ACCOUNT,
                 ULONG write = SECURE_ANYONE_ACCOUNT) {
        return SKF_CreateFile(app_, Str(name), size, read, write);
    }

    // A file made on the token by other software, with a name the library
    // would refuse. Its id (0xEE80 down) lies outside the range 0xEF01 to
    // 0xEF80 the library draws from, so the library's own files never meet
    // it, whatever their draws.
    void CreateOnModule(const std::string& name, ULONG size) {
        FileRecord record;
        std::memset(&record, 0, sizeof(record));
        record.fileId = 0xEE80 - nextForeignId_++;
        std::memcpy(record.fileName, name.data(), name.size());
        record.fileSize = size;
        ASSERT_EQ(CKR_OK, GetAuxFunctionList()->AuxCreateFile(token_.slot, &record));
    }

    // SKF_EnumFiles into a right-sized buffer.
    std::string EnumFiles() {
        ULONG size = 0;
        EXPECT_EQ(SAR_OK, SKF_EnumFiles(app_, nullptr, &size));
        std::string list(size, 'x');
        EXPECT_EQ(SAR_OK, SKF_EnumFiles(app_, &list[0], &size));
        EXPECT_EQ(list.size(), size);
        return list;
    }

    AppToken token_;
    HAPPLICATION app_ = nullptr;
    uint32_t nextForeignId_ = 0;
};

TEST_F(FileApiTest, CreateHandsTheModuleANulPaddedRecordWithMappedRights) {
    const std::string name32(32, 'n');
    ASSERT_EQ(SAR_OK, Create(name32, 100, SECURE_ANYONE_ACCOUNT, SECURE_USER_ACCOUNT));
    const FileRecord record = LastCreateRecord();
    EXPECT_EQ(0, std::memcmp(record.fileName, name32.data(), 32));  // no NUL in the field
    EXPECT_EQ(100u, record.fileSize);
    EXPECT_EQ(0u, record.readRight);
    EXPECT_EQ(2u, record.writeRight);
    EXPECT_GE(record.fileId, 0xEF01u);
    EXPECT_LE(record.fileId, 0xEF80u);
    EXPECT_EQ(name32, LastName("AuxFileExists"));

    ASSERT_EQ(SAR_OK, Create("ab", 7, SECURE_ADM_ACCOUNT, SECURE_ANYONE_ACCOUNT));
    const FileRecord second = LastCreateRecord();
    EXPECT_EQ(0, std::memcmp(second.fileName, "ab\0\0\0\0\0\0", 8));
    EXPECT_EQ(std::string(32, '\0').substr(2), std::string(second.fileName + 2, 30));
    EXPECT_EQ(1u, second.readRight);
    EXPECT_EQ(0u, second.writeRight);
    EXPECT_NE(record.fileId, second.fileId);
    // Lookups hand over the blank-padded name.
    EXPECT_EQ("ab" + std::string(30, ' '), LastName("AuxFileExists"));

    EXPECT_EQ(SAR_FILE_ALREADY_EXIST, Create("ab"));
}

TEST_F(FileApiTest, RefusedRightsFailAfterTheIdIsDrawnAndCreateNothing) {
    const ULONG refused[] = {SECURE_NEVER_ACCOUNT, 0x11, 0x02, 0x100, 0xFFFFFFFF};
    for (const ULONG right : refused) {
        for (const bool readSide : {true, false}) {
            SCOPED_TRACE(testing::Message() << std::hex << right << (readSide ? " read" : " write"));
            SoftTokenClearJournal();
            const ULONG read = readSide ? right : SECURE_ANYONE_ACCOUNT;
            const ULONG write = readSide ? SECURE_ANYONE_ACCOUNT : right;
            EXPECT_EQ(SAR_INVALIDPARAMERR, Create("f", 4, read, write));
            EXPECT_EQ(1u, CountJournal("AuxFileExists"));
            EXPECT_EQ(1u, CountJournal("AuxIsFileIdUsed"));
            EXPECT_EQ(0u, CountJournal("AuxCreateFile"));
        }
    }
    EXPECT_EQ("", EnumFiles());
}

// Every function that names a file: the name is measured before any file
// entry of the module is called.
TEST_F(FileApiTest, NameLengthIsCheckedBeforeTheModuleIsAsked) {
    ASSERT_EQ(SAR_OK, Create(std::string(32, 'k')));
    struct Case {
        std::string name;
        ULONG expected;
    };
    const Case cases[] = {{"", SAR_INVALIDPARAMERR}, {std::string(33, 'k'), SAR_NAMELENERR},
                          {std::string(300, 'k'), SAR_NAMELENERR}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.size());
        SoftTokenClearJournal();
        BYTE data[4] = {};
        ULONG outLen = sizeof(data);
        FILEATTRIBUTE info;
        EXPECT_EQ(c.expected, Create(c.name));
        EXPECT_EQ(c.expected, SKF_DeleteFile(app_, Str(c.name)));
        EXPECT_EQ(c.expected, SKF_ReadFile(app_, Str(c.name), 0, 4, data, &outLen));
        EXPECT_EQ(c.expected, SKF_WriteFile(app_, Str(c.name), 0, data, 4));
        EXPECT_EQ(c.expected, SKF_GetFileInfo(app_, Str(c.name), &info));
        EXPECT_EQ(0u, FileEntryCalls());
    }
}

// Names the token would pad or trim into another name: refused before the
// module is asked, nothing created.
TEST_F(FileApiTest, NamesWithWhiteSpaceAtEitherEndAreRefused) {
    for (const char* name : {" c", "c ", "\t", "c\n", "\vc", "c\r", "\fc"}) {
        SCOPED_TRACE(testing::Message() << '"' << name << '"');
        SoftTokenClearJournal();
        EXPECT_EQ(SAR_INVALIDPARAMERR, Create(name));
        EXPECT_EQ(0u, FileEntryCalls());
    }
    ASSERT_EQ(SAR_OK, Create("a b"));
    EXPECT_EQ(std::string("a b\0\0", 5), EnumFiles());
}

// The module writes back how many bytes it wrote; a count other than the
// whole data fails the call.
CK_ULONG g_writtenBack = 0;
AuxWriteFileFn g_realWrite = nullptr;
CK_RV WriteReportingCount(CK_SLOT_ID slot, const char* name, const CK_BYTE* data,
                          CK_ULONG* length, CK_ULONG offset) {
    const CK_RV rv = g_realWrite(slot, name, data, length, offset);
    *length = g_writtenBack;
    return rv;
}

TEST_F(FileApiTest, AShortWriteIsAFailure) {
    ASSERT_EQ(SAR_OK, Create("w", 8));
    AuxFunctionList* aux = GetAuxFunctionList();
    g_realWrite = aux->AuxWriteFile;
    aux->AuxWriteFile = WriteReportingCount;
    BYTE data[4] = {1, 2, 3, 4};
    struct Case {
        CK_ULONG writtenBack;
        ULONG expected;
    };
    const Case cases[] = {{3, SAR_WRITEFILEERR}, {0, SAR_WRITEFILEERR}, {5, SAR_WRITEFILEERR},
                          {4, SAR_OK}};
    for (const Case& c : cases) {
        g_writtenBack = c.writtenBack;
        EXPECT_EQ(c.expected, SKF_WriteFile(app_, Str("w"), 0, data, sizeof(data)))
            << c.writtenBack;
    }
    aux->AuxWriteFile = g_realWrite;
}

// A host whose global locale calls 'x' white space.
class XIsSpace : public std::ctype<char> {
public:
    XIsSpace() : std::ctype<char>(Table()) {}

private:
    static const mask* Table() {
        static std::vector<mask> table(classic_table(), classic_table() + table_size);
        table[static_cast<unsigned char>('x')] |= space;
        return table.data();
    }
};

TEST_F(FileApiTest, ListedNamesAreTrimmedAsTheClassicLocaleSaysWhateverTheHostsLocale) {
    ASSERT_EQ(SAR_OK, Create("xax"));
    const std::locale before = std::locale::global(std::locale(std::locale::classic(), new XIsSpace));
    const std::string list = EnumFiles();
    std::locale::global(before);
    EXPECT_EQ(std::string("xax\0\0", 5), list);
}

TEST_F(FileApiTest, WriteReadRoundTripPassesLengthsAndOffsets) {
    ASSERT_EQ(SAR_OK, Create("data", 8));
    BYTE in[5] = {1, 2, 3, 4, 5};
    ASSERT_EQ(SAR_OK, SKF_WriteFile(app_, Str("data"), 2, in, sizeof(in)));
    EXPECT_EQ((std::vector<CK_ULONG>{5, 2}), LastArgs("AuxWriteFile"));
    EXPECT_EQ("data" + std::string(28, ' '), LastName("AuxWriteFile"));

    BYTE out[16];
    std::memset(out, 0xEE, sizeof(out));
    ULONG outLen = 100;
    // Ten bytes asked from offset 1 of an 8-byte file: the module reads 7.
    ASSERT_EQ(SAR_OK, SKF_ReadFile(app_, Str("data"), 1, 10, out, &outLen));
    EXPECT_EQ((std::vector<CK_ULONG>{10, 1}), LastArgs("AuxReadFile"));
    EXPECT_EQ(7u, outLen);
    const BYTE expected[7] = {0, 1, 2, 3, 4, 5, 0};
    EXPECT_EQ(0, std::memcmp(out, expected, sizeof(expected)));
    EXPECT_EQ(0xEE, out[7]);

    // Writing past the file's end: the module's failure, mapped.
    EXPECT_EQ(SAR_INDATALENERR, SKF_WriteFile(app_, Str("data"), 6, in, sizeof(in)));
}

TEST_F(FileApiTest, ReadSizeOverBufferFailsWithoutModuleCallAndKeepsLength) {
    ASSERT_EQ(SAR_OK, Create("r", 4));
    SoftTokenClearJournal();
    BYTE out[16];
    ULONG outLen = 9;
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_ReadFile(app_, Str("r"), 0, 10, out, &outLen));
    EXPECT_EQ(9u, outLen);
    EXPECT_TRUE(SoftTokenJournal().empty());

    // A failure after the check leaves the size asked.
    SoftTokenFailNext("AuxReadFile", 0x80001234UL);
    outLen = 16;
    EXPECT_EQ(0x80001234UL, SKF_ReadFile(app_, Str("r"), 0, 10, out, &outLen));
    EXPECT_EQ(10u, outLen);
}

TEST_F(FileApiTest, ModuleAccessRightsReachTheCaller) {
    ASSERT_EQ(SAR_OK, Create("u", 4, SECURE_USER_ACCOUNT, SECURE_USER_ACCOUNT));
    BYTE out[4];
    ULONG outLen = sizeof(out);
    EXPECT_EQ(SAR_USER_NOT_LOGGED_IN, SKF_ReadFile(app_, Str("u"), 0, 4, out, &outLen));
    EXPECT_EQ(SAR_USER_NOT_LOGGED_IN, SKF_DeleteFile(app_, Str("u")));
    ULONG retry = 0;
    ASSERT_EQ(SAR_OK, SKF_VerifyPIN(app_, USER_TYPE, Str(kUserPin), &retry));
    outLen = sizeof(out);
    EXPECT_EQ(SAR_OK, SKF_ReadFile(app_, Str("u"), 0, 4, out, &outLen));
    EXPECT_EQ(4u, outLen);
    EXPECT_EQ(SAR_OK, SKF_DeleteFile(app_, Str("u")));
    EXPECT_EQ("u" + std::string(31, ' '), LastName("AuxDeleteFile"));
    EXPECT_EQ("", EnumFiles());
    // A file that no longer exists: the module's failure.
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_DeleteFile(app_, Str("u")));
}

TEST_F(FileApiTest, GetFileInfoStripsTrailingBlanksKeepsLeadingOnesAndReportsNoRights) {
    struct Case {
        std::string name;
        ULONG size;
    };
    const Case cases[] = {{"ab", 12}, {" ab", 3}, {std::string(32, 'z'), 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CreateOnModule(c.name, c.size);
        FILEATTRIBUTE info;
        std::memset(&info, 0xCC, sizeof(info));
        ASSERT_EQ(SAR_OK, SKF_GetFileInfo(app_, Str(c.name), &info));
        std::string expected = c.name;
        expected.resize(32, '\0');
        EXPECT_EQ(expected, std::string(info.FileName, 32));
        EXPECT_EQ(c.size, info.FileSize);
        EXPECT_EQ(0u, info.ReadRights);
        EXPECT_EQ(0u, info.WriteRights);
    }

    FILEATTRIBUTE untouched;
    std::memset(&untouched, 0xCC, sizeof(untouched));
    SoftTokenFailNext("AuxGetFileInfo", CKR_DEVICE_ERROR);
    EXPECT_EQ(CKR_DEVICE_ERROR, SKF_GetFileInfo(app_, Str("ab"), &untouched));
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_GetFileInfo(app_, Str("none"), &untouched));
    for (std::size_t i = 0; i < sizeof(untouched); ++i) {
        ASSERT_EQ(0xCC, reinterpret_cast<unsigned char*>(&untouched)[i]);
    }
}

TEST_F(FileApiTest, EnumFilesListsNamesAndAnswersLengthQueries) {
    // No file: size 0 and a given buffer untouched.
    char buffer[16];
    std::memset(buffer, 'x', sizeof(buffer));
    ULONG size = sizeof(buffer);
    ASSERT_EQ(SAR_OK, SKF_EnumFiles(app_, buffer, &size));
    EXPECT_EQ(0u, size);
    EXPECT_EQ('x', buffer[0]);
    EXPECT_EQ((std::vector<CK_ULONG>{kMaxFileRecords}), LastArgs("AuxEnumFiles"));

    ASSERT_EQ(SAR_OK, Create("a"));
    ASSERT_EQ(SAR_OK, Create("bc"));
    EXPECT_EQ(std::string("a\0bc\0\0", 6), EnumFiles());

    size = 5;
    SoftTokenClearJournal();
    EXPECT_EQ(SAR_BUFFER_TOO_SMALL, SKF_EnumFiles(app_, buffer, &size));
    EXPECT_EQ(6u, size);
    EXPECT_EQ('x', buffer[0]);
    EXPECT_EQ(1u, CountJournal("AuxEnumFiles"));

    ASSERT_EQ(SAR_OK, Create(std::string(32, 'e')));
    EXPECT_EQ(std::string("a\0bc\0", 5) + std::string(32, 'e') + std::string("\0\0", 2),
              EnumFiles());
}

// Files of other software whose names begin or end with white space: the
// list gives each name as the token keeps it (the padding removed), and every
// name it gives opens its file.
TEST_F(FileApiTest, EveryListedNameOpensItsFile) {
    const struct {
        const char* stored;
        const char* listed;
    } cases[] = {{" c", " c"}, {"c\t", "c\t"}, {" d\t ", " d\t"}, {"\t", "\t"},
                 {" \r\n ", " \r\n"}, {"e  f  ", "e  f"}};
    std::string expected;
    for (const auto& c : cases) {
        CreateOnModule(c.stored, 1);
        expected += std::string(c.listed) + '\0';
    }
    // Made last, so that its id is drawn among the ids still free.
    ASSERT_EQ(SAR_OK, Create("a", 1));
    const std::string list = EnumFiles();
    EXPECT_EQ(expected + std::string("a\0\0", 3), list);
    for (const char* name = list.c_str(); *name != '\0'; name += std::strlen(name) + 1) {
        SCOPED_TRACE(testing::Message() << '"' << name << '"');
        FILEATTRIBUTE info;
        ASSERT_EQ(SAR_OK, SKF_GetFileInfo(app_, const_cast<char*>(name), &info));
        EXPECT_STREQ(name, std::string(info.FileName, sizeof(info.FileName)).c_str());
        BYTE byte = 0xEE;
        ULONG length = 1;
        EXPECT_EQ(SAR_OK, SKF_ReadFile(app_, const_cast<char*>(name), 0, 1, &byte, &length));
        EXPECT_EQ(1u, length);
        EXPECT_EQ(SAR_OK, SKF_DeleteFile(app_, const_cast<char*>(name)));
    }
    EXPECT_EQ(std::string(), EnumFiles()) << "every file was deleted by its listed name";
}

// A module whose records may hold name fields of padding alone (all blanks,
// or a NUL first): such an entry would end the list early and hide the files
// after it, and names nothing that opens; it is left out.
AuxEnumFilesFn g_realEnum = nullptr;
CK_RV EnumAddingPaddingOnlyNames(CK_SLOT_ID slot, FileRecord* records, CK_ULONG* count) {
    const CK_RV rv = g_realEnum(slot, records, count);
    if (rv == CKR_OK) {
        // Two such records first, the module's own after them.
        std::memmove(records + 2, records, *count * sizeof(FileRecord));
        std::memset(records, 0, 2 * sizeof(FileRecord));
        std::memset(records[0].fileName, ' ', sizeof(FileRecord::fileName));
        records[1].fileName[1] = 'x';
        *count += 2;
    }
    return rv;
}

TEST_F(FileApiTest, NameFieldsOfPaddingAloneAreLeftOutOfTheList) {
    ASSERT_EQ(SAR_OK, Create("a"));
    ASSERT_EQ(SAR_OK, Create("b"));
    AuxFunctionList* aux = GetAuxFunctionList();
    g_realEnum = aux->AuxEnumFiles;
    aux->AuxEnumFiles = EnumAddingPaddingOnlyNames;
    EXPECT_EQ(std::string("a\0b\0\0", 5), EnumFiles());
    EXPECT_EQ(SAR_OK, SKF_DeleteFile(app_, Str("a")));
    EXPECT_EQ(SAR_OK, SKF_DeleteFile(app_, Str("b")));
    EXPECT_EQ(std::string(), EnumFiles()) << "no name left: an empty list";
    aux->AuxEnumFiles = g_realEnum;
}

TEST_F(FileApiTest, IdsComeFromTheGeneratorSeededWithTheSecond) {
    const std::time_t start = std::time(nullptr);
    ASSERT_EQ(SAR_OK, Create("a"));
    const FileRecord first = LastCreateRecord();
    SoftTokenClearJournal();
    ASSERT_EQ(SAR_OK, Create("b"));
    const FileRecord second = LastCreateRecord();
    const std::size_t draws = CountJournal("AuxIsFileIdUsed");
    const std::time_t end = std::time(nullptr);

    // The id a creation seeded with that second takes when the id taken is
    // in use, and the number of draws it makes.
    const auto drawn = [](std::time_t seed, uint32_t taken, std::size_t& count) {
        boost::random::mt19937 generator(static_cast<uint32_t>(seed));
        uint32_t id = 0;
        count = 0;
        do {
            id = 0xEF00u | ((generator() & 0x7Fu) + 1);
            ++count;
        } while (id == taken);
        return id;
    };
    // Each creation was seeded with a second from start to end, the second
    // creation's no earlier than the first's. Within one second the second
    // creation draws the first id again, is told it is taken, and goes on.
    bool explained = false;
    for (std::time_t s1 = start; s1 <= end; ++s1) {
        std::size_t n = 0;
        if (drawn(s1, 0, n) != first.fileId) continue;
        for (std::time_t s2 = s1; s2 <= end; ++s2) {
            explained = explained || (drawn(s2, first.fileId, n) == second.fileId && n == draws);
        }
    }
    EXPECT_TRUE(explained) << std::hex << first.fileId << " then " << second.fileId << " after "
                           << std::dec << draws << " draws, seconds " << start << " to " << end;
}

TEST_F(FileApiTest, AllIdsTakenFailsWithNoRoom) {
    for (int i = 0; i < 128; ++i) {
        ASSERT_EQ(SAR_OK, Create("f" + std::to_string(i), 0)) << i;
    }
    SoftTokenClearJournal();
    EXPECT_EQ(static_cast<ULONG>(SAR_NO_ROOM), Create("one-more", 0));
    EXPECT_GE(CountJournal("AuxIsFileIdUsed"), 128u);
    EXPECT_EQ(0u, CountJournal("AuxCreateFile"));
    // Room again once a file is gone.
    ASSERT_EQ(SAR_OK, SKF_DeleteFile(app_, Str("f77")));
    EXPECT_EQ(SAR_OK, Create("one-more", 0));
}

TEST_F(FileApiTest, NullArgumentsAndUnknownDevices) {
    BYTE data[4] = {};
    ULONG len = 4;
    FILEATTRIBUTE info;
    char* name = Str("n");
    const std::vector<ULONG> nulls = {
        SKF_CreateFile(nullptr, name, 1, 0xFF, 0xFF),
        SKF_CreateFile(app_, nullptr, 1, 0xFF, 0xFF),
        SKF_DeleteFile(nullptr, name),
        SKF_DeleteFile(app_, nullptr),
        SKF_EnumFiles(nullptr, nullptr, &len),
        SKF_EnumFiles(app_, nullptr, nullptr),
        SKF_GetFileInfo(nullptr, name, &info),
        SKF_GetFileInfo(app_, nullptr, &info),
        SKF_GetFileInfo(app_, name, nullptr),
        SKF_ReadFile(nullptr, name, 0, 4, data, &len),
        SKF_ReadFile(app_, nullptr, 0, 4, data, &len),
        SKF_ReadFile(app_, name, 0, 4, nullptr, &len),
        SKF_ReadFile(app_, name, 0, 4, data, nullptr),
        SKF_WriteFile(nullptr, name, 0, data, 4),
        SKF_WriteFile(app_, nullptr, 0, data, 4),
        SKF_WriteFile(app_, name, 0, nullptr, 4),
        // A device handle is not an application handle.
        SKF_EnumFiles(token_.device, nullptr, &len),
    };
    for (std::size_t i = 0; i < nulls.size(); ++i) {
        EXPECT_EQ(SAR_INVALIDPARAMERR, nulls[i]) << i;
    }
    EXPECT_EQ(4u, len);
    EXPECT_TRUE(SoftTokenJournal().empty());

    // The token leaves: after the next enumeration its handle reaches no slot.
    ASSERT_EQ(CKR_OK, SoftTokenRemoveToken(token_.slot));
    EnumDev();
    EXPECT_EQ(CKR_SLOT_ID_INVALID, SKF_EnumFiles(app_, nullptr, &len));
    EXPECT_EQ(CKR_SLOT_ID_INVALID, Create("n"));
}

}  // namespace
