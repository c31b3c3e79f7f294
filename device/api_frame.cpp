#include "device/api_frame.h"

#include <exception>

#include "device/device_registry.h"

namespace api_frame_detail {

void BeginCall() noexcept {
    if (DeviceRegistry* registry = MadeDeviceRegistry()) {
        registry->BeginCall();
    }
}

void EndFailedCall(const CkException& e) noexcept {
    if (DeviceRegistry* registry = MadeDeviceRegistry()) {
        registry->EndFailedCall(GetCkErrNo(e));
    }
}

ULONG MapCurrentFailure(const CallPinInfo* pinInfo) noexcept {
    try {
        throw;
    } catch (const CkException& e) {
        // Never cut to its low half, which could read as success or as
        // another failure.
        if (IsWiderThan32Bits(GetCkErrNo(e))) {
            return kWideResultCode;
        }
        try {
            // Making the map on its first use may fail like anything else.
            const CkErrorMap& map = GetCkErrorMap();
            return pinInfo ? MapPinError(e, map, *pinInfo) : MapCkError(e, map);
        } catch (...) {
            return SAR_UNKNOWNERR;
        }
    } catch (...) {
        return SAR_UNKNOWNERR;
    }
}

}  // namespace api_frame_detail
