// The symmetric algorithm identifiers callers pass for session keys, and what
// the token runs for each: the session-key algorithm and the chaining mode.
#pragma once

#include <cstdint>

#include "skf.h"
#include "token/mid_session_key.h"

// SM1, SSF33 and SM4 (SMS4) in ECB and CBC mode. The mode is the low four
// bits of the identifier: 1 ECB, 2 CBC. Every other identifier, other modes
// of these ciphers included, fails with SAR_INVALIDPARAMERR.
void LookupSymAlg(ULONG algId, SessionKeyAlg& alg, uint32_t& mode);
