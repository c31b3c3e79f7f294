/*
 * Reads SM2 key attributes into checked numbers, turns those into OpenSSL keys, and signs,
 * verifies, encrypts and decrypts with them. Generated and imported keys both end in
 * WriteSm2Numbers, which stores 32-byte values; starting an operation reads them back through
 * ReadSm2Numbers, builds a key with MakeKey and hands it to one of four operation classes. Each
 * operation owns its key, so it no longer needs the attribute map once started. OpenSSL uses DER
 * for signatures and cipher texts while the token uses plain concatenated fields, so the classes
 * convert between the two.
 */
#include "softtoken/mech_sm2.h"

#include <climits>

#include <openssl/core_names.h>
#include <openssl/obj_mac.h>

#include "softtoken/mech_attributes.h"
#include "softtoken/mech_openssl.h"
#include "softtoken/mech_operation.h"
#include "softtoken/mech_sm2_ciphertext.h"
#include "token/module_api.h"

namespace softtoken::mech {
namespace {

constexpr size_t kSm2DigestBytes = 32;
constexpr size_t kSm2SignatureBytes = 2 * kSm2CoordBytes;

GroupPtr Sm2Group() { return NewSm2Group(); }

// A private value in its range 1 <= d <= n - 2 (1 + d must be invertible).
bool PrivateValueInRange(const EC_GROUP* group, const BIGNUM* d) {
    // The value d = n - 1 would make 1 + d equal n, which is 0 modulo n and has no inverse.
    // Subtracting 2 and comparing with <= keeps n - 2 as the last value accepted.
    const BIGNUM* order = EC_GROUP_get0_order(group);
    BnPtr limit(BN_dup(order));
    if (!limit || !BN_sub_word(limit.get(), 2)) return false;
    return !BN_is_zero(d) && !BN_is_negative(d) && BN_cmp(d, limit.get()) <= 0;
}

// A coordinate attribute: 1 to 32 bytes, left-padded to 32.
CK_RV ReadCoordinate(const AttributeMap& object, CK_ATTRIBUTE_TYPE type, Bytes& out,
                     bool& present) {
    // An absent attribute is no error here: present tells the caller, who decides whether the key
    // can do without it.
    const Bytes* bytes = FindAttr(object, type);
    present = bytes != nullptr;
    if (!present) return CKR_OK;
    if (bytes->empty() || bytes->size() > kSm2CoordBytes) return CKR_ATTRIBUTE_VALUE_INVALID;
    // The size check above keeps this subtraction from wrapping. A 31-byte value gets one zero in
    // front, a 32-byte value none.
    out.assign(kSm2CoordBytes - bytes->size(), 0);
    out.insert(out.end(), bytes->begin(), bytes->end());
    return CKR_OK;
}

// The point's uncompressed encoding 04 || x || y, or empty when (x, y) is not a
// point of the curve other than infinity.
Bytes EncodePoint(const EC_GROUP* group, const Bytes& x, const Bytes& y) {
    BnPtr bx = BnFromBytes(x), by = BnFromBytes(y);
    PointPtr point(EC_POINT_new(group));
    BnCtxPtr ctx = NewBnContext(false);
    if (!bx || !by || !point || !ctx) return {};
    if (!EC_POINT_set_affine_coordinates(group, point.get(), bx.get(), by.get(), ctx.get()) ||
        EC_POINT_is_at_infinity(group, point.get()) ||
        EC_POINT_is_on_curve(group, point.get(), ctx.get()) != 1) {
        return {};
    }
    // The size is 65 bytes: the 04 octet and two 32-byte coordinates. EC_POINT_point2oct returns
    // the length written, or 0 on failure, so one comparison covers both.
    Bytes encoded(1 + 2 * kSm2CoordBytes);
    if (EC_POINT_point2oct(group, point.get(), POINT_CONVERSION_UNCOMPRESSED, encoded.data(),
                           encoded.size(), ctx.get()) != encoded.size()) {
        return {};
    }
    return encoded;
}

// x and y of d * G.
bool PublicFromPrivate(const EC_GROUP* group, const BIGNUM* d, Bytes& x, Bytes& y) {
    PointPtr point(EC_POINT_new(group));
    BnCtxPtr ctx = NewBnContext(true);
    BnPtr bx(BN_new()), by(BN_new());
    // The scalar goes in the generator's place and no second point is given, so OpenSSL multiplies
    // the group's own G.
    if (!point || !ctx || !bx || !by ||
        !EC_POINT_mul(group, point.get(), d, nullptr, nullptr, ctx.get()) ||
        !EC_POINT_get_affine_coordinates(group, point.get(), bx.get(), by.get(), ctx.get())) {
        return false;
    }
    x = BnToFixedBytes(bx.get(), kSm2CoordBytes);
    y = BnToFixedBytes(by.get(), kSm2CoordBytes);
    return !x.empty() && !y.empty();
}

// An SM2 EVP_PKEY from the public point and, for a private key, d.
PkeyPtr MakeKey(const Bytes& encodedPoint, const BIGNUM* d) {
    // A null d leaves the private parameter out, and the same test later picks the matching
    // selection for the import.
    ParamBldPtr bld(OSSL_PARAM_BLD_new());
    if (!bld ||
        !OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, SN_sm2, 0) ||
        !OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY,
                                          encodedPoint.data(), encodedPoint.size()) ||
        (d != nullptr && !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, d))) {
        return nullptr;
    }
    // The builder only refers to the point and d until this call copies them, so both must stay
    // alive up to here.
    ParamsPtr params(OSSL_PARAM_BLD_to_param(bld.get()));
    PkeyCtxPtr ctx = NewKeyContext("SM2");
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0) return nullptr;
    EVP_PKEY* raw = nullptr;
    if (EVP_PKEY_fromdata(ctx.get(), &raw, d ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY,
                          params.get()) <= 0) {
        return nullptr;
    }
    return PkeyPtr(raw);
}

