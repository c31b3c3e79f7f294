// libskf.so binds its own references to its own definitions, so that a host
// that defines functions of the same names (some crypto toolkits export SKF_
// wrappers of their own) never has the library's calls resolve into it.
#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct DynamicFlags {
    bool symbolicTag = false;   // DT_SYMBOLIC present
    bool symbolicFlag = false;  // DF_SYMBOLIC in DT_FLAGS
};

DynamicFlags ReadDynamicFlags(const char* path) {
    DynamicFlags out;
    std::ifstream file(path, std::ios::binary);
    EXPECT_TRUE(file) << path;
    const std::vector<char> image((std::istreambuf_iterator<char>(file)),
                                  std::istreambuf_iterator<char>());
    Elf64_Ehdr header;
    if (image.size() < sizeof(header)) {
        ADD_FAILURE() << path << " is too short";
        return out;
    }
    std::memcpy(&header, image.data(), sizeof(header));
    for (std::size_t i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment;
        const std::size_t at = header.e_phoff + i * sizeof(Elf64_Phdr);
        if (at + sizeof(segment) > image.size()) {
            break;
        }
        std::memcpy(&segment, image.data() + at, sizeof(segment));
        if (segment.p_type != PT_DYNAMIC) {
            continue;
        }
        for (std::size_t k = 0; (k + 1) * sizeof(Elf64_Dyn) <= segment.p_filesz; ++k) {
            Elf64_Dyn entry;
            const std::size_t pos = segment.p_offset + k * sizeof(Elf64_Dyn);
            if (pos + sizeof(entry) > image.size()) {
                break;
            }
            std::memcpy(&entry, image.data() + pos, sizeof(entry));
            if (entry.d_tag == DT_NULL) {
                break;
            }
            if (entry.d_tag == DT_SYMBOLIC) {
                out.symbolicTag = true;
            }
            if (entry.d_tag == DT_FLAGS && (entry.d_un.d_val & DF_SYMBOLIC) != 0) {
                out.symbolicFlag = true;
            }
        }
    }
    return out;
}

TEST(SymbolicBinding, LibraryBindsItsOwnReferencesToItself) {
    const DynamicFlags flags = ReadDynamicFlags(SKF_LIBRARY_PATH);
    EXPECT_TRUE(flags.symbolicTag || flags.symbolicFlag)
        << "libskf.so is not linked with -Bsymbolic";
}

}  // namespace
