/*
 * Returns one function-local static, so all callers share its contents.
 */
#include "algo/bignum_scratch_buffer.h"

namespace ck_algo {

BignumScratchBuffer& GetBignumScratchBuffer() {
    static BignumScratchBuffer buffer;
    return buffer;
}

}  // namespace ck_algo
