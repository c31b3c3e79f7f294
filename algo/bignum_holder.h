// Holds one OpenSSL big number, owned or borrowed. An owned number is wiped
// and freed when the holder goes; a borrowed one is left to its owner.
#pragma once

#include "algo/openssl_legacy.h"

namespace ck_algo {

class BignumHolder {
public:
    BignumHolder(BIGNUM* bn, bool borrowed) : bn_(bn), borrowed_(borrowed) {}
    ~BignumHolder() {
        if (!borrowed_ && bn_ != nullptr) {
            BN_clear_free(bn_);
        }
    }
    BignumHolder(const BignumHolder&) = delete;
    BignumHolder& operator=(const BignumHolder&) = delete;

    BIGNUM* get() const { return bn_; }

private:
    BIGNUM* bn_;
    bool borrowed_;
};

}  // namespace ck_algo
