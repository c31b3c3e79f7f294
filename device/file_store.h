// The token's file system as the library hands it through: the module keeps
// every file, and a FileStore turns names and records into calls of the
// module's file entries on one slot. Nothing about files is cached here.
#pragma once

#include <cstddef>
#include <string>

#include <p11-kit/pkcs11.h>

#include "token/module_api.h"

// The longest file name callers may give, in bytes.
constexpr std::size_t kMaxFileNameLength = 32;

// The form in which the module's entries receive the name of an existing
// file: the name followed by blanks up to exactly 32 characters.
// CKR_ARGUMENTS_BAD for an empty name, CKR_VENDOR_NAME_TOO_LONG for one over
// 32 bytes.
std::string PadFileName(const std::string& name);

// The caller's NUL-terminated name, measured without reading more than one
// byte past the longest name allowed (a longer one fails in PadFileName).
std::string FileNameOf(const char* name);

// The entry of a file list for the name field of a record the module
// returned: the bytes up to the first NUL (a NUL-padded field ends there)
// without their trailing blanks. Any other white space stays, so that the
// entry padded again is the stored name and opens the file.
std::string FileListEntry(const char (&field)[sizeof(FileRecord::fileName)]);

// A name field as SKF_GetFileInfo reads it: trailing blanks become NULs
// (leading blanks stay), scanned within the 32 bytes of the field.
void StripTrailingBlanks(char (&field)[sizeof(FileRecord::fileName)]);

class FileStore {
public:
    explicit FileStore(CK_SLOT_ID slotId) : slotId_(slotId) {}

    CK_SLOT_ID SlotId() const { return slotId_; }

    // True exactly when the module says that the file exists.
    bool HasFile(const std::string& name) const;
    // True exactly when the module says that the file id is taken.
    bool IsFileIdUsed(CK_ULONG fileId) const;
    // Hands the record to the module as it is (the name NUL-padded in its
    // field), for a name the token does not hold. When the module reports a
    // failure (other than the name being taken), a file it made all the same
    // is deleted before the failure is thrown.
    void Create(const FileRecord& record) const;
    void Delete(const std::string& name) const;
    // length: in, the number of bytes wanted; out, the number the module read.
    void Read(const std::string& name, CK_BYTE* out, CK_ULONG* length, CK_ULONG offset) const;
    // length: the number of bytes of data.
    void Write(const std::string& name, const CK_BYTE* data, CK_ULONG* length,
               CK_ULONG offset) const;
    // The module's record of the file, its name field with trailing blanks
    // turned into NULs.
    void GetInfo(const std::string& name, FileRecord& out) const;
    // The file list (each name followed by a NUL, then one more NUL; empty
    // when there is no file; a name field that holds only padding is left
    // out). list
    // null: *size := the list's size. Otherwise *size := the list's size, and
    // when the old *size was smaller CKR_BUFFER_TOO_SMALL with nothing
    // written; else the list is copied to the start of list.
    void Enumerate(char* list, CK_ULONG* size) const;

private:
    CK_SLOT_ID slotId_;
};
