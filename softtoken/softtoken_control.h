// Test control of the software token: set up slots and tokens, arm failures,
// read the journal of calls. This is not part of the token's PKCS#11 face and
// the library never calls it; tests link libqz11api.so and use it directly.
#pragma once

#include <stddef.h>

#include <p11-kit/pkcs11.h>

#ifdef __cplusplus
extern "C" {
#endif

// Exported by the token's shared library (dllexport on Windows, where the
// token's own sources define SOFTTOKEN_BUILDING; callers import through the
// import library).
#if defined(_WIN32)
#if defined(SOFTTOKEN_BUILDING)
#define SOFTTOKEN_API __declspec(dllexport)
#else
#define SOFTTOKEN_API
#endif
#else
#define SOFTTOKEN_API __attribute__((visibility("default")))
#endif

// How a token looks when it is inserted.
typedef struct SoftTokenSpec {
    const char* deviceName;    // what AuxGetSlotName reports
    const char* label;         // CK_TOKEN_INFO.label (blank-padded by the token)
    const char* serialNumber;  // CK_TOKEN_INFO.serialNumber (blank-padded by the token)
    CK_ULONG infoWord;         // SlotNameRecord.infoWord
    CK_BYTE infoByte;          // SlotNameRecord.infoByte
} SoftTokenSpec;

// Back to an empty module: no slots, no sessions, no armed failures, empty journal.
SOFTTOKEN_API void SoftTokenReset(void);

// Adds an empty slot and returns its id.
SOFTTOKEN_API CK_SLOT_ID SoftTokenAddSlot(void);

// Inserts a fresh token (no objects, no PINs) into an empty slot; wakes waiters.
// A null spec (or null fields) gives the device name "SoftToken<slot - 1>", an
// empty label and the slot id in 16 digits as serial number. A slot that
// already holds a token: CKR_FUNCTION_FAILED; an unknown slot:
// CKR_SLOT_ID_INVALID.
SOFTTOKEN_API CK_RV SoftTokenInsertToken(CK_SLOT_ID slot, const SoftTokenSpec* spec);

// Removes the slot's token, ending its sessions; wakes waiters.
SOFTTOKEN_API CK_RV SoftTokenRemoveToken(CK_SLOT_ID slot);

// Sets the token's PINs and retry counts, as creating the application would.
SOFTTOKEN_API CK_RV SoftTokenSetPins(CK_SLOT_ID slot, const char* adminPin,
                                     CK_ULONG adminRetries, const char* userPin,
                                     CK_ULONG userRetries);

// The next call of the named entry ("C_Login", "AuxGetSlotName", ...) returns
// value at once and does nothing else (but for ending an active operation, as
// told at SoftTokenFailNextAfterCall). Later calls behave normally.
SOFTTOKEN_API void SoftTokenFailNext(const char* entry, CK_RV value);
// The same for the number-th call of the entry from now (1: the next one, as
// SoftTokenFailNext); the calls before it behave normally. 0 arms nothing.
SOFTTOKEN_API void SoftTokenFailCallNumber(const char* entry, size_t number, CK_RV value);

// The journal: the name of every PKCS#11 and aux entry called, in order (the
// newest 65536 are kept).
SOFTTOKEN_API void SoftTokenClearJournal(void);
SOFTTOKEN_API size_t SoftTokenJournalSize(void);
// Copies entry i, NUL-terminated, into buffer; returns its length, 0 past the end.
SOFTTOKEN_API size_t SoftTokenJournalEntry(size_t i, char* buffer, size_t size);

// ---- additions: finer control and inspection ----------------------------------

// Sets one PIN (16 administrator, 17 user, 19 third) with its retry maximum;
// the counter starts full. A null pin removes it.
SOFTTOKEN_API CK_RV SoftTokenSetPin(CK_SLOT_ID slot, CK_ULONG pinRef, const char* pin,
                                    CK_ULONG maxRetries);

// Sets the retries left of a PIN (raising its maximum if needed); 0 locks it.
SOFTTOKEN_API CK_RV SoftTokenSetPinRetries(CK_SLOT_ID slot, CK_ULONG pinRef, CK_ULONG retriesLeft);

// Reads a PIN's counter: CKR_USER_PIN_NOT_INITIALIZED when the PIN is not set.
// Any output may be null.
SOFTTOKEN_API CK_RV SoftTokenGetPinState(CK_SLOT_ID slot, CK_ULONG pinRef, CK_ULONG* retriesLeft,
                                         CK_ULONG* maxRetries, CK_BBOOL* locked);

// Sets the token label (blank-padded to 32 by the token).
SOFTTOKEN_API CK_RV SoftTokenSetLabel(CK_SLOT_ID slot, const char* label);

// Copies the token label, all 32 blank-padded bytes and a NUL, into a buffer
// of at least 33 bytes.
SOFTTOKEN_API CK_RV SoftTokenGetLabel(CK_SLOT_ID slot, char* buffer, size_t size);

// Copies the last record AuxCreateApplication received on this token into
// out (record is an AppInitRecord of token/module_api.h, 74 bytes);
// CKR_FUNCTION_FAILED when it received none.
SOFTTOKEN_API CK_RV SoftTokenLastAppInitRecord(CK_SLOT_ID slot, void* record, size_t size);

// The number of objects (token and session objects) on the slot's token, and
// of the token objects alone.
SOFTTOKEN_API size_t SoftTokenObjectCount(CK_SLOT_ID slot);
SOFTTOKEN_API size_t SoftTokenTokenObjectCount(CK_SLOT_ID slot);

// The number of open sessions on the slot.
SOFTTOKEN_API size_t SoftTokenSessionCount(CK_SLOT_ID slot);

// True when the administrator PIN of the token is verified (AuxVerifyPin of
// 16 or C_Login as 16) and not yet logged out.
SOFTTOKEN_API CK_BBOOL SoftTokenAdminVerified(CK_SLOT_ID slot);

// The last template received by an entry: "C_CreateObject",
// "C_FindObjectsInit", "C_GenerateKeyPair:public" or
// "C_GenerateKeyPair:private". Size: the number of rows, 0 if none.
SOFTTOKEN_API size_t SoftTokenLastTemplateSize(const char* entry);
// Row i of that template: its type and length; its value is copied into value
// (at most size bytes) unless it is key material, which the token does not
// keep (*redacted := 1, nothing copied). CKR_ARGUMENTS_BAD past the end.
// Outputs other than type may be null.
SOFTTOKEN_API CK_RV SoftTokenLastTemplateRow(const char* entry, size_t i, CK_ATTRIBUTE_TYPE* type,
                                             void* value, size_t size, CK_ULONG* valueLen,
                                             CK_BBOOL* redacted);

// Back to the state of a fresh load: not initialised, slot 1 holding the
// token "SoftToken0" (serial 0000000000000001, no application), empty journal.
SOFTTOKEN_API void SoftTokenRestoreFirstLoad(void);

// The scalar arguments the named entry last received, in argument order
// (PIN bytes are never kept): copies at most max of them into out (may be
// null) and returns how many there are, 0 when the entry kept none. Kept for
//   C_OpenSession (slot, flags), C_Login (user type),
//   AuxVerifyPin, AuxChangePin, AuxGetPinInfo, AuxEnumFp (PIN reference),
//   AuxImportFp (PIN reference, length, flag byte), AuxDeleteFp (PIN
//   reference, id), AuxRegisterFp, AuxValidateFp, AuxGetFpId (PIN reference,
//   value), AuxGetFpImage (the two values), AuxIsFileIdUsed (id),
//   AuxReadFile, AuxWriteFile (length asked, offset), AuxEnumFiles (count
//   asked), AuxCreateFile (id, size, read right, write right).
SOFTTOKEN_API size_t SoftTokenLastArgs(const char* entry, CK_ULONG* out, size_t max);

// The bytes the named entry last received by pointer: the FileRecord of
// AuxCreateFile (48 bytes) and the name string (up to its NUL, at most 64
// bytes) of AuxFileExists, AuxReadFile, AuxWriteFile, AuxDeleteFile and
// AuxGetFileInfo. Copies at most size bytes into buffer (may be null) and
// returns their number, 0 when none were kept.
SOFTTOKEN_API size_t SoftTokenLastRecord(const char* entry, void* buffer, size_t size);

// True while the module is initialised (between C_Initialize and C_Finalize).
SOFTTOKEN_API CK_BBOOL SoftTokenIsInitialized(void);

// The number of AuxWaitForDevEvent calls blocked at this moment, waiting for
// an event or a cancel.
SOFTTOKEN_API size_t SoftTokenPendingWaits(void);

// ---- faults of the real world ------------------------------------------------

// The second form of an armed failure: the next call of the named entry does
// its work as usual (a session opened, an object made, an operation started
// or ended) and then returns value instead of its own result. Later calls
// behave normally. Either form of failure of C_Encrypt*, C_Decrypt*,
// C_Sign and C_Verify, other than CKR_BUFFER_TOO_SMALL, ends the active
// operation, as PKCS#11 has it.
SOFTTOKEN_API void SoftTokenFailNextAfterCall(const char* entry, CK_RV value);
// The same for the number-th call of the entry from now (1: the next one, as
// SoftTokenFailNextAfterCall); the calls before it behave normally. 0 arms
// nothing.
SOFTTOKEN_API void SoftTokenFailAfterCallNumber(const char* entry, size_t number, CK_RV value);

// Pulls the slot's token out and puts the same token back at once: its
// sessions end (their handles are not used again, unless
// SoftTokenReuseSessionHandles is on), and with them its
// session objects, searches, operations and logins; its token objects, PINs,
// files, fingerprints and label stay. A removal and an insertion event are
// posted. A slot without a token: CKR_TOKEN_NOT_PRESENT; an unknown slot:
// CKR_SLOT_ID_INVALID.
SOFTTOKEN_API CK_RV SoftTokenReinsertToken(CK_SLOT_ID slot);

// Switched on, a new session takes the lowest handle that no open session
// holds, so the handles of ended sessions are handed out again, as some
// modules do; switched off (as after a reset), handles are never used twice.
SOFTTOKEN_API void SoftTokenReuseSessionHandles(CK_BBOOL on);

#ifdef __cplusplus
}
#endif
