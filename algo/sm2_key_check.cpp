/*
 * Checks that an SM2 private number d belongs to the public point (x, y) by computing d times the
 * curve's generator and comparing coordinates. A d outside 1 to order - 1 or a different point
 * returns false, while an OpenSSL failure throws CKR_FUNCTION_FAILED, so callers can tell a
 * mismatch from an error. The curve work runs in the library's own context.
 */
#include "algo/sm2_key_check.h"

#include <memory>

#include "algo/openssl_context.h"
#include "algo/openssl_legacy.h"

#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include <p11-kit/pkcs11.h>

#include "token/ck_exception.h"

namespace ck_algo {
namespace {

struct GroupFree {
    void operator()(EC_GROUP* g) const { EC_GROUP_free(g); }
};
struct PointFree {
    void operator()(EC_POINT* p) const { EC_POINT_clear_free(p); }
};
struct CtxFree {
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
struct BnFree {
    void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

[[noreturn]] void Fail() {
    ERR_clear_error();
    ThrowCkError(CKR_FUNCTION_FAILED);
}

// Leading zero bytes do not change the number, so 00 05 equals 05, and an empty string gives zero.
Bn FromBytes(const std::vector<uint8_t>& bytes, bool secret) {
    Bn bn(secret ? BN_secure_new() : BN_new());
    if (!bn || BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), bn.get()) == nullptr) {
        Fail();
    }
    return bn;
}

}  // namespace

bool Sm2KeyPairMatches(const std::vector<uint8_t>& d, const std::vector<uint8_t>& x,
                       const std::vector<uint8_t>& y) {
    OSSL_LIB_CTX* const library = LibraryOsslContext();
    std::unique_ptr<EC_GROUP, GroupFree> group(
        EC_GROUP_new_by_curve_name_ex(library, kLibraryPropertyQuery, NID_sm2));
    // The point multiplication draws its blinding from the context's generator.
    std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_secure_new_ex(library));
    if (!group || !ctx) {
        Fail();
    }
    const Bn secret = FromBytes(d, true);
    // Zero or the order itself would multiply to the point at infinity, which has no affine
    // coordinates and would end in Fail instead of false.
    if (BN_is_zero(secret.get()) || BN_cmp(secret.get(), EC_GROUP_get0_order(group.get())) >= 0) {
        return false;
    }
    std::unique_ptr<EC_POINT, PointFree> point(EC_POINT_new(group.get()));
    Bn px(BN_new());
    Bn py(BN_new());
    // With the last point and scalar null, EC_POINT_mul computes just secret times the generator.
    if (!point || !px || !py ||
        EC_POINT_mul(group.get(), point.get(), secret.get(), nullptr, nullptr, ctx.get()) != 1 ||
        EC_POINT_get_affine_coordinates(group.get(), point.get(), px.get(), py.get(),
                                        ctx.get()) != 1) {
        Fail();
    }
    return BN_cmp(px.get(), FromBytes(x, false).get()) == 0 &&
           BN_cmp(py.get(), FromBytes(y, false).get()) == 0;
}

}  // namespace ck_algo
