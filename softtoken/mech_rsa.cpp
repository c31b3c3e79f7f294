#include "softtoken/mech_rsa.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/rsa.h>

#include "softtoken/mech_attributes.h"
#include "softtoken/mech_openssl.h"
#include "softtoken/mech_operation.h"
#include "token/module_api.h"

namespace softtoken::mech {
namespace {

// The numbers of one RSA key, as far as the object gives or implies them.
struct RsaNumbers {
    BnPtr n, e, d, p, q, dp, dq, qinv;
};

// Reads an integer attribute; absent gives null with CKR_OK.
CK_RV ReadBn(const AttributeMap& object, CK_ATTRIBUTE_TYPE type, BnPtr& out,
             bool secret = false) {
    out.reset();
    const Bytes* bytes = FindAttr(object, type);
    if (bytes == nullptr) return CKR_OK;
    if (bytes->empty()) return CKR_ATTRIBUTE_VALUE_INVALID;
    out = secret ? SecretBnFromBytes(*bytes) : BnFromBytes(*bytes);
    return out ? CKR_OK : CKR_HOST_MEMORY;
}

// n and e of any RSA key object.
CK_RV ReadPublicNumbers(const AttributeMap& object, RsaNumbers& k) {
    CK_RV rv = ReadBn(object, CKA_MODULUS, k.n);
    if (rv == CKR_OK) rv = ReadBn(object, CKA_PUBLIC_EXPONENT, k.e);
    if (rv != CKR_OK) return rv;
    if (!k.n || !k.e) return CKR_TEMPLATE_INCOMPLETE;
    const int bits = BN_num_bits(k.n.get());
    if (bits < static_cast<int>(kRsaMinBits) || bits > static_cast<int>(kRsaMaxBits) ||
        !BN_is_odd(k.n.get())) {
        return CKR_ATTRIBUTE_VALUE_INVALID;
    }
    if (!BN_is_odd(k.e.get()) || BN_is_one(k.e.get()) || BN_cmp(k.e.get(), k.n.get()) >= 0) {
        return CKR_ATTRIBUTE_VALUE_INVALID;
    }
    return CKR_OK;
}

bool SameValue(const BnPtr& given, const BIGNUM* derived) {
    return !given || BN_cmp(given.get(), derived) == 0;
}

// All numbers of a private key: d is derived from p, q and e when absent, the
// CRT values from d, p and q; whatever the object gives must agree.
CK_RV ReadPrivateNumbers(const AttributeMap& object, RsaNumbers& k) {
    CK_RV rv = ReadPublicNumbers(object, k);
    if (rv == CKR_OK) rv = ReadBn(object, CKA_PRIVATE_EXPONENT, k.d, true);
    if (rv == CKR_OK) rv = ReadBn(object, CKA_PRIME_1, k.p, true);
    if (rv == CKR_OK) rv = ReadBn(object, CKA_PRIME_2, k.q, true);
    if (rv == CKR_OK) rv = ReadBn(object, CKA_EXPONENT_1, k.dp, true);
    if (rv == CKR_OK) rv = ReadBn(object, CKA_EXPONENT_2, k.dq, true);
    if (rv == CKR_OK) rv = ReadBn(object, CKA_COEFFICIENT, k.qinv, true);
    if (rv != CKR_OK) return rv;

    if (!k.p != !k.q) return CKR_TEMPLATE_INCOMPLETE;
    if (!k.p) {
        // Without the primes only n, e and d can make a key; CRT values alone
        // are of no use.
        if (!k.d) return CKR_TEMPLATE_INCOMPLETE;
        if (BN_is_zero(k.d.get()) || BN_cmp(k.d.get(), k.n.get()) >= 0) {
            return CKR_ATTRIBUTE_VALUE_INVALID;
        }
        k.dp.reset();
        k.dq.reset();
        k.qinv.reset();
        return CKR_OK;
    }

    BnCtxPtr ctx = NewBnContext(true);
    BnPtr product(BN_new()), p1(BN_secure_new()), q1(BN_secure_new()), gcd(BN_secure_new()),
        lambda(BN_secure_new()), check(BN_secure_new()), dp(BN_secure_new()),
        dq(BN_secure_new());
    if (!ctx || !product || !p1 || !q1 || !gcd || !lambda || !check || !dp || !dq) {
        return CKR_HOST_MEMORY;
    }
    if (BN_cmp(k.p.get(), BN_value_one()) <= 0 || BN_cmp(k.q.get(), BN_value_one()) <= 0) {
        return CKR_ATTRIBUTE_VALUE_INVALID;
    }
    if (!BN_mul(product.get(), k.p.get(), k.q.get(), ctx.get())) return CKR_FUNCTION_FAILED;
    if (BN_cmp(product.get(), k.n.get()) != 0) return CKR_ATTRIBUTE_VALUE_INVALID;

    // lambda = lcm(p-1, q-1)
    if (!BN_sub(p1.get(), k.p.get(), BN_value_one()) ||
        !BN_sub(q1.get(), k.q.get(), BN_value_one()) ||
        !BN_gcd(gcd.get(), p1.get(), q1.get(), ctx.get()) ||
        !BN_mul(lambda.get(), p1.get(), q1.get(), ctx.get()) ||
        !BN_div(lambda.get(), nullptr, lambda.get(), gcd.get(), ctx.get())) {
        return CKR_FUNCTION_FAILED;
    }
    if (!k.d) {
        k.d.reset(BN_secure_new());
        if (!k.d) return CKR_HOST_MEMORY;
        // No inverse: e shares a factor with lambda.
        if (!BN_mod_inverse(k.d.get(), k.e.get(), lambda.get(), ctx.get())) {
            return CKR_ATTRIBUTE_VALUE_INVALID;
        }
    } else {
        if (!BN_mod_mul(check.get(), k.d.get(), k.e.get(), lambda.get(), ctx.get())) {
            return CKR_FUNCTION_FAILED;
        }
        if (!BN_is_one(check.get())) return CKR_ATTRIBUTE_VALUE_INVALID;
    }
    if (!BN_mod(dp.get(), k.d.get(), p1.get(), ctx.get()) ||
        !BN_mod(dq.get(), k.d.get(), q1.get(), ctx.get())) {
        return CKR_FUNCTION_FAILED;
    }
    BnPtr qinv(BN_secure_new());
    if (!qinv) return CKR_HOST_MEMORY;
    if (!BN_mod_inverse(qinv.get(), k.q.get(), k.p.get(), ctx.get())) {
        return CKR_ATTRIBUTE_VALUE_INVALID;
    }
    if (!SameValue(k.dp, dp.get()) || !SameValue(k.dq, dq.get()) ||
        !SameValue(k.qinv, qinv.get())) {
        return CKR_ATTRIBUTE_VALUE_INVALID;
    }
    k.dp = std::move(dp);
    k.dq = std::move(dq);
    k.qinv = std::move(qinv);
    return CKR_OK;
}

PkeyPtr MakeKey(const RsaNumbers& k, bool withPrivate) {
    ParamBldPtr bld(OSSL_PARAM_BLD_new());
    if (!bld) return nullptr;
    bool ok = OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, k.n.get()) &&
              OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, k.e.get());
    if (withPrivate) {
        ok = ok && OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_D, k.d.get());
        if (k.p) {
            ok = ok && OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_FACTOR1, k.p.get()) &&
                 OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_FACTOR2, k.q.get()) &&
                 OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1, k.dp.get()) &&
                 OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2, k.dq.get()) &&
                 OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1,
                                        k.qinv.get());
        }
    }
    if (!ok) return nullptr;
    ParamsPtr params(OSSL_PARAM_BLD_to_param(bld.get()));
    PkeyCtxPtr ctx = NewKeyContext("RSA");
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0) return nullptr;
    EVP_PKEY* raw = nullptr;
    if (EVP_PKEY_fromdata(ctx.get(), &raw, withPrivate ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY,
                          params.get()) <= 0) {
        return nullptr;
    }
    return PkeyPtr(raw);
}

