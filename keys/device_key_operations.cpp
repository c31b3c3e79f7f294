#include "keys/device_key_operations.h"

#include "device/device.h"
#include "keys/container.h"
#include "keys/container_registry.h"
#include "token/mid_rsa_key_pair.h"

void DeviceSign(Device& device, const std::string& containerName, ck_algo::AlgorithmId digest,
                const CK_BYTE* data, CK_ULONG dataLength, CK_BYTE* signature,
                CK_ULONG* signatureLength) {
    device.Containers().GetContainer(containerName).Sign(digest, data, dataLength, signature,
                                                         signatureLength);
}

void DeviceDecrypt(Device& device, const std::string& containerName, KeySpec spec,
                   const CK_BYTE* input, CK_ULONG inputLength, CK_BYTE* output,
                   CK_ULONG* outputLength) {
    device.Containers().GetContainer(containerName).Decrypt(spec, input, inputLength, output,
                                                            outputLength);
}

void DeviceExportRsaPublicKey(Device& device, const std::string& containerName, KeySpec spec,
                              RsaPublicKeyData& out) {
    Container& container = device.Containers().GetContainer(containerName);
    container.RequireKey(spec);
    container.GetRsaKeyPair(spec).ExportPublicKey(out);
}
