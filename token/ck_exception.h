// The one exception type of the library: every internal failure travels as a
// CkException carrying one 32-bit value, turned into a result code only at the
// exported function.
#pragma once

#include <exception>

#include <boost/exception/exception.hpp>
#include <boost/exception/get_error_info.hpp>
#include <boost/exception/info.hpp>

struct tag_CkErrNo;
using CkErrNoInfo = boost::error_info<tag_CkErrNo, unsigned long>;

class CkException : public virtual std::exception, public virtual boost::exception {};

// Throws a CkException carrying value (kept as an unsigned 32-bit number).
[[noreturn]] void ThrowCkError(unsigned long value);

// The value carried by e (CKR_GENERAL_ERROR for one that carries none).
unsigned long GetCkErrNo(const CkException& e);