// The numbers of an SM2 key object, checked.
struct Sm2Numbers {
    Bytes x, y;  // 32 bytes each
    BnPtr d;     // private keys only
    // The form of d that goes into the object. It stays empty for a public key, which is why
    // CompleteSm2Key and StartSm2Operation test it before wiping.
    Bytes dFixed;
};

// With derivePublic false, a private key that carries its public point is
// taken as it is: the point was checked against d when the object was made.
CK_RV ReadSm2Numbers(const AttributeMap& object, CK_OBJECT_CLASS keyClass, const EC_GROUP* group,
                     Sm2Numbers& k, bool derivePublic = true) {
    CK_ULONG bits = 0;
    if (ReadUlong(object, CKA_VENDOR_SM2_BITS, bits) == AttrRead::Invalid) {
        return CKR_ATTRIBUTE_VALUE_INVALID;
    }
    // The size is compared only when the attribute exists, so a key object without one is taken as
    // a 256-bit key.
    if (FindAttr(object, CKA_VENDOR_SM2_BITS) != nullptr && bits != kSm2Bits) {
        return CKR_ATTRIBUTE_VALUE_INVALID;
    }
    bool hasX = false, hasY = false;
    CK_RV rv = ReadCoordinate(object, CKA_VENDOR_SM2_X, k.x, hasX);
    if (rv == CKR_OK) rv = ReadCoordinate(object, CKA_VENDOR_SM2_Y, k.y, hasY);
    if (rv != CKR_OK) return rv;
    // One coordinate alone is refused for private keys too, although they may leave out both.
    if (hasX != hasY) return CKR_TEMPLATE_INCOMPLETE;

    if (keyClass == CKO_PUBLIC_KEY) {
        if (!hasX) return CKR_TEMPLATE_INCOMPLETE;
        // Encoding serves as the curve check here; the encoded point itself is dropped.
        return EncodePoint(group, k.x, k.y).empty() ? CKR_ATTRIBUTE_VALUE_INVALID : CKR_OK;
    }
    const Bytes* dBytes = FindAttr(object, CKA_VENDOR_SM2_D);
    if (dBytes == nullptr) return CKR_TEMPLATE_INCOMPLETE;
    if (dBytes->empty() || dBytes->size() > kSm2CoordBytes) return CKR_ATTRIBUTE_VALUE_INVALID;
    k.d = SecretBnFromBytes(*dBytes);
    if (!k.d) return CKR_HOST_MEMORY;
    // The range is tested on the number, not on its length, because 32 bytes can also hold values
    // above n - 2.
    if (!PrivateValueInRange(group, k.d.get())) return CKR_ATTRIBUTE_VALUE_INVALID;
    k.dFixed = BnToFixedBytes(k.d.get(), kSm2CoordBytes);
    // At the start of an operation the stored point is enough. An object without X and Y goes on
    // and gets them from d, so k.x and k.y are filled on either path.
    if (!derivePublic && hasX) return CKR_OK;
    Bytes x, y;
    if (!PublicFromPrivate(group, k.d.get(), x, y)) return CKR_FUNCTION_FAILED;
    // A private key may carry its public point; it must be the one of d.
    if (hasX && (x != k.x || y != k.y)) return CKR_ATTRIBUTE_VALUE_INVALID;
    k.x = std::move(x);
    k.y = std::move(y);
    return CKR_OK;
}

