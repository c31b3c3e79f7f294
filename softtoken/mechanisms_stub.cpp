// Placeholder cryptography: every mechanism is unknown. Replaced by the real
// mechanisms.
#include "softtoken/mechanisms.h"

namespace softtoken {

// These defaults let an operation override only what it offers; a call to anything else is
// refused.
CK_RV CryptoOperation::Update(const CK_BYTE*, CK_ULONG, CK_BYTE*, CK_ULONG*) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}
CK_RV CryptoOperation::Final(CK_BYTE*, CK_ULONG*) { return CKR_FUNCTION_NOT_SUPPORTED; }
CK_RV CryptoOperation::Verify(const CK_BYTE*, CK_ULONG, const CK_BYTE*, CK_ULONG) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}

// No operation is created, and out is left as it was.
CK_RV StartOperation(OpKind, const CK_MECHANISM&, const AttributeMap&,
                     std::unique_ptr<CryptoOperation>&) {
    return CKR_MECHANISM_INVALID;
}
CK_RV GenerateKeyPair(const CK_MECHANISM&, AttributeMap&, AttributeMap&) {
    return CKR_MECHANISM_INVALID;
}
// Reports success without reading or changing the object, whether or not it is a key.
CK_RV CompleteKeyObject(AttributeMap&) { return CKR_OK; }
std::vector<CK_MECHANISM_TYPE> SupportedMechanisms() { return {}; }

}  // namespace softtoken
