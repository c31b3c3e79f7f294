#include "device/file_store.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "device/name_list.h"
#include "token/ck_exception.h"
#include "token/module_binding.h"

namespace {

void Check(CK_RV rv) {
    if (rv != CKR_OK) {
        ThrowCkError(rv);
    }
}

constexpr std::size_t kNameFieldSize = sizeof(FileRecord::fileName);
static_assert(kNameFieldSize == kMaxFileNameLength, "a name of the longest length fills the field");

}  // namespace

std::string PadFileName(const std::string& name) {
    if (name.empty()) {
        ThrowCkError(CKR_ARGUMENTS_BAD);
    }
    if (name.size() > kMaxFileNameLength) {
        ThrowCkError(CKR_VENDOR_NAME_TOO_LONG);
    }
    std::string padded = name;
    padded.resize(kMaxFileNameLength, ' ');
    return padded;
}

std::string FileNameOf(const char* name) {
    return std::string(name, strnlen(name, kMaxFileNameLength + 1));
}

std::string FileListEntry(const char (&field)[kNameFieldSize]) {
    // A field padded with NULs ends at its first NUL, so that the entry
    // carries none into the list (where a NUL ends the caller's reading).
    const char* end = std::find(field, field + kNameFieldSize, '\0');
    while (end != field && end[-1] == ' ') {
        --end;
    }
    return std::string(field, end);
}

void StripTrailingBlanks(char (&field)[kNameFieldSize]) {
    for (std::size_t i = kNameFieldSize; i > 0 && field[i - 1] == ' '; --i) {
        field[i - 1] = '\0';
    }
}

bool FileStore::HasFile(const std::string& name) const {
    const std::string padded = PadFileName(name);
    CK_BYTE exists = 0;
    Check(GetAuxFunctionList()->AuxFileExists(slotId_, padded.c_str(), &exists));
    return exists == 1;
}

bool FileStore::IsFileIdUsed(CK_ULONG fileId) const {
    CK_BYTE used = 0;
    Check(GetAuxFunctionList()->AuxIsFileIdUsed(slotId_, fileId, &used));
    return used == 1;
}

void FileStore::Create(const FileRecord& record) const {
    // The module's entry takes a mutable pointer; it gets a copy.
    FileRecord copy;
    std::memcpy(&copy, &record, sizeof(copy));
    const CK_RV rv = GetAuxFunctionList()->AuxCreateFile(slotId_, &copy);
    if (rv == CKR_OK) {
        return;
    }
    // A module that made the file and still reported a failure would leave
    // the name taken, and the caller's next try would fail for good: the file
    // goes again (as far as the module lets it). Not when the module says
    // the name is taken: that file is someone else's.
    if (rv != CKR_VENDOR_FILE_EXISTS) {
        try {
            const std::string name(record.fileName, strnlen(record.fileName, kNameFieldSize));
            if (HasFile(name)) {
                Delete(name);
            }
        } catch (const CkException&) {
        }
    }
    ThrowCkError(rv);
}

void FileStore::Delete(const std::string& name) const {
    const std::string padded = PadFileName(name);
    Check(GetAuxFunctionList()->AuxDeleteFile(slotId_, padded.c_str()));
}

void FileStore::Read(const std::string& name, CK_BYTE* out, CK_ULONG* length,
                     CK_ULONG offset) const {
    const std::string padded = PadFileName(name);
    Check(GetAuxFunctionList()->AuxReadFile(slotId_, padded.c_str(), out, length, offset));
}

void FileStore::Write(const std::string& name, const CK_BYTE* data, CK_ULONG* length,
                      CK_ULONG offset) const {
    const std::string padded = PadFileName(name);
    Check(GetAuxFunctionList()->AuxWriteFile(slotId_, padded.c_str(), data, length, offset));
}

void FileStore::GetInfo(const std::string& name, FileRecord& out) const {
    const std::string padded = PadFileName(name);
    // Cleared, so that a module that fills less than the whole record leaves
    // nothing undefined behind.
    FileRecord record;
    std::memset(&record, 0, sizeof(record));
    Check(GetAuxFunctionList()->AuxGetFileInfo(slotId_, padded.c_str(), &record));
    StripTrailingBlanks(record.fileName);
    out = record;
}

void FileStore::Enumerate(char* list, CK_ULONG* size) const {
    std::vector<FileRecord> records(kMaxFileRecords);
    std::memset(records.data(), 0, records.size() * sizeof(FileRecord));
    CK_ULONG count = kMaxFileRecords;
    Check(GetAuxFunctionList()->AuxEnumFiles(slotId_, records.data(), &count));
    // The module was handed 255 records; a larger count is taken as 255.
    count = std::min(count, kMaxFileRecords);

    std::vector<std::string> names;
    names.reserve(count);
    for (CK_ULONG i = 0; i < count; ++i) {
        std::string name = FileListEntry(records[i].fileName);
        // A field of padding alone names no file a caller could open, and
        // its empty entry would end the list there and hide every name
        // after it: it is left out.
        if (!name.empty()) {
            names.push_back(std::move(name));
        }
    }
    WriteNameList(names, list, size, CKR_BUFFER_TOO_SMALL);
}
