#include "keys/rsa_private_key_der.h"

#include <climits>
#include <memory>

#include "algo/openssl_legacy.h"
#include "algo/rsa_components.h"
#include "algo/rsa_key_components.h"
#include "keys/blob_codec.h"
#include "keys/rsa_blob_conversions.h"
#include "token/ck_exception.h"
#include "token/module_api.h"

namespace {

// The widest modulus of the RSA blobs: 256 bytes.
constexpr int kMaxRsaModulusBits = 8 * MAX_RSA_MODULUS_LEN;

struct RsaFree {
    void operator()(RSA* key) const { RSA_free(key); }
};

}  // namespace

void ParseRsaPrivateKeyDer(const std::vector<uint8_t>& der, RsaPublicKeyData& publicKey,
                           RsaPrivateKeyData& privateKey) {
    if (der.empty()) {
        ThrowCkError(CKR_VENDOR_BAD_KEY_DER);
    }
    const unsigned char* cursor = der.data();
    const long length = der.size() > static_cast<size_t>(LONG_MAX) ? LONG_MAX
                                                                    : static_cast<long>(der.size());
    // The decoded key is only read (its numbers), never used.
    std::unique_ptr<RSA, RsaFree> key(d2i_RSAPrivateKey(nullptr, &cursor, length));
    if (!key) {
        ERR_clear_error();
        ThrowCkError(CKR_VENDOR_BAD_KEY_DER);
    }
    // A key that no RSA blob can carry, or whose exponent is unusable, is
    // refused before anything is stored.
    if (RSA_bits(key.get()) > kMaxRsaModulusBits) {
        ThrowCkError(CKR_ARGUMENTS_BAD);
    }
    ck_algo::RsaPublicComponents publicComponents;
    ck_algo::RsaPrivateComponents privateComponents;
    ck_algo::GetRsaPublicComponents(key.get(), publicComponents);
    ck_algo::GetRsaPrivateComponents(key.get(), privateComponents);
    RequireRsaPublicExponent(publicComponents.e);
    const BlobCodec& codec = GetBlobCodec();
    codec.ConvertRsaPrivateComponents(privateComponents, privateKey);
    codec.ConvertRsaPublicComponents(publicComponents, publicKey);
}
