// The token module's interface beyond standard PKCS#11: its own result values,
// key types, attributes and mechanisms, the records it exchanges, and the
// layout of its second function table. Shared by the library and the
// software token, which must agree on every byte.
#pragma once

#include <cstddef>
#include <cstdint>

#include <p11-kit/pkcs11.h>

// ---- result values -----------------------------------------------------------

// A wrong PIN: every bit of this mask set, the low four bits the retries left.
constexpr CK_RV CKR_VENDOR_PIN_RETRIES_LEFT = 0x801063C0UL;
constexpr CK_RV CKR_VENDOR_FILE_EXISTS = 0x80005005UL;

// Values of the library's own.
constexpr CK_RV CKR_VENDOR_CONTAINER_NOT_FOUND = 0x80005000UL;
constexpr CK_RV CKR_VENDOR_CONTAINER_EXISTS = 0x80005001UL;
constexpr CK_RV CKR_VENDOR_KEY_NOT_FOUND = 0x80005002UL;
constexpr CK_RV CKR_VENDOR_KEY_TYPE_UNKNOWN = 0x80005004UL;
constexpr CK_RV CKR_VENDOR_NAME_TOO_LONG = 0x80005006UL;
constexpr CK_RV CKR_VENDOR_BAD_KEY_DER = 0x80001001UL;

// ---- key types ---------------------------------------------------------------

constexpr CK_KEY_TYPE CKK_VENDOR_SM1 = 0x80000101UL;
constexpr CK_KEY_TYPE CKK_VENDOR_SM2 = 0x80000102UL;
constexpr CK_KEY_TYPE CKK_VENDOR_SSF33 = 0x80000103UL;
constexpr CK_KEY_TYPE CKK_VENDOR_SM4 = 0x80000104UL;

// ---- attributes --------------------------------------------------------------

constexpr CK_ATTRIBUTE_TYPE CKA_VENDOR_SM2_X = 0x80000301UL;
constexpr CK_ATTRIBUTE_TYPE CKA_VENDOR_SM2_Y = 0x80000302UL;
constexpr CK_ATTRIBUTE_TYPE CKA_VENDOR_SM2_BITS = 0x80000303UL;
constexpr CK_ATTRIBUTE_TYPE CKA_VENDOR_SM2_D = 0x80000304UL;

// ---- mechanisms --------------------------------------------------------------

constexpr CK_MECHANISM_TYPE CKM_VENDOR_SM2_KEY_PAIR_GEN = 0x80000000UL;
constexpr CK_MECHANISM_TYPE CKM_VENDOR_SM2_ENCRYPT = 0x80000001UL;
constexpr CK_MECHANISM_TYPE CKM_VENDOR_RSA_MD5 = 0x80001005UL;
constexpr CK_MECHANISM_TYPE CKM_VENDOR_RSA_SHA1 = 0x80001006UL;
constexpr CK_MECHANISM_TYPE CKM_VENDOR_SM2_SM3 = 0x80001007UL;

constexpr CK_MECHANISM_TYPE CKM_VENDOR_SM1_ECB = 0x80000111UL;
constexpr CK_MECHANISM_TYPE CKM_VENDOR_SM1_CBC = 0x80000112UL;
constexpr CK_MECHANISM_TYPE CKM_VENDOR_SM1_CBC_PAD = 0x80000115UL;
constexpr CK_MECHANISM_TYPE CKM_VENDOR_SM1_ECB_PAD = 0x80000116UL;
constexpr CK_MECHANISM_TYPE CKM_VENDOR_SSF33_ECB = 0x80000131UL;
constexpr CK_MECHANISM_TYPE CKM_VENDOR_SSF33_CBC = 0x80000132UL;
constexpr CK_MECHANISM_TYPE CKM_VENDOR_SSF33_CBC_PAD = 0x80000135UL;
constexpr CK_MECHANISM_TYPE CKM_VENDOR_SSF33_ECB_PAD = 0x80000136UL;
constexpr CK_MECHANISM_TYPE CKM_VENDOR_SM4_ECB = 0x80000141UL;
constexpr CK_MECHANISM_TYPE CKM_VENDOR_SM4_CBC = 0x80000142UL;
constexpr CK_MECHANISM_TYPE CKM_VENDOR_SM4_CBC_PAD = 0x80000145UL;
constexpr CK_MECHANISM_TYPE CKM_VENDOR_SM4_ECB_PAD = 0x80000146UL;

