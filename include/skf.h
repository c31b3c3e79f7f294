/*
 * libskf: the smart-token cryptographic interface (SKF, GM/T 0016-2012).
 *
 * Types, structures, algorithm identifiers, result codes and the declarations
 * of every exported function. Integer types are exactly 32 bits wide on every
 * platform; every structure has the byte layout the interface defines, which
 * the assertions at the end of this header pin down.
 */
#ifndef SKF_H
#define SKF_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- calling convention and export -------------------------------------- */

#if defined(_WIN32)
#define DEVAPI __stdcall
#else
#define DEVAPI
#endif

#if defined(SKF_BUILDING_LIBRARY)
#if defined(_WIN32)
#define SKF_EXPORT __declspec(dllexport)
#else
#define SKF_EXPORT __attribute__((visibility("default")))
#endif
#else
#define SKF_EXPORT
#endif

/* ---- basic types --------------------------------------------------------- */

typedef int8_t INT8;
typedef int16_t INT16;
typedef int32_t INT32;
typedef uint8_t UINT8;
typedef uint16_t UINT16;
typedef uint32_t UINT32;

/* The types that <windows.h> also defines are declared exactly as it does on
 * Windows (where long has 32 bits), so a host may include both headers in
 * either order; elsewhere they are the fixed-width types. */
typedef int BOOL;
typedef unsigned char BYTE;
typedef char CHAR;
typedef short SHORT;
typedef unsigned short USHORT;
#if defined(_WIN32)
typedef long LONG;
typedef unsigned long ULONG;
typedef unsigned long DWORD;
#else
typedef INT32 LONG;
typedef UINT32 ULONG;
typedef UINT32 DWORD;
#endif
typedef unsigned int UINT;
typedef unsigned short WORD;
typedef UINT32 FLAGS;
typedef CHAR *LPSTR;
typedef void *HANDLE;
typedef HANDLE DEVHANDLE;
typedef HANDLE HAPPLICATION;
typedef HANDLE HCONTAINER;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

/* ---- sizes ---------------------------------------------------------------- */

#define MAX_IV_LEN 32
#define MAX_FILE_NAME_SIZE 32
#define MAX_FILE_CONTAINER_NAME_SIZE 64
#define MAX_RSA_MODULUS_LEN 256
#define MAX_RSA_EXPONENT_LEN 4
#define ECC_MAX_XCOORDINATE_BITS_LEN 512
#define ECC_MAX_YCOORDINATE_BITS_LEN 512
#define ECC_MAX_MODULUS_BITS_LEN 512

/* ---- algorithm identifiers (GM/T 0006) ------------------------------------ */

#define SGD_SM1_ECB 0x00000101
#define SGD_SM1_CBC 0x00000102
#define SGD_SM1_CFB 0x00000104
#define SGD_SM1_OFB 0x00000108
#define SGD_SM1_MAC 0x00000110
#define SGD_SSF33_ECB 0x00000201
#define SGD_SSF33_CBC 0x00000202
#define SGD_SSF33_CFB 0x00000204
#define SGD_SSF33_OFB 0x00000208
#define SGD_SSF33_MAC 0x00000210
#define SGD_SMS4_ECB 0x00000401
#define SGD_SMS4_CBC 0x00000402
#define SGD_SMS4_CFB 0x00000404
#define SGD_SMS4_OFB 0x00000408
#define SGD_SMS4_MAC 0x00000410

#define SGD_RSA 0x00010000
#define SGD_SM2_1 0x00020100
#define SGD_SM2_2 0x00020200
#define SGD_SM2_3 0x00020400

#define SGD_SM3 0x00000001
#define SGD_SHA1 0x00000002
#define SGD_SHA256 0x00000004

/* ---- device states and events --------------------------------------------- */

#define DEV_ABSENT_STATE 0x00000000
#define DEV_PRESENT_STATE 0x00000001
#define DEV_UNKNOW_STATE 0x00000002

/* ---- PIN types and access rights ------------------------------------------ */

#define ADMIN_TYPE 0
#define USER_TYPE 1

#define SECURE_NEVER_ACCOUNT 0x00000000
#define SECURE_ADM_ACCOUNT 0x00000001
#define SECURE_USER_ACCOUNT 0x00000010
#define SECURE_ANYONE_ACCOUNT 0x000000FF

/* ---- result codes ---------------------------------------------------------- */

