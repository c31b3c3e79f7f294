// The whole of SKF_ExportPublicKey inside the call frame: the public key of
// one of a container's key pairs as an ECCPUBLICKEYBLOB or an
// RSAPUBLICKEYBLOB, by the container's type.
#pragma once

#include "skf.h"

// bSignFlag exactly 1 selects the signing key pair, every other value the
// encryption key pair. The key is read from the token before a length query
// (null blob) is answered. A container without a type, or without that
// public key: SAR_FAIL. A length smaller than the blob: SAR_BUFFER_TOO_SMALL
// and the caller's length is left as it was.
void ExportPublicKeyBlob(HCONTAINER container, BOOL bSignFlag, BYTE* blob, ULONG* blobLength);
