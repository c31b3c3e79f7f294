#include "softtoken/file_system.h"

#include <algorithm>
#include <cstring>

namespace softtoken {

std::string PaddedFileName(const char* name, std::size_t maxBytes) {
    std::size_t n = 0;
    if (name != nullptr) {
        while (n < maxBytes && name[n] != '\0') ++n;
    }
    std::string out(name ? name : "", n);
    // Trailing blanks are padding, so names given either way compare alike.
    while (!out.empty() && out.back() == ' ') out.pop_back();
    out.resize(kFileNameSize, ' ');
    return out;
}

TokenFile* FileSystem::Find(const std::string& paddedName) {
    for (auto& f : files_) {
        if (f.name == paddedName) return &f;
    }
    return nullptr;
}

bool FileSystem::IdUsed(uint32_t id) const {
    return std::any_of(files_.begin(), files_.end(), [id](const TokenFile& f) { return f.id == id; });
}

CK_RV FileSystem::Create(const FileRecord& record) {
    std::string name = PaddedFileName(record.fileName, sizeof(record.fileName));
    if (name == std::string(kFileNameSize, ' ')) return CKR_ARGUMENTS_BAD;
    if (record.readRight > 2 || record.writeRight > 2) return CKR_ARGUMENTS_BAD;
    if (Find(name) != nullptr) return CKR_VENDOR_FILE_EXISTS;
    if (IdUsed(record.fileId)) return CKR_ARGUMENTS_BAD;
    uint64_t used = 0;
    for (const TokenFile& f : files_) used += f.content.size();
    if (record.fileSize > kFileCapacity - used) return CKR_DEVICE_MEMORY;
    TokenFile f;
    f.id = record.fileId;
    f.name = name;
    f.readRight = record.readRight;
    f.writeRight = record.writeRight;
    f.content.assign(record.fileSize, 0);
    files_.push_back(std::move(f));
    return CKR_OK;
}

bool FileSystem::Delete(const std::string& paddedName) {
    auto it = std::find_if(files_.begin(), files_.end(),
                           [&](const TokenFile& f) { return f.name == paddedName; });
    if (it == files_.end()) return false;
    files_.erase(it);
    return true;
}

}  // namespace softtoken
