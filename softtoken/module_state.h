// The whole state of the module behind one mutex: slots and their tokens,
// sessions, objects, the journal and the device events. Every entry point
// takes the mutex for its whole call (the device-event wait releases it while
// it blocks).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <p11-kit/pkcs11.h>

#include "softtoken/journal.h"
#include "softtoken/session.h"
#include "softtoken/softtoken_control.h"
#include "softtoken/token.h"
#include "softtoken/token_object.h"

namespace softtoken {

struct Slot {
    CK_SLOT_ID id = 0;
    std::unique_ptr<Token> token;  // null: no token present
};

// A token inserted (1) or removed (2).
struct DeviceEvent {
    uint64_t sequence = 0;
    CK_SLOT_ID slot = 0;
    std::string deviceName;
    CK_BYTE kind = 0;
};

class ModuleState {
public:
    static ModuleState& Get();

    std::mutex mutex;
    std::condition_variable eventSignal;

    bool initialized = false;
    Journal journal;
    // Test control: a new session takes the lowest handle no open session
    // holds, as some modules do, instead of a handle never used before.
    bool reuseSessionHandles = false;

    // ---- slots and tokens ----
    CK_SLOT_ID AddSlot();
    CK_RV Insert(CK_SLOT_ID slot, const SoftTokenSpec* spec);
    CK_RV Remove(CK_SLOT_ID slot);
    // The token pulled out and put back: sessions end, token objects stay.
    CK_RV Reinsert(CK_SLOT_ID slot);
    Slot* FindSlot(CK_SLOT_ID slot);
    // The token of a slot: CKR_SLOT_ID_INVALID or CKR_TOKEN_NOT_PRESENT in rv.
    Token* FindToken(CK_SLOT_ID slot, CK_RV& rv);
    const std::map<CK_SLOT_ID, Slot>& Slots() const { return slots_; }

    // ---- sessions ----
    CK_SESSION_HANDLE OpenSession(CK_SLOT_ID slot, bool readWrite);
    // CKR_SESSION_HANDLE_INVALID in rv when unknown (also before C_Initialize).
    Session* FindSession(CK_SESSION_HANDLE handle, CK_RV& rv);
    void CloseSession(CK_SESSION_HANDLE handle);
    void CloseSessionsOfSlot(CK_SLOT_ID slot);
    // Ends the searches and operations of every session of the slot.
    void EndOperationsOfSlot(CK_SLOT_ID slot);
    std::size_t SessionCount(CK_SLOT_ID slot) const;
    std::size_t ReadWriteSessionCount(CK_SLOT_ID slot) const;
    bool ReadOnlySessionExists(CK_SLOT_ID slot) const;
    CK_STATE SessionState(const Session& session);
    void Logout(Token& token);

    // ---- objects ----
    CK_OBJECT_HANDLE AddObject(CK_SLOT_ID slot, CK_SESSION_HANDLE owner, AttributeMap attributes);
    // The object if the session may see it: same slot, and a private object
    // only with a user logged in.
    TokenObject* VisibleObject(const Session& session, CK_OBJECT_HANDLE handle);
    void DestroyObject(CK_OBJECT_HANDLE handle) { objects_.erase(handle); }
    void DestroyObjectsOfSlot(CK_SLOT_ID slot);
    const std::map<CK_OBJECT_HANDLE, TokenObject>& Objects() const { return objects_; }

    // ---- device events ----
    // Events queue from the first wait on: each wait reports the oldest event
    // that no wait has reported yet, so that events between two waits are not
    // lost. Events before the first wait (since the last reset) are not
    // reported.
    void PostEvent(CK_SLOT_ID slot, const std::string& name, CK_BYTE kind);
    uint64_t EventSequence() const { return eventSequence_; }
    // The first event after a sequence number, null if none.
    const DeviceEvent* EventAfter(uint64_t sequence) const;
    // A wait begins: true when it is to end at once as cancelled (a cancel
    // came while no wait was pending). Otherwise the wait counts as pending
    // until EndWait.
    bool BeginWait();
    void EndWait() { --pendingWaits_; }
    int PendingWaits() const { return pendingWaits_; }
    // The oldest event not reported yet, null if none.
    const DeviceEvent* NextUnreported() const { return EventAfter(reported_); }
    void MarkReported(const DeviceEvent& e) { reported_ = e.sequence; }
    // Ends every pending wait (C_Finalize, resets).
    void CancelWaits();
    // AuxCancelWaitForDevEvent: ends every pending wait; with none pending,
    // the next wait ends at once.
    void CancelWaitsOrNext();
    uint64_t CancelGeneration() const { return cancelGeneration_; }

    // ---- life cycle ----
    // No slots, no sessions, no objects, not initialised, empty journal.
    void ResetEmpty();
    // The state at first load: slot 1 with the token "SoftToken0".
    void ResetFirstLoad();
    // C_Finalize: every session ends, logins end; tokens and their objects stay.
    void Finalize();

private:
    ModuleState();

    std::map<CK_SLOT_ID, Slot> slots_;
    CK_SLOT_ID nextSlot_ = 1;
    std::map<CK_SESSION_HANDLE, Session> sessions_;
    CK_SESSION_HANDLE nextSession_ = 1;
    std::map<CK_OBJECT_HANDLE, TokenObject> objects_;  // creation order
    CK_OBJECT_HANDLE nextObject_ = 1;
    std::deque<DeviceEvent> events_;
    uint64_t eventSequence_ = 0;
    uint64_t cancelGeneration_ = 0;
    bool waitedSinceReset_ = false;
    uint64_t reported_ = 0;
    int pendingWaits_ = 0;
    bool cancelNextWait_ = false;
};

// The first-load option of the environment (first_load.cpp): prepares the
// token of the slot for outside tools when SOFTTOKEN_FIRST_LOAD_PIN is set.
void PrepareFirstLoadToken(ModuleState& state, CK_SLOT_ID slot);

}  // namespace softtoken
