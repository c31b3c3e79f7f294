// The containers of one device that were opened or created in this process,
// by name, and the listing of the container names found on the token.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <p11-kit/pkcs11.h>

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
    // Creates the container on the token and registers it.
    void CreateContainer(const std::string& name);
    // Destroys a registered container's objects on the token and unregisters it.
    void DeleteContainer(const std::string& name);
    // The registered container of that name.
    Container& GetContainer(const std::string& name);
    // After a logout: every registered container drops its private-key handles.
    void ForgetPrivateKeys();
    // The names of the containers on the token, in byte order.
    void EnumContainers(std::vector<std::string>& out);
    // Deletes every registered container (their token objects stay).
    void Clear();

private:
    CK_SLOT_ID slot_;
};
