// OpenSSL's SM4, to check the token's cipher results against.
#pragma once

#include <cstdint>
#include <vector>

#include <openssl/evp.h>

namespace sym_test {

using Bytes = std::vector<uint8_t>;

// OpenSSL's SM4-ECB or SM4-CBC of data, with PKCS#7 padding or none.
inline Bytes OpenSslSm4(bool cbc, bool padding, const Bytes& key, const Bytes& iv,
                        const Bytes& data, bool encrypt) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Bytes out(data.size() + 16);
    int length = 0;
    int tail = 0;
    const bool ok =
        EVP_CipherInit_ex(ctx, cbc ? EVP_sm4_cbc() : EVP_sm4_ecb(), nullptr, key.data(),
                          cbc ? iv.data() : nullptr, encrypt ? 1 : 0) == 1 &&
        EVP_CIPHER_CTX_set_padding(ctx, padding ? 1 : 0) == 1 &&
        EVP_CipherUpdate(ctx, out.data(), &length, data.data(), static_cast<int>(data.size())) ==
            1 &&
        EVP_CipherFinal_ex(ctx, out.data() + length, &tail) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) {
        return Bytes();
    }
    out.resize(static_cast<std::size_t>(length + tail));
    return out;
}

}  // namespace sym_test
