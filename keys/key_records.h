// The key records exchanged between the container and key services and the
// token objects: a tag that records who filled the record (no reader looks at
// it), then big-endian byte strings of no fixed width.
#pragma once

#include <cstdint>
#include <vector>

// Tags: who filled a record.
constexpr uint32_t KEY_RECORD_TAG_ECC_BLOB = 0x110;          // decoded from an ECC blob
constexpr uint32_t KEY_RECORD_TAG_SM2_TOKEN = 0x80000001;    // exported by an SM2 key pair
constexpr uint32_t KEY_RECORD_TAG_RSA_COMPONENTS = 0x100;    // converted from RSA components
constexpr uint32_t KEY_RECORD_TAG_RSA_TOKEN = 1;             // exported by an RSA key pair

// Overwrites the bytes of s with zeros (the compiler may not drop it).
void WipeKeyBytes(std::vector<uint8_t>& s);

struct Sm2PublicKeyData {
    uint32_t tag = 0;
    std::vector<uint8_t> X;
    std::vector<uint8_t> Y;
};

struct Sm2PrivateKeyData {
    uint32_t tag = 0;
    std::vector<uint8_t> D;

    Sm2PrivateKeyData() = default;
    Sm2PrivateKeyData(const Sm2PrivateKeyData&) = default;
    Sm2PrivateKeyData(Sm2PrivateKeyData&&) = default;
    Sm2PrivateKeyData& operator=(const Sm2PrivateKeyData&) = default;
    Sm2PrivateKeyData& operator=(Sm2PrivateKeyData&&) = default;
    // The private value is wiped before its memory is released.
    ~Sm2PrivateKeyData() { WipeKeyBytes(D); }
};

struct RsaPublicKeyData {
    uint32_t tag = 0;
    std::vector<uint8_t> n;
    std::vector<uint8_t> e;  // always 4 bytes once filled
};

struct RsaPrivateKeyData {
    uint32_t tag = 0;
    std::vector<uint8_t> n;
    std::vector<uint8_t> e;  // always 4 bytes once filled
    std::vector<uint8_t> d;
    std::vector<uint8_t> p;
    std::vector<uint8_t> q;
    std::vector<uint8_t> dp;    // d mod (p-1)
    std::vector<uint8_t> dq;    // d mod (q-1)
    std::vector<uint8_t> qinv;  // q^-1 mod p

    RsaPrivateKeyData() = default;
    RsaPrivateKeyData(const RsaPrivateKeyData&) = default;
    RsaPrivateKeyData(RsaPrivateKeyData&&) = default;
    RsaPrivateKeyData& operator=(const RsaPrivateKeyData&) = default;
    RsaPrivateKeyData& operator=(RsaPrivateKeyData&&) = default;
    // The private values are wiped before their memory is released.
    ~RsaPrivateKeyData() {
        WipeKeyBytes(d);
        WipeKeyBytes(p);
        WipeKeyBytes(q);
        WipeKeyBytes(dp);
        WipeKeyBytes(dq);
        WipeKeyBytes(qinv);
    }
};
