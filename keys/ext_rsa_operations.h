// RSA operations with keys the caller hands in as blobs, run on the host.
// Every blob is refused with CKR_ARGUMENTS_BAD unless 1 <= BitLen / 8 <= 256
// (and BitLen / 16 >= 1 for a private blob), before any key field is read.
#pragma once

#include "skf.h"

// The bare RSA function with the public key: input is one block of the
// modulus' significant length; a null output is a length query.
void ExtRsaPublicOperation(const RSAPUBLICKEYBLOB& blob, const BYTE* input, ULONG inputLength,
                           BYTE* output, ULONG* outputLength);
// The bare RSA function with the private key, likewise.
void ExtRsaPrivateOperation(const RSAPRIVATEKEYBLOB& blob, const BYTE* input, ULONG inputLength,
                            BYTE* output, ULONG* outputLength);

// Verifies a PKCS#1 v1.5 signature over data as given (a DigestInfo or a bare
// hash; nothing is hashed). Data longer than k - 11 fails with
// SAR_INDATALENERR before the key is decoded; a key too short for a type 1
// block fails likewise; a mismatch fails with CKR_SIGNATURE_INVALID.
void VerifyRsaSignature(const RSAPUBLICKEYBLOB& blob, const BYTE* data, ULONG dataLength,
                        const BYTE* signature, ULONG signatureLength);

// A new key pair of bits bits (public exponent 65537) written into blob.
// More than 2048 bits fails with SAR_INVALIDPARAMERR; nothing is generated.
void GenerateExtRsaKey(ULONG bits, RSAPRIVATEKEYBLOB& blob);

// PKCS#1 v1.5 type 2 encryption under a caller's public key (used to wrap a
// session key). A null output is a length query (k); a shorter output length
// is set to k and fails with CKR_BUFFER_TOO_SMALL; input longer than k - 11
// fails with CKR_DATA_LEN_RANGE.
void EncryptWithRsaPublicBlob(const RSAPUBLICKEYBLOB& blob, const BYTE* input, ULONG inputLength,
                              BYTE* output, ULONG* outputLength);
