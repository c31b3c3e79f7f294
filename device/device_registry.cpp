#include "device/device_registry.h"

#include <algorithm>

#include "token/ck_exception.h"
#include "token/module_binding.h"

DeviceRegistry::DeviceRegistry() {
    GetP11FunctionList();
    GetAuxFunctionList();
}

DeviceRegistry::~DeviceRegistry() { Clear(); }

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
    // A failure from here on leaves the new slot list and the pruning.
    for (CK_SLOT_ID slot : slots_) {
        names.push_back(ReadSlotName(slot).name);
    }
}

void DeviceRegistry::Prune() {
    for (auto it = devices_.begin(); it != devices_.end();) {
        if (std::find(slots_.begin(), slots_.end(), it->first) == slots_.end()) {
            it = devices_.erase(it);
        } else {
            ++it;
        }
    }
}

Device& DeviceRegistry::FindDevice(const std::string& name) {
    const CK_SLOT_ID* match = nullptr;
    for (const CK_SLOT_ID& slot : slots_) {
        // Asked every time: a slot's name is never cached.
        if (ReadSlotName(slot).name == name) {
            match = &slot;
            break;
        }
    }
    if (match == nullptr) {
        ThrowCkError(CKR_SLOT_ID_INVALID);
    }
    const CK_SLOT_ID slot = *match;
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
    // its containers, session keys and login knowledge no longer hold.
    device->CreateApplication(request);
}

void DeviceRegistry::Clear() {
    // In slot order, one by one.
    while (!devices_.empty()) {
        devices_.erase(devices_.begin());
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
