#include "algo/rsa_key_components.h"

#include <initializer_list>
#include <vector>

#include <p11-kit/pkcs11.h>

#include "algo/bignum_holder.h"
#include "algo/bignum_scratch_buffer.h"
#include "token/ck_exception.h"

namespace ck_algo {
namespace {

// A key ready to take components: a new one when it already has a modulus.
void PrepareKey(RSA*& key) {
    if (key != nullptr) {
        const BIGNUM* n = nullptr;
        RSA_get0_key(key, &n, nullptr, nullptr);
        if (n == nullptr) {
            return;
        }
        RSA_free(key);
        key = nullptr;
    }
    key = RSA_new();
    if (key == nullptr) {
        ThrowCkError(CKR_FUNCTION_FAILED);
    }
}

void RequireBytes(const ByteString& s) {
    if (s.empty()) {
        ThrowCkError(CKR_ARGUMENTS_BAD);
    }
}

// The big numbers made from the components, owned until the key takes them.
class NewBignums {
public:
    explicit NewBignums(std::initializer_list<const ByteString*> strings) {
        for (const ByteString* s : strings) {
            BIGNUM* bn = BN_bin2bn(s->data(), static_cast<int>(s->size()), nullptr);
            if (bn == nullptr) {
                ThrowCkError(CKR_FUNCTION_FAILED);
            }
            bns_.push_back(bn);
        }
    }
    ~NewBignums() {
        for (BIGNUM* bn : bns_) {
            BN_clear_free(bn);
        }
    }
    NewBignums(const NewBignums&) = delete;
    NewBignums& operator=(const NewBignums&) = delete;
    BIGNUM* operator[](size_t i) const { return bns_[i]; }
    // Numbers first to last - 1 belong to the key now.
    void Release(size_t first, size_t last) {
        for (size_t i = first; i < last; ++i) {
            bns_[i] = nullptr;
        }
    }

private:
    std::vector<BIGNUM*> bns_;
};

// Writes one big number of the key into out, through the scratch buffer.
void ReadComponent(const BIGNUM* value, ByteString& out) {
    BignumHolder holder(const_cast<BIGNUM*>(value), true);
    BignumScratchBuffer& scratch = GetBignumScratchBuffer();
    const int bits = holder.get() == nullptr ? 0 : BN_num_bits(holder.get());
    const size_t length = static_cast<size_t>(bits + 7) / 8;
    if (length == 0) {
        ThrowCkError(CKR_ARGUMENTS_BAD);
    }
    scratch.resize(length);
    BN_bn2bin(holder.get(), scratch.data());
    out.assign(scratch.begin(), scratch.end());
    // Key material does not stay behind in the shared buffer.
    OPENSSL_cleanse(scratch.data(), scratch.size());
}

}  // namespace

void LoadRsaPublicComponents(const RsaPublicComponents& c, RSA*& key) {
    PrepareKey(key);
    RequireBytes(c.n);
    RequireBytes(c.e);
    NewBignums bns({&c.n, &c.e});
    if (RSA_set0_key(key, bns[0], bns[1], nullptr) == 0) {
        ThrowCkError(CKR_FUNCTION_FAILED);
    }
    bns.Release(0, 2);
}

void LoadRsaPrivateComponents(const RsaPrivateComponents& c, RSA*& key) {
    PrepareKey(key);
    for (const ByteString* s : {&c.n, &c.e, &c.d, &c.p, &c.q, &c.dmp1, &c.dmq1, &c.iqmp}) {
        RequireBytes(*s);
    }
    NewBignums bns({&c.n, &c.e, &c.d, &c.p, &c.q, &c.dmp1, &c.dmq1, &c.iqmp});
    // Each set0 call takes its numbers only when it succeeds.
    if (RSA_set0_key(key, bns[0], bns[1], bns[2]) == 0) {
        ThrowCkError(CKR_FUNCTION_FAILED);
    }
    bns.Release(0, 3);
    if (RSA_set0_factors(key, bns[3], bns[4]) == 0) {
        ThrowCkError(CKR_FUNCTION_FAILED);
    }
    bns.Release(3, 5);
    if (RSA_set0_crt_params(key, bns[5], bns[6], bns[7]) == 0) {
        ThrowCkError(CKR_FUNCTION_FAILED);
    }
    bns.Release(5, 8);
}

void GetRsaPublicComponents(const RSA* key, RsaPublicComponents& out) {
    const BIGNUM* n = nullptr;
    const BIGNUM* e = nullptr;
    RSA_get0_key(key, &n, &e, nullptr);
    ReadComponent(n, out.n);
    ReadComponent(e, out.e);
}

void GetRsaPrivateComponents(const RSA* key, RsaPrivateComponents& out) {
    const BIGNUM *n = nullptr, *e = nullptr, *d = nullptr;
    const BIGNUM *p = nullptr, *q = nullptr;
    const BIGNUM *dmp1 = nullptr, *dmq1 = nullptr, *iqmp = nullptr;
    RSA_get0_key(key, &n, &e, &d);
    RSA_get0_factors(key, &p, &q);
    RSA_get0_crt_params(key, &dmp1, &dmq1, &iqmp);
    ReadComponent(n, out.n);
    ReadComponent(e, out.e);
    ReadComponent(d, out.d);
    ReadComponent(p, out.p);
    ReadComponent(q, out.q);
    ReadComponent(dmp1, out.dmp1);
    ReadComponent(dmq1, out.dmq1);
    ReadComponent(iqmp, out.iqmp);
}

void ReleaseRsaKey(RSA*& key) {
    if (key != nullptr) {
        RSA_free(key);
        key = nullptr;
    }
}

}  // namespace ck_algo
