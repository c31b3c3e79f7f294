// The key-pair operations of a Device by container name: each finds the
// registered Container in the Device's registry (CKR_VENDOR_CONTAINER_NOT_FOUND
// otherwise) and forwards to it.
#pragma once

#include <string>

#include <p11-kit/pkcs11.h>

#include "algo/algorithm_id.h"
#include "keys/container_info.h"
#include "keys/key_records.h"

class Device;

// The container's signing key pair signs data as given, with its mechanism
// for digest; the buffer and length reach the module unchanged.
void DeviceSign(Device& device, const std::string& containerName, ck_algo::AlgorithmId digest,
                const CK_BYTE* data, CK_ULONG dataLength, CK_BYTE* signature,
                CK_ULONG* signatureLength);

// The container's key pair of spec decrypts; the buffer and length reach the
// module unchanged.
void DeviceDecrypt(Device& device, const std::string& containerName, KeySpec spec,
                   const CK_BYTE* input, CK_ULONG inputLength, CK_BYTE* output,
                   CK_ULONG* outputLength);

// The public key of the container's RSA key pair of spec (which must be
// present).
void DeviceExportRsaPublicKey(Device& device, const std::string& containerName, KeySpec spec,
                              RsaPublicKeyData& out);
