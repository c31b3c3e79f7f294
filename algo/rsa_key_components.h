// Moving RSA components into and out of OpenSSL keys of the library's own
// OpenSSL context.
#pragma once

#include "algo/openssl_legacy.h"
#include "algo/rsa_components.h"

namespace ck_algo {

// Makes a key of the components and puts it in key, freeing the key that was
// there. An empty component fails with CKR_ARGUMENTS_BAD, and a key that
// OpenSSL does not take with CKR_FUNCTION_FAILED; key is left as it was then.
void LoadRsaPublicComponents(const RsaPublicComponents& components, EVP_PKEY*& key);
void LoadRsaPrivateComponents(const RsaPrivateComponents& components, EVP_PKEY*& key);

// Write the key's components, in minimal form, into out (replacing what it
// held). A zero (or missing) component fails with CKR_ARGUMENTS_BAD; the
// components before it have been written.
void GetRsaPublicComponents(const EVP_PKEY* key, RsaPublicComponents& out);
void GetRsaPrivateComponents(const EVP_PKEY* key, RsaPrivateComponents& out);
// The same for a key that d2i_RSAPrivateKey decoded: only its numbers are
// read, so neither OpenSSL's default context nor an engine computes anything.
void GetRsaPublicComponents(const RSA* key, RsaPublicComponents& out);
void GetRsaPrivateComponents(const RSA* key, RsaPrivateComponents& out);

// Frees key if it is set, and clears the pointer.
void ReleaseRsaKey(EVP_PKEY*& key);

// Scoped owner of an RSA key for failure paths.
class RsaKeyGuard {
public:
    explicit RsaKeyGuard(EVP_PKEY* key) : key_(key) {}
    ~RsaKeyGuard() { ReleaseRsaKey(key_); }
    RsaKeyGuard(const RsaKeyGuard&) = delete;
    RsaKeyGuard& operator=(const RsaKeyGuard&) = delete;
    EVP_PKEY*& get() { return key_; }
    EVP_PKEY* release() {
        EVP_PKEY* key = key_;
        key_ = nullptr;
        return key;
    }

private:
    EVP_PKEY* key_;
};

}  // namespace ck_algo