#define SAR_OK 0x00000000
#define SAR_FAIL 0x0A000001
#define SAR_UNKNOWNERR 0x0A000002
#define SAR_NOTSUPPORTYETERR 0x0A000003
#define SAR_FILEERR 0x0A000004
#define SAR_INVALIDHANDLEERR 0x0A000005
#define SAR_INVALIDPARAMERR 0x0A000006
#define SAR_READFILEERR 0x0A000007
#define SAR_WRITEFILEERR 0x0A000008
#define SAR_NAMELENERR 0x0A000009
#define SAR_KEYUSAGEERR 0x0A00000A
#define SAR_MODULUSLENERR 0x0A00000B
#define SAR_NOTINITIALIZEERR 0x0A00000C
#define SAR_OBJERR 0x0A00000D
#define SAR_MEMORYERR 0x0A00000E
#define SAR_TIMEOUTERR 0x0A00000F
#define SAR_INDATALENERR 0x0A000010
#define SAR_INDATAERR 0x0A000011
#define SAR_GENRANDERR 0x0A000012
#define SAR_HASHOBJERR 0x0A000013
#define SAR_HASHERR 0x0A000014
#define SAR_GENRSAKEYERR 0x0A000015
#define SAR_RSAMODULUSLENERR 0x0A000016
#define SAR_CSPIMPRTPUBKEYERR 0x0A000017
#define SAR_RSAENCERR 0x0A000018
#define SAR_RSADECERR 0x0A000019
#define SAR_HASHNOTEQUALERR 0x0A00001A
#define SAR_KEYNOTFOUNTERR 0x0A00001B
#define SAR_CERTNOTFOUNTERR 0x0A00001C
#define SAR_NOTEXPORTERR 0x0A00001D
#define SAR_DECRYPTPADERR 0x0A00001E
#define SAR_MACLENERR 0x0A00001F
#define SAR_BUFFER_TOO_SMALL 0x0A000020
#define SAR_KEYINFOTYPEERR 0x0A000021
#define SAR_NOT_EVENTERR 0x0A000022
#define SAR_DEVICE_REMOVED 0x0A000023
#define SAR_PIN_INCORRECT 0x0A000024
#define SAR_PIN_LOCKED 0x0A000025
#define SAR_PIN_INVALID 0x0A000026
#define SAR_PIN_LEN_RANGE 0x0A000027
#define SAR_USER_ALREADY_LOGGED_IN 0x0A000028
#define SAR_USER_PIN_NOT_INITIALIZED 0x0A000029
#define SAR_USER_TYPE_INVALID 0x0A00002A
#define SAR_APPLICATION_NAME_INVALID 0x0A00002B
#define SAR_APPLICATION_EXISTS 0x0A00002C
#define SAR_USER_NOT_LOGGED_IN 0x0A00002D
#define SAR_APPLICATION_NOT_EXISTS 0x0A00002E
#define SAR_FILE_ALREADY_EXIST 0x0A00002F
#define SAR_NO_ROOM 0x0A000030
#define SAR_FILE_NOT_EXIST 0x0A000031
#define SAR_REACH_MAX_CONTAINER_COUNT 0x0A000032

/* ---- structures ------------------------------------------------------------ */

typedef struct Struct_Version {
    BYTE major;
    BYTE minor;
} VERSION;

/* Device information: natural alignment, as the interface declares it. */
typedef struct Struct_DEVINFO {
    VERSION Version;
    CHAR Manufacturer[64];
    CHAR Issuer[64];
    CHAR Label[32];
    CHAR SerialNumber[32];
    VERSION HWVersion;
    VERSION FirmwareVersion;
    ULONG AlgSymCap;
    ULONG AlgAsymCap;
    ULONG AlgHashCap;
    ULONG DevAuthAlgId;
    ULONG TotalSpace;
    ULONG FreeSpace;
    ULONG MaxECCBufferSize;
    ULONG MaxBufferSize;
    BYTE Reserved[64];
} DEVINFO, *PDEVINFO;

typedef struct Struct_FILEATTRIBUTE {
    CHAR FileName[32];
    ULONG FileSize;
    ULONG ReadRights;
    ULONG WriteRights;
} FILEATTRIBUTE, *PFILEATTRIBUTE;

/* Key, cipher-text and signature blobs: byte-packed. */
#pragma pack(push, 1)

typedef struct Struct_RSAPUBLICKEYBLOB {
    ULONG AlgID;
    ULONG BitLen;
    BYTE Modulus[MAX_RSA_MODULUS_LEN];
    BYTE PublicExponent[MAX_RSA_EXPONENT_LEN];
} RSAPUBLICKEYBLOB, *PRSAPUBLICKEYBLOB;

