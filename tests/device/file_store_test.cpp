// The name forms of the file functions, where the software token cannot
// produce the module's variants (NUL-padded names, white space of all kinds).
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "device/file_store.h"
#include "token/ck_exception.h"
#include "token/module_api.h"

namespace {

void Field(const std::string& bytes, char (&field)[32]) {
    std::memset(field, 0, sizeof(field));
    std::memcpy(field, bytes.data(), std::min(bytes.size(), sizeof(field)));
}

// The blanks of the padding go; every other byte of the name stays, white
// space included, so that the entry padded again names the stored file.
TEST(FileNamesTest, ListEntryDropsTrailingBlanksAndEndsAtTheFirstNul) {
    struct Case {
        std::string field;
        std::string entry;
    };
    const Case cases[] = {
        {"ab" + std::string(30, ' '), "ab"},
        {" ab" + std::string(29, ' '), " ab"},
        {std::string("ab\0\0", 4), "ab"},  // NUL-padded
        {std::string("ab \0cd", 6), "ab"},  // what follows a NUL is not read
        {"\t\n\v\f\r a b \r\n  ", "\t\n\v\f\r a b \r\n"},
        {std::string(32, 'x'), std::string(32, 'x')},  // no terminator
        {std::string(32, ' '), ""},
    };
    for (const Case& c : cases) {
        char field[32];
        Field(c.field, field);
        EXPECT_EQ(c.entry, FileListEntry(field)) << c.field;
    }
}

TEST(FileNamesTest, StripTrailingBlanksStopsAtTheFirstOtherByte) {
    char field[32];
    Field(" a b" + std::string(28, ' '), field);
    StripTrailingBlanks(field);
    EXPECT_EQ(std::string(" a b") + std::string(28, '\0'), std::string(field, 32));
    Field(std::string(32, ' '), field);
    StripTrailingBlanks(field);
    EXPECT_EQ(std::string(32, '\0'), std::string(field, 32));
    Field("a\t" + std::string(30, ' '), field);
    StripTrailingBlanks(field);
    EXPECT_EQ(std::string("a\t") + std::string(30, '\0'), std::string(field, 32));
}

TEST(FileNamesTest, PadFileNameMeasuresTheName) {
    EXPECT_EQ("a" + std::string(31, ' '), PadFileName("a"));
    EXPECT_EQ(std::string(32, 'q'), PadFileName(std::string(32, 'q')));
    const struct {
        std::string name;
        unsigned long value;
    } failures[] = {{"", CKR_ARGUMENTS_BAD}, {std::string(33, 'q'), CKR_VENDOR_NAME_TOO_LONG}};
    for (const auto& f : failures) {
        try {
            PadFileName(f.name);
            ADD_FAILURE() << f.name.size();
        } catch (const CkException& e) {
            EXPECT_EQ(f.value, GetCkErrNo(e));
        }
    }
    // A caller's name is read at most one byte past the longest one allowed.
    const std::string longName(1000, 'q');
    EXPECT_EQ(33u, FileNameOf(longName.c_str()).size());
}

}  // namespace
