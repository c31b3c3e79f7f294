// From the value a CkException carries to the result code an exported
// function returns.
#pragma once

#include <cstdint>
#include <map>

#include "skf.h"
#include "token/ck_exception.h"

// Carried value -> result code. Never changed once made.
using CkErrorMap = std::map<uint32_t, ULONG>;

// Inserts the library's fixed pairs into map.
void BuildCkErrorMap(CkErrorMap& map);

// The process-wide map, made (empty, then BuildCkErrorMap) on the first call,
// exactly once also when threads race.
const CkErrorMap& GetCkErrorMap();

// The result code the map pairs with the carried value, else the value
// itself (so a carried 0 is success). Allocates nothing. The frame hands both
// mappings only values that fit 32 bits (wider ones get kWideResultCode).
ULONG MapCkError(const CkException& e, const CkErrorMap& map);

// What a PIN call read of the PIN's state during its own call; both start at 0.
struct CallPinInfo {
    BYTE PinInfoFlag = 0;
    BYTE PinInfoMaxRetry = 0;
};

// For the PIN functions: a value of the module's retries-left form (every bit
// of CKR_VENDOR_PIN_RETRIES_LEFT set) becomes SAR_PIN_INCORRECT while retries
// are left (or the PIN information says so), else SAR_PIN_LOCKED; every other
// value goes through MapCkError.
ULONG MapPinError(const CkException& e, const CkErrorMap& map, const CallPinInfo& pinInfo);
