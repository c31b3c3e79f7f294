/*
 * Zeroes key bytes in place; the destructor applies this to the private strings and leaves n and e
 * alone.
 */
#include "algo/rsa_components.h"

#include "algo/openssl_legacy.h"

namespace ck_algo {

void WipeByteString(ByteString& s) {
    // An empty vector's data() may be null.
    if (!s.empty()) {
        OPENSSL_cleanse(s.data(), s.size());
    }
}

RsaPrivateComponents::~RsaPrivateComponents() {
    WipeByteString(d);
    WipeByteString(p);
    WipeByteString(q);
    WipeByteString(dmp1);
    WipeByteString(dmq1);
    WipeByteString(iqmp);
}

}  // namespace ck_algo
