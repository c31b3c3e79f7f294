#include "token/p11_session.h"

#include <array>
#include <cstring>
#include <map>
#include <mutex>

#include "token/active_operation.h"
#include "token/attr_template.h"
#include "token/ck_exception.h"
#include "token/module_binding.h"

namespace {

void Check(CK_RV rv) {
    if (rv != CKR_OK) {
        ThrowCkError(rv);
    }
}

// The module's input arguments are non-const in PKCS#11 but only read.
CK_BYTE* In(const CK_BYTE* data) { return const_cast<CK_BYTE*>(data); }

// Most handles the listing of every match takes in; a module that keeps
// answering beyond that is not followed further.
constexpr std::size_t kMaxListedObjects = 1u << 20;
// The sessions open now, by slot and order of opening. It has a mutex of its
// own (sessions are also used outside the exported functions, in tests) and
// is never destroyed, since sessions still end during exit.
struct OpenSessions {
    std::mutex mutex;
    unsigned long long opened = 0;
    std::map<CK_SLOT_ID, std::map<unsigned long long, P11Session*>> bySlot;
};

OpenSessions& OpenSessionList() {
    static OpenSessions* const open = new OpenSessions;
    return *open;
}

}  // namespace

bool IsStaleHandleResult(CK_RV rv) {
    return rv == CKR_OBJECT_HANDLE_INVALID || rv == CKR_KEY_HANDLE_INVALID;
}

bool IsSessionGoneResult(CK_RV rv) {
    return rv == CKR_SESSION_HANDLE_INVALID || rv == CKR_SESSION_CLOSED ||
           rv == CKR_DEVICE_REMOVED || rv == CKR_TOKEN_NOT_PRESENT;
}

P11Session::P11Session(CK_SLOT_ID slotId, bool readOnly)
    : functionList_(GetP11FunctionList()), slotId_(slotId), readOnly_(readOnly) {
    const CK_FLAGS flags = readOnly ? CKF_SERIAL_SESSION : (CKF_SERIAL_SESSION | CKF_RW_SESSION);
    const CK_RV rv = functionList_->C_OpenSession(slotId_, flags, nullptr, nullptr, &handle_);
    if (rv != CKR_OK) {
        // A module that opened the session and still reported a failure
        // handed back its handle: the session is closed again, so that each
        // such fault does not keep one of the token's sessions for good.
        if (handle_ != CK_INVALID_HANDLE) {
            static_cast<void>(functionList_->C_CloseSession(handle_));
        }
        ThrowCkError(rv);
    }
    OpenSessions& open = OpenSessionList();
    std::lock_guard<std::mutex> lock(open.mutex);
    sequence_ = ++open.opened;
    open.bySlot[slotId_][sequence_] = this;
}

P11Session::~P11Session() {
    bool abandoned = false;
    {
        OpenSessions& open = OpenSessionList();
        std::lock_guard<std::mutex> lock(open.mutex);
        auto slot = open.bySlot.find(slotId_);
        slot->second.erase(sequence_);
        if (slot->second.empty()) {
            open.bySlot.erase(slot);
        }
        abandoned = abandoned_;
    }
    if (!abandoned) {
        static_cast<void>(functionList_->C_CloseSession(handle_));
    }
}

void P11Session::AbandonSessionsOfSlot(CK_SLOT_ID slotId) {
    OpenSessions& open = OpenSessionList();
    std::lock_guard<std::mutex> lock(open.mutex);
    const auto slot = open.bySlot.find(slotId);
    if (slot == open.bySlot.end()) {
        return;
    }
    for (auto& entry : slot->second) {
        entry.second->abandoned_ = true;
    }
}

void P11Session::AbandonEndedSessionsOfSlot(CK_SLOT_ID slotId) {
    struct Probe {
        unsigned long long sequence;
        CK_FUNCTION_LIST_PTR list;
        CK_SESSION_HANDLE handle;
        bool readOnly;
        bool ours;
    };
    std::vector<Probe> probes;
    OpenSessions& open = OpenSessionList();
    {
        std::lock_guard<std::mutex> lock(open.mutex);
        const auto slot = open.bySlot.find(slotId);
        if (slot == open.bySlot.end()) {
            return;
        }
        for (const auto& entry : slot->second) {
            const P11Session& s = *entry.second;
            probes.push_back({entry.first, s.functionList_, s.handle_, s.readOnly_, false});
        }
    }
    // The module is asked without the lock held; the sessions are ended only
    // by their owners, under the same exported-function lock as this call.
    unsigned long long newestEnded = 0;
    for (Probe& probe : probes) {
        CK_SESSION_INFO info{};
        const CK_RV rv = probe.list->C_GetSessionInfo(probe.handle, &info);
        const bool sameKind = ((info.flags & CKF_RW_SESSION) == 0) == probe.readOnly;
        probe.ours = rv == CKR_OK && info.slotID == slotId && sameKind;
        if ((rv == CKR_OK && !probe.ours) || IsSessionGoneResult(rv)) {
            newestEnded = probe.sequence;
        }
    }
    std::lock_guard<std::mutex> lock(open.mutex);
    const auto slot = open.bySlot.find(slotId);
    if (slot == open.bySlot.end()) {
        return;
    }
    for (const Probe& probe : probes) {
        const auto entry = slot->second.find(probe.sequence);
        if (entry != slot->second.end() && (!probe.ours || probe.sequence < newestEnded)) {
            entry->second->abandoned_ = true;
        }
    }
}

