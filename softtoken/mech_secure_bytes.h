// A byte vector whose storage is wiped before it is given back, for key
// material and plaintext that pass through the token's cryptography.
#pragma once

#include <cstddef>
#include <new>
#include <vector>

#include <openssl/crypto.h>
#include <p11-kit/pkcs11.h>

namespace softtoken::mech {

template <class T>
struct CleansingAllocator {
    using value_type = T;

    CleansingAllocator() noexcept = default;
    template <class U>
    CleansingAllocator(const CleansingAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) noexcept {
        OPENSSL_cleanse(p, n * sizeof(T));
        ::operator delete(p);
    }

    template <class U>
    bool operator==(const CleansingAllocator<U>&) const noexcept { return true; }
    template <class U>
    bool operator!=(const CleansingAllocator<U>&) const noexcept { return false; }
};

// Every buffer that may hold a secret or a plaintext uses this type.
using SecureBytes = std::vector<CK_BYTE, CleansingAllocator<CK_BYTE>>;

// Empties the vector after wiping its live bytes (the storage is wiped again
// when it is released).
inline void Wipe(SecureBytes& bytes) {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
    bytes.clear();
}

}  // namespace softtoken::mech
