// C_Initialize, C_Finalize, module, slot, token and mechanism information,
// random numbers.
#include <algorithm>
#include <cstring>

#include "softtoken/entry_guard.h"
#include "softtoken/mech_openssl.h"
#include "softtoken/mech_registry.h"
#include "softtoken/pkcs11_entries.h"

namespace softtoken {
namespace p11 {

namespace {

// PKCS#11 text fields are filled with blanks and have no terminating null. "SoftToken" in a
// 32-byte field becomes 9 characters and 23 blanks; a text longer than the field is cut at its
// size in bytes.
void CopyPadded(CK_UTF8CHAR* field, std::size_t size, const std::string& text) {
    std::memset(field, ' ', size);
    std::memcpy(field, text.data(), std::min(size, text.size()));
}

}  // namespace

CK_RV Initialize(CK_VOID_PTR args) {
    EntryGuard g("C_Initialize", false);
    if (g.Done()) return g.Result();
    if (args != nullptr) {
        auto* a = static_cast<CK_C_INITIALIZE_ARGS*>(args);
        // The reserved pointer is the only field read. The caller's mutex callbacks and flags have
        // no effect, since the module locks with its own mutex.
        if (a->pReserved != nullptr) return CKR_ARGUMENTS_BAD;
    }
    if (g.state.initialized) return CKR_CRYPTOKI_ALREADY_INITIALIZED;
    // Only the flag changes. Tokens and token objects left by an earlier C_Finalize are there
    // again at once.
    g.state.initialized = true;
    return CKR_OK;
}

CK_RV Finalize(CK_VOID_PTR reserved) {
    EntryGuard g("C_Finalize");
    if (g.Done()) return g.Result();
    if (reserved != nullptr) return CKR_ARGUMENTS_BAD;
    g.state.Finalize();
    return CKR_OK;
}

CK_RV GetInfo(CK_INFO_PTR info) {
    EntryGuard g("C_GetInfo");
    if (g.Done()) return g.Result();
    if (info == nullptr) return CKR_ARGUMENTS_BAD;
    // Zeroing first gives the fields not set below, such as the flags and the minor library
    // version, a defined value.
    std::memset(info, 0, sizeof(*info));
    info->cryptokiVersion.major = 2;
    info->cryptokiVersion.minor = 40;
    CopyPadded(info->manufacturerID, sizeof(info->manufacturerID), "SoftToken");
    CopyPadded(info->libraryDescription, sizeof(info->libraryDescription), "Software token");
    info->libraryVersion.major = 1;
    return CKR_OK;
}

CK_RV GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR list, CK_ULONG_PTR count) {
    EntryGuard g("C_GetSlotList");
    if (g.Done()) return g.Result();
    if (count == nullptr) return CKR_ARGUMENTS_BAD;
    // Collected first so that the number is known before anything is written to the caller. The
    // map yields the slots in ascending order.
    std::vector<CK_SLOT_ID> ids;
    for (const auto& entry : g.state.Slots()) {
        if (tokenPresent == CK_FALSE || entry.second.token) ids.push_back(entry.first);
    }
    if (list == nullptr) {
        *count = ids.size();
        return CKR_OK;
    }
    // With 3 matching slots and room for 2, *count becomes 3 and the list is not touched. Since
    // slots may change between the length query and this call, callers have to expect this answer.
    if (*count < ids.size()) {
        *count = ids.size();
        return CKR_BUFFER_TOO_SMALL;
    }
    std::copy(ids.begin(), ids.end(), list);
    *count = ids.size();
    return CKR_OK;
}

CK_RV GetSlotInfo(CK_SLOT_ID slot, CK_SLOT_INFO_PTR info) {
    EntryGuard g("C_GetSlotInfo");
    if (g.Done()) return g.Result();
    // Only the slot has to exist. An empty slot is described too, with CKF_TOKEN_PRESENT left out.
    Slot* s = g.state.FindSlot(slot);
    if (s == nullptr) return CKR_SLOT_ID_INVALID;
    if (info == nullptr) return CKR_ARGUMENTS_BAD;
    std::memset(info, 0, sizeof(*info));
    CopyPadded(info->slotDescription, sizeof(info->slotDescription),
               "SoftToken slot " + std::to_string(slot));
    CopyPadded(info->manufacturerID, sizeof(info->manufacturerID), "SoftToken");
    info->flags = CKF_REMOVABLE_DEVICE | CKF_HW_SLOT | (s->token ? CKF_TOKEN_PRESENT : 0);
    info->hardwareVersion.major = 1;
    info->firmwareVersion.major = 1;
    return CKR_OK;
}

CK_RV GetTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO_PTR info) {
    EntryGuard g("C_GetTokenInfo");
    if (g.Done()) return g.Result();
    CK_RV rv;
    Token* t = g.state.FindToken(slot, rv);
    if (t == nullptr) return rv;
    if (info == nullptr) return CKR_ARGUMENTS_BAD;
    std::memset(info, 0, sizeof(*info));
    CopyPadded(info->label, sizeof(info->label), t->Label());
    CopyPadded(info->manufacturerID, sizeof(info->manufacturerID), "SoftToken");
    CopyPadded(info->model, sizeof(info->model), "SoftToken");
    std::memcpy(info->serialNumber, t->Serial().data(), sizeof(info->serialNumber));
    info->flags = CKF_RNG | CKF_LOGIN_REQUIRED | CKF_TOKEN_INITIALIZED;
    // Follows whether the token holds a user PIN at the moment, so the flag can differ between
    // tokens.
    if (t->FindPin(kPinRefUser) != nullptr) info->flags |= CKF_USER_PIN_INITIALIZED;
    // OpenSession has no upper limit, so none is announced. The current counts below are taken by
    // walking the open sessions.
    info->ulMaxSessionCount = CK_EFFECTIVELY_INFINITE;
    info->ulSessionCount = g.state.SessionCount(slot);
    info->ulMaxRwSessionCount = CK_EFFECTIVELY_INFINITE;
    info->ulRwSessionCount = g.state.ReadWriteSessionCount(slot);
    info->ulMaxPinLen = 16;
    info->ulMinPinLen = 0;
    // Memory use is not tracked; the PKCS#11 marker says so instead of giving a number that
    // callers might rely on.
    info->ulTotalPublicMemory = CK_UNAVAILABLE_INFORMATION;
    info->ulFreePublicMemory = CK_UNAVAILABLE_INFORMATION;
    info->ulTotalPrivateMemory = CK_UNAVAILABLE_INFORMATION;
    info->ulFreePrivateMemory = CK_UNAVAILABLE_INFORMATION;
    info->hardwareVersion.major = 1;
    info->firmwareVersion.major = 1;
    return CKR_OK;
}

