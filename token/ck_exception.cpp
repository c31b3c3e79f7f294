#include "token/ck_exception.h"

#include <p11-kit/pkcs11.h>

void ThrowCkError(unsigned long value) {
    CkException e;
    e << CkErrNoInfo(value);
    throw e;
}

unsigned long GetCkErrNo(const CkException& e) {
    const unsigned long* value = boost::get_error_info<CkErrNoInfo>(e);
    // Every CkException the library throws carries a value; one without could
    // only come from a mistake, and must not read as success.
    return value ? *value : static_cast<unsigned long>(CKR_GENERAL_ERROR);
}
