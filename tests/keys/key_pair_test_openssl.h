// OpenSSL's side of the key-pair tests: keys built from blobs or token
// attributes, the SM2 signer value, SM2 and RSA operations to check the
// token's results against.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "algo/openssl_legacy.h"
#include "skf.h"

namespace key_pair_test {

using Bytes = std::vector<uint8_t>;

// The distinguishing identifier of the SM2 signer value.
constexpr const char* kSm2Id = "1234567812345678";

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct RsaFree {
    void operator()(RSA* key) const { RSA_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Rsa = std::unique_ptr<RSA, RsaFree>;

// An SM2 public key from its coordinates (32 bytes each).
Pkey Sm2PublicKey(const Bytes& x, const Bytes& y);
// The coordinates OpenSSL holds for that key.
void Sm2Coordinates(EVP_PKEY* key, Bytes& x, Bytes& y);
// An SM2 key pair made by OpenSSL.
Pkey NewSm2KeyPair();
// e = SM3(Z || message), Z of the key and kSm2Id, computed from the curve
// parameters OpenSSL gives.
Bytes Sm2Digest(EVP_PKEY* key, const Bytes& message);
// OpenSSL's SM2 verification of r || s over message, with kSm2Id.
bool Sm2Verify(EVP_PKEY* key, const Bytes& message, const ECCSIGNATUREBLOB& signature);
// OpenSSL's SM2 encryption of plain for key, as the blob callers pass
// (x and y right-aligned, the hash, CipherLen and the cipher bytes). The
// vector holds the blob with room for its cipher bytes.
Bytes Sm2EncryptToBlob(EVP_PKEY* key, const Bytes& plain);

// An RSA public key from n and e.
Rsa RsaPublicKey(const Bytes& n, const Bytes& e);

// The blobs built by hand from OpenSSL's view of a key.
ECCPUBLICKEYBLOB EccBlobOf(EVP_PKEY* key);
RSAPUBLICKEYBLOB RsaBlobOf(const RSA* key);

// The key of a blob, back in OpenSSL.
Pkey Sm2KeyOfBlob(const ECCPUBLICKEYBLOB& blob);
Rsa RsaKeyOfBlob(const RSAPUBLICKEYBLOB& blob);

}  // namespace key_pair_test
