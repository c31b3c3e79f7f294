// The length-query answer of every operation that hands bytes back: a null
// output asks for the size only; a length smaller than needed gets the needed
// length and fails with tooSmall, nothing copied; otherwise the bytes are
// copied and the length set to their number.
#pragma once

#include <cstddef>
#include <cstring>

#include <p11-kit/pkcs11.h>

#include "token/ck_exception.h"

template <class Length>
void WriteLengthQueryOutput(const void* data, std::size_t size, void* output, Length* length,
                            unsigned long tooSmall = CKR_BUFFER_TOO_SMALL) {
    const Length room = *length;
    *length = static_cast<Length>(size);
    if (output == nullptr) {
        return;
    }
    if (room < size) {
        ThrowCkError(tooSmall);
    }
    if (size != 0) {
        std::memcpy(output, data, size);
    }
}
