// What the two shared libraries export, read from their files (the ELF
// dynamic symbol table, or the PE export table on Windows): the library only
// names of the export list, the token module only its two table entries and
// its test control functions.
#include <cctype>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/platform/binary_image.h"

namespace {

using binary_image::ReadExportedNames;

std::vector<std::string> ExportListLines() {
    std::vector<std::string> names;
    std::ifstream list(SKF_EXPORT_LIST_PATH);
    std::string line;
    while (std::getline(list, line)) {
        if (line.compare(0, 4, "SKF_") == 0) {
            names.push_back(line);
        }
    }
    return names;
}

std::set<std::string> ExportList() {
    const std::vector<std::string> lines = ExportListLines();
    return std::set<std::string>(lines.begin(), lines.end());
}

TEST(Exports, ListNamesTheInterfaceOnce) {
    EXPECT_EQ(82u, ExportListLines().size());
    EXPECT_EQ(82u, ExportList().size());
}

TEST(Exports, LibraryExportsOnlyListedNamesAndTheSixNoOps) {
    std::set<std::string> defined;
    ASSERT_NO_FATAL_FAILURE(ReadExportedNames(SKF_LIBRARY_PATH, defined));
    const std::set<std::string> listed = ExportList();
    for (const std::string& name : defined) {
        EXPECT_TRUE(listed.count(name)) << "exported but not in the list: " << name;
    }
    for (const char* name : {"SKF_DevAuth", "SKF_ChangeDevAuthKey", "SKF_GetDevAuthInfo",
                             "SKF_LockDev", "SKF_UnlockDev", "SKF_DeleteApplication"}) {
        EXPECT_TRUE(defined.count(name)) << "missing: " << name;
    }
}

TEST(Exports, LibraryExportsEveryListedName) {
    std::set<std::string> defined;
    ASSERT_NO_FATAL_FAILURE(ReadExportedNames(SKF_LIBRARY_PATH, defined));
    const std::set<std::string> listed = ExportList();
    ASSERT_EQ(82u, listed.size());
    for (const std::string& name : listed) {
        EXPECT_TRUE(defined.count(name)) << "listed but not exported: " << name;
    }
}

TEST(Exports, SoftTokenExportsOnlyItsTablesAndControl) {
    std::set<std::string> defined;
    ASSERT_NO_FATAL_FAILURE(ReadExportedNames(SOFTTOKEN_LIBRARY_PATH, defined));
    EXPECT_TRUE(defined.count("C_GetFunctionList"));
    EXPECT_TRUE(defined.count("C_GetAuxFunctionList"));
    for (const std::string& name : defined) {
        const bool allowed = name == "C_GetFunctionList" || name == "C_GetAuxFunctionList" ||
                             name.compare(0, 9, "SoftToken") == 0;
        EXPECT_TRUE(allowed) << "unexpected export: " << name;
    }
}

#if defined(_WIN32)
// skf.dll carries its own C and C++ runtimes and OpenSSL: it imports only
// from Windows' own DLLs, never from a mingw runtime DLL, an OpenSSL DLL or
// the token module (which it loads at run time).
TEST(Exports, LibraryImportsOnlySystemDlls) {
    std::set<std::string> dlls;
    ASSERT_NO_FATAL_FAILURE(binary_image::ReadImportedDlls(SKF_LIBRARY_PATH, dlls));
    EXPECT_FALSE(dlls.empty());
    for (std::string dll : dlls) {
        for (char& c : dll) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        const bool runtime = dll.compare(0, 3, "lib") == 0 || dll.find("crypto") == 0 ||
                             dll.find("ssl") == 0 || dll == "qz11api.dll";
        EXPECT_FALSE(runtime) << "imports " << dll;
    }
}
#endif

}  // namespace