// ---- PIN references ----------------------------------------------------------

constexpr CK_ULONG kPinRefAdmin = 16;
constexpr CK_ULONG kPinRefUser = 17;
constexpr CK_ULONG kPinRefThird = 19;

// ---- records -----------------------------------------------------------------

#pragma pack(push, 1)

// What the module knows of a slot.
struct SlotNameRecord {
    char name[256];      // device name, NUL-terminated
    uint32_t infoWord;   // nonzero: read the user PIN's information before PIN calls
    uint8_t infoByte;
};

// Given to AuxCreateApplication.
struct AppInitRecord {
    uint8_t adminPin[16];
    uint32_t adminPinLen;
    uint8_t adminPinRetry;
    uint8_t userPin[16];
    uint32_t userPinLen;
    uint8_t userPinRetry;
    char label[32];      // blank-padded, no terminator
};

// One file, as the module's file entries exchange it.
struct FileRecord {
    uint32_t fileId;
    char fileName[32];
    uint32_t fileSize;
    uint32_t readRight;   // 0 anyone, 1 administrator, 2 user
    uint32_t writeRight;
};

#pragma pack(pop)

static_assert(offsetof(SlotNameRecord, infoWord) == 256, "SlotNameRecord.infoWord");
static_assert(offsetof(SlotNameRecord, infoByte) == 260, "SlotNameRecord.infoByte");
static_assert(sizeof(SlotNameRecord) == 261, "SlotNameRecord size");
static_assert(offsetof(AppInitRecord, adminPinLen) == 16, "AppInitRecord.adminPinLen");
static_assert(offsetof(AppInitRecord, adminPinRetry) == 20, "AppInitRecord.adminPinRetry");
static_assert(offsetof(AppInitRecord, userPin) == 21, "AppInitRecord.userPin");
static_assert(offsetof(AppInitRecord, userPinLen) == 37, "AppInitRecord.userPinLen");
static_assert(offsetof(AppInitRecord, userPinRetry) == 41, "AppInitRecord.userPinRetry");
static_assert(offsetof(AppInitRecord, label) == 42, "AppInitRecord.label");
static_assert(sizeof(AppInitRecord) == 74, "AppInitRecord size");
static_assert(offsetof(FileRecord, fileName) == 4, "FileRecord.fileName");
static_assert(offsetof(FileRecord, fileSize) == 36, "FileRecord.fileSize");
static_assert(offsetof(FileRecord, readRight) == 40, "FileRecord.readRight");
static_assert(offsetof(FileRecord, writeRight) == 44, "FileRecord.writeRight");
static_assert(sizeof(FileRecord) == 48, "FileRecord size");

// The library hands AuxGetSlotName a buffer of this size, which covers both a
// packed and a 4-byte aligned record.
constexpr std::size_t kSlotNameBufferSize = 264;

// The number of records AuxEnumFiles may fill.
constexpr CK_ULONG kMaxFileRecords = 255;

// ---- the module's second function table ----------------------------------------

