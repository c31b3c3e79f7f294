#include "keys/public_key_blob_export.h"

#include <cstring>

#include "keys/blob_codec.h"
#include "keys/container.h"
#include "keys/container_lookup.h"
#include "keys/device_key_operations.h"
#include "keys/key_records.h"
#include "token/ck_exception.h"
#include "token/mid_sm2_key_pair.h"

namespace {

template <class Blob>
void Deliver(const Blob& made, BYTE* blob, ULONG* blobLength) {
    constexpr ULONG size = sizeof(Blob);
    if (blob == nullptr) {
        *blobLength = size;
        return;
    }
    if (*blobLength < size) {
        ThrowCkError(SAR_BUFFER_TOO_SMALL);
    }
    std::memcpy(blob, &made, size);
    *blobLength = size;
}

}  // namespace

void ExportPublicKeyBlob(HCONTAINER container, BOOL bSignFlag, BYTE* blob, ULONG* blobLength) {
    const ContainerLookup lookup = LookupContainerHandle(container);
    Container& found = ContainerOf(lookup);
    const ContainerInfo& info = found.RefreshFlags();
    if (info.type == kContainerTypeNone) {
        ThrowCkError(SAR_FAIL);
    }
    const KeySpec spec = bSignFlag == 1 ? kKeySpecSign : kKeySpecEncrypt;
    if (!info.HasPublicKey(spec)) {
        ThrowCkError(SAR_FAIL);
    }
    if (info.type == kContainerTypeSm2) {
        found.RequireKey(spec);
        Sm2PublicKeyData key;
        found.GetSm2KeyPair(spec).ExportPublicKey(key);
        ECCPUBLICKEYBLOB made;
        GetBlobCodec().EncodeEccPublicBlob(key, made);
        Deliver(made, blob, blobLength);
    } else {
        RsaPublicKeyData key;
        DeviceExportRsaPublicKey(lookup.device, lookup.name, spec, key);
        RSAPUBLICKEYBLOB made;
        GetBlobCodec().EncodeRsaPublicBlob(key, made);
        Deliver(made, blob, blobLength);
    }
}
