#include "device/device.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <openssl/crypto.h>

#include "device/file_store.h"
#include "device/name_list.h"
#include "token/ck_exception.h"
#include "token/module_api.h"
#include "token/module_binding.h"

#include "token/session_key_registry.h"

namespace {

void Check(CK_RV rv) {
    if (rv != CKR_OK) {
        ThrowCkError(rv);
    }
}

// The bytes of a fixed token-information field without its trailing white
// space (as the global locale classifies it); every other byte stays.
std::string TrimTrailingSpace(const CK_UTF8CHAR* field, std::size_t size) {
    std::size_t length = size;
    // White space of the classic locale, as for the names callers give: the
    // host's C locale could count a byte of a UTF-8 label as a blank.
    while (length > 0 && IsNameSpace(static_cast<char>(field[length - 1]))) {
        --length;
    }
    return std::string(reinterpret_cast<const char*>(field), length);
}

bool CopyPin(const char* pin, std::size_t length, uint8_t (&field)[AppCreateParams::kMaxPinLength],
             std::size_t& fieldLength) {
    if (length > sizeof(field)) {
        return false;
    }
    if (length != 0) {
        std::memcpy(field, pin, length);
    }
    fieldLength = length;
    return true;
}

}  // namespace

// ---- the module's slot record ----------------------------------------------------

SlotNameReading ReadSlotName(CK_SLOT_ID slotId) {
    static_assert(kSlotNameBufferSize >= sizeof(SlotNameRecord), "slot record buffer");
    // Cleared so that a module that writes less than a full record leaves
    // nothing undefined behind.
    alignas(8) unsigned char buffer[kSlotNameBufferSize] = {};
    Check(GetAuxFunctionList()->AuxGetSlotName(slotId, reinterpret_cast<SlotNameRecord*>(buffer)));
    SlotNameRecord record;
    std::memcpy(&record, buffer, sizeof(record));
    SlotNameReading reading;
    reading.name.assign(record.name, strnlen(record.name, sizeof(record.name)));
    reading.infoWord = record.infoWord;
    reading.infoByte = record.infoByte;
    return reading;
}

// ---- AppCreateParams ---------------------------------------------------------------

AppCreateParams::~AppCreateParams() {
    OPENSSL_cleanse(adminPin, sizeof(adminPin));
    OPENSSL_cleanse(userPin, sizeof(userPin));
}

bool AppCreateParams::SetAdminPin(const char* pin, std::size_t length) {
    return CopyPin(pin, length, adminPin, adminPinLength);
}

bool AppCreateParams::SetUserPin(const char* pin, std::size_t length) {
    return CopyPin(pin, length, userPin, userPinLength);
}

// ---- Device ----------------------------------------------------------------------

void Device::SessionKeyRegistryDeleter::operator()(SessionKeyRegistry* registry) const {
    delete registry;
}

// Members are made in their order; if one throws, those made before it are
// destroyed in reverse order and the failure goes on.
Device::Device(CK_SLOT_ID slotId)
    : slotId_(slotId),
      session_(slotId, true),
      containers_(std::make_unique<ContainerRegistry>(slotId)),
      fileStore_(slotId) {
    sessionKeys_.reset(new SessionKeyRegistry(slotId));
    InitPinRefMap();
}

// Members go in reverse order: PIN map, session keys, containers, session.
Device::~Device() = default;

SessionKeyRegistry& Device::SessionKeys() {
    if (!sessionKeys_) {
        // Only while session keys are not built into the library.
        ThrowCkError(CKR_FUNCTION_NOT_SUPPORTED);
    }
    return *sessionKeys_;
}

void Device::InitPinRefMap() {
    pinRefMap_[kAdminPinType] = kPinRefAdmin;
    pinRefMap_[kUserPinType] = kPinRefUser;
    pinRefMap_[kThirdPinType] = kPinRefThird;
}

CK_ULONG Device::GetPinRef(ULONG pinType) const {
    const auto it = pinRefMap_.find(pinType);
    if (it == pinRefMap_.end()) {
        ThrowCkError(CKR_USER_TYPE_INVALID);
    }
    return it->second;
}

void Device::ReadTokenSummary(TokenSummary& out) {
    CK_TOKEN_INFO info;
    std::memset(&info, 0, sizeof(info));
    Check(GetP11FunctionList()->C_GetTokenInfo(slotId_, &info));
    // A label padded with NULs ends at its first NUL, so that the name
    // listed is the name that opens.
    out.label = TrimTrailingSpace(
        info.label, strnlen(reinterpret_cast<const char*>(info.label), sizeof(info.label)));
    out.serialNumber = TrimTrailingSpace(info.serialNumber, sizeof(info.serialNumber));
    const SlotNameReading slot = ReadSlotName(slotId_);
    out.infoWord = slot.infoWord;
    out.infoByte = slot.infoByte;
}

void Device::CreateApplication(const AppCreateParams& request) {
    AppInitRecord record;
    std::memset(&record, 0, sizeof(record));
    std::memcpy(record.adminPin, request.adminPin, request.adminPinLength);
    record.adminPinLen = static_cast<uint32_t>(request.adminPinLength);
    record.adminPinRetry = request.adminRetry;
    std::memcpy(record.userPin, request.userPin, request.userPinLength);
    record.userPinLen = static_cast<uint32_t>(request.userPinLength);
    record.userPinRetry = request.userRetry;
    std::memset(record.label, ' ', sizeof(record.label));
    std::memcpy(record.label, request.appName.data(),
                std::min(request.appName.size(), sizeof(record.label)));

    const CK_RV rv = GetAuxFunctionList()->AuxCreateApplication(slotId_, &record);
    OPENSSL_cleanse(&record, sizeof(record));
    Check(rv);
}