// The modulus length in bytes.
size_t ModulusBytes(EVP_PKEY* key) { return static_cast<size_t>(EVP_PKEY_get_size(key)); }

// Whether the big-endian block, as a number, is below the key's modulus.
bool BelowModulus(const BIGNUM* n, const CK_BYTE* block, size_t length) {
    BnPtr value = BnFromBytes(block, length);
    return value && BN_cmp(value.get(), n) < 0;
}

// ---- the operations ----------------------------------------------------------

class RsaOperationBase {
public:
    RsaOperationBase(PkeyPtr key, BnPtr n) : key_(std::move(key)), n_(std::move(n)) {}

protected:
    PkeyCtxPtr NewCtx() const { return NewKeyContext(key_.get()); }
    PkeyPtr key_;
    BnPtr n_;
};

// CKM_RSA_PKCS encryption: PKCS#1 v1.5 block type 2 under the public key.
class RsaPkcsEncrypt final : public ComputedOperation, RsaOperationBase {
public:
    using RsaOperationBase::RsaOperationBase;

protected:
    CK_RV Compute(const CK_BYTE* in, CK_ULONG inLen, SecureBytes& result) override {
        const size_t k = ModulusBytes(key_.get());
        if (inLen > k - 11) return CKR_DATA_LEN_RANGE;
        PkeyCtxPtr ctx = NewCtx();
        if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) <= 0 ||
            EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0) {
            return CKR_FUNCTION_FAILED;
        }
        result.resize(k);
        size_t outLen = k;
        if (EVP_PKEY_encrypt(ctx.get(), result.data(), &outLen, in, inLen) <= 0 || outLen != k) {
            return CKR_FUNCTION_FAILED;
        }
        return CKR_OK;
    }
};

