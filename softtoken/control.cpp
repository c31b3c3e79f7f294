// The test-control interface. It works whether or not the module is
// initialised, takes the module mutex like every entry, and is not journaled.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "softtoken/module_state.h"
#include "softtoken/softtoken_control.h"

using softtoken::ModuleState;
using softtoken::Pin;
using softtoken::Token;

namespace {

std::unique_lock<std::mutex> Lock() { return std::unique_lock<std::mutex>(ModuleState::Get().mutex); }

bool KnownPinRef(CK_ULONG ref) {
    return ref == kPinRefAdmin || ref == kPinRefUser || ref == kPinRefThird;
}

void SetOnePin(Token& t, CK_ULONG ref, const char* pin, CK_ULONG retries) {
    if (pin == nullptr) return;
    t.SetPin(ref, Pin(reinterpret_cast<const CK_BYTE*>(pin), std::strlen(pin), retries));
}

}  // namespace

extern "C" {

void SoftTokenReset(void) {
    auto lock = Lock();
    ModuleState::Get().ResetEmpty();
}

void SoftTokenRestoreFirstLoad(void) {
    auto lock = Lock();
    ModuleState::Get().ResetFirstLoad();
}

CK_SLOT_ID SoftTokenAddSlot(void) {
    auto lock = Lock();
    return ModuleState::Get().AddSlot();
}

CK_RV SoftTokenInsertToken(CK_SLOT_ID slot, const SoftTokenSpec* spec) {
    auto lock = Lock();
    return ModuleState::Get().Insert(slot, spec);
}

CK_RV SoftTokenRemoveToken(CK_SLOT_ID slot) {
    auto lock = Lock();
    return ModuleState::Get().Remove(slot);
}

CK_RV SoftTokenSetPins(CK_SLOT_ID slot, const char* adminPin, CK_ULONG adminRetries,
                       const char* userPin, CK_ULONG userRetries) {
    auto lock = Lock();
    CK_RV rv;
    Token* t = ModuleState::Get().FindToken(slot, rv);
    if (t == nullptr) return rv;
    SetOnePin(*t, kPinRefAdmin, adminPin, adminRetries);
    SetOnePin(*t, kPinRefUser, userPin, userRetries);
    return CKR_OK;
}

CK_RV SoftTokenSetPin(CK_SLOT_ID slot, CK_ULONG pinRef, const char* pin, CK_ULONG maxRetries) {
    auto lock = Lock();
    CK_RV rv;
    Token* t = ModuleState::Get().FindToken(slot, rv);
    if (t == nullptr) return rv;
    if (!KnownPinRef(pinRef)) return CKR_USER_TYPE_INVALID;
    if (pin == nullptr) {
        t->RemovePin(pinRef);
        return CKR_OK;
    }
    SetOnePin(*t, pinRef, pin, maxRetries);
    return CKR_OK;
}

CK_RV SoftTokenSetPinRetries(CK_SLOT_ID slot, CK_ULONG pinRef, CK_ULONG retriesLeft) {
    auto lock = Lock();
    CK_RV rv;
    Token* t = ModuleState::Get().FindToken(slot, rv);
    if (t == nullptr) return rv;
    Pin* p = t->FindPin(pinRef);
    if (p == nullptr) return CKR_USER_PIN_NOT_INITIALIZED;
    p->SetRetriesLeft(retriesLeft);
    return CKR_OK;
}

CK_RV SoftTokenGetPinState(CK_SLOT_ID slot, CK_ULONG pinRef, CK_ULONG* retriesLeft,
                           CK_ULONG* maxRetries, CK_BBOOL* locked) {
    auto lock = Lock();
    CK_RV rv;
    Token* t = ModuleState::Get().FindToken(slot, rv);
    if (t == nullptr) return rv;
    Pin* p = t->FindPin(pinRef);
    if (p == nullptr) return CKR_USER_PIN_NOT_INITIALIZED;
    if (retriesLeft) *retriesLeft = p->RetriesLeft();
    if (maxRetries) *maxRetries = p->MaxRetries();
    if (locked) *locked = p->Locked() ? CK_TRUE : CK_FALSE;
    return CKR_OK;
}

CK_RV SoftTokenSetLabel(CK_SLOT_ID slot, const char* label) {
    auto lock = Lock();
    CK_RV rv;
    Token* t = ModuleState::Get().FindToken(slot, rv);
    if (t == nullptr) return rv;
    const char* text = label ? label : "";
    t->SetLabel(text, std::strlen(text));
    return CKR_OK;
}

CK_RV SoftTokenGetLabel(CK_SLOT_ID slot, char* buffer, size_t size) {
    auto lock = Lock();
    CK_RV rv;
    Token* t = ModuleState::Get().FindToken(slot, rv);
    if (t == nullptr) return rv;
    if (buffer == nullptr || size < t->Label().size() + 1) return CKR_BUFFER_TOO_SMALL;
    std::memcpy(buffer, t->Label().data(), t->Label().size());
    buffer[t->Label().size()] = '\0';
    return CKR_OK;
}

CK_RV SoftTokenLastAppInitRecord(CK_SLOT_ID slot, void* record, size_t size) {
    auto lock = Lock();
    CK_RV rv;
    Token* t = ModuleState::Get().FindToken(slot, rv);
    if (t == nullptr) return rv;
    if (!t->HasAppRecord()) return CKR_FUNCTION_FAILED;
    if (record == nullptr || size < sizeof(AppInitRecord)) return CKR_BUFFER_TOO_SMALL;
    std::memcpy(record, &t->AppRecord(), sizeof(AppInitRecord));
    return CKR_OK;
}

size_t SoftTokenObjectCount(CK_SLOT_ID slot) {
    auto lock = Lock();
    const auto& objects = ModuleState::Get().Objects();
    return static_cast<size_t>(std::count_if(objects.begin(), objects.end(), [slot](const auto& e) {
        return e.second.Slot() == slot;
    }));
}

size_t SoftTokenTokenObjectCount(CK_SLOT_ID slot) {
    auto lock = Lock();
    const auto& objects = ModuleState::Get().Objects();
    return static_cast<size_t>(std::count_if(objects.begin(), objects.end(), [slot](const auto& e) {
        return e.second.Slot() == slot && e.second.IsTokenObject();
    }));
}

size_t SoftTokenSessionCount(CK_SLOT_ID slot) {
    auto lock = Lock();
    return ModuleState::Get().SessionCount(slot);
}

CK_BBOOL SoftTokenAdminVerified(CK_SLOT_ID slot) {
    auto lock = Lock();
    CK_RV rv;
    Token* t = ModuleState::Get().FindToken(slot, rv);
    return t != nullptr && t->AdminVerified() ? CK_TRUE : CK_FALSE;
}

void SoftTokenFailNext(const char* entry, CK_RV value) {
    SoftTokenFailCallNumber(entry, 1, value);
}

void SoftTokenFailCallNumber(const char* entry, size_t number, CK_RV value) {
    if (entry == nullptr || number == 0) return;
    auto lock = Lock();
    ModuleState::Get().journal.ArmFailure(entry, value, number);
}

void SoftTokenClearJournal(void) {
    auto lock = Lock();
    ModuleState::Get().journal.Clear();
}

size_t SoftTokenPendingWaits(void) {
    auto lock = Lock();
    return static_cast<size_t>(ModuleState::Get().PendingWaits());
}

size_t SoftTokenJournalSize(void) {
    auto lock = Lock();
    return ModuleState::Get().journal.Names().size();
}

size_t SoftTokenJournalEntry(size_t i, char* buffer, size_t size) {
    auto lock = Lock();
    const auto& names = ModuleState::Get().journal.Names();
    if (i >= names.size()) return 0;
    const std::string& name = names[i];
    if (buffer != nullptr && size > 0) {
        size_t n = std::min(name.size(), size - 1);
        std::memcpy(buffer, name.data(), n);
        buffer[n] = '\0';
    }
    return name.size();
}

size_t SoftTokenLastTemplateSize(const char* entry) {
    if (entry == nullptr) return 0;
    auto lock = Lock();
    const auto* rows = ModuleState::Get().journal.Template(entry);
    return rows ? rows->size() : 0;
}

CK_RV SoftTokenLastTemplateRow(const char* entry, size_t i, CK_ATTRIBUTE_TYPE* type, void* value,
                               size_t size, CK_ULONG* valueLen, CK_BBOOL* redacted) {
    if (entry == nullptr) return CKR_ARGUMENTS_BAD;
    auto lock = Lock();
    const auto* rows = ModuleState::Get().journal.Template(entry);
    if (rows == nullptr || i >= rows->size()) return CKR_ARGUMENTS_BAD;
    const softtoken::TemplateRow& row = (*rows)[i];
    if (type) *type = row.type;
    if (valueLen) *valueLen = row.length;
    if (redacted) *redacted = row.redacted ? CK_TRUE : CK_FALSE;
    if (value != nullptr && !row.value.empty())
        std::memcpy(value, row.value.data(), std::min(size, row.value.size()));
    return CKR_OK;
}

size_t SoftTokenLastArgs(const char* entry, CK_ULONG* out, size_t max) {
    if (entry == nullptr) return 0;
    auto lock = Lock();
    const auto* args = ModuleState::Get().journal.Args(entry);
    if (args == nullptr) return 0;
    if (out != nullptr) std::copy_n(args->begin(), std::min(max, args->size()), out);
    return args->size();
}

size_t SoftTokenLastRecord(const char* entry, void* buffer, size_t size) {
    if (entry == nullptr) return 0;
    auto lock = Lock();
    const auto* bytes = ModuleState::Get().journal.Record(entry);
    if (bytes == nullptr) return 0;
    if (buffer != nullptr && !bytes->empty())
        std::memcpy(buffer, bytes->data(), std::min(size, bytes->size()));
    return bytes->size();
}

CK_BBOOL SoftTokenIsInitialized(void) {
    auto lock = Lock();
    return ModuleState::Get().initialized ? CK_TRUE : CK_FALSE;
}

void SoftTokenFailNextAfterCall(const char* entry, CK_RV value) {
    SoftTokenFailAfterCallNumber(entry, 1, value);
}

void SoftTokenFailAfterCallNumber(const char* entry, size_t number, CK_RV value) {
    if (entry == nullptr || number == 0) return;
    auto lock = Lock();
    ModuleState::Get().journal.ArmFailureAfterCall(entry, value, number);
}

CK_RV SoftTokenReinsertToken(CK_SLOT_ID slot) {
    auto lock = Lock();
    return ModuleState::Get().Reinsert(slot);
}

void SoftTokenReuseSessionHandles(CK_BBOOL on) {
    auto lock = Lock();
    ModuleState::Get().reuseSessionHandles = on != CK_FALSE;
}

}  // extern "C"
