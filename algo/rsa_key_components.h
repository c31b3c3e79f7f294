// Moving RSA components into and out of OpenSSL RSA keys.
#pragma once

#include "algo/openssl_legacy.h"
#include "algo/rsa_components.h"

namespace ck_algo {

// Put the components into key. A key that already holds a modulus is freed
// and replaced by a new empty one (key is updated). An empty component fails
// with CKR_ARGUMENTS_BAD before anything is stored.
void LoadRsaPublicComponents(const RsaPublicComponents& components, RSA*& key);
void LoadRsaPrivateComponents(const RsaPrivateComponents& components, RSA*& key);

// Write the key's components, in minimal form, into out (replacing what it
// held). A zero (or missing) component fails with CKR_ARGUMENTS_BAD; the
// components before it have been written.
void GetRsaPublicComponents(const RSA* key, RsaPublicComponents& out);
void GetRsaPrivateComponents(const RSA* key, RsaPrivateComponents& out);

// Frees key with RSA_free if it is set, and clears the pointer.
void ReleaseRsaKey(RSA*& key);

// Scoped owner of an RSA key for failure paths.
class RsaKeyGuard {
public:
    explicit RsaKeyGuard(RSA* key) : key_(key) {}
    ~RsaKeyGuard() { ReleaseRsaKey(key_); }
    RsaKeyGuard(const RsaKeyGuard&) = delete;
    RsaKeyGuard& operator=(const RsaKeyGuard&) = delete;
    RSA*& get() { return key_; }
    RSA* release() {
        RSA* key = key_;
        key_ = nullptr;
        return key;
    }

private:
    RSA* key_;
};

}  // namespace ck_algo