void P11Session::EncryptInit(CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key) {
    Check(functionList_->C_EncryptInit(handle_, mechanism, key));
}

void P11Session::Encrypt(const CK_BYTE* input, CK_ULONG inputLength, CK_BYTE* output,
                         CK_ULONG* outputLength) {
    Check(functionList_->C_Encrypt(handle_, In(input), inputLength, output, outputLength));
}

void P11Session::EncryptUpdate(const CK_BYTE* input, CK_ULONG inputLength, CK_BYTE* output,
                               CK_ULONG* outputLength) {
    Check(functionList_->C_EncryptUpdate(handle_, In(input), inputLength, output, outputLength));
}

void P11Session::EncryptFinal(CK_BYTE* output, CK_ULONG* outputLength) {
    Check(functionList_->C_EncryptFinal(handle_, output, outputLength));
}

void P11Session::DecryptInit(CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key) {
    Check(functionList_->C_DecryptInit(handle_, mechanism, key));
}

void P11Session::Decrypt(const CK_BYTE* input, CK_ULONG inputLength, CK_BYTE* output,
                         CK_ULONG* outputLength) {
    Check(functionList_->C_Decrypt(handle_, In(input), inputLength, output, outputLength));
}

void P11Session::DecryptUpdate(const CK_BYTE* input, CK_ULONG inputLength, CK_BYTE* output,
                               CK_ULONG* outputLength) {
    Check(functionList_->C_DecryptUpdate(handle_, In(input), inputLength, output, outputLength));
}

void P11Session::DecryptFinal(CK_BYTE* output, CK_ULONG* outputLength) {
    Check(functionList_->C_DecryptFinal(handle_, output, outputLength));
}

void P11Session::SignInit(CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key) {
    Check(functionList_->C_SignInit(handle_, mechanism, key));
}

void P11Session::Sign(const CK_BYTE* data, CK_ULONG dataLength, CK_BYTE* signature,
                      CK_ULONG* signatureLength) {
    Check(functionList_->C_Sign(handle_, In(data), dataLength, signature, signatureLength));
}

void P11Session::VerifyInit(CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key) {
    Check(functionList_->C_VerifyInit(handle_, mechanism, key));
}

void P11Session::Verify(const CK_BYTE* data, CK_ULONG dataLength, const CK_BYTE* signature,
                        CK_ULONG signatureLength) {
    Check(functionList_->C_Verify(handle_, In(data), dataLength, In(signature), signatureLength));
}

void P11Session::GenerateKeyPair(CK_MECHANISM* mechanism, CK_ATTRIBUTE* publicTemplate,
                                 CK_ULONG publicCount, CK_ATTRIBUTE* privateTemplate,
                                 CK_ULONG privateCount, CK_OBJECT_HANDLE* publicKey,
                                 CK_OBJECT_HANDLE* privateKey) {
    Check(functionList_->C_GenerateKeyPair(handle_, mechanism, publicTemplate, publicCount,
                                           privateTemplate, privateCount, publicKey, privateKey));
}

void P11Session::GenerateKeyPair(CK_MECHANISM* mechanism, AttrTemplate& publicTemplate,
                                 AttrTemplate& privateTemplate, CK_OBJECT_HANDLE* publicKey,
                                 CK_OBJECT_HANDLE* privateKey) {
    GenerateKeyPair(mechanism, publicTemplate.Rows(), publicTemplate.Count(),
                    privateTemplate.Rows(), privateTemplate.Count(), publicKey, privateKey);
}

void P11Session::GetSessionInfo(CK_SESSION_INFO* info) {
    Check(functionList_->C_GetSessionInfo(handle_, info));
}

bool P11Session::InUserState() {
    CK_SESSION_INFO info{};
    GetSessionInfo(&info);
    return info.state == CKS_RO_USER_FUNCTIONS || info.state == CKS_RW_USER_FUNCTIONS;
}

void P11Session::CreateObject(CK_ATTRIBUTE* attributes, CK_ULONG count,
                              CK_OBJECT_HANDLE* object) {
    Check(functionList_->C_CreateObject(handle_, attributes, count, object));
}

void P11Session::CreateObject(AttrTemplate& attributes, CK_OBJECT_HANDLE* object) {
    CreateObject(attributes.Rows(), attributes.Count(), object);
}

