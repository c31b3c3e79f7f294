#include "softtoken/token_object.h"

#include <cstring>
#include <utility>

#include <openssl/crypto.h>

#include "token/module_api.h"

namespace softtoken {

Bytes MakeBool(bool value) { return Bytes{static_cast<CK_BYTE>(value ? CK_TRUE : CK_FALSE)}; }

Bytes MakeUlong(CK_ULONG value) {
    Bytes out(sizeof(CK_ULONG));
    std::memcpy(out.data(), &value, sizeof(value));
    return out;
}

bool ReadBool(const AttributeMap& map, CK_ATTRIBUTE_TYPE type, bool fallback) {
    auto it = map.find(type);
    if (it == map.end() || it->second.size() != 1) return fallback;
    return it->second[0] != CK_FALSE;
}

bool ReadUlong(const AttributeMap& map, CK_ATTRIBUTE_TYPE type, CK_ULONG& out) {
    auto it = map.find(type);
    if (it == map.end() || it->second.size() != sizeof(CK_ULONG)) return false;
    std::memcpy(&out, it->second.data(), sizeof(CK_ULONG));
    return true;
}

bool IsKeyMaterialType(CK_ATTRIBUTE_TYPE type) {
    switch (type) {
    case CKA_VALUE:
    case CKA_PRIVATE_EXPONENT:
    case CKA_PRIME_1:
    case CKA_PRIME_2:
    case CKA_EXPONENT_1:
    case CKA_EXPONENT_2:
    case CKA_COEFFICIENT:
    case CKA_VENDOR_SM2_D:
        return true;
    default:
        return false;
    }
}

TokenObject::TokenObject(CK_OBJECT_HANDLE handle, CK_SLOT_ID slot, CK_SESSION_HANDLE session,
                         AttributeMap attributes)
    : handle_(handle), slot_(slot), session_(session), attributes_(std::move(attributes)) {}

bool TokenObject::IsPrivate() const { return ReadBool(attributes_, CKA_PRIVATE, false); }

bool TokenObject::Matches(const CK_ATTRIBUTE* rows, CK_ULONG count) const {
    for (CK_ULONG i = 0; i < count; ++i) {
        auto it = attributes_.find(rows[i].type);
        if (it == attributes_.end()) return false;
        const Bytes& have = it->second;
        if (have.size() != rows[i].ulValueLen) return false;
        if (!have.empty() && std::memcmp(have.data(), rows[i].pValue, have.size()) != 0)
            return false;
    }
    return true;
}

TokenObject::~TokenObject() {
    for (auto& entry : attributes_) {
        if (IsKeyMaterialType(entry.first) && !entry.second.empty()) {
            OPENSSL_cleanse(entry.second.data(), entry.second.size());
        }
    }
}

bool TokenObject::IsSensitive(CK_ATTRIBUTE_TYPE type) const {
    CK_ULONG cls = 0;
    if (!ReadUlong(attributes_, CKA_CLASS, cls)) return false;
    if (cls != CKO_PRIVATE_KEY && cls != CKO_SECRET_KEY) return false;
    // Private and secret key values stay on the token whatever CKA_SENSITIVE
    // and CKA_EXTRACTABLE say.
    return IsKeyMaterialType(type);
}

void AddObjectDefaults(AttributeMap& attributes) {
    if (attributes.find(CKA_TOKEN) == attributes.end()) attributes[CKA_TOKEN] = MakeBool(false);
    if (attributes.find(CKA_PRIVATE) == attributes.end()) {
        CK_ULONG cls = CKO_DATA;
        ReadUlong(attributes, CKA_CLASS, cls);
        bool isToken = ReadBool(attributes, CKA_TOKEN, false);
        // Session secret keys (the host's session keys) are used without a
        // login, so they are public unless the caller says otherwise.
        bool priv = cls == CKO_PRIVATE_KEY || (cls == CKO_SECRET_KEY && isToken);
        attributes[CKA_PRIVATE] = MakeBool(priv);
    }
}

CK_RV TemplateToMap(const CK_ATTRIBUTE* rows, CK_ULONG count, AttributeMap& out) {
    if (count != 0 && rows == nullptr) return CKR_ARGUMENTS_BAD;
    for (CK_ULONG i = 0; i < count; ++i) {
        if (rows[i].ulValueLen != 0 && rows[i].pValue == nullptr) return CKR_ARGUMENTS_BAD;
        if (rows[i].ulValueLen == CK_UNAVAILABLE_INFORMATION) return CKR_ATTRIBUTE_VALUE_INVALID;
        const CK_BYTE* p = static_cast<const CK_BYTE*>(rows[i].pValue);
        out[rows[i].type] = rows[i].ulValueLen ? Bytes(p, p + rows[i].ulValueLen) : Bytes();
    }
    return CKR_OK;
}

}  // namespace softtoken
