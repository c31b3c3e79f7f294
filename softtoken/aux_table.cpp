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
    SOFTTOKEN_REPORTED(CreateApplication),
    SOFTTOKEN_REPORTED(Reserved),
    SOFTTOKEN_REPORTED(CreateFile),
    SOFTTOKEN_REPORTED(Reserved),
    SOFTTOKEN_REPORTED(Reserved),
    SOFTTOKEN_REPORTED(Reserved),
    SOFTTOKEN_REPORTED(Reserved),
    SOFTTOKEN_REPORTED(IsFileIdUsed),
    SOFTTOKEN_REPORTED(WriteFile),
    SOFTTOKEN_REPORTED(ReadFile),
    SOFTTOKEN_REPORTED(DeleteFile),
    SOFTTOKEN_REPORTED(GetFileInfo),
    SOFTTOKEN_REPORTED(FileExists),
    SOFTTOKEN_REPORTED(EnumFiles),
    SOFTTOKEN_REPORTED(GetFpImage),
    SOFTTOKEN_REPORTED(RegisterFp),
    SOFTTOKEN_REPORTED(ImportFp),
    SOFTTOKEN_REPORTED(DeleteFp),
    SOFTTOKEN_REPORTED(ValidateFp),
    SOFTTOKEN_REPORTED(EnumFp),
    SOFTTOKEN_REPORTED(GetFpId),
    SOFTTOKEN_REPORTED(GetSlotName),
    SOFTTOKEN_REPORTED(ChangePin),
    SOFTTOKEN_REPORTED(UnblockPin),
    SOFTTOKEN_REPORTED(VerifyPin),
    SOFTTOKEN_REPORTED(GetPinInfo),
    SOFTTOKEN_REPORTED(WaitForDevEvent),
    SOFTTOKEN_REPORTED(CancelWaitForDevEvent),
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
    return SOFTTOKEN_REPORTED(softtoken::aux::GetAuxFunctionListEntry)(list);
}
