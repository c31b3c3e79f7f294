// The exported functions of session keys and symmetric ciphers. The cipher
// runs on the token, in the session key's own session; what is in progress on
// a key, the output lengths and the length query are the module's.
#include <p11-kit/pkcs11.h>

#include "device/api_frame.h"
#include "device/ulong_out.h"
#include "keys/sym_key_handle.h"
#include "skf.h"

extern "C" {

SKF_EXPORT ULONG DEVAPI SKF_SetSymmKey(DEVHANDLE hDev, BYTE* pbKey, ULONG ulAlgID, HANDLE* phKey) {
    return RunInFrame([&] { CreateSymKeyHandle(ulAlgID, hDev, pbKey, phKey); });
}

SKF_EXPORT ULONG DEVAPI SKF_EncryptInit(HANDLE hKey, BLOCKCIPHERPARAM EncryptParam) {
    return RunInFrame([&] { SymEncryptInit(hKey, EncryptParam); });
}

SKF_EXPORT ULONG DEVAPI SKF_Encrypt(HANDLE hKey, BYTE* pbData, ULONG ulDataLen,
                                    BYTE* pbEncryptedData, ULONG* pulEncryptedLen) {
    return RunInFrame([&] {
        UlongOut length(pulEncryptedLen);
        SymEncrypt(hKey, pbData, ulDataLen, pbEncryptedData, length.get());
    });
}

SKF_EXPORT ULONG DEVAPI SKF_EncryptUpdate(HANDLE hKey, BYTE* pbData, ULONG ulDataLen,
                                          BYTE* pbEncryptedData, ULONG* pulEncryptedLen) {
    return RunInFrame([&] {
        UlongOut length(pulEncryptedLen);
        SymEncryptUpdate(hKey, pbData, ulDataLen, pbEncryptedData,
                         length.get());
    });
}

SKF_EXPORT ULONG DEVAPI SKF_EncryptFinal(HANDLE hKey, BYTE* pbEncryptedData,
                                         ULONG* pulEncryptedDataLen) {
    return RunInFrame([&] {
        UlongOut length(pulEncryptedDataLen);
        SymEncryptFinal(hKey, pbEncryptedData, length.get());
    });
}

SKF_EXPORT ULONG DEVAPI SKF_DecryptInit(HANDLE hKey, BLOCKCIPHERPARAM DecryptParam) {
    return RunInFrame([&] { SymDecryptInit(hKey, DecryptParam); });
}

SKF_EXPORT ULONG DEVAPI SKF_Decrypt(HANDLE hKey, BYTE* pbEncryptedData, ULONG ulEncryptedLen,
                                    BYTE* pbData, ULONG* pulDataLen) {
    return RunInFrame([&] {
        UlongOut length(pulDataLen);
        SymDecrypt(hKey, pbEncryptedData, ulEncryptedLen, pbData, length.get());
    });
}

SKF_EXPORT ULONG DEVAPI SKF_DecryptUpdate(HANDLE hKey, BYTE* pbEncryptedData, ULONG ulEncryptedLen,
                                          BYTE* pbData, ULONG* pulDataLen) {
    return RunInFrame([&] {
        UlongOut length(pulDataLen);
        SymDecryptUpdate(hKey, pbEncryptedData, ulEncryptedLen, pbData,
                         length.get());
    });
}

SKF_EXPORT ULONG DEVAPI SKF_DecryptFinal(HANDLE hKey, BYTE* pbDecryptedData,
                                         ULONG* pulDecryptedDataLen) {
    return RunInFrame([&] {
        UlongOut length(pulDecryptedDataLen);
        SymDecryptFinal(hKey, pbDecryptedData, length.get());
    });
}

SKF_EXPORT ULONG DEVAPI SKF_CloseHandle(HANDLE hHandle) {
    return RunInFrame([&] { CloseCryptoHandle(hHandle); });
}

}  // extern "C"
