// The exported functions that import and export session keys.
#include "device/api_frame.h"
#include "keys/session_key_transfer.h"
#include "skf.h"

extern "C" {

SKF_EXPORT ULONG DEVAPI SKF_ImportSessionKey(HCONTAINER hContainer, ULONG ulAlgId,
                                             BYTE* pbWrapedData, ULONG ulWrapedLen,
                                             HANDLE* phKey) {
    return RunInFrame(
        [&] { UnwrapSessionKey(hContainer, ulAlgId, pbWrapedData, ulWrapedLen, phKey); });
}

SKF_EXPORT ULONG DEVAPI SKF_RSAExportSessionKey(HCONTAINER hContainer, ULONG ulAlgId,
                                                RSAPUBLICKEYBLOB* pPubKey, BYTE* pbData,
                                                ULONG* pulDataLen, HANDLE* phSessionKey) {
    return RunInFrame([&] {
        WrapSessionKeyRsa(hContainer, ulAlgId, pPubKey, pbData, pulDataLen, phSessionKey);
    });
}

SKF_EXPORT ULONG DEVAPI SKF_ECCExportSessionKey(HCONTAINER hContainer, ULONG ulAlgId,
                                                ECCPUBLICKEYBLOB* pPubKey, ECCCIPHERBLOB* pData,
                                                HANDLE* phSessionKey) {
    return RunInFrame(
        [&] { WrapSessionKeyEcc(hContainer, ulAlgId, pPubKey, pData, phSessionKey); });
}

}  // extern "C"