PkeyCtxPtr NewCtx(EVP_PKEY* key) { return NewKeyContext(key); }

// ---- the operations ----------------------------------------------------------

class Sm2KeyHolder {
public:
    explicit Sm2KeyHolder(PkeyPtr key) : key_(std::move(key)) {}

protected:
    // Kept for the life of the operation because each computation makes a new context from it.
    PkeyPtr key_;
};

// The signature of GM/T 0003 over the given digest e (32 bytes), as r || s.
class Sm2Sign final : public ComputedOperation, Sm2KeyHolder {
public:
    using Sm2KeyHolder::Sm2KeyHolder;

protected:
    CK_RV Compute(const CK_BYTE* in, CK_ULONG inLen, SecureBytes& result) override {
        // The input is signed as the digest itself: neither SM3 nor the signer's identity is
        // applied here, so the caller must have worked both into e.
        if (inLen != kSm2DigestBytes) return CKR_DATA_LEN_RANGE;
        PkeyCtxPtr ctx = NewCtx(key_.get());
        size_t derLen = 0;
        if (!ctx || EVP_PKEY_sign_init(ctx.get()) <= 0 ||
            EVP_PKEY_sign(ctx.get(), nullptr, &derLen, in, inLen) <= 0) {
            return CKR_FUNCTION_FAILED;
        }
        // The first call gave an upper bound and the second sets the true length. DER drops
        // leading zeros and adds a 00 before a set top bit, so the size varies from one signature
        // to the next.
        Bytes der(derLen);
        if (EVP_PKEY_sign(ctx.get(), der.data(), &derLen, in, inLen) <= 0 ||
            derLen > static_cast<size_t>(LONG_MAX)) {
            return CKR_FUNCTION_FAILED;
        }
        const unsigned char* cursor = der.data();
        EcdsaSigPtr sig(d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(derLen)));
        if (!sig) return CKR_FUNCTION_FAILED;
        // Padding matters: an r with only 31 significant bytes still fills 32, so s starts at
        // offset 32, where Sm2Verify looks for it.
        Bytes r = BnToFixedBytes(ECDSA_SIG_get0_r(sig.get()), kSm2CoordBytes);
        Bytes s = BnToFixedBytes(ECDSA_SIG_get0_s(sig.get()), kSm2CoordBytes);
        if (r.empty() || s.empty()) return CKR_FUNCTION_FAILED;
        result.assign(r.begin(), r.end());
        result.insert(result.end(), s.begin(), s.end());
        return CKR_OK;
    }
};

// Rebuilds the DER signature that OpenSSL expects from r || s, then checks it against the 32-byte
// digest.
class Sm2Verify final : public CheckedOperation, Sm2KeyHolder {
public:
    using Sm2KeyHolder::Sm2KeyHolder;

protected:
    CK_RV Check(const CK_BYTE* data, CK_ULONG dataLen, const CK_BYTE* sig,
                CK_ULONG sigLen) override {
        if (dataLen != kSm2DigestBytes) return CKR_DATA_LEN_RANGE;
        // Exactly 64 bytes are needed before the input is cut at offset 32 into r and s.
        if (sigLen != kSm2SignatureBytes) return CKR_SIGNATURE_LEN_RANGE;
        EcdsaSigPtr value(ECDSA_SIG_new());
        BnPtr r = BnFromBytes(sig, kSm2CoordBytes);
        BnPtr s = BnFromBytes(sig + kSm2CoordBytes, kSm2CoordBytes);
        // ECDSA_SIG_set0 takes over r and s only when it succeeds. Until then the smart pointers
        // must keep them, and afterwards they must let go, or the numbers would be freed twice.
        if (!value || !r || !s || !ECDSA_SIG_set0(value.get(), r.get(), s.get())) {
            return CKR_HOST_MEMORY;
        }
        r.release();  // owned by the signature now
        s.release();
        // A null pointer makes i2d_ECDSA_SIG allocate the buffer, which is freed below before
        // either return.
        unsigned char* der = nullptr;
        const int derLen = i2d_ECDSA_SIG(value.get(), &der);
        if (derLen <= 0) return CKR_HOST_MEMORY;
        PkeyCtxPtr ctx = NewCtx(key_.get());
        int ok = -1;
        if (ctx && EVP_PKEY_verify_init(ctx.get()) > 0) {
            ok = EVP_PKEY_verify(ctx.get(), der, static_cast<size_t>(derLen), data, dataLen);
        }
        OPENSSL_free(der);
        if (!ctx) return CKR_HOST_MEMORY;
        // Only 1 means a match. A mismatch gives 0, an error a negative value, and the initial -1
        // remains when the init call fails; all of these count as an invalid signature.
        return ok == 1 ? CKR_OK : CKR_SIGNATURE_INVALID;
    }
};

