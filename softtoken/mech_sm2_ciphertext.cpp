/*
 * Converts an SM2 cipher text between the token's flat layout and the ASN.1 sequence that OpenSSL
 * reads and writes. Towards DER, four values are built and pushed into a generic sequence; on the
 * way back the sequence is parsed and each element's type is checked before its bytes are copied.
 * C2 and C3 change places between the two forms, so both functions must agree on that order.
 */
#include "softtoken/mech_sm2_ciphertext.h"

#include <climits>
#include <memory>

#include <openssl/asn1.h>
#include <openssl/bn.h>

#include "softtoken/mech_openssl.h"

namespace softtoken::mech {
namespace {

struct SequenceFree {
    // Frees the elements along with the stack, so an element pushed into the sequence must have no
    // other owner.
    void operator()(ASN1_SEQUENCE_ANY* s) const { sk_ASN1_TYPE_pop_free(s, ASN1_TYPE_free); }
};
using SequencePtr = std::unique_ptr<ASN1_SEQUENCE_ANY, SequenceFree>;

struct TypeFree {
    void operator()(ASN1_TYPE* t) const { ASN1_TYPE_free(t); }
};
using TypePtr = std::unique_ptr<ASN1_TYPE, TypeFree>;

TypePtr MakeInteger(const CK_BYTE* bytes, size_t length) {
    BnPtr bn = BnFromBytes(bytes, length);
    if (!bn) return nullptr;
    ASN1_INTEGER* value = BN_to_ASN1_INTEGER(bn.get(), nullptr);
    if (value == nullptr) return nullptr;
    TypePtr type(ASN1_TYPE_new());
    if (!type) {
        ASN1_INTEGER_free(value);
        return nullptr;
    }
    // From here the ASN1_TYPE owns value; only the failure path above has to free it by hand.
    ASN1_TYPE_set(type.get(), V_ASN1_INTEGER, value);
    return type;
}

TypePtr MakeOctets(const CK_BYTE* bytes, size_t length) {
    if (length > static_cast<size_t>(INT_MAX)) return nullptr;
    ASN1_OCTET_STRING* value = ASN1_OCTET_STRING_new();
    if (value == nullptr) return nullptr;
    if (!ASN1_OCTET_STRING_set(value, bytes, static_cast<int>(length))) {
        ASN1_OCTET_STRING_free(value);
        return nullptr;
    }
    TypePtr type(ASN1_TYPE_new());
    if (!type) {
        ASN1_OCTET_STRING_free(value);
        return nullptr;
    }
    ASN1_TYPE_set(type.get(), V_ASN1_OCTET_STRING, value);
    return type;
}

bool AppendCoordinate(const ASN1_TYPE* type, SecureBytes& raw) {
    // The tag is checked first because it tells which member of the value union may be read.
    if (type == nullptr || type->type != V_ASN1_INTEGER) return false;
    BnPtr bn(ASN1_INTEGER_to_BN(type->value.integer, nullptr));
    if (!bn || BN_is_negative(bn.get())) return false;
    // DER integers drop leading zeros, so the coordinate is padded back to 32 bytes.
    Bytes fixed = BnToFixedBytes(bn.get(), kSm2CoordBytes);
    if (fixed.empty()) return false;
    raw.insert(raw.end(), fixed.begin(), fixed.end());
    return true;
}

const ASN1_OCTET_STRING* Octets(const ASN1_TYPE* type) {
    if (type == nullptr || type->type != V_ASN1_OCTET_STRING) return nullptr;
    return type->value.octet_string;
}

}  // namespace

bool Sm2RawToDer(const CK_BYTE* raw, size_t rawLen, SecureBytes& der) {
    // Keeps the subtraction below from wrapping.
    if (rawLen < kSm2CipherOverhead) return false;
    const size_t c2Len = rawLen - kSm2CipherOverhead;
    SequencePtr seq(sk_ASN1_TYPE_new_null());
    if (!seq) return false;
    // In DER the hash comes before C2. For 112 raw bytes, C2 is the 16 bytes at offset 64 and C3
    // the 32 at offset 80.
    TypePtr parts[4] = {
        MakeInteger(raw, kSm2CoordBytes),
        MakeInteger(raw + kSm2CoordBytes, kSm2CoordBytes),
        MakeOctets(raw + rawLen - kSm2HashBytes, kSm2HashBytes),
        MakeOctets(raw + 2 * kSm2CoordBytes, c2Len),
    };
    for (TypePtr& part : parts) {
        if (!part || !sk_ASN1_TYPE_push(seq.get(), part.get())) return false;
        part.release();  // owned by the sequence now
    }
    const int length = i2d_ASN1_SEQUENCE_ANY(seq.get(), nullptr);
    if (length <= 0) return false;
    der.resize(static_cast<size_t>(length));
    // The encoder moves the pointer it is given, so it gets a copy.
    unsigned char* cursor = der.data();
    return i2d_ASN1_SEQUENCE_ANY(seq.get(), &cursor) == length;
}

bool Sm2DerToRaw(const CK_BYTE* der, size_t derLen, SecureBytes& raw) {
    if (derLen == 0 || derLen > static_cast<size_t>(LONG_MAX)) return false;
    const unsigned char* cursor = der;
    SequencePtr seq(d2i_ASN1_SEQUENCE_ANY(nullptr, &cursor, static_cast<long>(derLen)));
    // The cursor must have reached the end, which refuses trailing bytes, and the count is checked
    // before elements are fetched by index.
    if (!seq || cursor != der + derLen || sk_ASN1_TYPE_num(seq.get()) != 4) return false;
    const ASN1_OCTET_STRING* hash = Octets(sk_ASN1_TYPE_value(seq.get(), 2));
    const ASN1_OCTET_STRING* c2 = Octets(sk_ASN1_TYPE_value(seq.get(), 3));
    if (hash == nullptr || c2 == nullptr ||
        ASN1_STRING_length(hash) != static_cast<int>(kSm2HashBytes)) {
        return false;
    }
    // Built apart from raw, which stays unchanged on failure.
    SecureBytes out;
    out.reserve(kSm2CipherOverhead + static_cast<size_t>(ASN1_STRING_length(c2)));
    if (!AppendCoordinate(sk_ASN1_TYPE_value(seq.get(), 0), out) ||
        !AppendCoordinate(sk_ASN1_TYPE_value(seq.get(), 1), out)) {
        return false;
    }
    const CK_BYTE* c2Data = ASN1_STRING_get0_data(c2);
    out.insert(out.end(), c2Data, c2Data + ASN1_STRING_length(c2));
    const CK_BYTE* hashData = ASN1_STRING_get0_data(hash);
    out.insert(out.end(), hashData, hashData + kSm2HashBytes);
    raw = std::move(out);
    return true;
}

}  // namespace softtoken::mech
