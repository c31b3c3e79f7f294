/*
 * Measures, right-aligns and extracts byte strings in fixed-size fields.
 */
#include "keys/blob_field.h"

#include <cstring>

#include <p11-kit/pkcs11.h>

#include "token/ck_exception.h"

size_t FittedLength(const std::vector<uint8_t>& value, size_t fieldSize) {
    size_t length = value.size();
    size_t skip = 0;
    // Drops only surplus leading zeros: 00 00 05 in a 2-byte field gives 2, while 01 00 05 throws.
    while (length > fieldSize) {
        if (value[skip] != 0) {
            ThrowCkError(CKR_ARGUMENTS_BAD);
        }
        ++skip;
        --length;
    }
    return length;
}

void PutRightAligned(uint8_t* field, size_t fieldSize, const std::vector<uint8_t>& value) {
    const size_t length = FittedLength(value, fieldSize);
    std::memset(field, 0, fieldSize - length);
    // An empty value leaves the field all zero.
    if (length != 0) {
        std::memcpy(field + fieldSize - length, value.data() + (value.size() - length), length);
    }
}

// field must not point into out, since the insert may reallocate it.
void AppendFieldBytes(const uint8_t* field, size_t first, size_t count, std::vector<uint8_t>& out) {
    out.insert(out.end(), field + first, field + first + count);
}
