// The exported digest functions. The device handle of SKF_DigestInit is not
// read: digests are computed on the host and belong to no device.
#include "device/api_frame.h"
#include "device/ulong_out.h"
#include "keys/digest_handle.h"
#include "keys/digest_operations.h"
#include "skf.h"

extern "C" {

SKF_EXPORT ULONG DEVAPI SKF_DigestInit(DEVHANDLE /*hDev*/, ULONG ulAlgID,
                                       ECCPUBLICKEYBLOB* pPubKey, unsigned char* pucID,
                                       ULONG ulIDLen, HANDLE* phHash) {
    return RunInFrame([&] { InitDigest(ulAlgID, phHash, pPubKey, pucID, ulIDLen); });
}

SKF_EXPORT ULONG DEVAPI SKF_Digest(HANDLE hHash, BYTE* pbData, ULONG ulDataLen,
                                   BYTE* pbHashData, ULONG* pulHashLen) {
    return RunInFrame([&] { DigestData(hHash, pbData, ulDataLen, pbHashData, pulHashLen); });
}

SKF_EXPORT ULONG DEVAPI SKF_DigestUpdate(HANDLE hHash, BYTE* pbData, ULONG ulDataLen) {
    return RunInFrame([&] { DigestOfHandle(hHash).Update(pbData, ulDataLen); });
}

SKF_EXPORT ULONG DEVAPI SKF_DigestFinal(HANDLE hHash, BYTE* pHashData, ULONG* pulHashLen) {
    return RunInFrame([&] { DigestOfHandle(hHash).Final(pHashData, Uint32Out(pulHashLen).get()); });
}

}  // extern "C"