void P11Session::DestroyObject(CK_OBJECT_HANDLE object) {
    Check(functionList_->C_DestroyObject(handle_, object));
}

void P11Session::DestroyObjectIfPresent(CK_OBJECT_HANDLE object) {
    const CK_RV rv = functionList_->C_DestroyObject(handle_, object);
    if (rv != CKR_OBJECT_HANDLE_INVALID) {
        Check(rv);
    }
}

void P11Session::GetAttributeValue(CK_OBJECT_HANDLE object, CK_ATTRIBUTE* attributes,
                                   CK_ULONG count) {
    Check(functionList_->C_GetAttributeValue(handle_, object, attributes, count));
}

void P11Session::ReadAttributes(CK_OBJECT_HANDLE object, AttrTemplate& attributes) {
    GetAttributeValue(object, attributes.Rows(), attributes.Count());
    attributes.AllocateValues();
    GetAttributeValue(object, attributes.Rows(), attributes.Count());
}

void P11Session::ReadValueOut(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type, CK_BYTE* output,
                              CK_ULONG* length) {
    AttrTemplate read;
    read.Add(type, nullptr, 0);
    ReadAttributes(object, read);
    const void* value = read.GetValue(type);
    const CK_ULONG size = value != nullptr ? read.GetValueLength(type) : 0;
    const CK_ULONG room = *length;
    *length = size;
    if (output == nullptr) {
        return;
    }
    if (room < size) {
        ThrowCkError(CKR_BUFFER_TOO_SMALL);
    }
    if (size != 0) {
        std::memcpy(output, value, size);
    }
}

void P11Session::BeginSearch(CK_ATTRIBUTE* attributes, CK_ULONG count) {
    // A search the module kept active (its C_FindObjectsFinal failed, or its
    // C_FindObjectsInit was carried out but reported failed) is ended first.
    InitEndingActive([&] { Check(functionList_->C_FindObjectsInit(handle_, attributes, count)); },
                     [&] { static_cast<void>(functionList_->C_FindObjectsFinal(handle_)); });
}

void P11Session::Search(CK_ATTRIBUTE* attributes, CK_ULONG count, bool untilNoMore,
                        std::vector<CK_OBJECT_HANDLE>& out) {
    out.clear();
    BeginSearch(attributes, count);

    std::array<CK_OBJECT_HANDLE, kMaxFoundObjects> found{};
    std::vector<CK_OBJECT_HANDLE> listed;
    CK_RV rv = CKR_OK;
    do {
        CK_ULONG foundCount = 0;
        rv = functionList_->C_FindObjects(handle_, found.data(), kMaxFoundObjects, &foundCount);
        if (rv != CKR_OK || foundCount == 0) {
            break;
        }
        // A module must not report more than it was given room for.
        if (foundCount > kMaxFoundObjects) {
            foundCount = kMaxFoundObjects;
        }
        listed.insert(listed.end(), found.begin(),
                      found.begin() + static_cast<std::ptrdiff_t>(foundCount));
    } while (untilNoMore && listed.size() < kMaxListedObjects);
    if (rv != CKR_OK) {
        // End the search so that the next one on this session can start; the
        // caller sees the value of C_FindObjects.
        static_cast<void>(functionList_->C_FindObjectsFinal(handle_));
        ThrowCkError(rv);
    }
    Check(functionList_->C_FindObjectsFinal(handle_));
    out.swap(listed);
}

void P11Session::FindObjects(CK_ATTRIBUTE* attributes, CK_ULONG count,
                             std::vector<CK_OBJECT_HANDLE>& out) {
    Search(attributes, count, false, out);
}

void P11Session::FindObjects(AttrTemplate& attributes, std::vector<CK_OBJECT_HANDLE>& out) {
    FindObjects(attributes.Rows(), attributes.Count(), out);
}

void P11Session::FindAllObjects(AttrTemplate& attributes, std::vector<CK_OBJECT_HANDLE>& out) {
    Search(attributes.Rows(), attributes.Count(), true, out);
}

CK_OBJECT_HANDLE P11Session::FindExactlyOne(AttrTemplate& attributes) {
    std::vector<CK_OBJECT_HANDLE> found;
    FindObjects(attributes, found);
    return found.size() == 1 ? found.front() : 0;
}

void P11Session::Login(CK_USER_TYPE userType, const CK_UTF8CHAR* pin, CK_ULONG pinLength) {
    Check(functionList_->C_Login(handle_, userType, const_cast<CK_UTF8CHAR*>(pin), pinLength));
}

void P11Session::Logout() { Check(functionList_->C_Logout(handle_)); }

void P11Session::GenerateRandom(CK_BYTE* output, CK_ULONG length) {
    Check(functionList_->C_GenerateRandom(handle_, output, length));
}
