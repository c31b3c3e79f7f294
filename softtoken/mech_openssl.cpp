#include "softtoken/mech_openssl.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include <openssl/err.h>
#include <openssl/obj_mac.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

namespace softtoken::mech {
namespace {

OSSL_LIB_CTX* MakeLibraryContext() {
    OSSL_LIB_CTX* made = OSSL_LIB_CTX_new();
    if (made == nullptr) return nullptr;
    if (OSSL_PROVIDER_load(made, "default") == nullptr) {
        OSSL_LIB_CTX_free(made);
        ERR_clear_error();
        return nullptr;
    }
    return made;
}

}  // namespace

OSSL_LIB_CTX* TokenLibraryContext() {
    // Kept to the end: objects held by the module state are released through
    // it while the process exits.
    static OSSL_LIB_CTX* const context = MakeLibraryContext();
    return context;
}

PkeyCtxPtr NewKeyContext(const char* keyType) {
    OSSL_LIB_CTX* context = TokenLibraryContext();
    if (context == nullptr) return nullptr;
    // The default provider's key managers answer to the object identifiers
    // too. By that name OpenSSL asks the provider directly; by "RSA" or "SM2"
    // it would first hand the key to an engine that the host made the default
    // for the type, and the token's keys could not be built.
    const char* name = keyType;
    if (std::strcmp(keyType, "RSA") == 0) name = "1.2.840.113549.1.1.1";
    if (std::strcmp(keyType, "SM2") == 0) name = "1.2.156.10197.1.301";
    return PkeyCtxPtr(EVP_PKEY_CTX_new_from_name(context, name, nullptr));
}

PkeyCtxPtr NewKeyContext(EVP_PKEY* key) {
    OSSL_LIB_CTX* context = TokenLibraryContext();
    if (context == nullptr) return nullptr;
    return PkeyCtxPtr(EVP_PKEY_CTX_new_from_pkey(context, key, nullptr));
}

BnCtxPtr NewBnContext(bool secure) {
    OSSL_LIB_CTX* context = TokenLibraryContext();
    if (context == nullptr) return nullptr;
    return BnCtxPtr(secure ? BN_CTX_secure_new_ex(context) : BN_CTX_new_ex(context));
}

GroupPtr NewSm2Group() {
    OSSL_LIB_CTX* context = TokenLibraryContext();
    if (context == nullptr) return nullptr;
    return GroupPtr(EC_GROUP_new_by_curve_name_ex(context, nullptr, NID_sm2));
}

const EVP_CIPHER* TokenCipher(const char* name) {
    static std::mutex lock;
    // Kept to the end, as the context is.
    static auto* const fetched = new std::map<std::string, EVP_CIPHER*>();
    std::lock_guard<std::mutex> hold(lock);
    auto found = fetched->find(name);
    if (found != fetched->end()) return found->second;
    OSSL_LIB_CTX* context = TokenLibraryContext();
    if (context == nullptr) return nullptr;
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(context, name, nullptr);
    if (cipher == nullptr) {
        ERR_clear_error();
        return nullptr;
    }
    fetched->emplace(name, cipher);
    return cipher;
}

bool TokenRandomBytes(CK_BYTE* out, size_t length) {
    if (length == 0) return true;
    OSSL_LIB_CTX* context = TokenLibraryContext();
    return context != nullptr && RAND_bytes_ex(context, out, length, 0) == 1;
}

BnPtr BnFromBytes(const CK_BYTE* data, size_t length) {
    if (length > static_cast<size_t>(INT32_MAX)) return nullptr;
    static const CK_BYTE kZero = 0;
    if (length == 0) data = &kZero;
    return BnPtr(BN_bin2bn(data, static_cast<int>(length), nullptr));
}

BnPtr SecretBnFromBytes(const Bytes& bytes) {
    if (bytes.size() > static_cast<size_t>(INT32_MAX)) return nullptr;
    BnPtr bn(BN_secure_new());
    if (!bn) return nullptr;
    static const CK_BYTE kZero = 0;
    const CK_BYTE* data = bytes.empty() ? &kZero : bytes.data();
    if (BN_bin2bn(data, static_cast<int>(bytes.size()), bn.get()) == nullptr) return nullptr;
    return bn;
}

Bytes BnToBytes(const BIGNUM* bn) {
    Bytes out(static_cast<size_t>(BN_num_bytes(bn)));
    if (out.empty()) return Bytes{0};
    BN_bn2bin(bn, out.data());
    return out;
}

Bytes BnToFixedBytes(const BIGNUM* bn, size_t width) {
    if (static_cast<size_t>(BN_num_bytes(bn)) > width) return {};
    Bytes out(width);
    if (width > 0 && BN_bn2binpad(bn, out.data(), static_cast<int>(width)) < 0) return {};
    return out;
}

}  // namespace softtoken::mech
