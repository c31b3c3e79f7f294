// The DigestInfo that a PKCS#1 v1.5 signature block carries for a hash.
#pragma once

#include <cstdint>

#include "algo/algorithm_id.h"

namespace ck_algo {

// The digest a hash of hashLength bytes is taken for: MD5 (16), SHA-1 (20) or
// the bare 36-byte hash (36); any other length fails with
// CKR_MECHANISM_INVALID.
AlgorithmId DigestIdFromLength(uint32_t hashLength);

// Writes the DER DigestInfo prefix of the hash's digest, then the hash (the
// 36-byte hash goes without prefix). *outputLength is the room on entry and
// the length written on return; a short room fails with
// CKR_BUFFER_TOO_SMALL.
void BuildDigestInfo(const uint8_t* hash, uint32_t hashLength, uint8_t* output,
                     uint32_t* outputLength);

}  // namespace ck_algo
