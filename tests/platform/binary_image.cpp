#include "tests/platform/binary_image.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <elf.h>
#endif

namespace binary_image {
namespace {

void ReadFile(const std::string& path, std::vector<char>& image) {
    std::ifstream file(path, std::ios::binary);
    ASSERT_TRUE(file) << path;
    image.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// A string at offset at of the image, cut at its terminator or the end.
std::string StringAt(const std::vector<char>& image, std::size_t at) {
    if (at >= image.size()) {
        return std::string();
    }
    const char* s = image.data() + at;
    return std::string(s, strnlen(s, image.size() - at));
}

#if defined(_WIN32)

uint32_t Read32(const std::vector<char>& image, std::size_t at) {
    uint32_t v = 0;
    if (at + 4 <= image.size()) {
        std::memcpy(&v, image.data() + at, 4);
    }
    return v;
}

uint16_t Read16(const std::vector<char>& image, std::size_t at) {
    uint16_t v = 0;
    if (at + 2 <= image.size()) {
        std::memcpy(&v, image.data() + at, 2);
    }
    return v;
}

// The file offset of a relative virtual address, through the section table;
// 0 when no section holds it.
struct PeSections {
    std::size_t table = 0;
    unsigned count = 0;
    std::size_t directories = 0;  // offset of the optional header's data directories

    std::size_t FileOffset(const std::vector<char>& image, uint32_t rva) const {
        for (unsigned i = 0; i < count; ++i) {
            const std::size_t s = table + i * 40;
            const uint32_t size = Read32(image, s + 8);
            const uint32_t address = Read32(image, s + 12);
            const uint32_t raw = Read32(image, s + 20);
            if (rva >= address && rva < address + size) {
                return raw + (rva - address);
            }
        }
        return 0;
    }
};

void ReadPe(const std::string& path, std::vector<char>& image, PeSections& pe) {
    ASSERT_NO_FATAL_FAILURE(ReadFile(path, image));
    ASSERT_GE(image.size(), 0x40u) << path;
    ASSERT_EQ(0, std::memcmp(image.data(), "MZ", 2)) << path;
    const std::size_t header = Read32(image, 0x3C);
    ASSERT_EQ(0, std::memcmp(image.data() + header, "PE\0\0", 4)) << path;
    const std::size_t coff = header + 4;
    pe.count = Read16(image, coff + 2);
    const std::size_t optional = coff + 20;
    const uint16_t magic = Read16(image, optional);
    ASSERT_TRUE(magic == 0x10B || magic == 0x20B) << path;
    pe.directories = optional + (magic == 0x10B ? 96 : 112);
    pe.table = optional + Read16(image, coff + 16);
}

#else

#if UINTPTR_MAX > 0xFFFFFFFFu
using Ehdr = Elf64_Ehdr;
using Shdr = Elf64_Shdr;
using Phdr = Elf64_Phdr;
using Sym = Elf64_Sym;
using Dyn = Elf64_Dyn;
constexpr unsigned char kElfClass = ELFCLASS64;
#else
using Ehdr = Elf32_Ehdr;
using Shdr = Elf32_Shdr;
using Phdr = Elf32_Phdr;
using Sym = Elf32_Sym;
using Dyn = Elf32_Dyn;
constexpr unsigned char kElfClass = ELFCLASS32;
#endif

void ReadElf(const std::string& path, std::vector<char>& image, Ehdr& header) {
    ASSERT_NO_FATAL_FAILURE(ReadFile(path, image));
    ASSERT_GE(image.size(), sizeof(Ehdr)) << path;
    std::memcpy(&header, image.data(), sizeof(header));
    ASSERT_EQ(0, std::memcmp(header.e_ident, ELFMAG, SELFMAG)) << path;
    ASSERT_EQ(kElfClass, header.e_ident[EI_CLASS]) << path;
}

#endif

}  // namespace

#if defined(_WIN32)

void ReadExportedNames(const std::string& path, std::set<std::string>& names) {
    std::vector<char> image;
    PeSections pe;
    ASSERT_NO_FATAL_FAILURE(ReadPe(path, image, pe));
    const uint32_t exportRva = Read32(image, pe.directories);
    ASSERT_NE(0u, exportRva) << path << " has no export table";
    const std::size_t directory = pe.FileOffset(image, exportRva);
    ASSERT_NE(0u, directory) << path;
    const uint32_t count = Read32(image, directory + 24);
    const std::size_t nameTable = pe.FileOffset(image, Read32(image, directory + 32));
    ASSERT_TRUE(count == 0 || nameTable != 0) << path;
    for (uint32_t i = 0; i < count; ++i) {
        names.insert(StringAt(image, pe.FileOffset(image, Read32(image, nameTable + 4 * i))));
    }
}

void ReadImportedDlls(const std::string& path, std::set<std::string>& dlls) {
    std::vector<char> image;
    PeSections pe;
    ASSERT_NO_FATAL_FAILURE(ReadPe(path, image, pe));
    const uint32_t importRva = Read32(image, pe.directories + 8);
    if (importRva == 0) {
        return;
    }
    // Import descriptors of 20 bytes each, ended by one of zeros; the name's
    // address is the fourth field.
    for (std::size_t d = pe.FileOffset(image, importRva); d != 0 && d + 20 <= image.size();
         d += 20) {
        const uint32_t nameRva = Read32(image, d + 12);
        if (nameRva == 0) {
            break;
        }
        dlls.insert(StringAt(image, pe.FileOffset(image, nameRva)));
    }
}

#else

void ReadExportedNames(const std::string& path, std::set<std::string>& names) {
    std::vector<char> image;
    Ehdr header;
    ASSERT_NO_FATAL_FAILURE(ReadElf(path, image, header));
    ASSERT_EQ(sizeof(Shdr), header.e_shentsize) << path;
    ASSERT_LE(header.e_shoff + std::size_t{header.e_shnum} * sizeof(Shdr), image.size());

    auto section = [&](std::size_t index) {
        Shdr s;
        std::memcpy(&s, image.data() + header.e_shoff + index * sizeof(Shdr), sizeof(s));
        return s;
    };

    bool found = false;
    for (std::size_t i = 0; i < header.e_shnum; ++i) {
        const Shdr symbols = section(i);
        if (symbols.sh_type != SHT_DYNSYM) {
            continue;
        }
        found = true;
        ASSERT_LT(symbols.sh_link, header.e_shnum);
        const Shdr strings = section(symbols.sh_link);
        ASSERT_LE(symbols.sh_offset + symbols.sh_size, image.size());
        ASSERT_LE(strings.sh_offset + strings.sh_size, image.size());
        ASSERT_EQ(sizeof(Sym), symbols.sh_entsize);

        // Undefined entries (imports), the null entry and absolute entries
        // (version nodes the linker adds) are left out.
        for (std::size_t k = 0; k < symbols.sh_size / sizeof(Sym); ++k) {
            Sym sym;
            std::memcpy(&sym, image.data() + symbols.sh_offset + k * sizeof(Sym), sizeof(sym));
            const unsigned binding = ELF32_ST_BIND(sym.st_info);
            if (sym.st_shndx == SHN_UNDEF || sym.st_shndx == SHN_ABS ||
                (binding != STB_GLOBAL && binding != STB_WEAK)) {
                continue;
            }
            ASSERT_LT(sym.st_name, strings.sh_size);
            names.insert(StringAt(image, strings.sh_offset + sym.st_name));
        }
    }
    ASSERT_TRUE(found) << path << " has no dynamic symbol table";
}

void ReadSymbolicFlag(const std::string& path, bool& symbolic) {
    symbolic = false;
    std::vector<char> image;
    Ehdr header;
    ASSERT_NO_FATAL_FAILURE(ReadElf(path, image, header));
    for (std::size_t i = 0; i < header.e_phnum; ++i) {
        Phdr segment;
        const std::size_t at = header.e_phoff + i * sizeof(Phdr);
        ASSERT_LE(at + sizeof(segment), image.size()) << path;
        std::memcpy(&segment, image.data() + at, sizeof(segment));
        if (segment.p_type != PT_DYNAMIC) {
            continue;
        }
        for (std::size_t k = 0; (k + 1) * sizeof(Dyn) <= segment.p_filesz; ++k) {
            Dyn entry;
            const std::size_t pos = segment.p_offset + k * sizeof(Dyn);
            ASSERT_LE(pos + sizeof(entry), image.size()) << path;
            std::memcpy(&entry, image.data() + pos, sizeof(entry));
            if (entry.d_tag == DT_NULL) {
                break;
            }
            if (entry.d_tag == DT_SYMBOLIC ||
                (entry.d_tag == DT_FLAGS && (entry.d_un.d_val & DF_SYMBOLIC) != 0)) {
                symbolic = true;
            }
        }
    }
}

#endif

}  // namespace binary_image
