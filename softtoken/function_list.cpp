// The token's PKCS#11 function list and its exported C_GetFunctionList.
// Entries that the library never calls answer CKR_FUNCTION_NOT_SUPPORTED
// (after the usual journal, armed-failure and initialisation checks).
#include "softtoken/entry_guard.h"
#include "softtoken/softtoken_control.h"
#include "softtoken/pkcs11_entries.h"

namespace softtoken {
namespace p11 {
namespace {

#define SOFTTOKEN_UNSUPPORTED(fn, params)              \
    CK_RV fn params {                                  \
        EntryGuard g("C_" #fn);                        \
        if (g.Done()) return g.Result();               \
        return CKR_FUNCTION_NOT_SUPPORTED;             \
    }

SOFTTOKEN_UNSUPPORTED(InitToken, (CK_SLOT_ID, CK_UTF8CHAR_PTR, CK_ULONG, CK_UTF8CHAR_PTR))
SOFTTOKEN_UNSUPPORTED(InitPIN, (CK_SESSION_HANDLE, CK_UTF8CHAR_PTR, CK_ULONG))
SOFTTOKEN_UNSUPPORTED(SetPIN, (CK_SESSION_HANDLE, CK_UTF8CHAR_PTR, CK_ULONG, CK_UTF8CHAR_PTR,
                               CK_ULONG))
SOFTTOKEN_UNSUPPORTED(GetOperationState, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR))
SOFTTOKEN_UNSUPPORTED(SetOperationState, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG,
                                          CK_OBJECT_HANDLE, CK_OBJECT_HANDLE))
SOFTTOKEN_UNSUPPORTED(CopyObject, (CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG,
                                   CK_OBJECT_HANDLE_PTR))
SOFTTOKEN_UNSUPPORTED(GetObjectSize, (CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ULONG_PTR))
SOFTTOKEN_UNSUPPORTED(SetAttributeValue, (CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR,
                                          CK_ULONG))
SOFTTOKEN_UNSUPPORTED(DigestInit, (CK_SESSION_HANDLE, CK_MECHANISM_PTR))
SOFTTOKEN_UNSUPPORTED(Digest, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR))
SOFTTOKEN_UNSUPPORTED(DigestUpdate, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG))
SOFTTOKEN_UNSUPPORTED(DigestKey, (CK_SESSION_HANDLE, CK_OBJECT_HANDLE))
SOFTTOKEN_UNSUPPORTED(DigestFinal, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR))
SOFTTOKEN_UNSUPPORTED(SignUpdate, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG))
SOFTTOKEN_UNSUPPORTED(SignFinal, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR))
SOFTTOKEN_UNSUPPORTED(SignRecoverInit, (CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE))
SOFTTOKEN_UNSUPPORTED(SignRecover, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR,
                                    CK_ULONG_PTR))
SOFTTOKEN_UNSUPPORTED(VerifyUpdate, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG))
SOFTTOKEN_UNSUPPORTED(VerifyFinal, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG))
SOFTTOKEN_UNSUPPORTED(VerifyRecoverInit, (CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE))
SOFTTOKEN_UNSUPPORTED(VerifyRecover, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR,
                                      CK_ULONG_PTR))
SOFTTOKEN_UNSUPPORTED(DigestEncryptUpdate, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR,
                                            CK_ULONG_PTR))
SOFTTOKEN_UNSUPPORTED(DecryptDigestUpdate, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR,
                                            CK_ULONG_PTR))
SOFTTOKEN_UNSUPPORTED(SignEncryptUpdate, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR,
                                          CK_ULONG_PTR))
SOFTTOKEN_UNSUPPORTED(DecryptVerifyUpdate, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR,
                                            CK_ULONG_PTR))
SOFTTOKEN_UNSUPPORTED(GenerateKey, (CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_ATTRIBUTE_PTR, CK_ULONG,
                                    CK_OBJECT_HANDLE_PTR))
SOFTTOKEN_UNSUPPORTED(WrapKey, (CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE,
                                CK_OBJECT_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR))
SOFTTOKEN_UNSUPPORTED(UnwrapKey, (CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE,
                                  CK_BYTE_PTR, CK_ULONG, CK_ATTRIBUTE_PTR, CK_ULONG,
                                  CK_OBJECT_HANDLE_PTR))
SOFTTOKEN_UNSUPPORTED(DeriveKey, (CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE,
                                  CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR))
SOFTTOKEN_UNSUPPORTED(SeedRandom, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG))
SOFTTOKEN_UNSUPPORTED(GetFunctionStatus, (CK_SESSION_HANDLE))
SOFTTOKEN_UNSUPPORTED(CancelFunction, (CK_SESSION_HANDLE))
SOFTTOKEN_UNSUPPORTED(WaitForSlotEvent, (CK_FLAGS, CK_SLOT_ID_PTR, CK_VOID_PTR))

#undef SOFTTOKEN_UNSUPPORTED

CK_RV GetFunctionListEntry(CK_FUNCTION_LIST_PTR_PTR list);

CK_FUNCTION_LIST kFunctionList = {
    {2, 40},
    Initialize,
    Finalize,
    GetInfo,
    GetFunctionListEntry,
    GetSlotList,
    GetSlotInfo,
    GetTokenInfo,
    GetMechanismList,
    GetMechanismInfo,
    InitToken,
    InitPIN,
    SetPIN,
    OpenSession,
    CloseSession,
    CloseAllSessions,
    GetSessionInfo,
    GetOperationState,
    SetOperationState,
    Login,
    Logout,
    CreateObject,
    CopyObject,
    DestroyObject,
    GetObjectSize,
    GetAttributeValue,
    SetAttributeValue,
    FindObjectsInit,
    FindObjects,
    FindObjectsFinal,
    EncryptInit,
    Encrypt,
    EncryptUpdate,
    EncryptFinal,
    DecryptInit,
    Decrypt,
    DecryptUpdate,
    DecryptFinal,
    DigestInit,
    Digest,
    DigestUpdate,
    DigestKey,
    DigestFinal,
    SignInit,
    Sign,
    SignUpdate,
    SignFinal,
    SignRecoverInit,
    SignRecover,
    VerifyInit,
    Verify,
    VerifyUpdate,
    VerifyFinal,
    VerifyRecoverInit,
    VerifyRecover,
    DigestEncryptUpdate,
    DecryptDigestUpdate,
    SignEncryptUpdate,
    DecryptVerifyUpdate,
    GenerateKey,
    GenerateKeyPair,
    WrapKey,
    UnwrapKey,
    DeriveKey,
    SeedRandom,
    GenerateRandom,
    GetFunctionStatus,
    CancelFunction,
    WaitForSlotEvent,
};

CK_RV GetFunctionListEntry(CK_FUNCTION_LIST_PTR_PTR list) {
    EntryGuard g("C_GetFunctionList", false);
    if (g.Done()) return g.Result();
    if (list == nullptr) return CKR_ARGUMENTS_BAD;
    *list = &kFunctionList;
    return CKR_OK;
}

}  // namespace
}  // namespace p11
}  // namespace softtoken

extern "C" SOFTTOKEN_API CK_RV C_GetFunctionList(
    CK_FUNCTION_LIST_PTR_PTR list) {
    return softtoken::p11::GetFunctionListEntry(list);
}
