// The in-memory file system of one token. Files have a fixed size (zero
// filled when made), an id, a 32-character blank-padded name and read and
// write rights (0 anyone, 1 administrator, 2 user).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <p11-kit/pkcs11.h>

#include "softtoken/mechanisms.h"
#include "token/module_api.h"

namespace softtoken {

constexpr std::size_t kFileNameSize = 32;
// The room for files on one token: the sizes of all its files together.
constexpr uint32_t kFileCapacity = 1024 * 1024;

// A file name as the token stores it: the bytes up to the first NUL (at most
// 32), blank-padded to 32. Callers give names NUL-padded or blank-padded.
std::string PaddedFileName(const char* name, std::size_t maxBytes = kFileNameSize);

struct TokenFile {
    uint32_t id = 0;
    std::string name;  // blank-padded, 32 characters
    uint32_t readRight = 0;
    uint32_t writeRight = 0;
    Bytes content;
};

class FileSystem {
public:
    TokenFile* Find(const std::string& paddedName);
    bool IdUsed(uint32_t id) const;
    // CKR_VENDOR_FILE_EXISTS for a name in use, CKR_ARGUMENTS_BAD for an id in
    // use or a right outside 0..2, CKR_DEVICE_MEMORY (no room) when the file
    // would take the token's files beyond kFileCapacity.
    CK_RV Create(const FileRecord& record);
    bool Delete(const std::string& paddedName);
    const std::vector<TokenFile>& Files() const { return files_; }
    void Clear() { files_.clear(); }

private:
    std::vector<TokenFile> files_;  // in creation order
};

}  // namespace softtoken