typedef struct Struct_RSAPRIVATEKEYBLOB {
    ULONG AlgID;
    ULONG BitLen;
    BYTE Modulus[MAX_RSA_MODULUS_LEN];
    BYTE PublicExponent[MAX_RSA_EXPONENT_LEN];
    BYTE PrivateExponent[MAX_RSA_MODULUS_LEN];
    BYTE Prime1[MAX_RSA_MODULUS_LEN / 2];
    BYTE Prime2[MAX_RSA_MODULUS_LEN / 2];
    BYTE Prime1Exponent[MAX_RSA_MODULUS_LEN / 2];
    BYTE Prime2Exponent[MAX_RSA_MODULUS_LEN / 2];
    BYTE Coefficient[MAX_RSA_MODULUS_LEN / 2];
} RSAPRIVATEKEYBLOB, *PRSAPRIVATEKEYBLOB;

typedef struct Struct_ECCPUBLICKEYBLOB {
    ULONG BitLen;
    BYTE XCoordinate[ECC_MAX_XCOORDINATE_BITS_LEN / 8];
    BYTE YCoordinate[ECC_MAX_YCOORDINATE_BITS_LEN / 8];
} ECCPUBLICKEYBLOB, *PECCPUBLICKEYBLOB;

typedef struct Struct_ECCPRIVATEKEYBLOB {
    ULONG BitLen;
    BYTE PrivateKey[ECC_MAX_MODULUS_BITS_LEN / 8];
} ECCPRIVATEKEYBLOB, *PECCPRIVATEKEYBLOB;

/* Cipher holds CipherLen bytes; the structure is allocated with room for them. */
typedef struct Struct_ECCCIPHERBLOB {
    BYTE XCoordinate[ECC_MAX_XCOORDINATE_BITS_LEN / 8];
    BYTE YCoordinate[ECC_MAX_XCOORDINATE_BITS_LEN / 8];
    BYTE HASH[32];
    ULONG CipherLen;
    BYTE Cipher[1];
} ECCCIPHERBLOB, *PECCCIPHERBLOB;

typedef struct Struct_ECCSIGNATUREBLOB {
    BYTE r[ECC_MAX_XCOORDINATE_BITS_LEN / 8];
    BYTE s[ECC_MAX_XCOORDINATE_BITS_LEN / 8];
} ECCSIGNATUREBLOB, *PECCSIGNATUREBLOB;

typedef struct Struct_BLOCKCIPHERPARAM {
    BYTE IV[MAX_IV_LEN];
    ULONG IVLen;
    ULONG PaddingType;
    ULONG FeedBitLen;
} BLOCKCIPHERPARAM, *PBLOCKCIPHERPARAM;

typedef struct SKF_ENVELOPEDKEYBLOB {
    ULONG Version;
    ULONG ulSymmAlgID;
    ULONG ulBits;
    BYTE cbEncryptedPriKey[64];
    ECCPUBLICKEYBLOB PubKey;
    ECCCIPHERBLOB ECCCipherBlob;
} ENVELOPEDKEYBLOB, *PENVELOPEDKEYBLOB;

#pragma pack(pop)

/* ---- exported functions ---------------------------------------------------- */

/* Devices */
SKF_EXPORT ULONG DEVAPI SKF_WaitForDevEvent(LPSTR szDevName, ULONG *pulDevNameLen, ULONG *pulEvent);
SKF_EXPORT ULONG DEVAPI SKF_CancelWaitForDevEvent(void);
SKF_EXPORT ULONG DEVAPI SKF_EnumDev(BOOL bPresent, LPSTR szNameList, ULONG *pulSize);
SKF_EXPORT ULONG DEVAPI SKF_ConnectDev(LPSTR szName, DEVHANDLE *phDev);
SKF_EXPORT ULONG DEVAPI SKF_DisConnectDev(DEVHANDLE hDev);
SKF_EXPORT ULONG DEVAPI SKF_GetDevState(LPSTR szDevName, ULONG *pulDevState);
SKF_EXPORT ULONG DEVAPI SKF_GetDevInfo(DEVHANDLE hDev, DEVINFO *pDevInfo);
SKF_EXPORT ULONG DEVAPI SKF_LockDev(DEVHANDLE hDev, ULONG ulTimeOut);
SKF_EXPORT ULONG DEVAPI SKF_UnlockDev(DEVHANDLE hDev);
SKF_EXPORT ULONG DEVAPI SKF_ChangeDevAuthKey(DEVHANDLE hDev, BYTE *pbKeyValue, ULONG ulKeyLen);
SKF_EXPORT ULONG DEVAPI SKF_DevAuth(DEVHANDLE hDev, BYTE *pbAuthData, ULONG ulLen);
SKF_EXPORT ULONG DEVAPI SKF_GetDevAuthInfo(DEVHANDLE hDev, ULONG *pulAlgId, BYTE *pbAuthInfo,
                                           ULONG *pulAuthInfoLen);