void Device::ChangePin(ULONG pinType, const BYTE* oldPin, CK_ULONG oldLength, const BYTE* newPin,
                       CK_ULONG newLength, CK_ULONG* retryCount) {
    const CK_ULONG reference = GetPinRef(pinType);
    Check(GetAuxFunctionList()->AuxChangePin(slotId_, reference, oldPin, oldLength, newPin,
                                             newLength, retryCount));
}

void Device::VerifyPin(ULONG pinType, const BYTE* pin, CK_ULONG length, CK_ULONG* retryCount) {
    const CK_ULONG reference = GetPinRef(pinType);
    if (pinType == kAdminPinType) {
        // No login state is kept for the administrator PIN.
        Check(GetAuxFunctionList()->AuxVerifyPin(slotId_, reference, pin, length, retryCount));
        return;
    }
    // The token checks the PIN on every call. A user this Device logged in
    // with the same PIN type is verified again by the module's entry,
    // without a logout, which on modules like the software token would end
    // the administrator's verification too; a wrong PIN then ends the user
    // login. Any other login ends first and the user logs in afresh.
    const bool loggedIn = IsLoggedIn(pinType);
    if (loggedIn && loggedInRef_ == reference) {
        // The count the module writes is the caller's only after a failure,
        // as with C_Login.
        CK_ULONG moduleCount = 0;
        try {
            Check(GetAuxFunctionList()->AuxVerifyPin(slotId_, reference, pin, length,
                                                     &moduleCount));
        } catch (const CkException& e) {
            *retryCount = moduleCount;
            NoteRetriesLeft(GetCkErrNo(e), reference, retryCount);
            try {
                LogoutUser();
            } catch (const CkException&) {
                // The PIN's failure is the answer.
            }
            throw;
        }
        return;
    }
    if (loggedIn) {
        LogoutUser();
    }
    try {
        session_.Login(reference, pin, length);
    } catch (const CkException& e) {
        NoteRetriesLeft(GetCkErrNo(e), reference, retryCount);
        throw;
    }
    loggedInRef_ = reference;
}

void Device::NoteRetriesLeft(unsigned long value, CK_ULONG reference,
                             CK_ULONG* retryCount) noexcept {
    // A value wider than 32 bits is no PIN answer (the call fails with the one
    // code for such values): no count is read from its low half.
    if (!IsWiderThan32Bits(value) &&
        (value & CKR_VENDOR_PIN_RETRIES_LEFT) == CKR_VENDOR_PIN_RETRIES_LEFT) {
        *retryCount = value & 0xF;
        if (*retryCount == kMaxRetriesInResult) {
            *retryCount = RetriesLeftBeyondResult(reference, *retryCount);
        }
    }
}

bool Device::IsLoggedIn(ULONG /*pinType*/) { return session_.InUserState(); }

CK_ULONG Device::RetriesLeftBeyondResult(CK_ULONG reference, CK_ULONG fromResult) noexcept {
    // The PIN's information after the failed attempt; if it cannot be read,
    // the count of the result stands and the PIN failure is what the caller
    // gets.
    CK_BYTE flag = 0;
    CK_BYTE maxRetry = 0;
    CK_BYTE used = 0;
    CK_BYTE fourth = 0;
    const CK_RV rv =
        GetAuxFunctionList()->AuxGetPinInfo(slotId_, reference, &flag, &maxRetry, &used, &fourth);
    if (rv != CKR_OK || flag != 1 || used > maxRetry) {
        return fromResult;
    }
    const CK_ULONG left = static_cast<CK_ULONG>(maxRetry) - used;
    return left > fromResult ? left : fromResult;
}

void Device::ClearSecureState() {
    const bool userLoggedIn = session_.InUserState();
    // C_Logout ends the administrator's verification as well as a login on
    // modules like the software token, so it is called whoever is logged
    // in; a module with nothing to end answers CKR_USER_NOT_LOGGED_IN, which
    // leaves nothing to clear.
    try {
        session_.Logout();
    } catch (const CkException& e) {
        if (GetCkErrNo(e) != CKR_USER_NOT_LOGGED_IN) {
            throw;
        }
    }
    loggedInRef_ = 0;
    if (userLoggedIn) {
        containers_->ForgetPrivateKeys();
    }
}

void Device::LogoutUser() {
    if (!session_.InUserState()) {
        // Nobody is logged in as a user; an administrator login stays.
        return;
    }
    session_.Logout();
    loggedInRef_ = 0;
    containers_->ForgetPrivateKeys();
}

// ---- file forwarders ---------------------------------------------------------------
// (::FileStore names the class; FileStore alone is the accessor of the slot.)

bool Device::HasFile(const std::string& name) const { return ::FileStore(fileStore_).HasFile(name); }

bool Device::IsFileIdUsed(CK_ULONG fileId) const {
    return ::FileStore(fileStore_).IsFileIdUsed(fileId);
}

void Device::CreateFile(const FileRecord& record) const { ::FileStore(fileStore_).Create(record); }

void Device::DeleteFile(const std::string& name) const { ::FileStore(fileStore_).Delete(name); }

void Device::ReadFile(const std::string& name, CK_BYTE* out, CK_ULONG* length,
                      CK_ULONG offset) const {
    ::FileStore(fileStore_).Read(name, out, length, offset);
}

void Device::WriteFile(const std::string& name, const CK_BYTE* data, CK_ULONG* length,
                       CK_ULONG offset) const {
    ::FileStore(fileStore_).Write(name, data, length, offset);
}

void Device::GetFileInfo(const std::string& name, FileRecord& out) const {
    ::FileStore(fileStore_).GetInfo(name, out);
}

void Device::EnumFiles(char* list, CK_ULONG* size) const {
    ::FileStore(fileStore_).Enumerate(list, size);
}
