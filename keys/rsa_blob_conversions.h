// The conversions between the RSA key blobs of callers and the RSA component
// types of the local algorithm classes.
#pragma once

#include "algo/rsa_components.h"
#include "skf.h"

// The key length k = BitLen / 8 of a caller's blob must satisfy
// 1 <= k <= 256 (and k / 2 >= 1 for a private blob), and BitLen must be a
// multiple of 8, else the blob is refused with CKR_ARGUMENTS_BAD before any
// key field is read. So is a public exponent of 0, 1 or any even value
// (e = 1 would hand back its input), before anything is written out.

// CKR_ARGUMENTS_BAD unless e (big-endian) is odd and above 1.
void RequireRsaPublicExponent(const ck_algo::ByteString& e);

// n := the last k bytes of Modulus; e := the 4 bytes of PublicExponent.
void DecodeRsaPublicBlob(const RSAPUBLICKEYBLOB& blob, ck_algo::RsaPublicComponents& out);
// As above, d := the last k bytes of PrivateExponent, and the five CRT values
// := the last (k + 1) / 2 bytes of their 128-byte fields.
void DecodeRsaPrivateBlob(const RSAPRIVATEKEYBLOB& blob, ck_algo::RsaPrivateComponents& out);

// Zero-filled blob, AlgID SGD_RSA, BitLen 8 x the length of n, every value
// right-aligned in its field by its own length.
void EncodeRsaPublicComponents(const ck_algo::RsaPublicComponents& in, RSAPUBLICKEYBLOB& blob);
void EncodeRsaPrivateComponents(const ck_algo::RsaPrivateComponents& in, RSAPRIVATEKEYBLOB& blob);
