#include "keys/ext_ecc_device.h"

#include "device/device.h"
#include "token/session_key_registry.h"

void DeviceExtEccEncrypt(Device& device, const Sm2PublicKeyData& key, const CK_BYTE* input,
                         CK_ULONG inputLength, CK_BYTE* output, CK_ULONG* outputLength) {
    device.SessionKeys().ExtEccEncrypt(key, input, inputLength, output, outputLength);
}