// CKM_RSA_PKCS decryption: the private-key operation and the removal of the
// type 2 padding.
class RsaPkcsDecrypt final : public ComputedOperation, RsaOperationBase {
public:
    using RsaOperationBase::RsaOperationBase;

protected:
    CK_RV Compute(const CK_BYTE* in, CK_ULONG inLen, SecureBytes& result) override {
        const size_t k = ModulusBytes(key_.get());
        if (inLen != k) return CKR_ENCRYPTED_DATA_LEN_RANGE;
        if (!BelowModulus(n_.get(), in, inLen)) return CKR_ENCRYPTED_DATA_INVALID;
        PkeyCtxPtr ctx = NewCtx();
        if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) <= 0 ||
            EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0) {
            return CKR_FUNCTION_FAILED;
        }
        result.resize(k);
        size_t outLen = k;
        if (EVP_PKEY_decrypt(ctx.get(), result.data(), &outLen, in, inLen) <= 0) {
            return CKR_ENCRYPTED_DATA_INVALID;
        }
        result.resize(outLen);
        return CKR_OK;
    }
};

// Signing: CKM_RSA_PKCS puts the data (a DigestInfo, at most k - 11 bytes)
// in a PKCS#1 v1.5 block of type 1; CKM_VENDOR_RSA_SHA1 / _MD5 take a block
// that the caller has padded already (RSA_NO_PADDING). Then the private-key
// operation.
class RsaSign final : public ComputedOperation, RsaOperationBase {
public:
    RsaSign(PkeyPtr key, BnPtr n, int padding)
        : RsaOperationBase(std::move(key), std::move(n)), padding_(padding) {}

protected:
    CK_RV Compute(const CK_BYTE* in, CK_ULONG inLen, SecureBytes& result) override {
        const size_t k = ModulusBytes(key_.get());
        if (padding_ == RSA_NO_PADDING) {
            if (inLen != k) return CKR_DATA_LEN_RANGE;
            if (!BelowModulus(n_.get(), in, inLen)) return CKR_DATA_INVALID;
        } else if (inLen > k - 11) {
            return CKR_DATA_LEN_RANGE;
        }
        PkeyCtxPtr ctx = NewCtx();
        if (!ctx || EVP_PKEY_sign_init(ctx.get()) <= 0 ||
            EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding_) <= 0) {
            return CKR_FUNCTION_FAILED;
        }
        result.resize(k);
        size_t outLen = k;
        if (EVP_PKEY_sign(ctx.get(), result.data(), &outLen, in, inLen) <= 0 || outLen != k) {
            return CKR_FUNCTION_FAILED;
        }
        return CKR_OK;
    }

private:
    int padding_;
};

