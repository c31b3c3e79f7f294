#include "softtoken/mech_openssl.h"

#include <cstdint>

namespace softtoken::mech {

BnPtr BnFromBytes(const CK_BYTE* data, size_t length) {
    if (length > static_cast<size_t>(INT32_MAX)) return nullptr;
    static const CK_BYTE kZero = 0;
    if (length == 0) data = &kZero;
    return BnPtr(BN_bin2bn(data, static_cast<int>(length), nullptr));
}

BnPtr SecretBnFromBytes(const Bytes& bytes) {
    if (bytes.size() > static_cast<size_t>(INT32_MAX)) return nullptr;
    BnPtr bn(BN_secure_new());
    if (!bn) return nullptr;
    static const CK_BYTE kZero = 0;
    const CK_BYTE* data = bytes.empty() ? &kZero : bytes.data();
    if (BN_bin2bn(data, static_cast<int>(bytes.size()), bn.get()) == nullptr) return nullptr;
    return bn;
}

Bytes BnToBytes(const BIGNUM* bn) {
    Bytes out(static_cast<size_t>(BN_num_bytes(bn)));
    if (out.empty()) return Bytes{0};
    BN_bn2bin(bn, out.data());
    return out;
}

Bytes BnToFixedBytes(const BIGNUM* bn, size_t width) {
    if (static_cast<size_t>(BN_num_bytes(bn)) > width) return {};
    Bytes out(width);
    if (width > 0 && BN_bn2binpad(bn, out.data(), static_cast<int>(width)) < 0) return {};
    return out;
}

}  // namespace softtoken::mech
