/*
 * Prepares inputs for the mechanism tests and turns the token's key objects into OpenSSL keys for
 * comparison. Small encoders produce attribute values as byte strings, the generators put them
 * into templates, and GenerateKeyPair fills those maps with the key. The maps then go to Start,
 * whose operation RunSingle drives, or to the OpenSSL side, where BnOf reads the numbers and
 * FromData makes a key from a parameter builder. A token call that fails inside a generator or
 * Start marks the test failed but still returns to the caller.
 */
#include "mech_test_support.h"

#include <cstring>

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>

#include "token/module_api.h"

namespace softtoken::testing {

// Copies the value in the host's byte order and width, so the length follows the platform's
// CK_ULONG.
Bytes Ulong(CK_ULONG value) {
    Bytes out(sizeof(CK_ULONG));
    std::memcpy(out.data(), &value, sizeof(value));
    return out;
}

// Least significant byte first on every host: 1024 gives 00 04 00 00.
Bytes Ulong4(uint32_t value) {
    return {static_cast<CK_BYTE>(value), static_cast<CK_BYTE>(value >> 8),
            static_cast<CK_BYTE>(value >> 16), static_cast<CK_BYTE>(value >> 24)};
}

Bytes Bool(bool value) { return {static_cast<CK_BYTE>(value ? 1 : 0)}; }

// Takes two digits per byte; a last odd digit is dropped, so "abc" gives the single byte ab.
Bytes FromHex(const std::string& hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<CK_BYTE>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

Bytes RandomBytes(size_t length) {
    Bytes out(length);
    if (length > 0) RAND_bytes(out.data(), static_cast<int>(length));
    return out;
}

// The result points into the caller's parameter bytes, which must outlive it and not be resized
// meanwhile. The cast is needed because the PKCS#11 struct holds a non-const pointer.
CK_MECHANISM Mechanism(CK_MECHANISM_TYPE type, const Bytes* parameter) {
    CK_MECHANISM m{type, nullptr, 0};
    if (parameter != nullptr) {
        m.pParameter = const_cast<CK_BYTE*>(parameter->data());
        m.ulParameterLen = parameter->size();
    }
    return m;
}

// The maps go in as templates and come back as the two halves of the key.
KeyPair GenerateSm2() {
    KeyPair pair;
    pair.publicKey[CKA_TOKEN] = Bool(false);
    pair.privateKey[CKA_TOKEN] = Bool(false);
    pair.publicKey[CKA_VENDOR_SM2_BITS] = Ulong(256);
    CK_MECHANISM m = Mechanism(CKM_VENDOR_SM2_KEY_PAIR_GEN);
    EXPECT_EQ(GenerateKeyPair(m, pair.publicKey, pair.privateKey), CKR_OK);
    return pair;
}

// The exponent is a big-endian number passed on as given, leading zeros included; the default is
// 65537.
KeyPair GenerateRsa(CK_ULONG bits, const Bytes& exponent) {
    KeyPair pair;
    pair.publicKey[CKA_MODULUS_BITS] = Ulong(bits);
    pair.publicKey[CKA_PUBLIC_EXPONENT] = exponent;
    CK_MECHANISM m = Mechanism(CKM_RSA_PKCS_KEY_PAIR_GEN);
    EXPECT_EQ(GenerateKeyPair(m, pair.publicKey, pair.privateKey), CKR_OK);
    return pair;
}

// The EXPECT only records a failure, so a test that wants a refusal calls StartOperation itself,
// as KeyFit does.
std::unique_ptr<CryptoOperation> Start(OpKind kind, CK_MECHANISM_TYPE mechanism,
                                       const AttributeMap& key, const Bytes* parameter) {
    std::unique_ptr<CryptoOperation> op;
    CK_MECHANISM m = Mechanism(mechanism, parameter);
    EXPECT_EQ(StartOperation(kind, m, key, op), CKR_OK);
    return op;
}

// For a 1024-bit RSA signature the query sets length to 128, the buffer gets 129 bytes, and the
// second call is still told 128. An error from the query returns at once and leaves out untouched,
// so out counts only after CKR_OK.
CK_RV RunSingle(CryptoOperation& op, const Bytes& in, Bytes& out) {
    CK_ULONG length = 0;
    CK_RV rv = op.Single(in.data(), in.size(), nullptr, &length);
    if (rv != CKR_OK) return rv;
    // A length query must leave the operation active, or the second call would have nothing to
    // finish.
    EXPECT_FALSE(op.Ended());
    // A buffer of at least one byte: a null pointer would be another query.
    out.assign(length + 1, 0);
    rv = op.Single(in.data(), in.size(), out.data(), &length);
    if (rv == CKR_OK) out.resize(length);
    return rv;
}

namespace {

struct BnDeleter {
    void operator()(BIGNUM* p) const { BN_free(p); }
};
using Bn = std::unique_ptr<BIGNUM, BnDeleter>;

// Reads an unsigned big-endian number, so 00 01 00 01 and 01 00 01 are equal here. A missing
// attribute gives null, not zero.
Bn BnOf(const AttributeMap& key, CK_ATTRIBUTE_TYPE type) {
    auto it = key.find(type);
    if (it == key.end()) return nullptr;
    return Bn(BN_bin2bn(it->second.data(), static_cast<int>(it->second.size()), nullptr));
}

// The builder stays the caller's to free. If a step fails, key remains null and the caller gets an
// empty Pkey to test for.
Pkey FromData(const char* name, OSSL_PARAM_BLD* bld, int selection) {
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, name, nullptr);
    EVP_PKEY* key = nullptr;
    if (params && ctx && EVP_PKEY_fromdata_init(ctx) > 0) {
        EVP_PKEY_fromdata(ctx, &key, selection, params);
    }
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    return Pkey(key);
}

}  // namespace

// OpenSSL takes the public point uncompressed: the byte 04, then X, then Y.
Pkey OpensslSm2Key(const AttributeMap& publicKey, const AttributeMap* privateKey) {
    Bytes point{0x04};
    const Bytes& x = publicKey.at(CKA_VENDOR_SM2_X);
    const Bytes& y = publicKey.at(CKA_VENDOR_SM2_Y);
    point.insert(point.end(), x.begin(), x.end());
    point.insert(point.end(), y.begin(), y.end());
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0);
    OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
    // Declared outside the if because the builder keeps a pointer to the number, not a copy, until
    // FromData converts it.
    Bn d;
    if (privateKey != nullptr) {
        d = BnOf(*privateKey, CKA_VENDOR_SM2_D);
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PRIV_KEY, d.get());
    }
    Pkey key = FromData("SM2", bld, privateKey ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY);
    OSSL_PARAM_BLD_free(bld);
    return key;
}

