// Hostile handle values at every exported function that reads a handle: a
// null, closed, foreign or made-up value, or a live handle of another kind,
// gets SAR_INVALIDPARAMERR; nothing reaches the token and nothing behind the
// value is read (AddressSanitizer watches), and the live handles stay usable.
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "skf.h"
#include "softtoken/softtoken_control.h"
#include "tests/keys/container_test_support.h"

namespace {

using container_test::ContainerApiTest;

enum Kind : unsigned { kDev = 1, kApp = 2, kCon = 4, kKey = 8, kDigest = 16 };

char* Str(const char* s) { return const_cast<char*>(s); }

struct Entry {
    const char* name;
    unsigned accepts;  // the kinds of handle the function takes
    bool nullIsNoOp;   // the close functions that return 0 for a null handle
    std::function<ULONG(HANDLE)> call;
};

class HostileHandles : public ContainerApiTest {};

TEST_F(HostileHandles, AreRefusedByEveryFunctionThatTakesAHandle) {
    // Live handles of every kind.
    const HCONTAINER container = Create("C");
    BYTE key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    HANDLE symKey = nullptr;
    ASSERT_EQ(SAR_OK, SKF_SetSymmKey(device_, key, SGD_SMS4_ECB, &symKey));
    HANDLE digest = nullptr;
    ASSERT_EQ(SAR_OK, SKF_DigestInit(device_, SGD_SM3, nullptr, nullptr, 0, &digest));
    const struct {
        HANDLE handle;
        unsigned kind;
    } live[] = {{device_, kDev}, {app_, kApp}, {container, kCon}, {symKey, kKey},
                {digest, kDigest}};

    // Closed handles of every kind.
    DEVHANDLE closedDev = nullptr;
    ASSERT_EQ(SAR_OK, SKF_ConnectDev(Str(container_test::kDeviceName), &closedDev));
    ASSERT_EQ(SAR_OK, SKF_DisConnectDev(closedDev));
    HAPPLICATION closedApp = nullptr;
    ASSERT_EQ(SAR_OK, SKF_OpenApplication(device_, Str(container_test::kAppLabel), &closedApp));
    ASSERT_EQ(SAR_OK, SKF_CloseApplication(closedApp));
    HCONTAINER closedCon = nullptr;
    ASSERT_EQ(SAR_OK, SKF_OpenContainer(app_, Str("C"), &closedCon));
    ASSERT_EQ(SAR_OK, SKF_CloseContainer(closedCon));
    HANDLE closedKey = nullptr;
    ASSERT_EQ(SAR_OK, SKF_SetSymmKey(device_, key, SGD_SMS4_ECB, &closedKey));
    ASSERT_EQ(SAR_OK, SKF_CloseHandle(closedKey));
    HANDLE closedDigest = nullptr;
    ASSERT_EQ(SAR_OK, SKF_DigestInit(nullptr, SGD_SHA256, nullptr, nullptr, 0, &closedDigest));
    ASSERT_EQ(SAR_OK, SKF_CloseHandle(closedDigest));

    // Values the library never handed out, memory of the caller's own among
    // them (aligned and not, filled with what a handle's record could hold).
    alignas(16) unsigned char own[64];
    std::memset(own, 0, sizeof(own));
    std::memcpy(own, &device_, sizeof(device_));
    std::vector<HANDLE> hostile = {
        nullptr,
        closedDev,
        closedApp,
        closedCon,
        closedKey,
        closedDigest,
        reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x1u)),
        reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0xdeadbeefu)),
        own,
        own + 1,
    };

    // Otherwise valid arguments.
    BYTE buffer[512] = {};
    ULONG length = sizeof(buffer);
    ULONG a = 0;
    ULONG b = 0;
    BOOL flag = FALSE;
    DEVINFO info;
    HANDLE out = nullptr;
    ECCPUBLICKEYBLOB eccPub;
    std::memset(&eccPub, 0, sizeof(eccPub));
    eccPub.BitLen = 256;
    ECCPRIVATEKEYBLOB eccPri;
    std::memset(&eccPri, 0, sizeof(eccPri));
    eccPri.BitLen = 256;
    RSAPUBLICKEYBLOB rsaPub;
    std::memset(&rsaPub, 0, sizeof(rsaPub));
    rsaPub.BitLen = 1024;
    ECCSIGNATUREBLOB signature;
    std::memset(&signature, 0, sizeof(signature));
    std::vector<BYTE> cipherStorage(sizeof(ECCCIPHERBLOB) + 64, 0);
    auto* cipher = reinterpret_cast<ECCCIPHERBLOB*>(cipherStorage.data());
    cipher->CipherLen = 16;
    std::vector<BYTE> envelopedStorage(sizeof(ENVELOPEDKEYBLOB) + 64, 0);
    auto* enveloped = reinterpret_cast<ENVELOPEDKEYBLOB*>(envelopedStorage.data());
    BLOCKCIPHERPARAM param;
    std::memset(&param, 0, sizeof(param));
    FILEATTRIBUTE fileInfo;

    const Entry entries[] = {
        // Device handles.
        {"SKF_DisConnectDev", kDev, true, [&](HANDLE h) { return SKF_DisConnectDev(h); }},
        {"SKF_GetDevInfo", kDev, false, [&](HANDLE h) { return SKF_GetDevInfo(h, &info); }},
        {"SKF_GenRandom", kDev, false, [&](HANDLE h) { return SKF_GenRandom(h, buffer, 8); }},
        {"SKF_CreateApplication", kDev, false,
         [&](HANDLE h) {
             return SKF_CreateApplication(h, Str("APP2"), Str("admin"), 5, Str("user"), 5, 0,
                                          &out);
         }},
        {"SKF_EnumApplication", kDev, false,
         [&](HANDLE h) { return SKF_EnumApplication(h, nullptr, &length); }},
        {"SKF_OpenApplication", kDev, false,
         [&](HANDLE h) { return SKF_OpenApplication(h, Str(container_test::kAppLabel), &out); }},
        {"SKF_SetSymmKey", kDev, false,
         [&](HANDLE h) { return SKF_SetSymmKey(h, key, SGD_SMS4_ECB, &out); }},
        {"SKF_ECCVerify", kDev, false,
         [&](HANDLE h) { return SKF_ECCVerify(h, &eccPub, buffer, 32, &signature); }},
        {"SKF_ExtECCEncrypt", kDev, false,
         [&](HANDLE h) { return SKF_ExtECCEncrypt(h, &eccPub, buffer, 16, cipher); }},
        {"SKF_ExtECCDecrypt", kDev, false,
         [&](HANDLE h) { return SKF_ExtECCDecrypt(h, &eccPri, cipher, buffer, &length); }},
        {"SKF_ExtECCSign", kDev, false,
         [&](HANDLE h) { return SKF_ExtECCSign(h, &eccPri, buffer, 32, &signature); }},
        {"SKF_ExtECCVerify", kDev, false,
         [&](HANDLE h) { return SKF_ExtECCVerify(h, &eccPub, buffer, 32, &signature); }},
        // The functions the token does not offer check their handle all the same.
        {"SKF_DevAuth", kDev, false, [&](HANDLE h) { return SKF_DevAuth(h, buffer, 16); }},
        {"SKF_ChangeDevAuthKey", kDev, false,
         [&](HANDLE h) { return SKF_ChangeDevAuthKey(h, buffer, 16); }},
        {"SKF_GetDevAuthInfo", kDev, false,
         [&](HANDLE h) { return SKF_GetDevAuthInfo(h, &a, buffer, &length); }},
        {"SKF_LockDev", kDev, false, [&](HANDLE h) { return SKF_LockDev(h, 0); }},
        {"SKF_UnlockDev", kDev, false, [&](HANDLE h) { return SKF_UnlockDev(h); }},
        {"SKF_DeleteApplication", kDev, false,
         [&](HANDLE h) { return SKF_DeleteApplication(h, Str(container_test::kAppLabel)); }},
        // Application handles.
        {"SKF_CloseApplication", kApp | kCon, true,
         [&](HANDLE h) { return SKF_CloseApplication(h); }},
        {"SKF_ChangePIN", kApp, false,
         [&](HANDLE h) {
             return SKF_ChangePIN(h, USER_TYPE, Str(container_test::kUserPin), Str("new"), &a);
         }},
        {"SKF_GetPINInfo", kApp, false,
         [&](HANDLE h) { return SKF_GetPINInfo(h, USER_TYPE, &a, &b, &flag); }},
        {"SKF_VerifyPIN", kApp, false,
         [&](HANDLE h) {
             return SKF_VerifyPIN(h, USER_TYPE, Str(container_test::kUserPin), &a);
         }},
        {"SKF_UnblockPIN", kApp, false,
         [&](HANDLE h) {
             return SKF_UnblockPIN(h, Str(container_test::kAdminPin), Str("new"), &a);
         }},
        {"SKF_ClearSecureState", kApp, false, [&](HANDLE h) { return SKF_ClearSecureState(h); }},
        {"SKF_CreateFile", kApp, false,
         [&](HANDLE h) { return SKF_CreateFile(h, Str("f"), 16, 0, 0); }},
        {"SKF_DeleteFile", kApp, false, [&](HANDLE h) { return SKF_DeleteFile(h, Str("f")); }},
        {"SKF_EnumFiles", kApp, false,
         [&](HANDLE h) { return SKF_EnumFiles(h, nullptr, &length); }},
        {"SKF_GetFileInfo", kApp, false,
         [&](HANDLE h) { return SKF_GetFileInfo(h, Str("f"), &fileInfo); }},
        {"SKF_ReadFile", kApp, false,
         [&](HANDLE h) {
             length = 8;
             return SKF_ReadFile(h, Str("f"), 0, 8, buffer, &length);
         }},
        {"SKF_WriteFile", kApp, false,
         [&](HANDLE h) { return SKF_WriteFile(h, Str("f"), 0, buffer, 8); }},
        {"SKF_ImportFp", kApp, false,
         [&](HANDLE h) { return SKF_ImportFp(h, USER_TYPE, buffer, 8, 0); }},
        {"SKF_DeleteFp", kApp, false, [&](HANDLE h) { return SKF_DeleteFp(h, USER_TYPE, 0); }},
        {"SKF_ValidateFp", kApp, false,
         [&](HANDLE h) { return SKF_ValidateFp(h, USER_TYPE, 0); }},
        {"SKF_EnumFp", kApp, false, [&](HANDLE h) { return SKF_EnumFp(h, USER_TYPE, &a); }},
        {"SKF_GetFpId", kApp, false, [&](HANDLE h) { return SKF_GetFpId(h, USER_TYPE, 0); }},
        {"SKF_GetFpImage", kApp, false, [&](HANDLE h) { return SKF_GetFpImage(h, 0, 0); }},
        {"SKF_RegisterFp", kApp, false,
         [&](HANDLE h) { return SKF_RegisterFp(h, USER_TYPE, 0); }},
        {"SKF_CreateContainer", kApp, false,
         [&](HANDLE h) { return SKF_CreateContainer(h, Str("D"), &out); }},
        {"SKF_DeleteContainer", kApp, false,
         [&](HANDLE h) { return SKF_DeleteContainer(h, Str("C")); }},
        {"SKF_EnumContainer", kApp, false,
         [&](HANDLE h) { return SKF_EnumContainer(h, nullptr, &length); }},
        {"SKF_OpenContainer", kApp, false,
         [&](HANDLE h) { return SKF_OpenContainer(h, Str("C"), &out); }},
        // Container handles.
        {"SKF_CloseContainer", kApp | kCon, true,
         [&](HANDLE h) { return SKF_CloseContainer(h); }},
        {"SKF_GetContainerType", kCon, false,
         [&](HANDLE h) { return SKF_GetContainerType(h, &a); }},
        {"SKF_ImportCertificate", kCon, false,
         [&](HANDLE h) { return SKF_ImportCertificate(h, TRUE, buffer, 16); }},
        {"SKF_ExportCertificate", kCon, false,
         [&](HANDLE h) { return SKF_ExportCertificate(h, TRUE, nullptr, &length); }},
        {"SKF_ImportCACertificate", kCon, false,
         [&](HANDLE h) { return SKF_ImportCACertificate(h, buffer, 16); }},
        {"SKF_ExportCACertificate", kCon, false,
         [&](HANDLE h) { return SKF_ExportCACertificate(h, nullptr, &length); }},
        {"SKF_GenRSAKeyPair", kCon, false,
         [&](HANDLE h) { return SKF_GenRSAKeyPair(h, 1024, &rsaPub); }},
        {"SKF_ImportRSAKeyPair", kCon, false,
         [&](HANDLE h) {
             return SKF_ImportRSAKeyPair(h, SGD_SMS4_ECB, buffer, 128, buffer + 128, 64);
         }},
        {"SKF_RSASignData", kCon, false,
         [&](HANDLE h) { return SKF_RSASignData(h, buffer, 20, buffer + 64, &length); }},
        {"SKF_RSAExportSessionKey", kCon, false,
         [&](HANDLE h) {
             return SKF_RSAExportSessionKey(h, SGD_SMS4_ECB, &rsaPub, buffer, &length, &out);
         }},
        {"SKF_RSADecrypt", kCon, false,
         [&](HANDLE h) { return SKF_RSADecrypt(h, buffer, 128, buffer + 128, &length); }},
        {"SKF_RSAPriDecrypt", kCon, false,
         [&](HANDLE h) { return SKF_RSAPriDecrypt(h, buffer, 128, buffer + 128, &length, FALSE); }},
        {"SKF_GenECCKeyPair", kCon, false,
         [&](HANDLE h) { return SKF_GenECCKeyPair(h, SGD_SM2_1, &eccPub); }},
        {"SKF_ImportECCKeyPair", kCon, false,
         [&](HANDLE h) { return SKF_ImportECCKeyPair(h, enveloped); }},
        {"SKF_ECCSignData", kCon, false,
         [&](HANDLE h) { return SKF_ECCSignData(h, buffer, 32, &signature); }},
        {"SKF_ECCExportSessionKey", kCon, false,
         [&](HANDLE h) { return SKF_ECCExportSessionKey(h, SGD_SMS4_ECB, &eccPub, cipher, &out); }},
        {"SKF_ECCDecrypt", kCon, false,
         [&](HANDLE h) { return SKF_ECCDecrypt(h, cipher, buffer, &length); }},
        {"SKF_ExportPublicKey", kCon, false,
         [&](HANDLE h) { return SKF_ExportPublicKey(h, TRUE, nullptr, &length); }},
        {"SKF_ImportSessionKey", kCon, false,
         [&](HANDLE h) { return SKF_ImportSessionKey(h, SGD_SMS4_ECB, buffer, 128, &out); }},
        // Symmetric-key handles.
        {"SKF_EncryptInit", kKey, false, [&](HANDLE h) { return SKF_EncryptInit(h, param); }},
        {"SKF_Encrypt", kKey, false,
         [&](HANDLE h) { return SKF_Encrypt(h, buffer, 16, buffer + 16, &length); }},
        {"SKF_EncryptUpdate", kKey, false,
         [&](HANDLE h) { return SKF_EncryptUpdate(h, buffer, 16, buffer + 16, &length); }},
        {"SKF_EncryptFinal", kKey, false,
         [&](HANDLE h) { return SKF_EncryptFinal(h, buffer, &length); }},
        {"SKF_DecryptInit", kKey, false, [&](HANDLE h) { return SKF_DecryptInit(h, param); }},
        {"SKF_Decrypt", kKey, false,
         [&](HANDLE h) { return SKF_Decrypt(h, buffer, 16, buffer + 16, &length); }},
        {"SKF_DecryptUpdate", kKey, false,
         [&](HANDLE h) { return SKF_DecryptUpdate(h, buffer, 16, buffer + 16, &length); }},
        {"SKF_DecryptFinal", kKey, false,
         [&](HANDLE h) { return SKF_DecryptFinal(h, buffer, &length); }},
        // Digest handles; SKF_CloseHandle takes either.
        {"SKF_Digest", kDigest, false,
         [&](HANDLE h) { return SKF_Digest(h, buffer, 16, buffer + 16, &length); }},
        {"SKF_DigestUpdate", kDigest, false,
         [&](HANDLE h) { return SKF_DigestUpdate(h, buffer, 16); }},
        {"SKF_DigestFinal", kDigest, false,
         [&](HANDLE h) { return SKF_DigestFinal(h, buffer, &length); }},
        {"SKF_CloseHandle", kKey | kDigest, false, [&](HANDLE h) { return SKF_CloseHandle(h); }},
    };

    for (const Entry& entry : entries) {
        std::vector<HANDLE> refused = hostile;
        for (const auto& other : live) {
            if ((entry.accepts & other.kind) == 0) {
                refused.push_back(other.handle);
            }
        }
        for (std::size_t i = 0; i < refused.size(); ++i) {
            const HANDLE h = refused[i];
            SoftTokenClearJournal();
            out = nullptr;
            length = sizeof(buffer);
            const ULONG expected = h == nullptr && entry.nullIsNoOp
                                       ? static_cast<ULONG>(SAR_OK)
                                       : static_cast<ULONG>(SAR_INVALIDPARAMERR);
            EXPECT_EQ(expected, entry.call(h)) << entry.name << " value " << i;
            EXPECT_EQ(0u, SoftTokenJournalSize()) << entry.name << " value " << i;
            EXPECT_EQ(nullptr, out) << entry.name << " value " << i;
        }
    }

    // The device handle of SKF_DigestInit is not read: any value will do.
    for (HANDLE h : hostile) {
        HANDLE made = nullptr;
        EXPECT_EQ(SAR_OK, SKF_DigestInit(h, SGD_SM3, nullptr, nullptr, 0, &made));
        EXPECT_EQ(SAR_OK, SKF_CloseHandle(made));
    }

    // Every live handle is still what it was.
    EXPECT_EQ(SAR_OK, SKF_GetDevInfo(device_, &info));
    ULONG type = 9;
    EXPECT_EQ(SAR_OK, SKF_GetContainerType(container, &type));
    EXPECT_EQ(0u, type);
    EXPECT_EQ(SAR_OK, SKF_EnumFiles(app_, nullptr, &length));
    length = 32;
    EXPECT_EQ(SAR_OK, SKF_Digest(digest, buffer, 16, buffer + 16, &length));
    EXPECT_EQ(SAR_OK, SKF_EncryptInit(symKey, param));
    length = sizeof(buffer) - 16;
    EXPECT_EQ(SAR_OK, SKF_Encrypt(symKey, buffer, 16, buffer + 16, &length));
    EXPECT_EQ(SAR_OK, SKF_CloseHandle(symKey));
    EXPECT_EQ(SAR_OK, SKF_CloseHandle(digest));
}

}  // namespace
