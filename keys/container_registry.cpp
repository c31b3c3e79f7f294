#include "keys/container_registry.h"

#include <utility>

#include "keys/container.h"
#include "keys/container_info.h"
#include "token/attr_template.h"
#include "token/ck_exception.h"
#include "token/mid_asym_key_pair.h"
#include "token/module_api.h"

namespace {

const char* const kObjectSuffixes[] = {"Cert0",   "Cert1",   "Cert2",  "RSAKey1",
                                       "RSAKey2", "SM2Key1", "SM2Key2"};

// The name list ends each name with a NUL and the list with one more: an
// empty name, or one with a NUL inside (labels of other software), would end
// the list early or split into names that do not exist. Such names are not
// listed.
void InsertListable(std::set<std::string>& names, std::string name) {
    if (!name.empty() && name.find('\0') == std::string::npos) {
        names.insert(std::move(name));
    }
}

}  // namespace

bool StripSuffix(std::string& label, const std::string& suffix) {
    if (label.size() < suffix.size() ||
        label.compare(label.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return false;
    }
    label.resize(label.size() - suffix.size());
    return true;
}

bool StripKindSuffix(std::string& label) {
    for (const char* suffix : kObjectSuffixes) {
        if (StripSuffix(label, suffix)) {
            return true;
        }
    }
    return false;
}

bool StripObjectSuffix(std::string& label) {
    if (!StripKindSuffix(label)) {
        return false;
    }
    StripSuffix(label, "&");
    return true;
}

ContainerRegistry::ContainerRegistry(CK_SLOT_ID slot) : session_(slot, true), slot_(slot) {}

ContainerRegistry::~ContainerRegistry() { Clear(); }

void ContainerRegistry::OpenContainer(const std::string& name) {
    if (containers_.count(name) != 0) {
        return;
    }
    auto container = std::make_unique<Container>(slot_, name);
    container->Open();
    containers_.emplace(name, std::move(container));
}

void ContainerRegistry::CreateContainer(const std::string& name) {
    const auto registered = containers_.find(name);
    bool keysMayRemain = false;
    if (registered != containers_.end()) {
        // Other software may have deleted it: the token decides.
        if (registered->second->ExistsOnToken()) {
            ThrowCkError(CKR_VENDOR_CONTAINER_EXISTS);
        }
        // Its private keys may still be there, unseen without a login.
        keysMayRemain = !registered->second->SurelyKeyless();
        containers_.erase(registered);
    }
    auto container = std::make_unique<Container>(slot_, name);
    container->Create();
    if (keysMayRemain) {
        container->NoteKeysMayRemain();
    }
    containers_.emplace(name, std::move(container));
}

void ContainerRegistry::DeleteContainer(const std::string& name) {
    try {
        GetContainer(name).DestroyObjects();
    } catch (const CkException& e) {
        // Gone from the token (other software deleted it): not kept either.
        if (GetCkErrNo(e) == CKR_VENDOR_CONTAINER_NOT_FOUND) {
            containers_.erase(name);
        }
        throw;
    }
    containers_.erase(name);
}

Container& ContainerRegistry::GetContainer(const std::string& name) {
    const auto it = containers_.find(name);
    if (it == containers_.end()) {
        ThrowCkError(CKR_VENDOR_CONTAINER_NOT_FOUND);
    }
    return *it->second;
}

void ContainerRegistry::ForgetPrivateKeys() {
    for (auto& entry : containers_) {
        entry.second->ForgetPrivateKeys();
    }
}

void ContainerRegistry::EnumContainers(std::vector<std::string>& out) {
    NameSet dataNames;
    CollectDataObjectNames(dataNames);
    NameSet names;
    for (const std::string& name : dataNames) {
        InsertListable(names, name);
    }
    CollectKeyLabelNames(dataNames, names);
    out.assign(names.begin(), names.end());
}

bool ContainerRegistry::ReadLabel(CK_OBJECT_HANDLE object, std::string& label) {
    AttrTemplate read;
    read.Add(CKA_LABEL, nullptr, 0);
    try {
        session_.ReadAttributes(object, read);
    } catch (const CkException& e) {
        // Destroyed (by other software) after the search found it.
        if (IsStaleHandleResult(GetCkErrNo(e))) {
            return false;
        }
        throw;
    }
    const void* value = read.GetValue(CKA_LABEL);
    const CK_ULONG length = read.GetValueLength(CKA_LABEL);
    if (value == nullptr || length == CK_UNAVAILABLE_INFORMATION) {
        label.clear();
    } else {
        label.assign(static_cast<const char*>(value), length);
    }
    return true;
}

void ContainerRegistry::CollectDataObjectNames(NameSet& names) {
    AttrTemplate search;
    search.AddULong(CKA_CLASS, CKO_DATA);
    search.AddBool(CKA_TOKEN, true);
    search.Add(CKA_APPLICATION, Container::kApplicationValue, Container::kApplicationValueLength);
    std::vector<CK_OBJECT_HANDLE> found;
    session_.FindAllObjects(search, found);
    std::string label;
    for (CK_OBJECT_HANDLE object : found) {
        if (ReadLabel(object, label)) {
            names.insert(label);
        }
    }
}

void ContainerRegistry::CollectKeyLabelNames(const NameSet& dataNames, NameSet& names) {
    AttrTemplate search;
    search.AddULong(CKA_CLASS, CKO_PUBLIC_KEY);
    search.AddBool(CKA_TOKEN, true);
    std::vector<CK_OBJECT_HANDLE> found;
    session_.FindAllObjects(search, found);
    std::string label;
    for (CK_OBJECT_HANDLE object : found) {
        if (!ReadLabel(object, label) || label.empty() || !StripKindSuffix(label)) {
            continue;
        }
        // "A&" + suffix is the "&" form of A, unless a data object names a
        // container "A&": then it is that one's.
        if (dataNames.count(label) == 0) {
            StripSuffix(label, "&");
        }
        InsertListable(names, label);
    }
}

void ContainerRegistry::Clear() { containers_.clear(); }
