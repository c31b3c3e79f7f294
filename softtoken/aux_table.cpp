// The module's second function table and its exported C_GetAuxFunctionList.
#include "softtoken/aux_entries.h"
#include "softtoken/entry_guard.h"
#include "softtoken/softtoken_control.h"

namespace softtoken {
namespace aux {
namespace {

// Reserved entries of the table.
CK_RV Reserved() {
    EntryGuard g("AuxReserved", false);
    if (g.Done()) return g.Result();
    return CKR_FUNCTION_NOT_SUPPORTED;
}

AuxFunctionList kAuxList = {
    {1, 0},
    CreateApplication,
    Reserved,
    CreateFile,
    Reserved,
    Reserved,
    Reserved,
    Reserved,
    IsFileIdUsed,
    WriteFile,
    ReadFile,
    DeleteFile,
    GetFileInfo,
    FileExists,
    EnumFiles,
    GetFpImage,
    RegisterFp,
    ImportFp,
    DeleteFp,
    ValidateFp,
    EnumFp,
    GetFpId,
    GetSlotName,
    ChangePin,
    UnblockPin,
    VerifyPin,
    GetPinInfo,
    WaitForDevEvent,
    CancelWaitForDevEvent,
};

}  // namespace

CK_RV GetAuxFunctionListEntry(AuxFunctionList** list) {
    EntryGuard g("C_GetAuxFunctionList", false);
    if (g.Done()) return g.Result();
    if (list == nullptr) return CKR_ARGUMENTS_BAD;
    *list = &kAuxList;
    return CKR_OK;
}

}  // namespace aux
}  // namespace softtoken

extern "C" SOFTTOKEN_API CK_RV C_GetAuxFunctionList(
    AuxFunctionList** list) {
    return softtoken::aux::GetAuxFunctionListEntry(list);
}
