// Unwrapping an encryption key pair that arrives protected for a container:
// the sender wrapped a session key for the container's signing public key
// and encrypted the private key with that session key. The token unwraps the
// session key with the signing private key, then decrypts the private key
// with a temporary session key (no padding, IV length 0) and hands it back;
// the temporary key is destroyed again on every path. Nothing of the
// container changes here: the callers store the records afterwards.
//
// Both run under the call mutex and throw their failures.
#pragma once

#include "keys/key_records.h"
#include "skf.h"

// An SM2 pair from an ENVELOPEDKEYBLOB. The container must be of type SM2 and
// hold its signing public key, else SAR_FAIL. A private value outside
// [1, n - 1], or a PubKey other than d·G, fails with SAR_INDATAERR.
void UnwrapEccKeyPair(HCONTAINER container, const ENVELOPEDKEYBLOB& envelope,
                      Sm2PublicKeyData& publicKey, Sm2PrivateKeyData& privateKey);

// An RSA pair from a wrapped session key and the encrypted DER RSAPrivateKey
// (block filler behind the structure is not looked at). The container must
// be of type RSA and hold its signing public key, else SAR_FAIL. Data that
// does not decrypt to a DER RSAPrivateKey, no data included, fails with
// CKR_VENDOR_BAD_KEY_DER; a key no RSA blob carries (over 2048 bits) or with
// an unusable exponent with CKR_ARGUMENTS_BAD.
void UnwrapRsaKeyPair(HCONTAINER container, ULONG symAlgId, const BYTE* wrappedKey,
                      ULONG wrappedKeyLength, const BYTE* encryptedData,
                      ULONG encryptedDataLength, RsaPublicKeyData& publicKey,
                      RsaPrivateKeyData& privateKey);
