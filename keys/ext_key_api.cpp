// The exported functions that work with a key the caller hands in as a blob:
// SM2 on the token of the given device, RSA on the host (their device handle
// is not read).
#include <string>

#include "device/api_frame.h"
#include "device/handles.h"
#include "keys/ext_ecc_operations.h"
#include "keys/ext_rsa_operations.h"
#include "skf.h"

namespace {

// Data pointers are read only when there is data to read.
void RequireData(const BYTE* data, ULONG length) {
    if (length != 0 && data == nullptr) {
        ThrowCkError(CKR_ARGUMENTS_BAD);
    }
}

// The device name of an SM2 function's device handle (a copy).
std::string DeviceNameOfHandle(DEVHANDLE hDev) { return CheckDeviceHandle(hDev).name; }

void VerifyExtEcc(DEVHANDLE hDev, const ECCPUBLICKEYBLOB* publicKey, const BYTE* data,
                  ULONG dataLength, const ECCSIGNATUREBLOB* signature) {
    RequireArgs(hDev, publicKey, signature);
    RequireData(data, dataLength);
    ExtEccVerify(DeviceNameOfHandle(hDev), *publicKey, data, dataLength, *signature);
}

}  // namespace

extern "C" {

SKF_EXPORT ULONG DEVAPI SKF_RSAVerify(DEVHANDLE /*hDev*/, RSAPUBLICKEYBLOB* pRSAPubKeyBlob,
                                      BYTE* pbData, ULONG ulDataLen, BYTE* pbSignature,
                                      ULONG ulSignLen) {
    return RunInFrame([&] {
        RequireArgs(pRSAPubKeyBlob);
        RequireData(pbData, ulDataLen);
        RequireData(pbSignature, ulSignLen);
        VerifyRsaSignature(*pRSAPubKeyBlob, pbData, ulDataLen, pbSignature, ulSignLen);
    });
}

SKF_EXPORT ULONG DEVAPI SKF_ExtRSAPubKeyOperation(DEVHANDLE /*hDev*/,
                                                  RSAPUBLICKEYBLOB* pRSAPubKeyBlob,
                                                  BYTE* pbInput, ULONG ulInputLen,
                                                  BYTE* pbOutput, ULONG* pulOutputLen) {
    return RunInFrame([&] {
        RequireArgs(pRSAPubKeyBlob, pulOutputLen);
        ExtRsaPublicOperation(*pRSAPubKeyBlob, pbInput, ulInputLen, pbOutput, pulOutputLen);
    });
}

SKF_EXPORT ULONG DEVAPI SKF_ExtRSAPriKeyOperation(DEVHANDLE /*hDev*/,
                                                  RSAPRIVATEKEYBLOB* pRSAPriKeyBlob,
                                                  BYTE* pbInput, ULONG ulInputLen,
                                                  BYTE* pbOutput, ULONG* pulOutputLen) {
    return RunInFrame([&] {
        RequireArgs(pRSAPriKeyBlob, pulOutputLen);
        ExtRsaPrivateOperation(*pRSAPriKeyBlob, pbInput, ulInputLen, pbOutput, pulOutputLen);
    });
}

SKF_EXPORT ULONG DEVAPI SKF_GenExtRSAKey(DEVHANDLE /*hDev*/, ULONG ulBitsLen,
                                         RSAPRIVATEKEYBLOB* pBlob) {
    return RunInFrame([&] {
        RequireArgs(pBlob);
        GenerateExtRsaKey(ulBitsLen, *pBlob);
    });
}

SKF_EXPORT ULONG DEVAPI SKF_ExtECCEncrypt(DEVHANDLE hDev, ECCPUBLICKEYBLOB* pECCPubKeyBlob,
                                          BYTE* pbPlainText, ULONG ulPlainTextLen,
                                          PECCCIPHERBLOB pCipherText) {
    return RunInFrame([&] {
        RequireArgs(hDev, pECCPubKeyBlob, pCipherText);
        RequireData(pbPlainText, ulPlainTextLen);
        ExtEccEncrypt(DeviceNameOfHandle(hDev), *pECCPubKeyBlob, pbPlainText, ulPlainTextLen,
                      *pCipherText);
    });
}

SKF_EXPORT ULONG DEVAPI SKF_ExtECCDecrypt(DEVHANDLE hDev, ECCPRIVATEKEYBLOB* pECCPriKeyBlob,
                                          PECCCIPHERBLOB pCipherText, BYTE* pbPlainText,
                                          ULONG* pulPlainTextLen) {
    return RunInFrame([&] {
        RequireArgs(hDev, pECCPriKeyBlob, pCipherText, pulPlainTextLen);
        ExtEccDecrypt(DeviceNameOfHandle(hDev), *pECCPriKeyBlob, *pCipherText, pbPlainText,
                      pulPlainTextLen);
    });
}

SKF_EXPORT ULONG DEVAPI SKF_ExtECCSign(DEVHANDLE hDev, ECCPRIVATEKEYBLOB* pECCPriKeyBlob,
                                       BYTE* pbData, ULONG ulDataLen,
                                       PECCSIGNATUREBLOB pSignature) {
    return RunInFrame([&] {
        RequireArgs(hDev, pECCPriKeyBlob, pSignature);
        RequireData(pbData, ulDataLen);
        ExtEccSign(DeviceNameOfHandle(hDev), *pECCPriKeyBlob, pbData, ulDataLen, *pSignature);
    });
}

SKF_EXPORT ULONG DEVAPI SKF_ExtECCVerify(DEVHANDLE hDev, ECCPUBLICKEYBLOB* pECCPubKeyBlob,
                                         BYTE* pbData, ULONG ulDataLen,
                                         PECCSIGNATUREBLOB pSignature) {
    return RunInFrame([&] { VerifyExtEcc(hDev, pECCPubKeyBlob, pbData, ulDataLen, pSignature); });
}

// The same operation as SKF_ExtECCVerify.
SKF_EXPORT ULONG DEVAPI SKF_ECCVerify(DEVHANDLE hDev, ECCPUBLICKEYBLOB* pECCPubKeyBlob,
                                      BYTE* pbData, ULONG ulDataLen,
                                      PECCSIGNATUREBLOB pSignature) {
    return RunInFrame([&] { VerifyExtEcc(hDev, pECCPubKeyBlob, pbData, ulDataLen, pSignature); });
}

}  // extern "C"
