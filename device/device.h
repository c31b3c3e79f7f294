// One token slot as the library sees it: a device known to callers by its
// name. A Device owns a read-only session on its slot, the registry of the
// containers opened through it, the registry of its session keys, and the
// map from PIN types to the module's PIN references. It is made by the
// first lookup of its slot and lives until the slot leaves an enumeration,
// until the application is created on it, or until process exit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <p11-kit/pkcs11.h>

#include "keys/container_registry.h"
#include "skf.h"
#include "token/module_api.h"
#include "token/p11_session.h"

class SessionKeyRegistry;

// What callers read of the token: its label (up to its first NUL) and serial
// number (NULs included), trailing white space removed, other bytes kept, and
// the slot's infoWord from the module's slot record.
struct TokenSummary {
    std::string label;
    std::string serialNumber;
    uint32_t infoWord = 0;
    uint8_t infoByte = 0;
};

// The request of SKF_CreateApplication. The PIN bytes are wiped when the
// request is destroyed.
struct AppCreateParams {
    static constexpr std::size_t kMaxPinLength = 16;
    static constexpr std::size_t kMaxNameLength = 32;

    AppCreateParams() = default;
    ~AppCreateParams();
    AppCreateParams(const AppCreateParams&) = delete;
    AppCreateParams& operator=(const AppCreateParams&) = delete;

    // Copies a PIN in; false (and nothing copied) when it is longer than
    // kMaxPinLength.
    bool SetAdminPin(const char* pin, std::size_t length);
    bool SetUserPin(const char* pin, std::size_t length);

    uint8_t adminPin[kMaxPinLength] = {};
    std::size_t adminPinLength = 0;
    uint8_t adminRetry = 0;
    uint8_t userPin[kMaxPinLength] = {};
    std::size_t userPinLength = 0;
    uint8_t userRetry = 0;
    std::string appName;
};

// The module's record of a slot (AuxGetSlotName), read into a buffer large
// enough for a packed and an aligned record alike; the name is taken up to
// its NUL, at most the 256 bytes of its field.
struct SlotNameReading {
    std::string name;
    uint32_t infoWord = 0;
    uint8_t infoByte = 0;
};
SlotNameReading ReadSlotName(CK_SLOT_ID slotId);

class Device {
public:
    // PIN types callers use.
    static constexpr ULONG kAdminPinType = 0;
    static constexpr ULONG kUserPinType = 1;
    static constexpr ULONG kThirdPinType = 3;

    // Opens the device's session and makes its registries; a failure is
    // thrown and no Device results.
    explicit Device(CK_SLOT_ID slotId);
    // Destroys the session keys, then the containers, then the session.
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    CK_SLOT_ID SlotId() const { return slotId_; }
    // The device's read-only session.
    P11Session& Session() { return session_; }
    ContainerRegistry& Containers() { return *containers_; }
    SessionKeyRegistry& SessionKeys();
    // The slot the file operations work on.
    CK_SLOT_ID FileStore() const { return fileStore_; }

    // The file operations, each forwarded to the FileStore of the device's
    // slot with the same arguments (names as callers give them, unpadded).
    bool HasFile(const std::string& name) const;
    bool IsFileIdUsed(CK_ULONG fileId) const;
    void CreateFile(const FileRecord& record) const;
    void DeleteFile(const std::string& name) const;
    void ReadFile(const std::string& name, CK_BYTE* out, CK_ULONG* length, CK_ULONG offset) const;
    void WriteFile(const std::string& name, const CK_BYTE* data, CK_ULONG* length,
                   CK_ULONG offset) const;
    void GetFileInfo(const std::string& name, FileRecord& out) const;
    void EnumFiles(char* list, CK_ULONG* size) const;

    // The module's PIN reference of a PIN type; CKR_USER_TYPE_INVALID for a
    // type the device does not know (nothing is added).
    CK_ULONG GetPinRef(ULONG pinType) const;

    // Reads the token's label and serial number and the slot's record.
    void ReadTokenSummary(TokenSummary& out);

    // Creates the application on the token (the request is within the
    // record's limits). The PIN bytes of the record are wiped afterwards.
    void CreateApplication(const AppCreateParams& request);

    // The module writes the retry count.
    void ChangePin(ULONG pinType, const BYTE* oldPin, CK_ULONG oldLength, const BYTE* newPin,
                   CK_ULONG newLength, CK_ULONG* retryCount);
    // The administrator PIN is verified by the module's own entry; a user
    // PIN type logs in with C_Login, after ending an earlier user login, so
    // the token checks the PIN on every call. A user this Device logged in
    // is verified again by the module's entry and stays logged in (an
    // administrator verification stays too); a wrong PIN ends that login.
    // On a wrong PIN of the module's retries-left form, retryCount receives
    // the retries left: the four bits of the result, or, when they say 15
    // (all they can say), the count of the PIN's information read after the
    // attempt.
    void VerifyPin(ULONG pinType, const BYTE* pin, CK_ULONG length, CK_ULONG* retryCount);
    // True when the device's session is in a user state.
    bool IsLoggedIn(ULONG pinType);
    // Ends a user login (C_Logout) and makes every open container forget its
    // private keys; does nothing when no user is logged in.
    void LogoutUser();
    // C_Logout whoever is verified: ends a user login, and the
    // administrator's verification on a module whose C_Logout ends that too
    // (the module offers no other way to end it); makes the containers
    // forget their private keys after a user login.
    void ClearSecureState();

private:
    struct SessionKeyRegistryDeleter {
        void operator()(SessionKeyRegistry* registry) const;
    };

    void InitPinRefMap();
    // The largest count the module's retries-left result carries.
    static constexpr CK_ULONG kMaxRetriesInResult = 0xF;
    // The retries left that the PIN's information tells, when more than the
    // result could; fromResult otherwise.
    CK_ULONG RetriesLeftBeyondResult(CK_ULONG reference, CK_ULONG fromResult) noexcept;
    // The retries left that a failed verification's value tells, into
    // retryCount; other values leave it.
    void NoteRetriesLeft(unsigned long value, CK_ULONG reference, CK_ULONG* retryCount) noexcept;

    CK_SLOT_ID slotId_;
    P11Session session_;
    std::unique_ptr<ContainerRegistry> containers_;
    CK_SLOT_ID fileStore_;
    std::unique_ptr<SessionKeyRegistry, SessionKeyRegistryDeleter> sessionKeys_;
    std::map<ULONG, CK_ULONG> pinRefMap_;
    // The PIN reference of the user this Device logged in with C_Login, 0
    // when none (or after its logout).
    CK_ULONG loggedInRef_ = 0;
};