SKF_EXPORT ULONG DEVAPI SKF_GenRandom(DEVHANDLE hDev, BYTE *pbRandom, ULONG ulRandomLen);

/* PINs */
SKF_EXPORT ULONG DEVAPI SKF_ChangePIN(HAPPLICATION hApplication, ULONG ulPINType, LPSTR szOldPin,
                                      LPSTR szNewPin, ULONG *pulRetryCount);
SKF_EXPORT ULONG DEVAPI SKF_GetPINInfo(HAPPLICATION hApplication, ULONG ulPINType,
                                       ULONG *pulMaxRetryCount, ULONG *pulRemainRetryCount,
                                       BOOL *pbDefaultPin);
SKF_EXPORT ULONG DEVAPI SKF_VerifyPIN(HAPPLICATION hApplication, ULONG ulPINType, LPSTR szPIN,
                                      ULONG *pulRetryCount);
SKF_EXPORT ULONG DEVAPI SKF_UnblockPIN(HAPPLICATION hApplication, LPSTR szAdminPIN,
                                       LPSTR szNewUserPIN, ULONG *pulRetryCount);
SKF_EXPORT ULONG DEVAPI SKF_ClearSecureState(HAPPLICATION hApplication);

/* Application */
SKF_EXPORT ULONG DEVAPI SKF_CreateApplication(DEVHANDLE hDev, LPSTR szAppName, LPSTR szAdminPin,
                                              DWORD dwAdminPinRetryCount, LPSTR szUserPin,
                                              DWORD dwUserPinRetryCount, DWORD dwCreateFileRights,
                                              HAPPLICATION *phApplication);
SKF_EXPORT ULONG DEVAPI SKF_EnumApplication(DEVHANDLE hDev, LPSTR szAppName, ULONG *pulSize);
SKF_EXPORT ULONG DEVAPI SKF_DeleteApplication(DEVHANDLE hDev, LPSTR szAppName);
SKF_EXPORT ULONG DEVAPI SKF_OpenApplication(DEVHANDLE hDev, LPSTR szAppName,
                                            HAPPLICATION *phApplication);
SKF_EXPORT ULONG DEVAPI SKF_CloseApplication(HAPPLICATION hApplication);

/* Files */
SKF_EXPORT ULONG DEVAPI SKF_CreateFile(HAPPLICATION hApplication, LPSTR szFileName,
                                       ULONG ulFileSize, ULONG ulReadRights, ULONG ulWriteRights);
SKF_EXPORT ULONG DEVAPI SKF_DeleteFile(HAPPLICATION hApplication, LPSTR szFileName);
SKF_EXPORT ULONG DEVAPI SKF_EnumFiles(HAPPLICATION hApplication, LPSTR szFileList,
                                      ULONG *pulSize);
SKF_EXPORT ULONG DEVAPI SKF_GetFileInfo(HAPPLICATION hApplication, LPSTR szFileName,
                                        FILEATTRIBUTE *pFileInfo);
SKF_EXPORT ULONG DEVAPI SKF_ReadFile(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulOffset,
                                     ULONG ulSize, BYTE *pbOutData, ULONG *pulOutLen);
SKF_EXPORT ULONG DEVAPI SKF_WriteFile(HAPPLICATION hApplication, LPSTR szFileName,
                                      ULONG ulOffset, BYTE *pbData, ULONG ulSize);

/* Fingerprints */
SKF_EXPORT ULONG DEVAPI SKF_GetFpImage(HAPPLICATION hApplication, ULONG ulArg1, ULONG ulArg2);
SKF_EXPORT ULONG DEVAPI SKF_RegisterFp(HAPPLICATION hApplication, ULONG ulPINType, ULONG ulArg);
SKF_EXPORT ULONG DEVAPI SKF_ImportFp(HAPPLICATION hApplication, ULONG ulPINType, BYTE *pbData,
                                     ULONG ulLen, BOOL bFlag);
SKF_EXPORT ULONG DEVAPI SKF_DeleteFp(HAPPLICATION hApplication, ULONG ulPINType, ULONG ulFpId);
SKF_EXPORT ULONG DEVAPI SKF_ValidateFp(HAPPLICATION hApplication, ULONG ulPINType, ULONG ulArg);
SKF_EXPORT ULONG DEVAPI SKF_EnumFp(HAPPLICATION hApplication, ULONG ulPINType, ULONG *pulOut);
SKF_EXPORT ULONG DEVAPI SKF_GetFpId(HAPPLICATION hApplication, ULONG ulPINType, ULONG ulArg);

