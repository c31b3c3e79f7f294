#include "softtoken/mech_cipher.h"

#include <algorithm>

#include <openssl/evp.h>

#include "softtoken/mech_attributes.h"
#include "softtoken/mech_openssl.h"
#include "softtoken/mech_operation.h"
#include "softtoken/mech_secure_bytes.h"
#include "token/module_api.h"

namespace softtoken::mech {
namespace {

const CipherMechanism kMechanisms[] = {
    {CKM_DES_ECB, CKK_DES, false, false, 8},
    {CKM_DES_CBC, CKK_DES, true, false, 8},
    {CKM_DES_CBC_PAD, CKK_DES, true, true, 8},
    {CKM_DES3_ECB, CKK_DES3, false, false, 8},
    {CKM_DES3_CBC, CKK_DES3, true, false, 8},
    {CKM_DES3_CBC_PAD, CKK_DES3, true, true, 8},
    {CKM_AES_ECB, CKK_AES, false, false, 16},
    {CKM_AES_CBC, CKK_AES, true, false, 16},
    {CKM_AES_CBC_PAD, CKK_AES, true, true, 16},
    {CKM_VENDOR_SM4_ECB, CKK_VENDOR_SM4, false, false, 16},
    {CKM_VENDOR_SM4_CBC, CKK_VENDOR_SM4, true, false, 16},
    {CKM_VENDOR_SM4_ECB_PAD, CKK_VENDOR_SM4, false, true, 16},
    {CKM_VENDOR_SM4_CBC_PAD, CKK_VENDOR_SM4, true, true, 16},
};

bool KeyLengthFits(CK_KEY_TYPE type, size_t length) {
    switch (type) {
    case CKK_DES:
        return length == 8;
    case CKK_DES2:
        return length == 16;
    case CKK_DES3:
        // Two-key DES3 keys come as CKK_DES3 with 16 bytes as well.
        return length == 16 || length == 24;
    case CKK_AES:
        return length == 16 || length == 24 || length == 32;
    case CKK_VENDOR_SM4:
        return length == 16;
    default:
        return false;
    }
}

bool IsComputedKeyType(CK_KEY_TYPE type) {
    return type == CKK_DES || type == CKK_DES2 || type == CKK_DES3 || type == CKK_AES ||
           type == CKK_VENDOR_SM4;
}

// The OpenSSL cipher (from the token's library context) and the key bytes it
// takes. Single DES is three-key DES3 with K || K || K and two-key DES3 is
// K1 || K2 || K1, so that both run on the DES3 of OpenSSL's default provider.
const EVP_CIPHER* SelectCipher(const CipherMechanism& m, const Bytes& value, SecureBytes& key) {
    key.assign(value.begin(), value.end());
    switch (m.keyType) {
    case CKK_DES:
        key.insert(key.end(), value.begin(), value.end());
        key.insert(key.end(), value.begin(), value.end());
        return TokenCipher(m.cbc ? "DES-EDE3-CBC" : "DES-EDE3-ECB");
    case CKK_DES3:
        if (value.size() == 16) key.insert(key.end(), value.begin(), value.begin() + 8);
        return TokenCipher(m.cbc ? "DES-EDE3-CBC" : "DES-EDE3-ECB");
    case CKK_AES:
        switch (value.size()) {
        case 16:
            return TokenCipher(m.cbc ? "AES-128-CBC" : "AES-128-ECB");
        case 24:
            return TokenCipher(m.cbc ? "AES-192-CBC" : "AES-192-ECB");
        default:
            return TokenCipher(m.cbc ? "AES-256-CBC" : "AES-256-ECB");
        }
    case CKK_VENDOR_SM4:
        return TokenCipher(m.cbc ? "SM4-CBC" : "SM4-ECB");
    default:
        return nullptr;
    }
}

// One encryption or decryption. Input is buffered here and only whole blocks
// reach OpenSSL (whose own padding is off), so the output size of every step
// is known before the step runs, and a step that cannot deliver its output
// consumes nothing. A padded decryption holds its last full block back until
// Final, where the padding is checked and removed.
class BlockCipherOperation final : public CryptoOperation {
public:
    BlockCipherOperation(const CipherMechanism& m, bool encrypt, const EVP_CIPHER* cipher,
                         SecureBytes key, SecureBytes iv)
        : m_(m), encrypt_(encrypt), cipher_(cipher), key_(std::move(key)), iv_(std::move(iv)) {}

    ~BlockCipherOperation() override { Wipe(pending_); }

    CK_RV Init() {
        stream_ = NewContext();
        return stream_ ? CKR_OK : CKR_FUNCTION_FAILED;
    }