// Encrypts with the public key and rewrites OpenSSL's DER as x || y || C2 || C3. C2 is as long as
// the plaintext, so 16 bytes in give 96 + 16 = 112 bytes out.
class Sm2Encrypt final : public ComputedOperation, Sm2KeyHolder {
public:
    using Sm2KeyHolder::Sm2KeyHolder;

protected:
    CK_RV Compute(const CK_BYTE* in, CK_ULONG inLen, SecureBytes& result) override {
        // Empty input would give a cipher text of exactly 96 bytes, which Sm2Decrypt refuses.
        if (inLen == 0) return CKR_DATA_LEN_RANGE;
        PkeyCtxPtr ctx = NewCtx(key_.get());
        size_t derLen = 0;
        if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) <= 0 ||
            EVP_PKEY_encrypt(ctx.get(), nullptr, &derLen, in, inLen) <= 0) {
            return CKR_FUNCTION_FAILED;
        }
        SecureBytes der(derLen);
        if (EVP_PKEY_encrypt(ctx.get(), der.data(), &derLen, in, inLen) <= 0) {
            return CKR_FUNCTION_FAILED;
        }
        // derLen now holds the length written rather than the upper bound. Sm2DerToRaw needs that,
        // since it refuses bytes after the sequence.
        if (!Sm2DerToRaw(der.data(), derLen, result) ||
            result.size() != kSm2CipherOverhead + inLen) {
            return CKR_FUNCTION_FAILED;
        }
        return CKR_OK;
    }
};

class Sm2Decrypt final : public ComputedOperation, Sm2KeyHolder {
public:
    using Sm2KeyHolder::Sm2KeyHolder;

protected:
    CK_RV Compute(const CK_BYTE* in, CK_ULONG inLen, SecureBytes& result) override {
        // The shortest input accepted is 97 bytes: 96 of overhead and one byte of C2. A failure of
        // Sm2RawToDer below is therefore not one of length.
        if (inLen <= kSm2CipherOverhead) return CKR_ENCRYPTED_DATA_LEN_RANGE;
        SecureBytes der;
        if (!Sm2RawToDer(in, inLen, der)) return CKR_HOST_MEMORY;
        PkeyCtxPtr ctx = NewCtx(key_.get());
        size_t plainLen = 0;
        if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) <= 0 ||
            EVP_PKEY_decrypt(ctx.get(), nullptr, &plainLen, der.data(), der.size()) <= 0) {
            return CKR_ENCRYPTED_DATA_INVALID;
        }
        result.resize(plainLen);
        // A C1 off the curve or a C3 that does not match fails here.
        if (EVP_PKEY_decrypt(ctx.get(), result.data(), &plainLen, der.data(), der.size()) <= 0) {
            return CKR_ENCRYPTED_DATA_INVALID;
        }
        // The first call may announce more than is finally written, so the buffer is cut to the
        // real plaintext length.
        result.resize(plainLen);
        return CKR_OK;
    }
};

// A private key keeps its public point too, so that using it needs no
// point multiplication to rebuild the key.
void WriteSm2Numbers(AttributeMap& object, const Sm2Numbers& k, bool withPrivate) {
    // Replaces whatever form the caller gave: an imported X of 30 bytes is stored with two zeros
    // in front. The flag keeps d out of public objects.
    if (withPrivate) {
        object[CKA_VENDOR_SM2_D] = k.dFixed;
    }
    object[CKA_VENDOR_SM2_X] = k.x;
    object[CKA_VENDOR_SM2_Y] = k.y;
    WriteUlong(object, CKA_VENDOR_SM2_BITS, kSm2Bits);
}

}  // namespace

