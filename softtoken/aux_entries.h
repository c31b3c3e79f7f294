// The entries of the module's second function table (see token/module_api.h),
// gathered into the table by aux_table.cpp.
#pragma once

#include <cstdint>

#include <p11-kit/pkcs11.h>

#include "token/module_api.h"

namespace softtoken {
namespace aux {

// application and slot names (aux_application.cpp)
CK_RV CreateApplication(CK_SLOT_ID slot, AppInitRecord* record);
CK_RV GetSlotName(CK_SLOT_ID slot, SlotNameRecord* record);

// PINs (aux_pins.cpp)
CK_RV ChangePin(CK_SLOT_ID slot, CK_ULONG pinRef, const CK_BYTE* oldPin, CK_ULONG oldLen,
                const CK_BYTE* newPin, CK_ULONG newLen, CK_ULONG* retries);
CK_RV UnblockPin(CK_SLOT_ID slot, const CK_BYTE* adminPin, CK_ULONG adminLen,
                 const CK_BYTE* userPin, CK_ULONG userLen, CK_ULONG* retries);
CK_RV VerifyPin(CK_SLOT_ID slot, CK_ULONG pinRef, const CK_BYTE* pin, CK_ULONG len,
                CK_ULONG* retries);
CK_RV GetPinInfo(CK_SLOT_ID slot, CK_ULONG pinRef, CK_BYTE* flag, CK_BYTE* maxRetry,
                 CK_BYTE* used, CK_BYTE* fourth);

// files (aux_files.cpp)
CK_RV CreateFile(CK_SLOT_ID slot, FileRecord* record);
CK_RV IsFileIdUsed(CK_SLOT_ID slot, CK_ULONG id, CK_BYTE* used);
CK_RV WriteFile(CK_SLOT_ID slot, const char* paddedName, const CK_BYTE* data, CK_ULONG* length,
                CK_ULONG offset);
CK_RV ReadFile(CK_SLOT_ID slot, const char* paddedName, CK_BYTE* buffer, CK_ULONG* length,
               CK_ULONG offset);
CK_RV DeleteFile(CK_SLOT_ID slot, const char* paddedName);
CK_RV GetFileInfo(CK_SLOT_ID slot, const char* paddedName, FileRecord* record);
CK_RV FileExists(CK_SLOT_ID slot, const char* paddedName, CK_BYTE* exists);
CK_RV EnumFiles(CK_SLOT_ID slot, FileRecord* records, CK_ULONG* count);

// fingerprints (aux_fingerprints.cpp)
CK_RV GetFpImage(CK_SLOT_ID slot, CK_ULONG a, CK_ULONG b);
CK_RV RegisterFp(CK_SLOT_ID slot, CK_ULONG pinRef, CK_ULONG value);
CK_RV ImportFp(CK_SLOT_ID slot, CK_ULONG pinRef, const CK_BYTE* data, CK_ULONG length,
               CK_BYTE flag);
CK_RV DeleteFp(CK_SLOT_ID slot, CK_ULONG pinRef, uint16_t id);
CK_RV ValidateFp(CK_SLOT_ID slot, CK_ULONG pinRef, CK_ULONG value);
CK_RV EnumFp(CK_SLOT_ID slot, CK_ULONG pinRef, uint16_t* out);
CK_RV GetFpId(CK_SLOT_ID slot, CK_ULONG pinRef, CK_ULONG value);

// device events (aux_events.cpp)
CK_RV WaitForDevEvent(CK_FLAGS flags, CK_SLOT_ID* slot, char* name, CK_ULONG* nameLen,
                      CK_BYTE* event, void* reserved);
CK_RV CancelWaitForDevEvent();

// The value a cancelled wait returns.
constexpr CK_RV kWaitCancelled = CKR_FUNCTION_CANCELED;

}  // namespace aux
}  // namespace softtoken
