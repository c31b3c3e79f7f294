// The token's PKCS#11 function list and its exported C_GetFunctionList.
// Entries that the library never calls answer CKR_FUNCTION_NOT_SUPPORTED, but
// for the legacy C_GetFunctionStatus and C_CancelFunction, which answer
// CKR_FUNCTION_NOT_PARALLEL as PKCS#11 has them (each after the usual journal,
// armed-failure and initialisation checks).
#include "softtoken/entry_guard.h"
#include "softtoken/softtoken_control.h"
#include "softtoken/pkcs11_entries.h"

namespace softtoken {
namespace p11 {
namespace {

#define SOFTTOKEN_ANSWER(fn, params, answer)           \
    CK_RV fn params {                                  \
        EntryGuard g("C_" #fn);                        \
        if (g.Done()) return g.Result();               \
        return answer;                                 \
    }
#define SOFTTOKEN_UNSUPPORTED(fn, params) SOFTTOKEN_ANSWER(fn, params, CKR_FUNCTION_NOT_SUPPORTED)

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
SOFTTOKEN_UNSUPPORTED(SignRecoverInit, (CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE))
SOFTTOKEN_UNSUPPORTED(SignRecover, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR,
                                    CK_ULONG_PTR))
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
SOFTTOKEN_ANSWER(GetFunctionStatus, (CK_SESSION_HANDLE), CKR_FUNCTION_NOT_PARALLEL)
SOFTTOKEN_ANSWER(CancelFunction, (CK_SESSION_HANDLE), CKR_FUNCTION_NOT_PARALLEL)
SOFTTOKEN_UNSUPPORTED(WaitForSlotEvent, (CK_FLAGS, CK_SLOT_ID_PTR, CK_VOID_PTR))

#undef SOFTTOKEN_UNSUPPORTED
#undef SOFTTOKEN_ANSWER

// Multi-part signing and verification: no mechanism of the token has them.
// A failed step ends the active operation of its kind, so the caller can
// start a single-part one next.
CK_RV EndWithoutMultiPart(const char* name, OpKind kind, CK_SESSION_HANDLE session) {
    EntryGuard g(name);
    if (g.Done()) return g.Result();
    CK_RV rv;
    Session* s = g.state.FindSession(session, rv);
    if (s != nullptr) s->Operation(kind).reset();
    return CKR_FUNCTION_NOT_SUPPORTED;
}

CK_RV SignUpdate(CK_SESSION_HANDLE session, CK_BYTE_PTR, CK_ULONG) {
    return EndWithoutMultiPart("C_SignUpdate", OpKind::Sign, session);
}
CK_RV SignFinal(CK_SESSION_HANDLE session, CK_BYTE_PTR, CK_ULONG_PTR) {
    return EndWithoutMultiPart("C_SignFinal", OpKind::Sign, session);
}
CK_RV VerifyUpdate(CK_SESSION_HANDLE session, CK_BYTE_PTR, CK_ULONG) {
    return EndWithoutMultiPart("C_VerifyUpdate", OpKind::Verify, session);
}
CK_RV VerifyFinal(CK_SESSION_HANDLE session, CK_BYTE_PTR, CK_ULONG) {
    return EndWithoutMultiPart("C_VerifyFinal", OpKind::Verify, session);
}

CK_RV GetFunctionListEntry(CK_FUNCTION_LIST_PTR_PTR list);

CK_FUNCTION_LIST kFunctionList = {
    {2, 40},
    SOFTTOKEN_REPORTED(Initialize),
    SOFTTOKEN_REPORTED(Finalize),
    SOFTTOKEN_REPORTED(GetInfo),
    SOFTTOKEN_REPORTED(GetFunctionListEntry),
    SOFTTOKEN_REPORTED(GetSlotList),
    SOFTTOKEN_REPORTED(GetSlotInfo),
    SOFTTOKEN_REPORTED(GetTokenInfo),
    SOFTTOKEN_REPORTED(GetMechanismList),
    SOFTTOKEN_REPORTED(GetMechanismInfo),
    SOFTTOKEN_REPORTED(InitToken),
    SOFTTOKEN_REPORTED(InitPIN),
    SOFTTOKEN_REPORTED(SetPIN),
    SOFTTOKEN_REPORTED(OpenSession),
    SOFTTOKEN_REPORTED(CloseSession),
    SOFTTOKEN_REPORTED(CloseAllSessions),
    SOFTTOKEN_REPORTED(GetSessionInfo),
    SOFTTOKEN_REPORTED(GetOperationState),
    SOFTTOKEN_REPORTED(SetOperationState),
    SOFTTOKEN_REPORTED(Login),
    SOFTTOKEN_REPORTED(Logout),
    SOFTTOKEN_REPORTED(CreateObject),
    SOFTTOKEN_REPORTED(CopyObject),
    SOFTTOKEN_REPORTED(DestroyObject),
    SOFTTOKEN_REPORTED(GetObjectSize),
    SOFTTOKEN_REPORTED(GetAttributeValue),
    SOFTTOKEN_REPORTED(SetAttributeValue),
    SOFTTOKEN_REPORTED(FindObjectsInit),
    SOFTTOKEN_REPORTED(FindObjects),
    SOFTTOKEN_REPORTED(FindObjectsFinal),
    SOFTTOKEN_REPORTED(EncryptInit),
    SOFTTOKEN_REPORTED(Encrypt),
    SOFTTOKEN_REPORTED(EncryptUpdate),
    SOFTTOKEN_REPORTED(EncryptFinal),
    SOFTTOKEN_REPORTED(DecryptInit),
    SOFTTOKEN_REPORTED(Decrypt),
    SOFTTOKEN_REPORTED(DecryptUpdate),
    SOFTTOKEN_REPORTED(DecryptFinal),
    SOFTTOKEN_REPORTED(DigestInit),
    SOFTTOKEN_REPORTED(Digest),
    SOFTTOKEN_REPORTED(DigestUpdate),
    SOFTTOKEN_REPORTED(DigestKey),
    SOFTTOKEN_REPORTED(DigestFinal),
    SOFTTOKEN_REPORTED(SignInit),
    SOFTTOKEN_REPORTED(Sign),
    SOFTTOKEN_REPORTED(SignUpdate),
    SOFTTOKEN_REPORTED(SignFinal),
    SOFTTOKEN_REPORTED(SignRecoverInit),
    SOFTTOKEN_REPORTED(SignRecover),
    SOFTTOKEN_REPORTED(VerifyInit),
    SOFTTOKEN_REPORTED(Verify),
    SOFTTOKEN_REPORTED(VerifyUpdate),
    SOFTTOKEN_REPORTED(VerifyFinal),
    SOFTTOKEN_REPORTED(VerifyRecoverInit),
    SOFTTOKEN_REPORTED(VerifyRecover),
    SOFTTOKEN_REPORTED(DigestEncryptUpdate),
    SOFTTOKEN_REPORTED(DecryptDigestUpdate),
    SOFTTOKEN_REPORTED(SignEncryptUpdate),
    SOFTTOKEN_REPORTED(DecryptVerifyUpdate),
    SOFTTOKEN_REPORTED(GenerateKey),
    SOFTTOKEN_REPORTED(GenerateKeyPair),
    SOFTTOKEN_REPORTED(WrapKey),
    SOFTTOKEN_REPORTED(UnwrapKey),
    SOFTTOKEN_REPORTED(DeriveKey),
    SOFTTOKEN_REPORTED(SeedRandom),
    SOFTTOKEN_REPORTED(GenerateRandom),
    SOFTTOKEN_REPORTED(GetFunctionStatus),
    SOFTTOKEN_REPORTED(CancelFunction),
    SOFTTOKEN_REPORTED(WaitForSlotEvent),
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
    return SOFTTOKEN_REPORTED(softtoken::p11::GetFunctionListEntry)(list);
}
