// The containers of one device that were opened or created in this process,
// by name, and the listing of the container names found on the token.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <p11-kit/pkcs11.h>

#include "token/p11_session.h"

class Container;

class ContainerRegistry {
public:
    explicit ContainerRegistry(CK_SLOT_ID slot);
    ~ContainerRegistry();
    ContainerRegistry(const ContainerRegistry&) = delete;
    ContainerRegistry& operator=(const ContainerRegistry&) = delete;

    // Registers the name, reading the container from the token when it is not
    // registered yet.
    void OpenContainer(const std::string& name);
    // Creates the container on the token and registers it. A registered name
    // is looked up on the token: there, CKR_VENDOR_CONTAINER_EXISTS; gone
    // (other software deleted it), it is unregistered and made anew.
    void CreateContainer(const std::string& name);
    // Destroys a registered container's objects on the token and unregisters
    // it. A container that is gone from the token is unregistered as well,
    // and CKR_VENDOR_CONTAINER_NOT_FOUND thrown.
    void DeleteContainer(const std::string& name);
    // The registered container of that name.
    Container& GetContainer(const std::string& name);
    // After a logout: every registered container drops its private-key handles.
    void ForgetPrivateKeys();
    // The names of the containers on the token, in byte order: every
    // matching object is read, one destroyed before its label is read is
    // passed over; names the name list cannot carry (empty, or with a NUL
    // inside) are left out.
    void EnumContainers(std::vector<std::string>& out);
    // Deletes every registered container (their token objects stay).
    void Clear();

private:
    // std::string orders bytewise as unsigned bytes, then by length.
    using NameSet = std::set<std::string>;

    // The labels of the token's container data objects, exactly as read.
    void CollectDataObjectNames(NameSet& names);
    // The container names in the labels of the token's public keys; a label
    // name + "&" + suffix names the container name + "&" when dataNames
    // holds that one.
    void CollectKeyLabelNames(const NameSet& dataNames, NameSet& names);
    // The CKA_LABEL of one object, exactly as read; false when the object is
    // gone (destroyed after the search found it).
    bool ReadLabel(CK_OBJECT_HANDLE object, std::string& label);

    std::map<std::string, std::unique_ptr<Container>> containers_;
    P11Session session_;
    CK_SLOT_ID slot_;
};

// When label ends with suffix: removes it and returns true; otherwise leaves
// label as it is and returns false.
bool StripSuffix(std::string& label, const std::string& suffix);
// The first of the known suffixes below that ends the label is removed; false,
// and the label unchanged, when none ends it.
bool StripKindSuffix(std::string& label);
// The container name in a key or certificate label: the first of the known
// suffixes ("Cert0", "Cert1", "Cert2", "RSAKey1", "RSAKey2", "SM2Key1",
// "SM2Key2") that ends the label is removed, then one trailing "&". False,
// and the label unchanged, when no suffix ends it.
bool StripObjectSuffix(std::string& label);
