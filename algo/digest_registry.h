// The process-wide table of digest methods by algorithm identifier: OpenSSL's
// MD5 and SHA family, fetched from the library's own OpenSSL context, and the
// library's own SM3 methods.
#pragma once

#include <map>

#include "algo/algorithm_id.h"
#include "algo/openssl_legacy.h"

namespace ck_algo {

typedef const EVP_MD* (*DigestMethodGetter)();
typedef std::map<AlgorithmId, DigestMethodGetter> DigestRegistry;

// The table, made and filled on first use; it never changes afterwards.
const DigestRegistry& GetDigestRegistry();

// The method of id; an identifier without a row fails with
// CKR_MECHANISM_INVALID.
const EVP_MD* FindDigestMethod(AlgorithmId id);

}  // namespace ck_algo
