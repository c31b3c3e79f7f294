// The process-wide byte buffer through which every big number read out of an
// RSA key passes on its way into a component vector. It has no lock: its users
// run inside exported functions that hold the API mutex.
#pragma once

#include <cstdint>
#include <vector>

namespace ck_algo {

typedef std::vector<uint8_t> BignumScratchBuffer;

// The buffer, made empty on first use and released at process exit.
BignumScratchBuffer& GetBignumScratchBuffer();

}  // namespace ck_algo
