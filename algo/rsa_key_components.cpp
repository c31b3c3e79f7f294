/*
 * Converts RSA keys between byte strings and OpenSSL objects. Loading goes through MakeKey, which
 * turns the strings into big numbers, packs them into an OSSL_PARAM array and imports that;
 * Replace then swaps the result into the caller's pointer. Reading goes one number at a time
 * through ReadComponent and the shared scratch buffer, so these readers must not run concurrently.
 * The private loader and the private EVP_PKEY reader walk the same kPrivateParameters table, which
 * keeps names and members paired.
 */
#include "algo/rsa_key_components.h"

#include <memory>
#include <utility>
#include <vector>

#include <openssl/core_names.h>
#include <openssl/param_build.h>

#include <p11-kit/pkcs11.h>

#include "algo/bignum_holder.h"
#include "algo/bignum_scratch_buffer.h"
#include "algo/openssl_context.h"
#include "token/ck_exception.h"

namespace ck_algo {
namespace {

// Empties OpenSSL's per-thread error queue before throwing, so the host does not later find errors
// left by this call.
[[noreturn]] void Fail(unsigned long value) {
    ERR_clear_error();
    ThrowCkError(value);
}

struct OsslFree {
    void operator()(OSSL_PARAM_BLD* b) const { OSSL_PARAM_BLD_free(b); }
    void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};

// The components under their OpenSSL parameter names, in the order given.
typedef std::vector<std::pair<const char*, const ByteString*>> NamedComponents;

// The private components under their OpenSSL parameter names, in key order.
const std::pair<const char*, ByteString RsaPrivateComponents::*> kPrivateParameters[] = {
    {OSSL_PKEY_PARAM_RSA_N, &RsaPrivateComponents::n},
    {OSSL_PKEY_PARAM_RSA_E, &RsaPrivateComponents::e},
    {OSSL_PKEY_PARAM_RSA_D, &RsaPrivateComponents::d},
    {OSSL_PKEY_PARAM_RSA_FACTOR1, &RsaPrivateComponents::p},
    {OSSL_PKEY_PARAM_RSA_FACTOR2, &RsaPrivateComponents::q},
    {OSSL_PKEY_PARAM_RSA_EXPONENT1, &RsaPrivateComponents::dmp1},
    {OSSL_PKEY_PARAM_RSA_EXPONENT2, &RsaPrivateComponents::dmq1},
    {OSSL_PKEY_PARAM_RSA_COEFFICIENT1, &RsaPrivateComponents::iqmp},
};

// A key of the library's context made of the named components. The numbers
// are secure BIGNUMs, so OpenSSL wipes every copy it makes of them.
EVP_PKEY* MakeKey(const NamedComponents& components, int selection) {
    // The strings are checked before OpenSSL allocates anything; an empty one would otherwise be
    // read as the number zero.
    for (const auto& c : components) {
        if (c.second->empty()) {
            Fail(CKR_ARGUMENTS_BAD);
        }
    }
    std::unique_ptr<OSSL_PARAM_BLD, OsslFree> build(OSSL_PARAM_BLD_new());
    if (!build) {
        Fail(CKR_FUNCTION_FAILED);
    }
    // The builder reads the numbers only when it makes the parameters.
    std::vector<std::unique_ptr<BignumHolder>> numbers;
    for (const auto& c : components) {
        numbers.push_back(std::make_unique<BignumHolder>(BN_secure_new(), false));
        BIGNUM* bn = numbers.back()->get();
        if (bn == nullptr ||
            BN_bin2bn(c.second->data(), static_cast<int>(c.second->size()), bn) == nullptr ||
            OSSL_PARAM_BLD_push_BN(build.get(), c.first, bn) == 0) {
            Fail(CKR_FUNCTION_FAILED);
        }
    }
    std::unique_ptr<OSSL_PARAM, OsslFree> params(OSSL_PARAM_BLD_to_param(build.get()));
    // The parameters now carry their own copies, so the holders can wipe and free the numbers
    // here.
    numbers.clear();
    PkeyCtxPtr ctx = NewLibraryRsaKeyContext();
    // Must start null: EVP_PKEY_fromdata allocates a key only then, and would otherwise fill the
    // one pointed to.
    EVP_PKEY* key = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
        EVP_PKEY_fromdata(ctx.get(), &key, selection, params.get()) <= 0) {
        Fail(CKR_FUNCTION_FAILED);
    }
    return key;
}

// The new key is complete before this runs, so a throw in MakeKey leaves the caller's old key in
// place.
void Replace(EVP_PKEY*& key, EVP_PKEY* made) {
    ReleaseRsaKey(key);
    key = made;
}

// Writes one big number into out, through the scratch buffer.
void ReadComponent(const BIGNUM* value, ByteString& out) {
    BignumScratchBuffer& scratch = GetBignumScratchBuffer();
    const int bits = value == nullptr ? 0 : BN_num_bits(value);
    // Rounds bits up to bytes: 65537 has 17 bits, and (17 + 7) / 8 gives 3. A zero or null value
    // gives 7 / 8 = 0 and is rejected below.
    const size_t length = static_cast<size_t>(bits + 7) / 8;
    if (length == 0) {
        ThrowCkError(CKR_ARGUMENTS_BAD);
    }
    scratch.resize(length);
    BN_bn2bin(value, scratch.data());
    out.assign(scratch.begin(), scratch.end());
    // Key material does not stay behind in the shared buffer.
    OPENSSL_cleanse(scratch.data(), scratch.size());
}

void ReadComponent(const EVP_PKEY* key, const char* name, ByteString& out) {
    BIGNUM* value = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &value) == 0) {
        ERR_clear_error();
    }
    // EVP_PKEY_get_bn_param allocated this number, so the holder owns it and wipes it even if the
    // read throws. A missing parameter leaves it null, which the other overload rejects as length
    // zero.
    BignumHolder holder(value, false);
    ReadComponent(holder.get(), out);
}

}  // namespace