extern "C" {
typedef CK_RV (*AuxCreateApplicationFn)(CK_SLOT_ID, AppInitRecord*);
typedef CK_RV (*AuxReservedFn)(void);
typedef CK_RV (*AuxCreateFileFn)(CK_SLOT_ID, FileRecord*);
typedef CK_RV (*AuxIsFileIdUsedFn)(CK_SLOT_ID, CK_ULONG id, CK_BYTE* used);
typedef CK_RV (*AuxWriteFileFn)(CK_SLOT_ID, const char* paddedName, const CK_BYTE* data,
                                CK_ULONG* length, CK_ULONG offset);
typedef CK_RV (*AuxReadFileFn)(CK_SLOT_ID, const char* paddedName, CK_BYTE* buffer,
                               CK_ULONG* length, CK_ULONG offset);
typedef CK_RV (*AuxDeleteFileFn)(CK_SLOT_ID, const char* paddedName);
typedef CK_RV (*AuxGetFileInfoFn)(CK_SLOT_ID, const char* paddedName, FileRecord*);
typedef CK_RV (*AuxFileExistsFn)(CK_SLOT_ID, const char* paddedName, CK_BYTE* exists);
typedef CK_RV (*AuxEnumFilesFn)(CK_SLOT_ID, FileRecord* records, CK_ULONG* count);
typedef CK_RV (*AuxGetFpImageFn)(CK_SLOT_ID, CK_ULONG, CK_ULONG);
typedef CK_RV (*AuxRegisterFpFn)(CK_SLOT_ID, CK_ULONG pinRef, CK_ULONG);
typedef CK_RV (*AuxImportFpFn)(CK_SLOT_ID, CK_ULONG pinRef, const CK_BYTE* data, CK_ULONG length,
                               CK_BYTE flag);
typedef CK_RV (*AuxDeleteFpFn)(CK_SLOT_ID, CK_ULONG pinRef, uint16_t id);
typedef CK_RV (*AuxValidateFpFn)(CK_SLOT_ID, CK_ULONG pinRef, CK_ULONG);
typedef CK_RV (*AuxEnumFpFn)(CK_SLOT_ID, CK_ULONG pinRef, uint16_t* out);
typedef CK_RV (*AuxGetFpIdFn)(CK_SLOT_ID, CK_ULONG pinRef, CK_ULONG);
typedef CK_RV (*AuxGetSlotNameFn)(CK_SLOT_ID, SlotNameRecord*);
typedef CK_RV (*AuxChangePinFn)(CK_SLOT_ID, CK_ULONG pinRef, const CK_BYTE* oldPin,
                                CK_ULONG oldLen, const CK_BYTE* newPin, CK_ULONG newLen,
                                CK_ULONG* retries);
typedef CK_RV (*AuxUnblockPinFn)(CK_SLOT_ID, const CK_BYTE* adminPin, CK_ULONG adminLen,
                                 const CK_BYTE* userPin, CK_ULONG userLen, CK_ULONG* retries);
typedef CK_RV (*AuxVerifyPinFn)(CK_SLOT_ID, CK_ULONG pinRef, const CK_BYTE* pin, CK_ULONG len,
                                CK_ULONG* retries);
typedef CK_RV (*AuxGetPinInfoFn)(CK_SLOT_ID, CK_ULONG pinRef, CK_BYTE* flag, CK_BYTE* maxRetry,
                                 CK_BYTE* used, CK_BYTE* fourth);
// Blocks until a token is inserted or removed, or the wait is cancelled.
// event: 1 inserted, 2 removed.
typedef CK_RV (*AuxWaitForDevEventFn)(CK_FLAGS flags, CK_SLOT_ID* slot, char* name,
                                      CK_ULONG* nameLen, CK_BYTE* event, void* reserved);
typedef CK_RV (*AuxCancelWaitForDevEventFn)(void);
}

#pragma pack(push, 1)
struct AuxFunctionList {
    CK_VERSION version;
    AuxCreateApplicationFn AuxCreateApplication;   // 0
    AuxReservedFn reserved1;                       // 1
    AuxCreateFileFn AuxCreateFile;                 // 2
    AuxReservedFn reserved3;                       // 3
    AuxReservedFn reserved4;                       // 4
    AuxReservedFn reserved5;                       // 5
    AuxReservedFn reserved6;                       // 6
    AuxIsFileIdUsedFn AuxIsFileIdUsed;             // 7
    AuxWriteFileFn AuxWriteFile;                   // 8
    AuxReadFileFn AuxReadFile;                     // 9
    AuxDeleteFileFn AuxDeleteFile;                 // 10
    AuxGetFileInfoFn AuxGetFileInfo;               // 11
    AuxFileExistsFn AuxFileExists;                 // 12
    AuxEnumFilesFn AuxEnumFiles;                   // 13
    AuxGetFpImageFn AuxGetFpImage;                 // 14
    AuxRegisterFpFn AuxRegisterFp;                 // 15
    AuxImportFpFn AuxImportFp;                     // 16
    AuxDeleteFpFn AuxDeleteFp;                     // 17
    AuxValidateFpFn AuxValidateFp;                 // 18
    AuxEnumFpFn AuxEnumFp;                         // 19
    AuxGetFpIdFn AuxGetFpId;                       // 20
    AuxGetSlotNameFn AuxGetSlotName;               // 21
    AuxChangePinFn AuxChangePin;                   // 22
    AuxUnblockPinFn AuxUnblockPin;                 // 23
    AuxVerifyPinFn AuxVerifyPin;                   // 24
    AuxGetPinInfoFn AuxGetPinInfo;                 // 25
    AuxWaitForDevEventFn AuxWaitForDevEvent;       // 26
    AuxCancelWaitForDevEventFn AuxCancelWaitForDevEvent;  // 27
};
#pragma pack(pop)