/* Containers */
SKF_EXPORT ULONG DEVAPI SKF_CreateContainer(HAPPLICATION hApplication, LPSTR szContainerName,
                                            HCONTAINER *phContainer);
SKF_EXPORT ULONG DEVAPI SKF_DeleteContainer(HAPPLICATION hApplication, LPSTR szContainerName);
SKF_EXPORT ULONG DEVAPI SKF_OpenContainer(HAPPLICATION hApplication, LPSTR szContainerName,
                                          HCONTAINER *phContainer);
SKF_EXPORT ULONG DEVAPI SKF_CloseContainer(HCONTAINER hContainer);
SKF_EXPORT ULONG DEVAPI SKF_EnumContainer(HAPPLICATION hApplication, LPSTR szContainerName,
                                          ULONG *pulSize);
SKF_EXPORT ULONG DEVAPI SKF_GetContainerType(HCONTAINER hContainer, ULONG *pulContainerType);

/* Certificates */
SKF_EXPORT ULONG DEVAPI SKF_ImportCertificate(HCONTAINER hContainer, BOOL bSignFlag, BYTE *pbCert,
                                              ULONG ulCertLen);
SKF_EXPORT ULONG DEVAPI SKF_ExportCertificate(HCONTAINER hContainer, BOOL bSignFlag, BYTE *pbCert,
                                              ULONG *pulCertLen);
SKF_EXPORT ULONG DEVAPI SKF_ImportCACertificate(HCONTAINER hContainer, BYTE *pbCert,
                                                ULONG ulCertLen);
SKF_EXPORT ULONG DEVAPI SKF_ExportCACertificate(HCONTAINER hContainer, BYTE *pbCert,
                                                ULONG *pulCertLen);

/* RSA */
SKF_EXPORT ULONG DEVAPI SKF_GenRSAKeyPair(HCONTAINER hContainer, ULONG ulBitsLen,
                                          RSAPUBLICKEYBLOB *pBlob);
SKF_EXPORT ULONG DEVAPI SKF_ImportRSAKeyPair(HCONTAINER hContainer, ULONG ulSymAlgId,
                                             BYTE *pbWrappedKey, ULONG ulWrappedKeyLen,
                                             BYTE *pbEncryptedData, ULONG ulEncryptedDataLen);
SKF_EXPORT ULONG DEVAPI SKF_RSASignData(HCONTAINER hContainer, BYTE *pbData, ULONG ulDataLen,
                                        BYTE *pbSignature, ULONG *pulSignLen);
SKF_EXPORT ULONG DEVAPI SKF_RSAVerify(DEVHANDLE hDev, RSAPUBLICKEYBLOB *pRSAPubKeyBlob,
                                      BYTE *pbData, ULONG ulDataLen, BYTE *pbSignature,
                                      ULONG ulSignLen);
SKF_EXPORT ULONG DEVAPI SKF_RSAExportSessionKey(HCONTAINER hContainer, ULONG ulAlgId,
                                                RSAPUBLICKEYBLOB *pPubKey, BYTE *pbData,
                                                ULONG *pulDataLen, HANDLE *phSessionKey);
SKF_EXPORT ULONG DEVAPI SKF_RSADecrypt(HCONTAINER hContainer, BYTE *pbIn, ULONG ulInLen,
                                       BYTE *pbOut, ULONG *pulOutLen);
SKF_EXPORT ULONG DEVAPI SKF_RSAPriDecrypt(HCONTAINER hContainer, BYTE *pbIn, ULONG ulInLen,
                                          BYTE *pbOut, ULONG *pulOutLen, BOOL bSignFlag);
SKF_EXPORT ULONG DEVAPI SKF_ExtRSAPubKeyOperation(DEVHANDLE hDev, RSAPUBLICKEYBLOB *pRSAPubKeyBlob,
                                                  BYTE *pbInput, ULONG ulInputLen,
                                                  BYTE *pbOutput, ULONG *pulOutputLen);
SKF_EXPORT ULONG DEVAPI SKF_ExtRSAPriKeyOperation(DEVHANDLE hDev,
                                                  RSAPRIVATEKEYBLOB *pRSAPriKeyBlob,
                                                  BYTE *pbInput, ULONG ulInputLen,
                                                  BYTE *pbOutput, ULONG *pulOutputLen);
SKF_EXPORT ULONG DEVAPI SKF_GenExtRSAKey(DEVHANDLE hDev, ULONG ulBitsLen,
                                         RSAPRIVATEKEYBLOB *pBlob);

