// Placing big-endian values into the fixed-size fields of the blobs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The value without the leading zero bytes that do not fit a field of
// fieldSize bytes. A value whose significant bytes do not fit fails with
// CKR_ARGUMENTS_BAD; nothing is ever written outside a field.
size_t FittedLength(const std::vector<uint8_t>& value, size_t fieldSize);

// Writes value right-aligned into field: its bytes end at the end of the
// field, and the bytes before them are zero. The value must fit (see
// FittedLength).
void PutRightAligned(uint8_t* field, size_t fieldSize, const std::vector<uint8_t>& value);

// Appends bytes first to first + count - 1 of field to out.
void AppendFieldBytes(const uint8_t* field, size_t first, size_t count, std::vector<uint8_t>& out);
