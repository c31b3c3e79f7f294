#include "keys/digest_handle.h"

#include <utility>

#include <p11-kit/pkcs11.h>

#include "keys/crypto_handle.h"
#include "token/ck_exception.h"

HANDLE NewDigestHandle(DigestHandle digest) {
    return NewCryptoHandle(boost::any(std::move(digest)));
}

ck_algo::IAlgDigest& DigestOfHandle(HANDLE handle) {
    DigestHandle& digest = CryptoHandleValue<DigestHandle>(handle);
    if (!digest) {
        ThrowCkError(CKR_ARGUMENTS_BAD);
    }
    return *digest;
}
