// What the two shared libraries export, read from their ELF dynamic symbol
// tables: libskf.so only names of the export list, libqz11api.so only its two
// table entries and its test control functions.
#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The names a 64-bit ELF shared object defines in .dynsym with global or weak
// binding. Undefined entries (imports), the null entry and absolute entries
// (version nodes the linker adds) are left out. Fails the test on a file that
// is not such an object.
void ReadDefinedSymbols(const std::string& path, std::set<std::string>& names) {
    std::ifstream file(path, std::ios::binary);
    ASSERT_TRUE(file) << path;
    const std::vector<char> image((std::istreambuf_iterator<char>(file)),
                                  std::istreambuf_iterator<char>());
    ASSERT_GE(image.size(), sizeof(Elf64_Ehdr)) << path;

    Elf64_Ehdr header;
    std::memcpy(&header, image.data(), sizeof(header));
    ASSERT_EQ(0, std::memcmp(header.e_ident, ELFMAG, SELFMAG)) << path;
    ASSERT_EQ(ELFCLASS64, header.e_ident[EI_CLASS]) << path;
    ASSERT_EQ(sizeof(Elf64_Shdr), header.e_shentsize) << path;
    ASSERT_LE(header.e_shoff + std::size_t{header.e_shnum} * sizeof(Elf64_Shdr), image.size());

    auto section = [&](std::size_t index) {
        Elf64_Shdr s;
        std::memcpy(&s, image.data() + header.e_shoff + index * sizeof(Elf64_Shdr), sizeof(s));
        return s;
    };

    bool found = false;
    for (std::size_t i = 0; i < header.e_shnum; ++i) {
        const Elf64_Shdr symbols = section(i);
        if (symbols.sh_type != SHT_DYNSYM) {
            continue;
        }
        found = true;
        ASSERT_LT(symbols.sh_link, header.e_shnum);
        const Elf64_Shdr strings = section(symbols.sh_link);
        ASSERT_LE(symbols.sh_offset + symbols.sh_size, image.size());
        ASSERT_LE(strings.sh_offset + strings.sh_size, image.size());
        ASSERT_EQ(sizeof(Elf64_Sym), symbols.sh_entsize);

        for (std::size_t k = 0; k < symbols.sh_size / sizeof(Elf64_Sym); ++k) {
            Elf64_Sym sym;
            std::memcpy(&sym, image.data() + symbols.sh_offset + k * sizeof(Elf64_Sym),
                        sizeof(sym));
            const unsigned binding = ELF64_ST_BIND(sym.st_info);
            if (sym.st_shndx == SHN_UNDEF || sym.st_shndx == SHN_ABS ||
                (binding != STB_GLOBAL && binding != STB_WEAK)) {
                continue;
            }
            ASSERT_LT(sym.st_name, strings.sh_size);
            const char* name = image.data() + strings.sh_offset + sym.st_name;
            names.insert(std::string(name, strnlen(name, strings.sh_size - sym.st_name)));
        }
    }
    ASSERT_TRUE(found) << path << " has no dynamic symbol table";
}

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
    ASSERT_NO_FATAL_FAILURE(ReadDefinedSymbols(SKF_LIBRARY_PATH, defined));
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
    ASSERT_NO_FATAL_FAILURE(ReadDefinedSymbols(SKF_LIBRARY_PATH, defined));
    const std::set<std::string> listed = ExportList();
    ASSERT_EQ(82u, listed.size());
    for (const std::string& name : listed) {
        EXPECT_TRUE(defined.count(name)) << "listed but not exported: " << name;
    }
}

TEST(Exports, SoftTokenExportsOnlyItsTablesAndControl) {
    std::set<std::string> defined;
    ASSERT_NO_FATAL_FAILURE(ReadDefinedSymbols(SOFTTOKEN_LIBRARY_PATH, defined));
    EXPECT_TRUE(defined.count("C_GetFunctionList"));
    EXPECT_TRUE(defined.count("C_GetAuxFunctionList"));
    for (const std::string& name : defined) {
        const bool allowed = name == "C_GetFunctionList" || name == "C_GetAuxFunctionList" ||
                             name.compare(0, 9, "SoftToken") == 0;
        EXPECT_TRUE(allowed) << "unexpected export: " << name;
    }
}

}  // namespace
