// Moving session keys between a caller and the token: the import of a key
// wrapped for a container's encryption public key, and the export of a key
// the token draws, wrapped for a public key of the caller (RSA on the host,
// SM2 on the token). Every key made here is a session key of the device with
// its key handle (keys/sym_key_handle.h); a failed call leaves none.
#pragma once

#include "skf.h"

// The container's encryption private key unwraps the key on the token; its
// first 16 bytes become the session key. For an SM2 container wrapped is an
// ECCCIPHERBLOB (wrappedLength is not read), for an RSA container the
// wrappedLength bytes of cipher text.
void UnwrapSessionKey(HCONTAINER hContainer, ULONG algId, const BYTE* wrapped,
                      ULONG wrappedLength, HANDLE* phKey);

// 16 random bytes of the token become a session key; their PKCS#1 v1.5
// encryption under publicKey goes to output. A null output asks for the
// length and makes nothing.
void WrapSessionKeyRsa(HCONTAINER hContainer, ULONG algId, const RSAPUBLICKEYBLOB* publicKey,
                       BYTE* output, ULONG* outputLength, HANDLE* phSessionKey);

// The same with the token's SM2 encryption under publicKey, written into
// *cipher (whose CipherLen gives the room of its Cipher field on entry).
void WrapSessionKeyEcc(HCONTAINER hContainer, ULONG algId, const ECCPUBLICKEYBLOB* publicKey,
                       ECCCIPHERBLOB* cipher, HANDLE* phSessionKey);