/* SM2 */
SKF_EXPORT ULONG DEVAPI SKF_GenECCKeyPair(HCONTAINER hContainer, ULONG ulAlgId,
                                          ECCPUBLICKEYBLOB *pBlob);
SKF_EXPORT ULONG DEVAPI SKF_ImportECCKeyPair(HCONTAINER hContainer,
                                             PENVELOPEDKEYBLOB pEnvelopedKeyBlob);
SKF_EXPORT ULONG DEVAPI SKF_ECCSignData(HCONTAINER hContainer, BYTE *pbData, ULONG ulDataLen,
                                        PECCSIGNATUREBLOB pSignature);
SKF_EXPORT ULONG DEVAPI SKF_ECCVerify(DEVHANDLE hDev, ECCPUBLICKEYBLOB *pECCPubKeyBlob,
                                      BYTE *pbData, ULONG ulDataLen,
                                      PECCSIGNATUREBLOB pSignature);
SKF_EXPORT ULONG DEVAPI SKF_ECCExportSessionKey(HCONTAINER hContainer, ULONG ulAlgId,
                                                ECCPUBLICKEYBLOB *pPubKey, PECCCIPHERBLOB pData,
                                                HANDLE *phSessionKey);
SKF_EXPORT ULONG DEVAPI SKF_ECCDecrypt(HCONTAINER hContainer, PECCCIPHERBLOB pCipherText,
                                       BYTE *pbPlainText, ULONG *pulPlainTextLen);
SKF_EXPORT ULONG DEVAPI SKF_ExtECCEncrypt(DEVHANDLE hDev, ECCPUBLICKEYBLOB *pECCPubKeyBlob,
                                          BYTE *pbPlainText, ULONG ulPlainTextLen,
                                          PECCCIPHERBLOB pCipherText);
SKF_EXPORT ULONG DEVAPI SKF_ExtECCDecrypt(DEVHANDLE hDev, ECCPRIVATEKEYBLOB *pECCPriKeyBlob,
                                          PECCCIPHERBLOB pCipherText, BYTE *pbPlainText,
                                          ULONG *pulPlainTextLen);
SKF_EXPORT ULONG DEVAPI SKF_ExtECCSign(DEVHANDLE hDev, ECCPRIVATEKEYBLOB *pECCPriKeyBlob,
                                       BYTE *pbData, ULONG ulDataLen,
                                       PECCSIGNATUREBLOB pSignature);
SKF_EXPORT ULONG DEVAPI SKF_ExtECCVerify(DEVHANDLE hDev, ECCPUBLICKEYBLOB *pECCPubKeyBlob,
                                         BYTE *pbData, ULONG ulDataLen,
                                         PECCSIGNATUREBLOB pSignature);

/* Public keys and session keys */
SKF_EXPORT ULONG DEVAPI SKF_ExportPublicKey(HCONTAINER hContainer, BOOL bSignFlag, BYTE *pbBlob,
                                            ULONG *pulBlobLen);
SKF_EXPORT ULONG DEVAPI SKF_ImportSessionKey(HCONTAINER hContainer, ULONG ulAlgId,
                                             BYTE *pbWrapedData, ULONG ulWrapedLen,
                                             HANDLE *phKey);
SKF_EXPORT ULONG DEVAPI SKF_SetSymmKey(DEVHANDLE hDev, BYTE *pbKey, ULONG ulAlgID, HANDLE *phKey);

/* Symmetric ciphers */
SKF_EXPORT ULONG DEVAPI SKF_EncryptInit(HANDLE hKey, BLOCKCIPHERPARAM EncryptParam);
SKF_EXPORT ULONG DEVAPI SKF_Encrypt(HANDLE hKey, BYTE *pbData, ULONG ulDataLen,
                                    BYTE *pbEncryptedData, ULONG *pulEncryptedLen);
SKF_EXPORT ULONG DEVAPI SKF_EncryptUpdate(HANDLE hKey, BYTE *pbData, ULONG ulDataLen,
                                          BYTE *pbEncryptedData, ULONG *pulEncryptedLen);
SKF_EXPORT ULONG DEVAPI SKF_EncryptFinal(HANDLE hKey, BYTE *pbEncryptedData,
                                         ULONG *pulEncryptedDataLen);
SKF_EXPORT ULONG DEVAPI SKF_DecryptInit(HANDLE hKey, BLOCKCIPHERPARAM DecryptParam);
SKF_EXPORT ULONG DEVAPI SKF_Decrypt(HANDLE hKey, BYTE *pbEncryptedData, ULONG ulEncryptedLen,
                                    BYTE *pbData, ULONG *pulDataLen);
