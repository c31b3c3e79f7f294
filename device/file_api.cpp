// The exported file functions. The token's module keeps every file; these
// functions find the application's device, hand the name over in the form
// each module entry expects and shape what comes back for the caller.
#include <bitset>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>

#include <boost/random/mersenne_twister.hpp>

#include "device/api_frame.h"
#include "device/device_registry.h"
#include "device/file_store.h"
#include "device/handles.h"
#include "device/name_list.h"
#include "device/ulong_out.h"
#include "skf.h"
#include "token/module_api.h"

namespace {

// The file ids the library gives new files: 0xEF01 to 0xEF80.
constexpr uint32_t kFileIdBase = 0xEF00;
constexpr std::size_t kFileIdCount = 128;
// A safety net only: with a single id free, this many draws all miss it with
// a probability of about e^-512. The search normally ends long before, when
// an id is free or every id has been found taken.
constexpr unsigned kMaxFileIdDraws = 1u << 16;

Device& DeviceOfApplication(HAPPLICATION hApplication) {
    return GetDeviceRegistry().FindDevice(DeviceNameOf(CheckApplicationHandle(hApplication)));
}

// The caller's access right in the module's coding; anything but the three
// single accounts (never, combinations) is refused.
uint32_t ModuleRight(ULONG callerRight) {
    switch (callerRight) {
    case SECURE_ANYONE_ACCOUNT: return 0;
    case SECURE_ADM_ACCOUNT: return 1;
    case SECURE_USER_ACCOUNT: return 2;
    default: ThrowCkError(SAR_INVALIDPARAMERR);
    }
    return 0;  // not reached
}

// A free file id, drawn at random. Every call seeds its own generator with
// the current second, so two calls within one second draw the same
// sequence; ids already found taken are drawn again and asked again. When
// every one of the 128 ids has been found taken, the token has no room for
// another file: SAR_NO_ROOM.
CK_ULONG GenerateFileId(HAPPLICATION hApplication) {
    boost::random::mt19937 generator(static_cast<uint32_t>(std::time(nullptr)));
    std::bitset<kFileIdCount> taken;
    for (unsigned draw = 0; draw < kMaxFileIdDraws && !taken.all(); ++draw) {
        const uint32_t index = static_cast<uint32_t>(generator()) & 0x7F;
        const CK_ULONG id = kFileIdBase | (index + 1);
        if (!DeviceOfApplication(hApplication).IsFileIdUsed(id)) {
            return id;
        }
        taken.set(index);
    }
    ThrowCkError(SAR_NO_ROOM);
    return 0;  // not reached
}

void CreateAppFile(HAPPLICATION hApplication, const std::string& name, ULONG size,
                   ULONG readRights, ULONG writeRights) {
    // The token pads names with blanks, so trailing blanks would be lost;
    // names with white space at either end are refused altogether, and the
    // names this library makes stay clear of the padding. Measured first, as
    // every lookup does.
    PadFileName(name);
    if (HasOuterSpace(name)) {
        ThrowCkError(CKR_ARGUMENTS_BAD);
    }
    if (DeviceOfApplication(hApplication).HasFile(name)) {
        ThrowCkError(SAR_FILE_ALREADY_EXIST);
    }
    const CK_ULONG id = GenerateFileId(hApplication);

    FileRecord record;
    std::memset(&record, 0, sizeof(record));
    record.fileId = static_cast<uint32_t>(id);
    // HasFile has measured the name: 1 to 32 bytes, so it fits the field
    // (a name of 32 bytes fills it and has no terminator).
    std::memcpy(record.fileName, name.data(), name.size());
    record.fileSize = size;
    record.readRight = ModuleRight(readRights);
    record.writeRight = ModuleRight(writeRights);

    DeviceOfApplication(hApplication).CreateFile(record);
}

void GetAppFileInfo(HAPPLICATION hApplication, const std::string& name, FILEATTRIBUTE& out) {
    FileRecord record;
    DeviceOfApplication(hApplication).GetFileInfo(name, record);
    // The caller's record is written only now, after the module answered.
    std::memset(&out, 0, sizeof(out));
    std::memcpy(out.FileName, record.fileName,
                strnlen(record.fileName, sizeof(record.fileName)));
    out.FileSize = record.fileSize;
    // The module's rights are not reported.
    out.ReadRights = 0;
    out.WriteRights = 0;
}

static_assert(sizeof(FILEATTRIBUTE::FileName) == sizeof(FileRecord::fileName),
              "file names of both records have one size");

}  // namespace

