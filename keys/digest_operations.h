// The digest operations behind SKF_DigestInit and SKF_Digest. The digest is
// computed on the host; no device is involved.
#pragma once

#include "skf.h"

// Starts a digest of algId (SGD_SM3, SGD_SHA1 or SGD_SHA256; anything else
// fails with SAR_INVALIDPARAMERR) and stores a new digest handle in *handle.
// With SGD_SM3 and a nonzero idLength the digest starts with the signer value
// Z of id and publicKey; otherwise publicKey and id are not read. *handle is
// written only when everything has succeeded.
void InitDigest(ULONG algId, HANDLE* handle, const ECCPUBLICKEYBLOB* publicKey, const BYTE* id,
                ULONG idLength);

// Digests data into output on the handle's digest object, continuing what was
// fed before; the output length is tested before any data is fed.
void DigestData(HANDLE handle, const BYTE* data, ULONG dataLength, BYTE* output,
                ULONG* outputLength);