SKF_EXPORT ULONG DEVAPI SKF_DecryptUpdate(HANDLE hKey, BYTE *pbEncryptedData,
                                          ULONG ulEncryptedLen, BYTE *pbData, ULONG *pulDataLen);
SKF_EXPORT ULONG DEVAPI SKF_DecryptFinal(HANDLE hKey, BYTE *pbDecryptedData,
                                         ULONG *pulDecryptedDataLen);

/* Digests */
SKF_EXPORT ULONG DEVAPI SKF_DigestInit(DEVHANDLE hDev, ULONG ulAlgID, ECCPUBLICKEYBLOB *pPubKey,
                                       unsigned char *pucID, ULONG ulIDLen, HANDLE *phHash);
SKF_EXPORT ULONG DEVAPI SKF_Digest(HANDLE hHash, BYTE *pbData, ULONG ulDataLen, BYTE *pbHashData,
                                   ULONG *pulHashLen);
SKF_EXPORT ULONG DEVAPI SKF_DigestUpdate(HANDLE hHash, BYTE *pbData, ULONG ulDataLen);
SKF_EXPORT ULONG DEVAPI SKF_DigestFinal(HANDLE hHash, BYTE *pHashData, ULONG *pulHashLen);

SKF_EXPORT ULONG DEVAPI SKF_CloseHandle(HANDLE hHandle);

/* ---- layout checks ----------------------------------------------------------- */

#ifdef __cplusplus
#define SKF_LAYOUT_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define SKF_LAYOUT_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

