// The one exception type of the library: every internal failure travels as a
// CkException carrying one value, turned into a result code only at the
// exported function. The value is kept whole, as wide as CK_RV: a module
// result above 32 bits is not cut to its low half here, so it is never taken
// for another value; the call frame turns it into one fixed code.
#pragma once

#include <exception>

#include <boost/exception/exception.hpp>
#include <boost/exception/get_error_info.hpp>
#include <boost/exception/info.hpp>

struct tag_CkErrNo;
using CkErrNoInfo = boost::error_info<tag_CkErrNo, unsigned long>;

class CkException : public virtual std::exception, public virtual boost::exception {};

// Throws a CkException carrying value, unchanged.
[[noreturn]] void ThrowCkError(unsigned long value);

// The value carried by e (CKR_GENERAL_ERROR for one that carries none).
unsigned long GetCkErrNo(const CkException& e);

// True when value has bits above its low 32, which only a CK_RV wider than 32
// bits can carry. (Two shifts: where the value has 32 bits, one shift by 32
// would be undefined.)
inline bool IsWiderThan32Bits(unsigned long value) { return (value >> 16 >> 16) != 0; }
