// Test control of the software token: set up slots and tokens, arm failures,
// read the journal of calls. This is not part of the token's PKCS#11 face and
// the library never calls it; tests link libqz11api.so and use it directly.
#pragma once

#include <stddef.h>

#include <p11-kit/pkcs11.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SOFTTOKEN_API __attribute__((visibility("default")))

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
SOFTTOKEN_API CK_RV SoftTokenInsertToken(CK_SLOT_ID slot, const SoftTokenSpec* spec);

// Removes the slot's token, ending its sessions; wakes waiters.
SOFTTOKEN_API CK_RV SoftTokenRemoveToken(CK_SLOT_ID slot);

// Sets the token's PINs and retry counts, as creating the application would.
SOFTTOKEN_API CK_RV SoftTokenSetPins(CK_SLOT_ID slot, const char* adminPin,
                                     CK_ULONG adminRetries, const char* userPin,
                                     CK_ULONG userRetries);

// The next call of the named entry ("C_Login", "AuxGetSlotName", ...) returns
// value at once and does nothing else. Later calls behave normally.
SOFTTOKEN_API void SoftTokenFailNext(const char* entry, CK_RV value);

// The journal: the name of every PKCS#11 and aux entry called, in order.
SOFTTOKEN_API void SoftTokenClearJournal(void);
SOFTTOKEN_API size_t SoftTokenJournalSize(void);
// Copies entry i, NUL-terminated, into buffer; returns its length, 0 past the end.
SOFTTOKEN_API size_t SoftTokenJournalEntry(size_t i, char* buffer, size_t size);

#ifdef __cplusplus
}
#endif
