/*
 * Keeps slots, tokens, sessions, objects and device events in containers that refer to each other
 * by number, so ending one thing means sweeping the others by hand. Removing a token closes its
 * sessions, closing a session erases the objects it owns, and closing the last session of a slot
 * logs its token out. Inserting and removing post numbered events, which waits compare with the
 * last number reported. Resets empty the containers but let the session, object and event counters
 * run on. Nothing here locks the mutex, so callers must hold it.
 */
#include "softtoken/module_state.h"

#include <cstdio>
#include <utility>

namespace softtoken {

namespace {
// Bounds the queue when nobody waits: posting event 65 drops event 1, and a reader still at 0 then
// gets event 2 first.
constexpr std::size_t kKeptEvents = 64;
}

// The function-local static is built on the first call, and C++ lets only one thread build it.
ModuleState& ModuleState::Get() {
    static ModuleState state;
    return state;
}

ModuleState::ModuleState() { ResetFirstLoad(); }

CK_SLOT_ID ModuleState::AddSlot() {
    CK_SLOT_ID id = nextSlot_++;
    slots_[id].id = id;
    return id;
}

CK_RV ModuleState::Insert(CK_SLOT_ID slot, const SoftTokenSpec* spec) {
    Slot* s = FindSlot(slot);
    if (s == nullptr) return CKR_SLOT_ID_INVALID;
    if (s->token) return CKR_FUNCTION_FAILED;
    // Defaults follow the slot number: slot 2 gets the name "SoftToken1" and the serial
    // "0000000000000002". They apply when the spec is null or leaves the field null.
    char defaultName[32];
    char defaultSerial[32];
    std::snprintf(defaultName, sizeof(defaultName), "SoftToken%lu",
                  static_cast<unsigned long>(slot - 1));
    std::snprintf(defaultSerial, sizeof(defaultSerial), "%016lu", static_cast<unsigned long>(slot));
    std::string name = spec && spec->deviceName ? spec->deviceName : defaultName;
    if (name.size() > 255) name.resize(255);
    s->token = std::make_unique<Token>(name, spec ? spec->label : "",
                                       spec && spec->serialNumber ? spec->serialNumber
                                                                  : defaultSerial,
                                       spec ? spec->infoWord : 0, spec ? spec->infoByte : 0);
    PostEvent(slot, name, 1);
    return CKR_OK;
}

CK_RV ModuleState::Remove(CK_SLOT_ID slot) {
    Slot* s = FindSlot(slot);
    if (s == nullptr) return CKR_SLOT_ID_INVALID;
    if (!s->token) return CKR_TOKEN_NOT_PRESENT;
    // The name is copied now because the event is posted after the token is gone.
    std::string name = s->token->DeviceName();
    // Sessions close while the token still exists, so that the last one can log it out. Objects
    // that belong to no session go in the next step.
    CloseSessionsOfSlot(slot);
    DestroyObjectsOfSlot(slot);
    s->token.reset();
    PostEvent(slot, name, 2);
    return CKR_OK;
}

CK_RV ModuleState::Reinsert(CK_SLOT_ID slot) {
    Slot* s = FindSlot(slot);
    if (s == nullptr) return CKR_SLOT_ID_INVALID;
    if (!s->token) return CKR_TOKEN_NOT_PRESENT;
    const std::string name = s->token->DeviceName();
    // Session objects end with their sessions, and the login with the last
    // of them; a token without sessions is logged out all the same.
    CloseSessionsOfSlot(slot);
    Logout(*s->token);
    // Two events with two sequence numbers, removal first, so that a waiting caller sees them in
    // the order of a real reinsertion.
    PostEvent(slot, name, 2);
    PostEvent(slot, name, 1);
    return CKR_OK;
}

Slot* ModuleState::FindSlot(CK_SLOT_ID slot) {
    auto it = slots_.find(slot);
    return it == slots_.end() ? nullptr : &it->second;
}

Token* ModuleState::FindToken(CK_SLOT_ID slot, CK_RV& rv) {
    Slot* s = FindSlot(slot);
    if (s == nullptr) {
        rv = CKR_SLOT_ID_INVALID;
        return nullptr;
    }
    if (!s->token) {
        rv = CKR_TOKEN_NOT_PRESENT;
        return nullptr;
    }
    rv = CKR_OK;
    return s->token.get();
}

CK_SESSION_HANDLE ModuleState::OpenSession(CK_SLOT_ID slot, bool readWrite) {
    CK_SESSION_HANDLE h = nextSession_++;
    // With handles 1, 2 and 3 handed out and 2 closed, reuse gives 2 and the counter would give 4.
    // The counter advances in both modes, so it stays above every handle handed out when reuse is
    // turned off again.
    if (reuseSessionHandles) {
        h = 1;
        while (sessions_.count(h) != 0) ++h;
    }
    Session& s = sessions_[h];
    s.handle = h;
    s.slot = slot;
    s.readWrite = readWrite;
    return h;
}

Session* ModuleState::FindSession(CK_SESSION_HANDLE handle, CK_RV& rv) {
    auto it = sessions_.find(handle);
    if (it == sessions_.end()) {
        rv = CKR_SESSION_HANDLE_INVALID;
        return nullptr;
    }
    rv = CKR_OK;
    return &it->second;
}

void ModuleState::CloseSession(CK_SESSION_HANDLE handle) {
    auto it = sessions_.find(handle);
    if (it == sessions_.end()) return;
    // Copied before the erase below, which destroys the session that holds it.
    CK_SLOT_ID slot = it->second.slot;
    for (auto o = objects_.begin(); o != objects_.end();) {
        // Token objects are stored with owner 0 by the entry points. Session handles start at 1,
        // so closing a session does not match them.
        if (o->second.Session() == handle)
            o = objects_.erase(o);
        else
            ++o;
    }
    sessions_.erase(it);
    // The login ends with the last session of the token.
    if (SessionCount(slot) == 0) {
        Slot* s = FindSlot(slot);
        if (s && s->token) Logout(*s->token);
    }
}

void ModuleState::CloseSessionsOfSlot(CK_SLOT_ID slot) {
    // Handles are collected first because CloseSession erases from sessions_, which would
    // invalidate the iterator of a loop over it.
    std::vector<CK_SESSION_HANDLE> handles;
    for (const auto& entry : sessions_) {
        if (entry.second.slot == slot) handles.push_back(entry.first);
    }
    for (CK_SESSION_HANDLE h : handles) CloseSession(h);
}

void ModuleState::EndOperationsOfSlot(CK_SLOT_ID slot) {
    // The sessions stay open and the login is untouched; only their search and active operations
    // are dropped.
    for (auto& entry : sessions_) {
        if (entry.second.slot != slot) continue;
        entry.second.find = FindState();
        for (auto& op : entry.second.operations) op.reset();
    }
}

std::size_t ModuleState::SessionCount(CK_SLOT_ID slot) const {
    std::size_t n = 0;
    for (const auto& entry : sessions_) n += entry.second.slot == slot ? 1 : 0;
    return n;
}

std::size_t ModuleState::ReadWriteSessionCount(CK_SLOT_ID slot) const {
    std::size_t n = 0;
    for (const auto& entry : sessions_) n += entry.second.slot == slot && entry.second.readWrite;
    return n;
}

bool ModuleState::ReadOnlySessionExists(CK_SLOT_ID slot) const {
    for (const auto& entry : sessions_) {
        if (entry.second.slot == slot && !entry.second.readWrite) return true;
    }
    return false;
}

CK_STATE ModuleState::SessionState(const Session& session) {
    Slot* s = FindSlot(session.slot);
    CK_ULONG who = s && s->token ? s->token->LoggedIn() : kNobody;
    // PKCS#11 has no read-only state for the security officer, so the session's own mode is not
    // consulted here.
    if (who == kPinRefAdmin) return CKS_RW_SO_FUNCTIONS;
    if (who != kNobody) return session.readWrite ? CKS_RW_USER_FUNCTIONS : CKS_RO_USER_FUNCTIONS;
    return session.readWrite ? CKS_RW_PUBLIC_SESSION : CKS_RO_PUBLIC_SESSION;
}

void ModuleState::Logout(Token& token) {
    token.SetLoggedIn(kNobody);
    token.SetAdminVerified(false);
}

CK_OBJECT_HANDLE ModuleState::AddObject(CK_SLOT_ID slot, CK_SESSION_HANDLE owner,
                                        AttributeMap attributes) {
    CK_OBJECT_HANDLE h = nextObject_++;
    objects_.emplace(h, TokenObject(h, slot, owner, std::move(attributes)));
    return h;
}

// Checked on each use of a handle, not just when it is found, so a private object disappears from
// its holders at logout. Null covers an unknown handle, another slot and a missing login alike.
TokenObject* ModuleState::VisibleObject(const Session& session, CK_OBJECT_HANDLE handle) {
    auto it = objects_.find(handle);
    if (it == objects_.end() || it->second.Slot() != session.slot) return nullptr;
    if (it->second.IsPrivate()) {
        Slot* s = FindSlot(session.slot);
        if (!s || !s->token || !s->token->UserLoggedIn()) return nullptr;
    }
    return &it->second;
}

void ModuleState::DestroyObjectsOfSlot(CK_SLOT_ID slot) {
    for (auto o = objects_.begin(); o != objects_.end();) {
        if (o->second.Slot() == slot)
            o = objects_.erase(o);
        else
            ++o;
    }
}

void ModuleState::PostEvent(CK_SLOT_ID slot, const std::string& name, CK_BYTE kind) {
    DeviceEvent e;
    // Numbers start at 1, which leaves 0 to mean "before every event".
    e.sequence = ++eventSequence_;
    e.slot = slot;
    e.deviceName = name;
    e.kind = kind;
    events_.push_back(std::move(e));
    while (events_.size() > kKeptEvents) events_.pop_front();
    eventSignal.notify_all();
}

const DeviceEvent* ModuleState::EventAfter(uint64_t sequence) const {
    // The queue is in ascending order, so the first match is the oldest. The pointer holds until
    // that event is dropped from the queue.
    for (const auto& e : events_) {
        if (e.sequence > sequence) return &e;
    }
    return nullptr;
}

bool ModuleState::BeginWait() {
    if (!waitedSinceReset_) {
        waitedSinceReset_ = true;
        // The first wait after a reset starts at the newest event: with 5 events posted so far,
        // event 6 is the first it can report. This happens before the cancel check, so a cancelled
        // first wait sets the starting point too.
        reported_ = eventSequence_;
    }
    if (cancelNextWait_) {
        // The cancel is used up by one wait. That wait was not counted as pending, so EndWait must
        // not be called for it.
        cancelNextWait_ = false;
        return true;
    }
    ++pendingWaits_;
    return false;
}

void ModuleState::CancelWaits() {
    // A wake-up alone carries no reason; the changed generation is what tells a cancel from a new
    // event.
    ++cancelGeneration_;
    eventSignal.notify_all();
}

void ModuleState::CancelWaitsOrNext() {
    if (pendingWaits_ == 0) cancelNextWait_ = true;
    CancelWaits();
}

void ModuleState::ResetEmpty() {
    initialized = false;
    journal.ClearAll();
    reuseSessionHandles = false;
    sessions_.clear();
    objects_.clear();
    slots_.clear();
    // Slot numbers start over, unlike session and object handles, so the first slot added after a
    // reset is slot 1 again.
    nextSlot_ = 1;
    events_.clear();
    waitedSinceReset_ = false;
    reported_ = 0;
    cancelNextWait_ = false;
    // Waits still pending end as cancelled: their slots are gone.
    CancelWaits();
}

void ModuleState::ResetFirstLoad() {
    ResetEmpty();
    CK_SLOT_ID slot = AddSlot();
    SoftTokenSpec spec{"SoftToken0", "", "0000000000000001", 0, 0};
    Insert(slot, &spec);
    // Gets the state as an argument because this also runs inside the constructor, where calling
    // Get() would re-enter the static's own initialisation.
    PrepareFirstLoadToken(*this, slot);
    // Drops the insertion event just posted, so that the first-load token does not look newly
    // inserted.
    events_.clear();
}

void ModuleState::Finalize() {
    // Clearing the map bypasses CloseSession, so session objects and logins have to be ended
    // separately below.
    sessions_.clear();
    for (auto o = objects_.begin(); o != objects_.end();) {
        if (!o->second.IsTokenObject())
            o = objects_.erase(o);
        else
            ++o;
    }
    for (auto& entry : slots_) {
        if (entry.second.token) Logout(*entry.second.token);
    }
    initialized = false;
    CancelWaits();
}

}  // namespace softtoken
