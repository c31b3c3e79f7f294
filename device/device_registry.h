// The process-wide registry of devices: the slot list of the last
// enumeration, and one Device per slot that has been looked up. Used only
// under ApiMutex.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <p11-kit/pkcs11.h>

#include "device/device.h"

class DeviceRegistry {
public:
    // Obtains the module's function lists first, so that they (and whatever
    // the module sets up when it is initialised) are made before the registry
    // and are still there when the registry's Devices close their sessions at
    // exit. A failure leaves the registry unmade; the next use tries again.
    DeviceRegistry();
    // Clear, then the slot list and the map go.
    ~DeviceRegistry();
    DeviceRegistry(const DeviceRegistry&) = delete;
    DeviceRegistry& operator=(const DeviceRegistry&) = delete;

    // Refreshes the slot list (slots with a token present), destroys the
    // Devices of slots that left it, and appends the device name of every
    // slot, in slot-list order, to names; a slot whose name cannot be read
    // is left out of names.
    void EnumerateSlots(std::vector<std::string>& names);

    // Destroys every Device whose slot is not in the slot list, and every
    // Device whose session the module no longer knows (its token was pulled
    // out, and maybe put back, since the Device was made).
    void Prune();

    // The Device of the slot whose device name equals name in full, made on
    // the first lookup of that slot. CKR_SLOT_ID_INVALID when no slot of the
    // last enumeration has that name (and before any enumeration). The
    // module is asked for each slot's name on every lookup; a slot whose name
    // cannot be read is no match. The slot is noted for the call in progress.
    Device& FindDevice(const std::string& name);

    // The call frame's bookkeeping (device/api_frame.h): a call begins with no
    // slot noted; when it fails with a value that says the module's sessions
    // are gone (IsSessionGone), the Devices of the slots it looked up are
    // destroyed as if their slots had left an enumeration, so that the next
    // lookup makes them afresh.
    void BeginCall() { callSlots_.clear(); }
    void EndFailedCall(unsigned long value);

    // Creates the application on the named device. The Device is taken out
    // of the registry and destroyed afterwards, also when the creation
    // failed; the next lookup makes a new one.
    void CreateApplication(const std::string& name, const AppCreateParams& request);

    // Destroys every Device. The slot list stays.
    void Clear();

    // Back to the state of a fresh process: no Devices and no slot list, as
    // if nothing had been enumerated. For tests that share one process.
    void Forget();

    // The slot list of the last enumeration.
    const std::vector<CK_SLOT_ID>& Slots() const { return slots_; }
    // The Device made for a slot, or null when there is none.
    Device* DeviceOfSlot(CK_SLOT_ID slot) const;

private:
    using DeviceMap = std::map<CK_SLOT_ID, std::unique_ptr<Device>>;

    // Destroys the Device of the entry and removes the entry, after
    // EndSessionsOfSlot.
    DeviceMap::iterator DropDevice(DeviceMap::iterator entry, bool tokenGone);
    // Readies the sessions of a slot for their end: with tokenGone (the slot
    // left the slot list) the module has ended them all and none is closed;
    // otherwise those the module still holds for us are closed by their
    // owners and the others are left alone (P11Session).
    static void EndSessionsOfSlot(CK_SLOT_ID slot, bool tokenGone);
    // False when the module no longer knows the Device's session.
    static bool SessionAlive(Device& device);

    DeviceMap devices_;
    std::vector<CK_SLOT_ID> slots_;
    // The slots FindDevice found during the call in progress.
    std::vector<CK_SLOT_ID> callSlots_;
};

// True for the module's answers that say a session or its token is gone:
// CKR_SESSION_HANDLE_INVALID, CKR_SESSION_CLOSED, CKR_DEVICE_REMOVED,
// CKR_TOKEN_NOT_PRESENT.
bool IsSessionGone(unsigned long value);

// The registry, made on first use (exactly once, also when threads race) and
// destroyed at process exit while the token module is still loaded.
DeviceRegistry& GetDeviceRegistry();
// The registry when it has been made, else null (nothing is made).
DeviceRegistry* MadeDeviceRegistry();