    CK_RV Single(const CK_BYTE* in, CK_ULONG inLen, CK_BYTE* out, CK_ULONG* outLen) override {
        if (ended_) return CKR_OPERATION_NOT_INITIALIZED;
        // C_Encrypt in the middle of C_EncryptUpdate calls.
        if (multiPart_) return CKR_OPERATION_ACTIVE;
        if (outLen == nullptr || (in == nullptr && inLen > 0)) return End(CKR_ARGUMENTS_BAD);
        // The whole result is worked out on a context of its own, so that a
        // length query or a short buffer leaves the operation as it was.
        CipherCtxPtr ctx = NewContext();
        if (!ctx) return End(CKR_FUNCTION_FAILED);
        SecureBytes rest;
        const size_t produce = ProduceSize(0, inLen);
        SecureBytes result(produce);
        if (!Feed(ctx.get(), rest, in, inLen, produce, result.data())) {
            return End(CKR_FUNCTION_FAILED);
        }
        SecureBytes tail;
        CK_RV rv = Finish(ctx.get(), rest, tail);
        if (rv != CKR_OK) return End(rv);
        result.insert(result.end(), tail.begin(), tail.end());
        bool delivered = false;
        rv = DeliverBytes(result.data(), result.size(), out, outLen, delivered);
        if (delivered) End(CKR_OK);
        return rv;
    }

    CK_RV Update(const CK_BYTE* in, CK_ULONG inLen, CK_BYTE* out, CK_ULONG* outLen) override {
        if (ended_) return CKR_OPERATION_NOT_INITIALIZED;
        if (outLen == nullptr || (in == nullptr && inLen > 0)) return End(CKR_ARGUMENTS_BAD);
        const size_t produce = ProduceSize(pending_.size(), inLen);
        const CK_ULONG room = *outLen;
        *outLen = static_cast<CK_ULONG>(produce);
        if (out == nullptr) return CKR_OK;
        if (room < produce) return CKR_BUFFER_TOO_SMALL;
        multiPart_ = true;
        if (!Feed(stream_.get(), pending_, in, inLen, produce, out)) {
            return End(CKR_FUNCTION_FAILED);
        }
        return CKR_OK;
    }

    CK_RV Final(CK_BYTE* out, CK_ULONG* outLen) override {
        if (ended_) return CKR_OPERATION_NOT_INITIALIZED;
        if (outLen == nullptr) return End(CKR_ARGUMENTS_BAD);
        // Worked out on a copy of the context: a length query or a short
        // buffer leaves the operation as it was.
        CipherCtxPtr copy(EVP_CIPHER_CTX_new());
        if (!copy || !EVP_CIPHER_CTX_copy(copy.get(), stream_.get())) {
            return End(CKR_FUNCTION_FAILED);
        }
        SecureBytes result;
        CK_RV rv = Finish(copy.get(), pending_, result);
        if (rv != CKR_OK) return End(rv);
        bool delivered = false;
        rv = DeliverBytes(result.data(), result.size(), out, outLen, delivered);
        if (delivered) End(CKR_OK);
        return rv;
    }

    bool Ended() const override { return ended_; }

private:
    CK_RV End(CK_RV rv) {
        ended_ = true;
        Wipe(pending_);
        stream_.reset();
        return rv;
    }

    CipherCtxPtr NewContext() const {
        CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
        if (!ctx ||
            !EVP_CipherInit_ex(ctx.get(), cipher_, nullptr, key_.data(),
                               m_.cbc ? iv_.data() : nullptr, encrypt_ ? 1 : 0) ||
            !EVP_CIPHER_CTX_set_padding(ctx.get(), 0)) {
            return nullptr;
        }
        return ctx;
    }

    // How many bytes a step hands out when `buffered` bytes wait and `inLen`
    // come: every whole block, but for the last one of a padded decryption.
    size_t ProduceSize(size_t buffered, size_t inLen) const {
        const size_t total = buffered + inLen;
        size_t produce = total - total % m_.blockSize;
        if (!encrypt_ && m_.padded && produce == total && produce > 0) produce -= m_.blockSize;
        return produce;
    }

    // Processes the first `produce` bytes of rest || in into out; what is left
    // becomes rest.
    static bool Feed(EVP_CIPHER_CTX* ctx, SecureBytes& rest, const CK_BYTE* in, size_t inLen,
                     size_t produce, CK_BYTE* out) {
        SecureBytes work;
        work.reserve(rest.size() + inLen);
        work.insert(work.end(), rest.begin(), rest.end());
        if (inLen > 0) work.insert(work.end(), in, in + inLen);
        for (size_t done = 0; done < produce;) {
            const size_t chunk = std::min<size_t>(produce - done, size_t{1} << 30);
            int written = 0;
            if (!EVP_CipherUpdate(ctx, out + done, &written, work.data() + done,
                                  static_cast<int>(chunk)) ||
                static_cast<size_t>(written) != chunk) {
                return false;
            }
            done += chunk;
        }
        Wipe(rest);
        rest.assign(work.begin() + static_cast<std::ptrdiff_t>(produce), work.end());
        return true;
    }

