// A registry that holds no containers: it stands in until containers are
// built. Opening finds nothing, creating is refused, listing yields nothing.
#include "keys/container_registry.h"

#include "token/ck_exception.h"
#include "token/module_api.h"

ContainerRegistry::ContainerRegistry(CK_SLOT_ID slot) : slot_(slot) {}
ContainerRegistry::~ContainerRegistry() { Clear(); }

void ContainerRegistry::OpenContainer(const std::string&) {
    ThrowCkError(CKR_VENDOR_CONTAINER_NOT_FOUND);
}
void ContainerRegistry::CreateContainer(const std::string&) {
    ThrowCkError(CKR_FUNCTION_NOT_SUPPORTED);
}
void ContainerRegistry::DeleteContainer(const std::string&) {
    ThrowCkError(CKR_VENDOR_CONTAINER_NOT_FOUND);
}
Container& ContainerRegistry::GetContainer(const std::string&) {
    ThrowCkError(CKR_VENDOR_CONTAINER_NOT_FOUND);
}
void ContainerRegistry::ForgetPrivateKeys() {}
void ContainerRegistry::EnumContainers(std::vector<std::string>& out) { out.clear(); }
void ContainerRegistry::Clear() {}
