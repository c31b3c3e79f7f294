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
    // slot, in slot-list order, to names.
    void EnumerateSlots(std::vector<std::string>& names);

    // Destroys every Device whose slot is not in the slot list.
    void Prune();

    // The Device of the slot whose device name equals name in full, made on
    // the first lookup of that slot. CKR_SLOT_ID_INVALID when no slot of the
    // last enumeration has that name (and before any enumeration). The
    // module is asked for each slot's name on every lookup.
    Device& FindDevice(const std::string& name);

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
    std::map<CK_SLOT_ID, std::unique_ptr<Device>> devices_;
    std::vector<CK_SLOT_ID> slots_;
};

// The registry, made on first use (exactly once, also when threads race) and
// destroyed at process exit while the token module is still loaded.
DeviceRegistry& GetDeviceRegistry();
