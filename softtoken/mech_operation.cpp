#include "softtoken/mech_operation.h"

#include <algorithm>
#include <cstring>

namespace softtoken {

// Operations that do not support a step answer as PKCS#11 does for a function
// the token lacks for the mechanism; the entry then ends the operation, as it
// does after any failure.
CK_RV CryptoOperation::Update(const CK_BYTE*, CK_ULONG, CK_BYTE*, CK_ULONG*) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}
CK_RV CryptoOperation::Final(CK_BYTE*, CK_ULONG*) { return CKR_FUNCTION_NOT_SUPPORTED; }
CK_RV CryptoOperation::Verify(const CK_BYTE*, CK_ULONG, const CK_BYTE*, CK_ULONG) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}

namespace mech {

CK_RV DeliverBytes(const CK_BYTE* result, size_t size, CK_BYTE* out, CK_ULONG* outLen,
                   bool& delivered) {
    delivered = false;
    if (outLen == nullptr) return CKR_ARGUMENTS_BAD;
    const CK_ULONG room = *outLen;
    *outLen = static_cast<CK_ULONG>(size);
    if (out == nullptr) return CKR_OK;
    if (room < size) return CKR_BUFFER_TOO_SMALL;
    if (size > 0) std::memcpy(out, result, size);
    delivered = true;
    return CKR_OK;
}

CK_RV ComputedOperation::Single(const CK_BYTE* in, CK_ULONG inLen, CK_BYTE* out,
                                CK_ULONG* outLen) {
    if (ended_) return CKR_OPERATION_NOT_INITIALIZED;
    if (outLen == nullptr || (in == nullptr && inLen > 0)) {
        ended_ = true;
        return CKR_ARGUMENTS_BAD;
    }
    const bool sameInput = computed_ && input_.size() == inLen &&
                           (inLen == 0 || std::equal(in, in + inLen, input_.begin()));
    if (!sameInput) {
        Wipe(result_);
        Wipe(input_);
        computed_ = false;
        SecureBytes result;
        CK_RV rv = Compute(in, inLen, result);
        if (rv != CKR_OK) {
            ended_ = true;
            return rv;
        }
        result_ = std::move(result);
        input_.assign(in, in + inLen);
        computed_ = true;
    }
    bool delivered = false;
    CK_RV rv = DeliverBytes(result_.data(), result_.size(), out, outLen, delivered);
    if (delivered) {
        ended_ = true;
        Wipe(result_);
        Wipe(input_);
    }
    return rv;
}

CK_RV CheckedOperation::Single(const CK_BYTE*, CK_ULONG, CK_BYTE*, CK_ULONG*) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}

CK_RV CheckedOperation::Verify(const CK_BYTE* data, CK_ULONG dataLen, const CK_BYTE* sig,
                               CK_ULONG sigLen) {
    if (ended_) return CKR_OPERATION_NOT_INITIALIZED;
    ended_ = true;
    if ((data == nullptr && dataLen > 0) || (sig == nullptr && sigLen > 0)) {
        return CKR_ARGUMENTS_BAD;
    }
    return Check(data, dataLen, sig, sigLen);
}

}  // namespace mech
}  // namespace softtoken
