#include "device/device_registry.h"

#include <algorithm>
#include <atomic>

#include "token/ck_exception.h"
#include "token/module_binding.h"

namespace {

// The registry once its constructor has run, until its destructor.
std::atomic<DeviceRegistry*> madeRegistry{nullptr};

}  // namespace

bool IsSessionGone(unsigned long value) { return IsSessionGoneResult(value); }

DeviceRegistry::DeviceRegistry() {
    GetP11FunctionList();
    GetAuxFunctionList();
    madeRegistry = this;
}

DeviceRegistry::~DeviceRegistry() {
    madeRegistry = nullptr;
    Clear();
}

void DeviceRegistry::EnumerateSlots(std::vector<std::string>& names) {
    CK_FUNCTION_LIST_PTR list = GetP11FunctionList();
    CK_ULONG count = 0;
    CK_RV rv = list->C_GetSlotList(CK_TRUE, nullptr, &count);
    if (rv != CKR_OK) {
        ThrowCkError(rv);
    }
    std::vector<CK_SLOT_ID> found(count, 0);
    if (count != 0) {
        // A slot added between the two calls fails this one with
        // CKR_BUFFER_TOO_SMALL.
        rv = list->C_GetSlotList(CK_TRUE, found.data(), &count);
        if (rv != CKR_OK) {
            ThrowCkError(rv);
        }
        found.resize(std::min<std::size_t>(count, found.size()));
    }
    slots_ = std::move(found);
    Prune();
    // A slot whose name cannot be read (its token is being removed, say) is
    // left out of the names, as a lookup passes it over; it stays in the
    // slot list, so a later lookup may find it.
    for (CK_SLOT_ID slot : slots_) {
        try {
            names.push_back(ReadSlotName(slot).name);
        } catch (const CkException&) {
        }
    }
}

void DeviceRegistry::Prune() {
    for (auto it = devices_.begin(); it != devices_.end();) {
        // A token pulled out and put back leaves its slot in the list, but
        // not the sessions of its Device.
        const bool slotListed = std::find(slots_.begin(), slots_.end(), it->first) != slots_.end();
        if (!slotListed || !SessionAlive(*it->second)) {
            it = DropDevice(it, !slotListed);
        } else {
            ++it;
        }
    }
}

bool DeviceRegistry::SessionAlive(Device& device) {
    CK_SESSION_INFO info{};
    try {
        device.Session().GetSessionInfo(&info);
    } catch (const CkException& e) {
        // Any other failure says nothing of the session; the Device stays.
        return !IsSessionGone(GetCkErrNo(e));
    }
    return true;
}

DeviceRegistry::DeviceMap::iterator DeviceRegistry::DropDevice(DeviceMap::iterator entry,
                                                               bool tokenGone) {
    EndSessionsOfSlot(entry->first, tokenGone);
    return devices_.erase(entry);
}

void DeviceRegistry::EndSessionsOfSlot(CK_SLOT_ID slot, bool tokenGone) {
    if (tokenGone) {
        P11Session::AbandonSessionsOfSlot(slot);
    } else {
        P11Session::AbandonEndedSessionsOfSlot(slot);
    }
}

Device& DeviceRegistry::FindDevice(const std::string& name) {
    const CK_SLOT_ID* match = nullptr;
    for (const CK_SLOT_ID& slot : slots_) {
        // Asked every time: a slot's name is never cached. A slot whose name
        // cannot be read (its token is being removed, say) is no match and
        // does not keep the search from the others.
        try {
            if (ReadSlotName(slot).name == name) {
                match = &slot;
                break;
            }
        } catch (const CkException&) {
        }
    }
    if (match == nullptr) {
        ThrowCkError(CKR_SLOT_ID_INVALID);
    }
    const CK_SLOT_ID slot = *match;
    callSlots_.push_back(slot);
    auto it = devices_.find(slot);
    if (it != devices_.end()) {
        return *it->second;
    }
    // A Device whose construction throws leaves nothing behind.
    auto device = std::make_unique<Device>(slot);
    Device& made = *device;
    devices_.emplace(slot, std::move(device));
    return made;
}

void DeviceRegistry::EndFailedCall(unsigned long value) {
    if (!IsSessionGone(value)) {
        return;
    }
    // Whichever session answered (the Device's own, a container's, a key
    // pair's, a session key's), the token took all of them with it.
    for (CK_SLOT_ID slot : callSlots_) {
        const auto it = devices_.find(slot);
        if (it != devices_.end()) {
            DropDevice(it, false);
        }
    }
    callSlots_.clear();
}

void DeviceRegistry::CreateApplication(const std::string& name, const AppCreateParams& request) {
    Device& found = FindDevice(name);
    std::unique_ptr<Device> device;
    for (auto it = devices_.begin(); it != devices_.end(); ++it) {
        if (it->second.get() == &found) {
            device = std::move(it->second);
            devices_.erase(it);
            break;
        }
    }
    // The Device is destroyed when this function ends, also after a failure:
    // its containers, session keys and login knowledge no longer hold. Its
    // sessions are closed but for those the module has ended (the token may
    // have been pulled out and put back since the last enumeration).
    try {
        device->CreateApplication(request);
    } catch (...) {
        EndSessionsOfSlot(device->SlotId(), false);
        throw;
    }
    EndSessionsOfSlot(device->SlotId(), false);
}

void DeviceRegistry::Clear() {
    // In slot order, one by one.
    while (!devices_.empty()) {
        DropDevice(devices_.begin(), false);
    }
}

void DeviceRegistry::Forget() {
    Clear();
    slots_.clear();
}

Device* DeviceRegistry::DeviceOfSlot(CK_SLOT_ID slot) const {
    const auto it = devices_.find(slot);
    return it == devices_.end() ? nullptr : it->second.get();
}

DeviceRegistry& GetDeviceRegistry() {
    static DeviceRegistry registry;
    return registry;
}

DeviceRegistry* MadeDeviceRegistry() { return madeRegistry.load(); }