CK_RV GetMechanismList(CK_SLOT_ID slot, CK_MECHANISM_TYPE_PTR list, CK_ULONG_PTR count) {
    EntryGuard g("C_GetMechanismList");
    if (g.Done()) return g.Result();
    CK_RV rv;
    // The token itself is not used: the list is the same for every token, but an empty slot must
    // still answer with an error.
    if (g.state.FindToken(slot, rv) == nullptr) return rv;
    if (count == nullptr) return CKR_ARGUMENTS_BAD;
    std::vector<CK_MECHANISM_TYPE> mechs = SupportedMechanisms();
    if (list == nullptr) {
        *count = mechs.size();
        return CKR_OK;
    }
    if (*count < mechs.size()) {
        *count = mechs.size();
        return CKR_BUFFER_TOO_SMALL;
    }
    std::copy(mechs.begin(), mechs.end(), list);
    *count = mechs.size();
    return CKR_OK;
}

CK_RV GetMechanismInfo(CK_SLOT_ID slot, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR info) {
    EntryGuard g("C_GetMechanismInfo");
    if (g.Done()) return g.Result();
    CK_RV rv;
    if (g.state.FindToken(slot, rv) == nullptr) return rv;
    if (info == nullptr) return CKR_ARGUMENTS_BAD;
    // The functions each mechanism serves and its key sizes, so that outside
    // PKCS#11 tools know what to try.
    CK_MECHANISM_INFO described;
    // Filled in a local, so the caller's structure stays as it was when the mechanism is unknown.
    std::memset(&described, 0, sizeof(described));
    if (!mech::DescribeMechanism(type, described)) return CKR_MECHANISM_INVALID;
    *info = described;
    return CKR_OK;
}

CK_RV GenerateRandom(CK_SESSION_HANDLE session, CK_BYTE_PTR out, CK_ULONG length) {
    EntryGuard g("C_GenerateRandom");
    if (g.Done()) return g.Result();
    CK_RV rv;
    // The session only has to exist; neither a login nor a read-write session is needed.
    if (g.state.FindSession(session, rv) == nullptr) return rv;
    // Tested before the pointer, so a request for 0 bytes succeeds even with a null buffer.
    if (length == 0) return CKR_OK;
    if (out == nullptr) return CKR_ARGUMENTS_BAD;
    // Large requests are drawn in parts.
    while (length > 0) {
        // At most 1,048,576 bytes at a time: a request for 2,500,000 is drawn as 1,048,576,
        // 1,048,576 and 402,848. If a later part fails, the earlier ones are already in the
        // caller's buffer.
        const CK_ULONG part = std::min<CK_ULONG>(length, 1u << 20);
        if (!mech::TokenRandomBytes(out, part)) return CKR_FUNCTION_FAILED;
        out += part;
        length -= part;
    }
    return CKR_OK;
}

}  // namespace p11
}  // namespace softtoken
