// Key values never go back to the heap unwiped. This program's operator
// delete looks through every block it is given while a watch is on, before
// the block goes back, for the secret values of the key being handled: a
// copy the token made and freed unwiped (a temporary attribute map, a
// reallocated vector) is caught where it is freed, whatever the heap does
// with the block afterwards.

// This program links the token's static copy: on Windows its C_ functions are
// called directly, not imported from qz11api.dll.
#define CRYPTOKI_EXPORTS

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include <gtest/gtest.h>

#include "tests/softtoken/softtoken_fixture.h"
#include "softtoken/token_object.h"
#include "tests/softtoken_internal/mech_test_support.h"

namespace {

// Each block carries its size in front of it, so that delete knows it.
constexpr std::size_t kHeader = 16;

struct Watch {
    std::atomic<bool> on{false};
    // The secrets, in storage of their own (malloc, not operator new).
    const CK_BYTE* const* secrets = nullptr;
    const std::size_t* sizes = nullptr;
    std::size_t count = 0;
    std::atomic<int> unwiped{0};
};
Watch watch;

void LookThrough(const unsigned char* block, std::size_t size) {
    for (std::size_t i = 0; i < watch.count; ++i) {
        const CK_BYTE* secret = watch.secrets[i];
        if (std::search(block, block + size, secret, secret + watch.sizes[i]) != block + size) {
            ++watch.unwiped;
        }
    }
}

}  // namespace

void* operator new(std::size_t size) {
    auto* raw = static_cast<unsigned char*>(std::malloc(size + kHeader));
    if (raw == nullptr) throw std::bad_alloc();
    std::memcpy(raw, &size, sizeof(size));
    return raw + kHeader;
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return operator new(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}
void operator delete(void* p) noexcept {
    if (p == nullptr) return;
    unsigned char* raw = static_cast<unsigned char*>(p) - kHeader;
    std::size_t size;
    std::memcpy(&size, raw, sizeof(size));
    if (watch.on) LookThrough(static_cast<unsigned char*>(p), size);
    std::free(raw);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { operator delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { operator delete(p); }

namespace softtoken_test {
namespace {

using softtoken::AttributeMap;
using softtoken::Bytes;
using softtoken::IsKeyMaterialType;

struct SecretKeyCase {
    const char* name;
    CK_MECHANISM_TYPE mechanism;  // used once with the key while watched
    CK_ULONG inputSize;
};

class FreedSecrets : public SoftTokenTest, public ::testing::WithParamInterface<SecretKeyCase> {
protected:
    // The key object's template: class, type, not on the token, and its
    // numbers (the private half of a generated pair, or an SM4 value).
    AttributeMap KeyTemplate(CK_MECHANISM_TYPE mechanism) {
        using namespace softtoken::testing;
        AttributeMap key;
        if (mechanism == CKM_VENDOR_SM4_ECB) {
            key[CKA_CLASS] = Ulong(CKO_SECRET_KEY);
            key[CKA_KEY_TYPE] = Ulong(CKK_VENDOR_SM4);
            key[CKA_VALUE] = Bytes{0x5a, 0xc3, 0x17, 0x88, 0x42, 0x9d, 0x61, 0xe0,
                                   0x0b, 0x7f, 0x33, 0xd4, 0xa6, 0x2c, 0x95, 0x1e};
        } else {
            const KeyPair pair = mechanism == CKM_RSA_PKCS ? GenerateRsa(1024) : GenerateSm2();
            for (const auto& [type, value] : pair.privateKey) {
                if (type == CKA_CLASS || type == CKA_KEY_TYPE || type == CKA_MODULUS ||
                    type == CKA_PUBLIC_EXPONENT || type == CKA_VENDOR_SM2_X ||
                    type == CKA_VENDOR_SM2_Y || IsKeyMaterialType(type)) {
                    key[type] = value;
                }
            }
        }
        key[CKA_TOKEN] = softtoken::testing::Bool(false);
        return key;
    }
};

TEST_P(FreedSecrets, CreatingUsingAndDestroyingAKeyFreesNoValueUnwiped) {
    const SecretKeyCase& c = GetParam();
    CK_SESSION_HANDLE s = Open(true);
    ASSERT_EQ(CKR_OK, LoginUser(s));
    const AttributeMap key = KeyTemplate(c.mechanism);
    std::vector<CK_ATTRIBUTE> rows;
    std::vector<const CK_BYTE*> secrets;
    std::vector<std::size_t> sizes;
    for (const auto& [type, value] : key) {
        rows.push_back({type, const_cast<CK_BYTE*>(value.data()), value.size()});
        // Values shorter than 16 bytes would turn up by chance.
        if (IsKeyMaterialType(type) && value.size() >= 16) {
            secrets.push_back(value.data());
            sizes.push_back(value.size());
        }
    }
    ASSERT_FALSE(secrets.empty());
    std::vector<CK_BYTE> in(c.inputSize, 0x31), out(512);
    CK_MECHANISM m{c.mechanism, nullptr, 0};

    watch.secrets = secrets.data();
    watch.sizes = sizes.data();
    watch.count = secrets.size();
    watch.unwiped = 0;
    watch.on = true;
    CK_OBJECT_HANDLE h = 0;
    const CK_RV created = p11->C_CreateObject(s, rows.data(), rows.size(), &h);
    CK_RV used = CKR_OK;
    if (created == CKR_OK) {
        CK_ULONG len = out.size();
        used = c.mechanism == CKM_VENDOR_SM4_ECB ? p11->C_EncryptInit(s, &m, h)
                                                 : p11->C_SignInit(s, &m, h);
        if (used == CKR_OK) {
            used = c.mechanism == CKM_VENDOR_SM4_ECB
                       ? p11->C_Encrypt(s, in.data(), in.size(), out.data(), &len)
                       : p11->C_Sign(s, in.data(), in.size(), out.data(), &len);
        }
        p11->C_DestroyObject(s, h);
    }
    watch.on = false;
    watch.count = 0;

    ASSERT_EQ(CKR_OK, created);
    EXPECT_EQ(CKR_OK, used);
    EXPECT_EQ(0, watch.unwiped.load()) << "freed blocks that still held a key value";
}

INSTANTIATE_TEST_SUITE_P(Keys, FreedSecrets,
                         ::testing::Values(SecretKeyCase{"Sm4", CKM_VENDOR_SM4_ECB, 16},
                                           SecretKeyCase{"Rsa", CKM_RSA_PKCS, 35},
                                           SecretKeyCase{"Sm2", CKM_VENDOR_SM2_SM3, 32}),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace softtoken_test