extern "C" {

SKF_EXPORT ULONG DEVAPI SKF_CreateFile(HAPPLICATION hApplication, LPSTR szFileName,
                                       ULONG ulFileSize, ULONG ulReadRights, ULONG ulWriteRights) {
    return RunInFrame([&] {
        RequireArgs(hApplication, szFileName);
        CheckApplicationHandle(hApplication);
        CreateAppFile(hApplication, FileNameOf(szFileName), ulFileSize, ulReadRights,
                      ulWriteRights);
    });
}

SKF_EXPORT ULONG DEVAPI SKF_DeleteFile(HAPPLICATION hApplication, LPSTR szFileName) {
    return RunInFrame([&] {
        RequireArgs(hApplication, szFileName);
        DeviceOfApplication(hApplication).DeleteFile(FileNameOf(szFileName));
    });
}

SKF_EXPORT ULONG DEVAPI SKF_EnumFiles(HAPPLICATION hApplication, LPSTR szFileList,
                                      ULONG* pulSize) {
    return RunInFrame([&] {
        RequireArgs(hApplication, pulSize);
        Device& device = DeviceOfApplication(hApplication);
        // The size goes back to the caller also when the buffer is too small.
        UlongOut size(pulSize);
        device.EnumFiles(szFileList, size.get());
    });
}

SKF_EXPORT ULONG DEVAPI SKF_GetFileInfo(HAPPLICATION hApplication, LPSTR szFileName,
                                        FILEATTRIBUTE* pFileInfo) {
    return RunInFrame([&] {
        RequireArgs(hApplication, szFileName, pFileInfo);
        CheckApplicationHandle(hApplication);
        GetAppFileInfo(hApplication, FileNameOf(szFileName), *pFileInfo);
    });
}

// A size larger than the buffer fails at once, before any module call, and
// leaves *pulOutLen alone; past that check *pulOutLen holds ulSize until the
// module reports the number of bytes read.
SKF_EXPORT ULONG DEVAPI SKF_ReadFile(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulOffset,
                                     ULONG ulSize, BYTE* pbOutData, ULONG* pulOutLen) {
    bool sizeOverBuffer = false;
    const ULONG result = RunInFrame([&] {
        RequireArgs(hApplication, szFileName, pulOutLen);
        if (ulSize != 0) {
            RequireArgs(pbOutData);
        }
        CheckApplicationHandle(hApplication);
        if (ulSize > *pulOutLen) {
            sizeOverBuffer = true;
            return;
        }
        *pulOutLen = ulSize;
        Device& device = DeviceOfApplication(hApplication);
        CK_ULONG length = ulSize;
        device.ReadFile(FileNameOf(szFileName), pbOutData, &length, ulOffset);
        *pulOutLen = static_cast<ULONG>(length);
    });
    return sizeOverBuffer ? static_cast<ULONG>(SAR_INVALIDPARAMERR) : result;
}

SKF_EXPORT ULONG DEVAPI SKF_WriteFile(HAPPLICATION hApplication, LPSTR szFileName,
                                      ULONG ulOffset, BYTE* pbData, ULONG ulSize) {
    return RunInFrame([&] {
        RequireArgs(hApplication, szFileName);
        if (ulSize != 0) {
            RequireArgs(pbData);
        }
        Device& device = DeviceOfApplication(hApplication);
        // The module writes back the number of bytes it wrote: anything but
        // the whole data is a failed write.
        CK_ULONG length = ulSize;
        device.WriteFile(FileNameOf(szFileName), pbData, &length, ulOffset);
        if (length != ulSize) {
            ThrowCkError(SAR_WRITEFILEERR);
        }
    });
}

}  // extern "C"