// Without the private part either half of a pair will do, since both carry the modulus and the
// exponent.
Pkey OpensslRsaKey(const AttributeMap& key, bool withPrivate) {
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    Bn n = BnOf(key, CKA_MODULUS), e = BnOf(key, CKA_PUBLIC_EXPONENT);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n.get());
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e.get());
    // These must live until FromData has run, like d in OpensslSm2Key. The order matters too: the
    // coefficient is the inverse of the second prime modulo the first, so swapping the primes
    // would break the key.
    Bn d, p, q, dp, dq, qinv;
    if (withPrivate) {
        d = BnOf(key, CKA_PRIVATE_EXPONENT);
        p = BnOf(key, CKA_PRIME_1);
        q = BnOf(key, CKA_PRIME_2);
        dp = BnOf(key, CKA_EXPONENT_1);
        dq = BnOf(key, CKA_EXPONENT_2);
        qinv = BnOf(key, CKA_COEFFICIENT);
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_D, d.get());
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_FACTOR1, p.get());
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_FACTOR2, q.get());
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_EXPONENT1, dp.get());
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_EXPONENT2, dq.get());
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, qinv.get());
    }
    Pkey out = FromData("RSA", bld, withPrivate ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY);
    OSSL_PARAM_BLD_free(bld);
    return out;
}

}  // namespace softtoken::testing