CK_RV GenerateSm2KeyPair(AttributeMap& publicKey, AttributeMap& privateKey) {
    // Either template may carry the size, so both are looked at. A malformed value and a
    // well-formed but wrong one give different errors.
    for (const AttributeMap* object : {&publicKey, &privateKey}) {
        CK_ULONG bits = 0;
        switch (ReadUlong(*object, CKA_VENDOR_SM2_BITS, bits)) {
        case AttrRead::Invalid:
            return CKR_ATTRIBUTE_VALUE_INVALID;
        case AttrRead::Ok:
            if (bits != kSm2Bits) return CKR_KEY_SIZE_RANGE;
            break;
        case AttrRead::Absent:
            break;
        }
    }
    GroupPtr group = Sm2Group();
    if (!group) return CKR_FUNCTION_FAILED;
    BnPtr range(BN_dup(EC_GROUP_get0_order(group.get())));
    Sm2Numbers k;
    k.d.reset(BN_secure_new());
    // d uniform in [1, n - 2]
    BnCtxPtr ctx = NewBnContext(true);
    // The draw lies in 0 to n - 3, and adding 1 moves it to 1 to n - 2. With n = 11 the range is
    // 9, the draw 0 to 8 and d 1 to 9.
    if (!range || !k.d || !ctx || !BN_sub_word(range.get(), 2) ||
        !BN_priv_rand_range_ex(k.d.get(), range.get(), 0, ctx.get()) ||
        !BN_add_word(k.d.get(), 1)) {
        return CKR_FUNCTION_FAILED;
    }
    k.dFixed = BnToFixedBytes(k.d.get(), kSm2CoordBytes);
    if (k.dFixed.empty() || !PublicFromPrivate(group.get(), k.d.get(), k.x, k.y)) {
        return CKR_FUNCTION_FAILED;
    }
    // The maps are written only after each step has succeeded, so a failure leaves both templates
    // as they came.
    WriteSm2Numbers(publicKey, k, false);
    WriteSm2Numbers(privateKey, k, true);
    OPENSSL_cleanse(k.dFixed.data(), k.dFixed.size());
    return CKR_OK;
}

CK_RV CompleteSm2Key(AttributeMap& object, CK_OBJECT_CLASS keyClass) {
    GroupPtr group = Sm2Group();
    if (!group) return CKR_FUNCTION_FAILED;
    Sm2Numbers k;
    // The default derivePublic makes this the full check, in which a given point must match d.
    // StartSm2Operation relies on that later. On failure the object is not changed.
    CK_RV rv = ReadSm2Numbers(object, keyClass, group.get(), k);
    if (rv == CKR_OK) WriteSm2Numbers(object, k, keyClass == CKO_PRIVATE_KEY);
    if (!k.dFixed.empty()) OPENSSL_cleanse(k.dFixed.data(), k.dFixed.size());
    return rv;
}

CK_RV StartSm2Operation(OpKind kind, CK_MECHANISM_TYPE mechanism, const AttributeMap& key,
                        std::unique_ptr<CryptoOperation>& out) {
    const bool signing = mechanism == CKM_VENDOR_SM2_SM3;
    if (!signing && mechanism != CKM_VENDOR_SM2_ENCRYPT) return CKR_MECHANISM_INVALID;
    // Mechanism and kind must agree: CKM_VENDOR_SM2_ENCRYPT with OpKind::Verify compares false
    // with true and is refused.
    if (signing != (kind == OpKind::Sign || kind == OpKind::Verify)) {
        return CKR_MECHANISM_INVALID;
    }
    const bool usesPrivate = kind == OpKind::Decrypt || kind == OpKind::Sign;
    GroupPtr group = Sm2Group();
    if (!group) return CKR_FUNCTION_FAILED;
    Sm2Numbers k;
    // The key object was checked when it was made, so its stored public point
    // is used rather than computed again from d (a point multiplication).
    CK_RV rv = ReadSm2Numbers(key, usesPrivate ? CKO_PRIVATE_KEY : CKO_PUBLIC_KEY, group.get(), k,
                              /*derivePublic=*/false);
    // The key is built from k.d, so this copy is not needed. Wiping before rv is looked at covers
    // the failure return too.
    if (!k.dFixed.empty()) OPENSSL_cleanse(k.dFixed.data(), k.dFixed.size());
    // A key object whose values make no usable key does not fit the mechanism.
    if (rv != CKR_OK) return rv == CKR_HOST_MEMORY ? rv : CKR_KEY_TYPE_INCONSISTENT;
    PkeyPtr pkey = MakeKey(EncodePoint(group.get(), k.x, k.y), usesPrivate ? k.d.get() : nullptr);
    if (!pkey) return CKR_KEY_TYPE_INCONSISTENT;
    switch (kind) {
    case OpKind::Sign:
        out = std::make_unique<Sm2Sign>(std::move(pkey));
        break;
    case OpKind::Verify:
        out = std::make_unique<Sm2Verify>(std::move(pkey));
        break;
    case OpKind::Encrypt:
        out = std::make_unique<Sm2Encrypt>(std::move(pkey));
        break;
    case OpKind::Decrypt:
        out = std::make_unique<Sm2Decrypt>(std::move(pkey));
        break;
    }
    return CKR_OK;
}

}  // namespace softtoken::mech
