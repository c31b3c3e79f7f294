// The byte layouts of the key, cipher-text and signature blobs that callers
// exchange with the library, checked at compile time: byte-packed, 32-bit
// little-endian integers, fixed-size big-endian value fields.
#pragma once

#include <cstddef>

#include "skf.h"

static_assert(sizeof(ULONG) == 4, "blob integers are 32 bits");

static_assert(sizeof(ECCPUBLICKEYBLOB) == 132, "ECCPUBLICKEYBLOB size");
static_assert(offsetof(ECCPUBLICKEYBLOB, BitLen) == 0, "ECCPUBLICKEYBLOB.BitLen");
static_assert(offsetof(ECCPUBLICKEYBLOB, XCoordinate) == 4, "ECCPUBLICKEYBLOB.XCoordinate");
static_assert(offsetof(ECCPUBLICKEYBLOB, YCoordinate) == 68, "ECCPUBLICKEYBLOB.YCoordinate");

static_assert(sizeof(ECCPRIVATEKEYBLOB) == 68, "ECCPRIVATEKEYBLOB size");
static_assert(offsetof(ECCPRIVATEKEYBLOB, BitLen) == 0, "ECCPRIVATEKEYBLOB.BitLen");
static_assert(offsetof(ECCPRIVATEKEYBLOB, PrivateKey) == 4, "ECCPRIVATEKEYBLOB.PrivateKey");

// 164 bytes of header, then CipherLen bytes of Cipher (declared with one).
static_assert(offsetof(ECCCIPHERBLOB, XCoordinate) == 0, "ECCCIPHERBLOB.XCoordinate");
static_assert(offsetof(ECCCIPHERBLOB, YCoordinate) == 64, "ECCCIPHERBLOB.YCoordinate");
static_assert(offsetof(ECCCIPHERBLOB, HASH) == 128, "ECCCIPHERBLOB.HASH");
static_assert(offsetof(ECCCIPHERBLOB, CipherLen) == 160, "ECCCIPHERBLOB.CipherLen");
static_assert(offsetof(ECCCIPHERBLOB, Cipher) == 164, "ECCCIPHERBLOB.Cipher");
static_assert(sizeof(ECCCIPHERBLOB) == 165, "ECCCIPHERBLOB size with one Cipher byte");
constexpr size_t ECC_CIPHER_BLOB_HEADER_SIZE = offsetof(ECCCIPHERBLOB, Cipher);

static_assert(sizeof(ECCSIGNATUREBLOB) == 128, "ECCSIGNATUREBLOB size");
static_assert(offsetof(ECCSIGNATUREBLOB, r) == 0, "ECCSIGNATUREBLOB.r");
static_assert(offsetof(ECCSIGNATUREBLOB, s) == 64, "ECCSIGNATUREBLOB.s");

static_assert(sizeof(RSAPUBLICKEYBLOB) == 268, "RSAPUBLICKEYBLOB size");
static_assert(offsetof(RSAPUBLICKEYBLOB, AlgID) == 0, "RSAPUBLICKEYBLOB.AlgID");
static_assert(offsetof(RSAPUBLICKEYBLOB, BitLen) == 4, "RSAPUBLICKEYBLOB.BitLen");
static_assert(offsetof(RSAPUBLICKEYBLOB, Modulus) == 8, "RSAPUBLICKEYBLOB.Modulus");
static_assert(offsetof(RSAPUBLICKEYBLOB, PublicExponent) == 264, "RSAPUBLICKEYBLOB.PublicExponent");

static_assert(sizeof(RSAPRIVATEKEYBLOB) == 1164, "RSAPRIVATEKEYBLOB size");
static_assert(offsetof(RSAPRIVATEKEYBLOB, AlgID) == 0, "RSAPRIVATEKEYBLOB.AlgID");
static_assert(offsetof(RSAPRIVATEKEYBLOB, BitLen) == 4, "RSAPRIVATEKEYBLOB.BitLen");
static_assert(offsetof(RSAPRIVATEKEYBLOB, Modulus) == 8, "RSAPRIVATEKEYBLOB.Modulus");
static_assert(offsetof(RSAPRIVATEKEYBLOB, PublicExponent) == 264, "RSAPRIVATEKEYBLOB.PublicExponent");
static_assert(offsetof(RSAPRIVATEKEYBLOB, PrivateExponent) == 268, "RSAPRIVATEKEYBLOB.PrivateExponent");
static_assert(offsetof(RSAPRIVATEKEYBLOB, Prime1) == 524, "RSAPRIVATEKEYBLOB.Prime1");
static_assert(offsetof(RSAPRIVATEKEYBLOB, Prime2) == 652, "RSAPRIVATEKEYBLOB.Prime2");
static_assert(offsetof(RSAPRIVATEKEYBLOB, Prime1Exponent) == 780, "RSAPRIVATEKEYBLOB.Prime1Exponent");
static_assert(offsetof(RSAPRIVATEKEYBLOB, Prime2Exponent) == 908, "RSAPRIVATEKEYBLOB.Prime2Exponent");
static_assert(offsetof(RSAPRIVATEKEYBLOB, Coefficient) == 1036, "RSAPRIVATEKEYBLOB.Coefficient");

static_assert(sizeof(ENVELOPEDKEYBLOB) == 208 + sizeof(ECCCIPHERBLOB), "ENVELOPEDKEYBLOB size");
static_assert(offsetof(ENVELOPEDKEYBLOB, Version) == 0, "ENVELOPEDKEYBLOB.Version");
static_assert(offsetof(ENVELOPEDKEYBLOB, ulSymmAlgID) == 4, "ENVELOPEDKEYBLOB.ulSymmAlgID");
static_assert(offsetof(ENVELOPEDKEYBLOB, ulBits) == 8, "ENVELOPEDKEYBLOB.ulBits");
static_assert(offsetof(ENVELOPEDKEYBLOB, cbEncryptedPriKey) == 12, "ENVELOPEDKEYBLOB.cbEncryptedPriKey");
static_assert(offsetof(ENVELOPEDKEYBLOB, PubKey) == 76, "ENVELOPEDKEYBLOB.PubKey");
static_assert(offsetof(ENVELOPEDKEYBLOB, ECCCipherBlob) == 208, "ENVELOPEDKEYBLOB.ECCCipherBlob");

static_assert(sizeof(BLOCKCIPHERPARAM) == 44, "BLOCKCIPHERPARAM size");
static_assert(offsetof(BLOCKCIPHERPARAM, IV) == 0, "BLOCKCIPHERPARAM.IV");
static_assert(offsetof(BLOCKCIPHERPARAM, IVLen) == 32, "BLOCKCIPHERPARAM.IVLen");
static_assert(offsetof(BLOCKCIPHERPARAM, PaddingType) == 36, "BLOCKCIPHERPARAM.PaddingType");
static_assert(offsetof(BLOCKCIPHERPARAM, FeedBitLen) == 40, "BLOCKCIPHERPARAM.FeedBitLen");
