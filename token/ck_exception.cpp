#include "token/ck_exception.h"

#include <cstdint>

void ThrowCkError(unsigned long value) {
    CkException e;
    e << CkErrNoInfo(static_cast<uint32_t>(value));
    throw e;
}

unsigned long GetCkErrNo(const CkException& e) {
    const unsigned long* value = boost::get_error_info<CkErrNoInfo>(e);
    return value ? *value : 0UL;
}
