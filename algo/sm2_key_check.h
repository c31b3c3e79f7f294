// The host's check of an SM2 key pair a caller hands in, before anything of
// it is stored on the token.
#pragma once

#include <cstdint>
#include <vector>

namespace ck_algo {

// True when the private value d (big-endian) lies in [1, n - 1] of the SM2
// curve and d·G is the point (x, y) (big-endian coordinates). An OpenSSL
// failure is thrown as CKR_FUNCTION_FAILED, its error queue cleared.
bool Sm2KeyPairMatches(const std::vector<uint8_t>& d, const std::vector<uint8_t>& x,
                       const std::vector<uint8_t>& y);

}  // namespace ck_algo
