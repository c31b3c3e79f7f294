// The value part of a container as the exported functions read it: its name,
// its type and which of its keys and certificates are present. Copyable; a
// flag that was never stored reads as false.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

// The key slot inside a container; certificates are numbered alike, and
// certificate index 0 is the container's CA certificate.
using KeySpec = uint32_t;
constexpr KeySpec kKeySpecEncrypt = 1;
constexpr KeySpec kKeySpecSign = 2;
constexpr uint32_t kCaCertificateIndex = 0;

// The container type: which algorithm its key pairs are of.
constexpr uint32_t kContainerTypeNone = 0;
constexpr uint32_t kContainerTypeRsa = 1;
constexpr uint32_t kContainerTypeSm2 = 2;

struct ContainerInfo {
    // {public key present, private key present}
    using KeyFlags = std::pair<bool, bool>;

    ContainerInfo() = default;
    explicit ContainerInfo(std::string containerName) : name(std::move(containerName)) {}

    bool HasPublicKey(KeySpec spec) const {
        const auto it = keyFlags.find(spec);
        return it != keyFlags.end() && it->second.first;
    }
    bool HasPrivateKey(KeySpec spec) const {
        const auto it = keyFlags.find(spec);
        return it != keyFlags.end() && it->second.second;
    }
    bool HasCertificate(uint32_t index) const {
        const auto it = certFlags.find(index);
        return it != certFlags.end() && it->second;
    }

    // The bytes of the caller's name up to its NUL.
    std::string name;
    uint32_t type = kContainerTypeNone;
    std::map<KeySpec, KeyFlags> keyFlags;
    std::map<uint32_t, bool> certFlags;
};
