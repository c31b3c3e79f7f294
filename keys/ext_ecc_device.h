// A Device's entry to the SM2 encryption with a caller-supplied public key,
// which runs on the token through the device's session-key registry.
#pragma once

#include <p11-kit/pkcs11.h>

#include "keys/key_records.h"

class Device;

// Encrypts input for key on the device's token; the token's bytes
// x || y || C2 || C3 go to output with the module's length convention.
void DeviceExtEccEncrypt(Device& device, const Sm2PublicKeyData& key, const CK_BYTE* input,
                         CK_ULONG inputLength, CK_BYTE* output, CK_ULONG* outputLength);