SKF_LAYOUT_ASSERT(sizeof(ULONG) == 4 && sizeof(DWORD) == 4 && sizeof(BOOL) == 4, "32-bit integers");
SKF_LAYOUT_ASSERT(sizeof(VERSION) == 2, "VERSION");
SKF_LAYOUT_ASSERT(offsetof(DEVINFO, Manufacturer) == 2, "DEVINFO.Manufacturer");
SKF_LAYOUT_ASSERT(offsetof(DEVINFO, Issuer) == 66, "DEVINFO.Issuer");
SKF_LAYOUT_ASSERT(offsetof(DEVINFO, Label) == 130, "DEVINFO.Label");
SKF_LAYOUT_ASSERT(offsetof(DEVINFO, SerialNumber) == 162, "DEVINFO.SerialNumber");
SKF_LAYOUT_ASSERT(offsetof(DEVINFO, HWVersion) == 194, "DEVINFO.HWVersion");
SKF_LAYOUT_ASSERT(offsetof(DEVINFO, FirmwareVersion) == 196, "DEVINFO.FirmwareVersion");
SKF_LAYOUT_ASSERT(offsetof(DEVINFO, AlgSymCap) == 200, "DEVINFO.AlgSymCap");
SKF_LAYOUT_ASSERT(offsetof(DEVINFO, DevAuthAlgId) == 212, "DEVINFO.DevAuthAlgId");
SKF_LAYOUT_ASSERT(offsetof(DEVINFO, MaxBufferSize) == 228, "DEVINFO.MaxBufferSize");
SKF_LAYOUT_ASSERT(offsetof(DEVINFO, Reserved) == 232, "DEVINFO.Reserved");
SKF_LAYOUT_ASSERT(sizeof(DEVINFO) == 296, "DEVINFO size");
SKF_LAYOUT_ASSERT(offsetof(FILEATTRIBUTE, FileSize) == 32, "FILEATTRIBUTE.FileSize");
SKF_LAYOUT_ASSERT(offsetof(FILEATTRIBUTE, WriteRights) == 40, "FILEATTRIBUTE.WriteRights");
SKF_LAYOUT_ASSERT(sizeof(FILEATTRIBUTE) == 44, "FILEATTRIBUTE size");
SKF_LAYOUT_ASSERT(offsetof(RSAPUBLICKEYBLOB, BitLen) == 4, "RSAPUBLICKEYBLOB.BitLen");
SKF_LAYOUT_ASSERT(offsetof(RSAPUBLICKEYBLOB, Modulus) == 8, "RSAPUBLICKEYBLOB.Modulus");
SKF_LAYOUT_ASSERT(offsetof(RSAPUBLICKEYBLOB, PublicExponent) == 264, "RSAPUBLICKEYBLOB.e");
SKF_LAYOUT_ASSERT(sizeof(RSAPUBLICKEYBLOB) == 268, "RSAPUBLICKEYBLOB size");
SKF_LAYOUT_ASSERT(offsetof(RSAPRIVATEKEYBLOB, PrivateExponent) == 268, "RSAPRIVATEKEYBLOB.d");
SKF_LAYOUT_ASSERT(offsetof(RSAPRIVATEKEYBLOB, Prime1) == 524, "RSAPRIVATEKEYBLOB.p");
SKF_LAYOUT_ASSERT(offsetof(RSAPRIVATEKEYBLOB, Prime2) == 652, "RSAPRIVATEKEYBLOB.q");
SKF_LAYOUT_ASSERT(offsetof(RSAPRIVATEKEYBLOB, Prime1Exponent) == 780, "RSAPRIVATEKEYBLOB.dp");
SKF_LAYOUT_ASSERT(offsetof(RSAPRIVATEKEYBLOB, Prime2Exponent) == 908, "RSAPRIVATEKEYBLOB.dq");
SKF_LAYOUT_ASSERT(offsetof(RSAPRIVATEKEYBLOB, Coefficient) == 1036, "RSAPRIVATEKEYBLOB.qinv");
SKF_LAYOUT_ASSERT(sizeof(RSAPRIVATEKEYBLOB) == 1164, "RSAPRIVATEKEYBLOB size");
SKF_LAYOUT_ASSERT(offsetof(ECCPUBLICKEYBLOB, XCoordinate) == 4, "ECCPUBLICKEYBLOB.X");
SKF_LAYOUT_ASSERT(offsetof(ECCPUBLICKEYBLOB, YCoordinate) == 68, "ECCPUBLICKEYBLOB.Y");
SKF_LAYOUT_ASSERT(sizeof(ECCPUBLICKEYBLOB) == 132, "ECCPUBLICKEYBLOB size");
SKF_LAYOUT_ASSERT(offsetof(ECCPRIVATEKEYBLOB, PrivateKey) == 4, "ECCPRIVATEKEYBLOB.d");
SKF_LAYOUT_ASSERT(sizeof(ECCPRIVATEKEYBLOB) == 68, "ECCPRIVATEKEYBLOB size");
SKF_LAYOUT_ASSERT(offsetof(ECCCIPHERBLOB, YCoordinate) == 64, "ECCCIPHERBLOB.Y");
SKF_LAYOUT_ASSERT(offsetof(ECCCIPHERBLOB, HASH) == 128, "ECCCIPHERBLOB.HASH");
SKF_LAYOUT_ASSERT(offsetof(ECCCIPHERBLOB, CipherLen) == 160, "ECCCIPHERBLOB.CipherLen");
SKF_LAYOUT_ASSERT(offsetof(ECCCIPHERBLOB, Cipher) == 164, "ECCCIPHERBLOB.Cipher");
SKF_LAYOUT_ASSERT(offsetof(ECCSIGNATUREBLOB, s) == 64, "ECCSIGNATUREBLOB.s");
SKF_LAYOUT_ASSERT(sizeof(ECCSIGNATUREBLOB) == 128, "ECCSIGNATUREBLOB size");
SKF_LAYOUT_ASSERT(offsetof(BLOCKCIPHERPARAM, IVLen) == 32, "BLOCKCIPHERPARAM.IVLen");
SKF_LAYOUT_ASSERT(offsetof(BLOCKCIPHERPARAM, PaddingType) == 36, "BLOCKCIPHERPARAM.PaddingType");
SKF_LAYOUT_ASSERT(offsetof(BLOCKCIPHERPARAM, FeedBitLen) == 40, "BLOCKCIPHERPARAM.FeedBitLen");
SKF_LAYOUT_ASSERT(sizeof(BLOCKCIPHERPARAM) == 44, "BLOCKCIPHERPARAM size");
SKF_LAYOUT_ASSERT(offsetof(ENVELOPEDKEYBLOB, ulSymmAlgID) == 4, "ENVELOPEDKEYBLOB.ulSymmAlgID");
SKF_LAYOUT_ASSERT(offsetof(ENVELOPEDKEYBLOB, ulBits) == 8, "ENVELOPEDKEYBLOB.ulBits");
SKF_LAYOUT_ASSERT(offsetof(ENVELOPEDKEYBLOB, cbEncryptedPriKey) == 12, "ENVELOPEDKEYBLOB.key");
SKF_LAYOUT_ASSERT(offsetof(ENVELOPEDKEYBLOB, PubKey) == 76, "ENVELOPEDKEYBLOB.PubKey");
SKF_LAYOUT_ASSERT(offsetof(ENVELOPEDKEYBLOB, ECCCipherBlob) == 208, "ENVELOPEDKEYBLOB.cipher");

#undef SKF_LAYOUT_ASSERT

#ifdef __cplusplus
}
#endif

#endif /* SKF_H */
