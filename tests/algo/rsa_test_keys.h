// RSA keys made by OpenSSL for the tests, once per process, with their
// components as big-endian byte strings.
#pragma once

#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

#include "algo/openssl_legacy.h"
#include "algo/rsa_components.h"
#include "token/ck_exception.h"

namespace rsa_test {

using Bytes = std::vector<uint8_t>;

struct RsaDeleter {
    void operator()(RSA* r) const { RSA_free(r); }
};
using RsaPtr = std::unique_ptr<RSA, RsaDeleter>;

inline Bytes BnBytes(const BIGNUM* bn) {
    Bytes out(static_cast<size_t>(BN_num_bytes(bn)));
    BN_bn2bin(bn, out.data());
    return out;
}

struct TestKey {
    RsaPtr rsa;
    ck_algo::RsaPublicComponents pub;
    ck_algo::RsaPrivateComponents priv;
    size_t k() const { return pub.n.size(); }
};

// An OpenSSL-generated key of bits bits, made on first use.
inline const TestKey& KeyOf(int bits) {
    static std::map<int, std::unique_ptr<TestKey>> keys;
    std::unique_ptr<TestKey>& slot = keys[bits];
    if (!slot) {
        slot.reset(new TestKey);
        slot->rsa.reset(RSA_new());
        BIGNUM* e = BN_new();
        BN_set_word(e, RSA_F4);
        if (RSA_generate_key_ex(slot->rsa.get(), bits, e, nullptr) != 1) {
            throw std::runtime_error("key generation failed");
        }
        BN_free(e);
        const BIGNUM *n, *ee, *d, *p, *q, *dmp1, *dmq1, *iqmp;
        RSA_get0_key(slot->rsa.get(), &n, &ee, &d);
        RSA_get0_factors(slot->rsa.get(), &p, &q);
        RSA_get0_crt_params(slot->rsa.get(), &dmp1, &dmq1, &iqmp);
        slot->pub.n = BnBytes(n);
        slot->pub.e = BnBytes(ee);
        slot->priv.n = BnBytes(n);
        slot->priv.e = BnBytes(ee);
        slot->priv.d = BnBytes(d);
        slot->priv.p = BnBytes(p);
        slot->priv.q = BnBytes(q);
        slot->priv.dmp1 = BnBytes(dmp1);
        slot->priv.dmq1 = BnBytes(dmq1);
        slot->priv.iqmp = BnBytes(iqmp);
    }
    return *slot;
}

// A block of k bytes whose value is below the modulus (top byte zero).
inline Bytes BlockBelowModulus(size_t k, uint8_t seed) {
    Bytes block(k);
    for (size_t i = 0; i < k; ++i) block[i] = static_cast<uint8_t>(seed + 31 * i);
    block[0] = 0;
    return block;
}

// Runs f and returns the value it threw, or -1 when it threw nothing.
template <typename F>
long ThrownValue(F f) {
    try {
        f();
    } catch (const CkException& e) {
        return static_cast<long>(GetCkErrNo(e));
    }
    return -1;
}

}  // namespace rsa_test