constexpr std::size_t AuxEntryOffset(std::size_t index) { return 2 + index * sizeof(void*); }
static_assert(offsetof(AuxFunctionList, AuxCreateApplication) == AuxEntryOffset(0), "aux 0");
static_assert(offsetof(AuxFunctionList, AuxCreateFile) == AuxEntryOffset(2), "aux 2");
static_assert(offsetof(AuxFunctionList, AuxIsFileIdUsed) == AuxEntryOffset(7), "aux 7");
static_assert(offsetof(AuxFunctionList, AuxEnumFiles) == AuxEntryOffset(13), "aux 13");
static_assert(offsetof(AuxFunctionList, AuxGetSlotName) == AuxEntryOffset(21), "aux 21");
static_assert(offsetof(AuxFunctionList, AuxGetPinInfo) == AuxEntryOffset(25), "aux 25");
static_assert(offsetof(AuxFunctionList, AuxCancelWaitForDevEvent) == AuxEntryOffset(27), "aux 27");
static_assert(sizeof(AuxFunctionList) == AuxEntryOffset(28), "AuxFunctionList size");

// The maker's module is a 32-bit Windows DLL; both 32-bit builds check the
// layouts it has: 4-byte CK_ULONG, attribute rows of 12 bytes (type, value
// pointer, length), table entries at 2 + 4i. On Windows pkcs11.h packs every
// PKCS#11 structure to bytes, as the module does, so the PKCS#11 function
// list too has its first entry at byte 2.
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(CK_ULONG) == 4 && sizeof(void*) == 4, "32-bit CK_ULONG and pointers");
static_assert(sizeof(CK_ATTRIBUTE) == 12, "CK_ATTRIBUTE row");
static_assert(offsetof(CK_ATTRIBUTE, pValue) == 4 && offsetof(CK_ATTRIBUTE, ulValueLen) == 8,
              "CK_ATTRIBUTE fields");
static_assert(sizeof(CK_MECHANISM) == 12, "CK_MECHANISM");
static_assert(sizeof(CK_VERSION) == 2, "CK_VERSION");
static_assert(offsetof(AuxFunctionList, AuxCreateApplication) == 2, "aux entry 0 at 2");
static_assert(offsetof(AuxFunctionList, AuxGetSlotName) == 2 + 4 * 21, "aux entry 21 at 86");
static_assert(offsetof(AuxFunctionList, AuxCancelWaitForDevEvent) == 2 + 4 * 27,
              "aux entry 27 at 110");
static_assert(sizeof(AuxFunctionList) == 2 + 4 * 28, "AuxFunctionList of 114 bytes");
#endif
#if defined(_WIN32)
static_assert(offsetof(CK_FUNCTION_LIST, C_Initialize) == 2, "CK_FUNCTION_LIST byte-packed");
static_assert(alignof(CK_ATTRIBUTE) == 1, "CK_ATTRIBUTE byte-packed");
#endif

extern "C" {
typedef CK_RV (*C_GetAuxFunctionListFn)(AuxFunctionList** list);
}

// The module's fixed file name.
#if defined(_WIN32)
constexpr const char* kTokenModuleName = "qz11api.dll";
#else
constexpr const char* kTokenModuleName = "libqz11api.so";
#endif