    // The end of the data: `rest` is what Feed left (less than a block, or the
    // held-back block of a padded decryption).
    CK_RV Finish(EVP_CIPHER_CTX* ctx, const SecureBytes& rest, SecureBytes& result) const {
        const size_t bs = m_.blockSize;
        result.clear();
        if (!m_.padded) {
            if (rest.empty()) return CKR_OK;
            return encrypt_ ? CKR_DATA_LEN_RANGE : CKR_ENCRYPTED_DATA_LEN_RANGE;
        }
        SecureBytes block(rest.begin(), rest.end());
        if (encrypt_) {
            const size_t padLen = bs - block.size();
            block.insert(block.end(), padLen, static_cast<CK_BYTE>(padLen));
        } else if (block.size() != bs) {
            return CKR_ENCRYPTED_DATA_LEN_RANGE;
        }
        result.resize(bs);
        int written = 0;
        if (!EVP_CipherUpdate(ctx, result.data(), &written, block.data(), static_cast<int>(bs)) ||
            static_cast<size_t>(written) != bs) {
            return CKR_FUNCTION_FAILED;
        }
        if (encrypt_) return CKR_OK;
        const size_t padLen = result[bs - 1];
        bool good = padLen >= 1 && padLen <= bs;
        for (size_t i = 0; good && i < padLen; ++i) good = result[bs - 1 - i] == padLen;
        if (!good) {
            Wipe(result);
            return CKR_ENCRYPTED_DATA_INVALID;
        }
        OPENSSL_cleanse(result.data() + bs - padLen, padLen);
        result.resize(bs - padLen);
        return CKR_OK;
    }

    const CipherMechanism m_;
    const bool encrypt_;
    const EVP_CIPHER* cipher_;
    SecureBytes key_;
    SecureBytes iv_;
    CipherCtxPtr stream_;
    SecureBytes pending_;
    bool multiPart_ = false;
    bool ended_ = false;
};

}  // namespace

const CipherMechanism* FindCipherMechanism(CK_MECHANISM_TYPE mechanism) {
    for (const CipherMechanism& m : kMechanisms) {
        if (m.mechanism == mechanism) return &m;
    }
    return nullptr;
}

std::vector<CK_MECHANISM_TYPE> CipherMechanisms() {
    std::vector<CK_MECHANISM_TYPE> list;
    for (const CipherMechanism& m : kMechanisms) list.push_back(m.mechanism);
    return list;
}

CK_RV CompleteSecretKey(AttributeMap& object) {
    CK_ULONG keyType = 0;
    if (ReadUlong(object, CKA_KEY_TYPE, keyType) != AttrRead::Ok) return CKR_TEMPLATE_INCOMPLETE;
    if (!IsComputedKeyType(keyType)) return CKR_OK;
    const Bytes* value = FindAttr(object, CKA_VALUE);
    if (value == nullptr) return CKR_TEMPLATE_INCOMPLETE;
    if (!KeyLengthFits(keyType, value->size())) return CKR_ATTRIBUTE_VALUE_INVALID;
    return SetOrCheckUlong(object, CKA_VALUE_LEN, static_cast<CK_ULONG>(value->size()));
}

CK_RV StartCipherOperation(OpKind kind, const CK_MECHANISM& mechanism, const AttributeMap& key,
                           std::unique_ptr<CryptoOperation>& out) {
    const CipherMechanism* m = FindCipherMechanism(mechanism.mechanism);
    if (m == nullptr || (kind != OpKind::Encrypt && kind != OpKind::Decrypt)) {
        return CKR_MECHANISM_INVALID;
    }
    CK_ULONG keyType = 0;
    if (ReadUlong(key, CKA_KEY_TYPE, keyType) != AttrRead::Ok) return CKR_KEY_TYPE_INCONSISTENT;
    const bool typeFits =
        keyType == m->keyType || (m->keyType == CKK_DES3 && keyType == CKK_DES2);
    if (!typeFits) return CKR_KEY_TYPE_INCONSISTENT;
    const Bytes* value = FindAttr(key, CKA_VALUE);
    if (value == nullptr || !KeyLengthFits(keyType, value->size())) return CKR_KEY_SIZE_RANGE;

    SecureBytes iv(m->blockSize, 0);
    if (m->cbc && mechanism.ulParameterLen != 0) {
        // No parameter means an IV of zero bytes; callers that encrypt
        // without an IV rely on it.
        if (mechanism.pParameter == nullptr || mechanism.ulParameterLen != m->blockSize) {
            return CKR_MECHANISM_PARAM_INVALID;
        }
        const CK_BYTE* given = static_cast<const CK_BYTE*>(mechanism.pParameter);
        iv.assign(given, given + m->blockSize);
    }
    SecureBytes keyBytes;
    const EVP_CIPHER* cipher = SelectCipher(*m, *value, keyBytes);
    if (cipher == nullptr) return CKR_MECHANISM_INVALID;
    auto op = std::make_unique<BlockCipherOperation>(*m, kind == OpKind::Encrypt, cipher,
                                                     std::move(keyBytes), std::move(iv));
    CK_RV rv = op->Init();
    if (rv != CKR_OK) return rv;
    out = std::move(op);
    return CKR_OK;
}

}  // namespace softtoken::mech
