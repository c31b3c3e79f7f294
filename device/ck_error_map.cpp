/*
 * Turns the value carried by a failure into the caller's result code through one table, built on
 * first use and only read afterwards. PIN failures are tested for the retries-left form first and
 * otherwise take the same lookup.
 */
#include "device/ck_error_map.h"

#include "token/module_api.h"

// insert keeps the pair already present, so a second line for the same key changes nothing.
void BuildCkErrorMap(CkErrorMap& map) {
    map.insert({CKR_HOST_MEMORY, SAR_MEMORYERR});
    map.insert({CKR_FUNCTION_FAILED, SAR_UNKNOWNERR});
    map.insert({CKR_ARGUMENTS_BAD, SAR_INVALIDPARAMERR});
    map.insert({CKR_BUFFER_TOO_SMALL, SAR_BUFFER_TOO_SMALL});
    map.insert({CKR_DATA_LEN_RANGE, SAR_INDATALENERR});
    map.insert({CKR_DATA_INVALID, SAR_INDATAERR});
    map.insert({CKR_PIN_INCORRECT, SAR_PIN_INCORRECT});
    map.insert({CKR_PIN_INVALID, SAR_PIN_INVALID});
    map.insert({CKR_PIN_LEN_RANGE, SAR_PIN_LEN_RANGE});
    map.insert({CKR_PIN_LOCKED, SAR_PIN_LOCKED});
    map.insert({CKR_DEVICE_REMOVED, SAR_DEVICE_REMOVED});
    map.insert({static_cast<uint32_t>(CKR_VENDOR_FILE_EXISTS), SAR_FILE_ALREADY_EXIST});
    map.insert({static_cast<uint32_t>(CKR_VENDOR_NAME_TOO_LONG), SAR_NAMELENERR});
    map.insert({CKR_USER_NOT_LOGGED_IN, SAR_USER_NOT_LOGGED_IN});
}

const CkErrorMap& GetCkErrorMap() {
    static const CkErrorMap map = [] {
        CkErrorMap built;
        BuildCkErrorMap(built);
        return built;
    }();
    return map;
}

ULONG MapCkError(const CkException& e, const CkErrorMap& map) {
    // The frame answers values wider than 32 bits before they come here.
    const auto value = static_cast<uint32_t>(GetCkErrNo(e));
    const auto pair = map.find(value);
    // Codes the library throws itself, such as SAR_APPLICATION_NOT_EXISTS, reach the caller
    // through this fallback.
    return pair != map.end() ? pair->second : value;
}

ULONG MapPinError(const CkException& e, const CkErrorMap& map, const CallPinInfo& pinInfo) {
    const auto value = static_cast<uint32_t>(GetCkErrNo(e));
    if ((value & CKR_VENDOR_PIN_RETRIES_LEFT) == CKR_VENDOR_PIN_RETRIES_LEFT) {
        // The low four bits hold the retries left, so 3 means incorrect and 0 goes on.
        if ((value & 0xFU) != 0) {
            return SAR_PIN_INCORRECT;
        }
        // With no retries left, flag 1 and maximum 0 still give incorrect; maximum 10, or an
        // unfilled pinInfo, gives locked.
        if (pinInfo.PinInfoFlag != 0 && pinInfo.PinInfoMaxRetry == 0) {
            return SAR_PIN_INCORRECT;
        }
        return SAR_PIN_LOCKED;
    }
    return MapCkError(e, map);
}