void LoadRsaPublicComponents(const RsaPublicComponents& c, EVP_PKEY*& key) {
    Replace(key, MakeKey({{OSSL_PKEY_PARAM_RSA_N, &c.n}, {OSSL_PKEY_PARAM_RSA_E, &c.e}},
                         EVP_PKEY_PUBLIC_KEY));
}

void LoadRsaPrivateComponents(const RsaPrivateComponents& c, EVP_PKEY*& key) {
    NamedComponents components;
    for (const auto& parameter : kPrivateParameters) {
        components.emplace_back(parameter.first, &(c.*parameter.second));
    }
    Replace(key, MakeKey(components, EVP_PKEY_KEYPAIR));
}

void GetRsaPublicComponents(const EVP_PKEY* key, RsaPublicComponents& out) {
    ReadComponent(key, OSSL_PKEY_PARAM_RSA_N, out.n);
    ReadComponent(key, OSSL_PKEY_PARAM_RSA_E, out.e);
}

void GetRsaPrivateComponents(const EVP_PKEY* key, RsaPrivateComponents& out) {
    for (const auto& parameter : kPrivateParameters) {
        ReadComponent(key, parameter.first, out.*parameter.second);
    }
}

// The RSA_get0_* calls return pointers that the key still owns, so they are passed on without a
// holder.
void GetRsaPublicComponents(const RSA* key, RsaPublicComponents& out) {
    ReadComponent(RSA_get0_n(key), out.n);
    ReadComponent(RSA_get0_e(key), out.e);
}

void GetRsaPrivateComponents(const RSA* key, RsaPrivateComponents& out) {
    ReadComponent(RSA_get0_n(key), out.n);
    ReadComponent(RSA_get0_e(key), out.e);
    ReadComponent(RSA_get0_d(key), out.d);
    ReadComponent(RSA_get0_p(key), out.p);
    ReadComponent(RSA_get0_q(key), out.q);
    ReadComponent(RSA_get0_dmp1(key), out.dmp1);
    ReadComponent(RSA_get0_dmq1(key), out.dmq1);
    ReadComponent(RSA_get0_iqmp(key), out.iqmp);
}

// Taking the pointer by reference and nulling it makes a second release a no-op.
void ReleaseRsaKey(EVP_PKEY*& key) {
    if (key != nullptr) {
        EVP_PKEY_free(key);
        key = nullptr;
    }
}

}  // namespace ck_algo