// Verification for the same mechanisms: the public-key operation on the
// signature, with the padding removed for CKM_RSA_PKCS, must give back the
// data exactly.
class RsaVerify final : public CheckedOperation, RsaOperationBase {
public:
    RsaVerify(PkeyPtr key, BnPtr n, int padding)
        : RsaOperationBase(std::move(key), std::move(n)), padding_(padding) {}

protected:
    CK_RV Check(const CK_BYTE* data, CK_ULONG dataLen, const CK_BYTE* sig,
                CK_ULONG sigLen) override {
        const size_t k = ModulusBytes(key_.get());
        if (padding_ == RSA_NO_PADDING ? dataLen != k : dataLen > k - 11) return CKR_DATA_LEN_RANGE;
        if (sigLen != k) return CKR_SIGNATURE_LEN_RANGE;
        if (!BelowModulus(n_.get(), sig, sigLen)) return CKR_SIGNATURE_INVALID;
        PkeyCtxPtr ctx = NewCtx();
        if (!ctx || EVP_PKEY_verify_recover_init(ctx.get()) <= 0 ||
            EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding_) <= 0) {
            return CKR_FUNCTION_FAILED;
        }
        SecureBytes recovered(k);
        size_t outLen = k;
        if (EVP_PKEY_verify_recover(ctx.get(), recovered.data(), &outLen, sig, sigLen) <= 0) {
            return CKR_SIGNATURE_INVALID;
        }
        if (outLen != dataLen || CRYPTO_memcmp(recovered.data(), data, dataLen) != 0) {
            return CKR_SIGNATURE_INVALID;
        }
        return CKR_OK;
    }

private:
    int padding_;
};

void WriteBn(AttributeMap& object, CK_ATTRIBUTE_TYPE type, const BIGNUM* bn, size_t width = 0) {
    object[type] = width ? BnToFixedBytes(bn, width) : BnToBytes(bn);
}

BnPtr GetKeyBn(EVP_PKEY* key, const char* name) {
    BIGNUM* bn = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &bn) <= 0) return nullptr;
    return BnPtr(bn);
}

}  // namespace

CK_RV GenerateRsaKeyPair(AttributeMap& publicKey, AttributeMap& privateKey) {
    CK_ULONG bits = 0;
    switch (ReadUlong(publicKey, CKA_MODULUS_BITS, bits)) {
    case AttrRead::Absent:
        return CKR_TEMPLATE_INCOMPLETE;
    case AttrRead::Invalid:
        return CKR_ATTRIBUTE_VALUE_INVALID;
    case AttrRead::Ok:
        break;
    }
    if (bits < kRsaMinBits || bits > kRsaMaxBits) return CKR_KEY_SIZE_RANGE;

    BnPtr e;
    CK_RV rv = ReadBn(publicKey, CKA_PUBLIC_EXPONENT, e);
    if (rv != CKR_OK) return rv;
    if (!e) {
        e.reset(BN_new());
        if (!e || !BN_set_word(e.get(), RSA_F4)) return CKR_HOST_MEMORY;
    }
    if (!BN_is_odd(e.get()) || BN_is_one(e.get()) || BN_num_bits(e.get()) > 64) {
        return CKR_ATTRIBUTE_VALUE_INVALID;
    }

    PkeyCtxPtr ctx = NewKeyContext("RSA");
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), static_cast<int>(bits)) <= 0 ||
        EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), e.get()) <= 0) {
        return CKR_FUNCTION_FAILED;
    }
    EVP_PKEY* raw = nullptr;
    if (EVP_PKEY_generate(ctx.get(), &raw) <= 0) return CKR_FUNCTION_FAILED;
    PkeyPtr key(raw);

    RsaNumbers k;
    k.n = GetKeyBn(key.get(), OSSL_PKEY_PARAM_RSA_N);
    k.e = GetKeyBn(key.get(), OSSL_PKEY_PARAM_RSA_E);
    k.d = GetKeyBn(key.get(), OSSL_PKEY_PARAM_RSA_D);
    k.p = GetKeyBn(key.get(), OSSL_PKEY_PARAM_RSA_FACTOR1);
    k.q = GetKeyBn(key.get(), OSSL_PKEY_PARAM_RSA_FACTOR2);
    k.dp = GetKeyBn(key.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1);
    k.dq = GetKeyBn(key.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2);
    k.qinv = GetKeyBn(key.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1);
    if (!k.n || !k.e || !k.d || !k.p || !k.q || !k.dp || !k.dq || !k.qinv) {
        return CKR_FUNCTION_FAILED;
    }

    const size_t width = static_cast<size_t>(BN_num_bytes(k.n.get()));
    const Bytes exponent = BnToBytes(k.e.get());
    for (AttributeMap* object : {&publicKey, &privateKey}) {
        WriteBn(*object, CKA_MODULUS, k.n.get(), width);
        (*object)[CKA_PUBLIC_EXPONENT] = exponent;
    }
    WriteUlong(publicKey, CKA_MODULUS_BITS, static_cast<CK_ULONG>(BN_num_bits(k.n.get())));
    WriteBn(privateKey, CKA_PRIVATE_EXPONENT, k.d.get(), width);
    WriteBn(privateKey, CKA_PRIME_1, k.p.get());
    WriteBn(privateKey, CKA_PRIME_2, k.q.get());
    WriteBn(privateKey, CKA_EXPONENT_1, k.dp.get());
    WriteBn(privateKey, CKA_EXPONENT_2, k.dq.get());
    WriteBn(privateKey, CKA_COEFFICIENT, k.qinv.get());
    return CKR_OK;
}

