// The file entries of the aux table, on the token's in-memory file system.
// Rights: 0 anyone, 1 the administrator PIN verified (AuxVerifyPin of 16),
// 2 a user logged in; otherwise CKR_USER_NOT_LOGGED_IN. Reading and writing
// check the file's read and write right, deleting its write right. A name
// that no file has: CKR_ARGUMENTS_BAD. Reading from an offset at or past the
// end reads 0 bytes; writing past the file's fixed size: CKR_DATA_LEN_RANGE,
// nothing written.
#include <algorithm>
#include <cstring>

#include "softtoken/aux_entries.h"
#include "softtoken/entry_guard.h"

namespace softtoken {
namespace aux {

namespace {

bool HasRight(const Token& t, uint32_t right) {
    switch (right) {
    case 0: return true;
    case 1: return t.AdminVerified();
    case 2: return t.UserLoggedIn();
    default: return false;
    }
}

// The token and the named file, or the failure in rv.
TokenFile* FindFile(EntryGuard& g, CK_SLOT_ID slot, const char* paddedName, Token*& t, CK_RV& rv) {
    t = g.state.FindToken(slot, rv);
    if (t == nullptr) return nullptr;
    if (paddedName == nullptr) {
        rv = CKR_ARGUMENTS_BAD;
        return nullptr;
    }
    TokenFile* f = t->Files().Find(PaddedFileName(paddedName));
    if (f == nullptr) rv = CKR_ARGUMENTS_BAD;
    return f;
}

// Keeps the name string a file entry received (up to its NUL, at most 64
// bytes) and, for reads and writes, the length asked and the offset.
void KeepName(EntryGuard& g, const char* entry, const char* name) {
    std::size_t n = 0;
    while (name != nullptr && n < 64 && name[n] != '\0') ++n;
    g.state.journal.KeepRecord(entry, name, n);
}

void KeepNameAndLength(EntryGuard& g, const char* entry, const char* name, const CK_ULONG* length,
                       CK_ULONG offset) {
    KeepName(g, entry, name);
    g.state.journal.KeepArgs(entry, {length ? *length : CK_UNAVAILABLE_INFORMATION, offset});
}

void FillRecord(const TokenFile& f, FileRecord& r) {
    r.fileId = f.id;
    std::memcpy(r.fileName, f.name.data(), sizeof(r.fileName));
    r.fileSize = static_cast<uint32_t>(f.content.size());
    r.readRight = f.readRight;
    r.writeRight = f.writeRight;
}

}  // namespace

CK_RV CreateFile(CK_SLOT_ID slot, FileRecord* record) {
    EntryGuard g("AuxCreateFile");
    if (g.Done()) return g.Result();
    if (record != nullptr) {
        g.state.journal.KeepRecord("AuxCreateFile", record, sizeof(FileRecord));
        g.state.journal.KeepArgs("AuxCreateFile", {record->fileId, record->fileSize,
                                                   record->readRight, record->writeRight});
    }
    CK_RV rv;
    Token* t = g.state.FindToken(slot, rv);
    if (t == nullptr) return rv;
    if (record == nullptr) return CKR_ARGUMENTS_BAD;
    FileRecord r;
    std::memcpy(&r, record, sizeof(r));
    return t->Files().Create(r);
}

CK_RV IsFileIdUsed(CK_SLOT_ID slot, CK_ULONG id, CK_BYTE* used) {
    EntryGuard g("AuxIsFileIdUsed");
    if (g.Done()) return g.Result();
    g.state.journal.KeepArgs("AuxIsFileIdUsed", {id});
    CK_RV rv;
    Token* t = g.state.FindToken(slot, rv);
    if (t == nullptr) return rv;
    if (used == nullptr) return CKR_ARGUMENTS_BAD;
    *used = id <= 0xFFFFFFFFUL && t->Files().IdUsed(static_cast<uint32_t>(id)) ? 1 : 0;
    return CKR_OK;
}

CK_RV WriteFile(CK_SLOT_ID slot, const char* paddedName, const CK_BYTE* data, CK_ULONG* length,
                CK_ULONG offset) {
    EntryGuard g("AuxWriteFile");
    if (g.Done()) return g.Result();
    KeepNameAndLength(g, "AuxWriteFile", paddedName, length, offset);
    CK_RV rv;
    Token* t;
    TokenFile* f = FindFile(g, slot, paddedName, t, rv);
    if (f == nullptr) return rv;
    if (length == nullptr || (data == nullptr && *length != 0)) return CKR_ARGUMENTS_BAD;
    if (!HasRight(*t, f->writeRight)) return CKR_USER_NOT_LOGGED_IN;
    CK_ULONG size = f->content.size();
    if (offset > size || *length > size - offset) return CKR_DATA_LEN_RANGE;
    if (*length != 0) std::memcpy(f->content.data() + offset, data, *length);
    return CKR_OK;
}

CK_RV ReadFile(CK_SLOT_ID slot, const char* paddedName, CK_BYTE* buffer, CK_ULONG* length,
               CK_ULONG offset) {
    EntryGuard g("AuxReadFile");
    if (g.Done()) return g.Result();
    KeepNameAndLength(g, "AuxReadFile", paddedName, length, offset);
    CK_RV rv;
    Token* t;
    TokenFile* f = FindFile(g, slot, paddedName, t, rv);
    if (f == nullptr) return rv;
    if (length == nullptr || (buffer == nullptr && *length != 0)) return CKR_ARGUMENTS_BAD;
    if (!HasRight(*t, f->readRight)) return CKR_USER_NOT_LOGGED_IN;
    CK_ULONG size = f->content.size();
    CK_ULONG n = offset >= size ? 0 : std::min(*length, size - offset);
    if (n != 0) std::memcpy(buffer, f->content.data() + offset, n);
    *length = n;
    return CKR_OK;
}

CK_RV DeleteFile(CK_SLOT_ID slot, const char* paddedName) {
    EntryGuard g("AuxDeleteFile");
    if (g.Done()) return g.Result();
    KeepName(g, "AuxDeleteFile", paddedName);
    CK_RV rv;
    Token* t;
    TokenFile* f = FindFile(g, slot, paddedName, t, rv);
    if (f == nullptr) return rv;
    if (!HasRight(*t, f->writeRight)) return CKR_USER_NOT_LOGGED_IN;
    t->Files().Delete(f->name);
    return CKR_OK;
}

CK_RV GetFileInfo(CK_SLOT_ID slot, const char* paddedName, FileRecord* record) {
    EntryGuard g("AuxGetFileInfo");
    if (g.Done()) return g.Result();
    KeepName(g, "AuxGetFileInfo", paddedName);
    CK_RV rv;
    Token* t;
    TokenFile* f = FindFile(g, slot, paddedName, t, rv);
    if (f == nullptr) return rv;
    if (record == nullptr) return CKR_ARGUMENTS_BAD;
    FillRecord(*f, *record);
    return CKR_OK;
}

CK_RV FileExists(CK_SLOT_ID slot, const char* paddedName, CK_BYTE* exists) {
    EntryGuard g("AuxFileExists");
    if (g.Done()) return g.Result();
    KeepName(g, "AuxFileExists", paddedName);
    CK_RV rv;
    Token* t = g.state.FindToken(slot, rv);
    if (t == nullptr) return rv;
    if (paddedName == nullptr || exists == nullptr) return CKR_ARGUMENTS_BAD;
    *exists = t->Files().Find(PaddedFileName(paddedName)) != nullptr ? 1 : 0;
    return CKR_OK;
}

CK_RV EnumFiles(CK_SLOT_ID slot, FileRecord* records, CK_ULONG* count) {
    EntryGuard g("AuxEnumFiles");
    if (g.Done()) return g.Result();
    if (count != nullptr) g.state.journal.KeepArgs("AuxEnumFiles", {*count});
    CK_RV rv;
    Token* t = g.state.FindToken(slot, rv);
    if (t == nullptr) return rv;
    if (count == nullptr || (records == nullptr && *count != 0)) return CKR_ARGUMENTS_BAD;
    const auto& files = t->Files().Files();
    CK_ULONG n = std::min<CK_ULONG>(*count, files.size());
    for (CK_ULONG i = 0; i < n; ++i) FillRecord(files[i], records[i]);
    *count = n;
    return CKR_OK;
}

}  // namespace aux
}  // namespace softtoken
