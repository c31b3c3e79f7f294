// The exported fingerprint functions: each finds the application's device,
// turns the caller's PIN type into the module's PIN reference (all but
// SKF_GetFpImage) and makes one call of the module's fingerprint entry. The
// fingerprint data and values are the module's business and pass through
// unread; only the widths of a few arguments are fixed here.
#include <cstdint>

#include "device/api_frame.h"
#include "device/device_registry.h"
#include "device/handles.h"
#include "skf.h"
#include "token/module_api.h"
#include "token/module_binding.h"

namespace {

void Check(CK_RV rv) {
    if (rv != CKR_OK) {
        ThrowCkError(rv);
    }
}

Device& DeviceOfApplication(HAPPLICATION hApplication) {
    return GetDeviceRegistry().FindDevice(DeviceNameOf(CheckApplicationHandle(hApplication)));
}

}  // namespace

extern "C" {

SKF_EXPORT ULONG DEVAPI SKF_GetFpImage(HAPPLICATION hApplication, ULONG ulArg1, ULONG ulArg2) {
    return RunInFrame([&] {
        RequireArgs(hApplication);
        Device& device = DeviceOfApplication(hApplication);
        Check(GetAuxFunctionList()->AuxGetFpImage(device.SlotId(), ulArg1, ulArg2));
    });
}

SKF_EXPORT ULONG DEVAPI SKF_RegisterFp(HAPPLICATION hApplication, ULONG ulPINType, ULONG ulArg) {
    return RunInFrame([&] {
        RequireArgs(hApplication);
        Device& device = DeviceOfApplication(hApplication);
        const CK_ULONG reference = device.GetPinRef(ulPINType);
        Check(GetAuxFunctionList()->AuxRegisterFp(device.SlotId(), reference, ulArg));
    });
}

// The flag goes to the module as one byte: 1 for any nonzero value.
SKF_EXPORT ULONG DEVAPI SKF_ImportFp(HAPPLICATION hApplication, ULONG ulPINType, BYTE* pbData,
                                     ULONG ulLen, BOOL bFlag) {
    return RunInFrame([&] {
        RequireArgs(hApplication);
        if (ulLen != 0) {
            RequireArgs(pbData);
        }
        Device& device = DeviceOfApplication(hApplication);
        const CK_ULONG reference = device.GetPinRef(ulPINType);
        const CK_BYTE flag = bFlag != 0 ? 1 : 0;
        Check(GetAuxFunctionList()->AuxImportFp(device.SlotId(), reference, pbData, ulLen, flag));
    });
}

// The module takes a 16-bit fingerprint id: the low 16 bits of the caller's.
SKF_EXPORT ULONG DEVAPI SKF_DeleteFp(HAPPLICATION hApplication, ULONG ulPINType, ULONG ulFpId) {
    return RunInFrame([&] {
        RequireArgs(hApplication);
        Device& device = DeviceOfApplication(hApplication);
        const CK_ULONG reference = device.GetPinRef(ulPINType);
        const auto id = static_cast<uint16_t>(ulFpId & 0xFFFFu);
        Check(GetAuxFunctionList()->AuxDeleteFp(device.SlotId(), reference, id));
    });
}

SKF_EXPORT ULONG DEVAPI SKF_ValidateFp(HAPPLICATION hApplication, ULONG ulPINType, ULONG ulArg) {
    return RunInFrame([&] {
        RequireArgs(hApplication);
        Device& device = DeviceOfApplication(hApplication);
        const CK_ULONG reference = device.GetPinRef(ulPINType);
        Check(GetAuxFunctionList()->AuxValidateFp(device.SlotId(), reference, ulArg));
    });
}

// The module answers a 16-bit value; the caller receives it zero-extended,
// and only when the module succeeded.
SKF_EXPORT ULONG DEVAPI SKF_EnumFp(HAPPLICATION hApplication, ULONG ulPINType, ULONG* pulOut) {
    return RunInFrame([&] {
        RequireArgs(hApplication, pulOut);
        Device& device = DeviceOfApplication(hApplication);
        const CK_ULONG reference = device.GetPinRef(ulPINType);
        uint16_t value = 0;
        Check(GetAuxFunctionList()->AuxEnumFp(device.SlotId(), reference, &value));
        *pulOut = value;
    });
}

SKF_EXPORT ULONG DEVAPI SKF_GetFpId(HAPPLICATION hApplication, ULONG ulPINType, ULONG ulArg) {
    return RunInFrame([&] {
        RequireArgs(hApplication);
        Device& device = DeviceOfApplication(hApplication);
        const CK_ULONG reference = device.GetPinRef(ulPINType);
        Check(GetAuxFunctionList()->AuxGetFpId(device.SlotId(), reference, ulArg));
    });
}

}  // extern "C"