CK_RV CompleteRsaKey(AttributeMap& object, CK_OBJECT_CLASS keyClass) {
    RsaNumbers k;
    if (keyClass == CKO_PUBLIC_KEY) {
        CK_RV rv = ReadPublicNumbers(object, k);
        if (rv != CKR_OK) return rv;
        if (!MakeKey(k, false)) return CKR_ATTRIBUTE_VALUE_INVALID;
        WriteUlong(object, CKA_MODULUS_BITS, static_cast<CK_ULONG>(BN_num_bits(k.n.get())));
        return CKR_OK;
    }
    CK_RV rv = ReadPrivateNumbers(object, k);
    if (rv != CKR_OK) return rv;
    if (!MakeKey(k, true)) return CKR_ATTRIBUTE_VALUE_INVALID;
    const size_t width = static_cast<size_t>(BN_num_bytes(k.n.get()));
    if (FindAttr(object, CKA_PRIVATE_EXPONENT) == nullptr) {
        WriteBn(object, CKA_PRIVATE_EXPONENT, k.d.get(), width);
    }
    if (k.p) {
        if (FindAttr(object, CKA_EXPONENT_1) == nullptr) WriteBn(object, CKA_EXPONENT_1, k.dp.get());
        if (FindAttr(object, CKA_EXPONENT_2) == nullptr) WriteBn(object, CKA_EXPONENT_2, k.dq.get());
        if (FindAttr(object, CKA_COEFFICIENT) == nullptr) {
            WriteBn(object, CKA_COEFFICIENT, k.qinv.get());
        }
    }
    return CKR_OK;
}

CK_RV StartRsaOperation(OpKind kind, CK_MECHANISM_TYPE mechanism, const AttributeMap& key,
                        std::unique_ptr<CryptoOperation>& out) {
    const bool raw = mechanism == CKM_VENDOR_RSA_SHA1 || mechanism == CKM_VENDOR_RSA_MD5;
    if (mechanism != CKM_RSA_PKCS && !raw) return CKR_MECHANISM_INVALID;
    if (raw && (kind == OpKind::Encrypt || kind == OpKind::Decrypt)) return CKR_MECHANISM_INVALID;
    const bool usesPrivate = kind == OpKind::Decrypt || kind == OpKind::Sign;
    RsaNumbers k;
    CK_RV rv = usesPrivate ? ReadPrivateNumbers(key, k) : ReadPublicNumbers(key, k);
    // A key object whose numbers make no usable key does not fit the mechanism.
    if (rv != CKR_OK) return rv == CKR_HOST_MEMORY ? rv : CKR_KEY_TYPE_INCONSISTENT;
    PkeyPtr pkey = MakeKey(k, usesPrivate);
    if (!pkey) return CKR_KEY_TYPE_INCONSISTENT;
    switch (kind) {
    case OpKind::Encrypt:
        out = std::make_unique<RsaPkcsEncrypt>(std::move(pkey), std::move(k.n));
        break;
    case OpKind::Decrypt:
        out = std::make_unique<RsaPkcsDecrypt>(std::move(pkey), std::move(k.n));
        break;
    case OpKind::Sign:
        out = std::make_unique<RsaSign>(std::move(pkey), std::move(k.n),
                                        raw ? RSA_NO_PADDING : RSA_PKCS1_PADDING);
        break;
    case OpKind::Verify:
        out = std::make_unique<RsaVerify>(std::move(pkey), std::move(k.n),
                                          raw ? RSA_NO_PADDING : RSA_PKCS1_PADDING);
        break;
    }
    return CKR_OK;
}

}  // namespace softtoken::mech
