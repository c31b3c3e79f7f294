// Building blocks of the token's cryptographic operations: the PKCS#11 length
// rules for handing a result back, one-part operations whose result is worked
// out once and kept until it is delivered, and verifications.
#pragma once

#include "softtoken/mech_secure_bytes.h"
#include "softtoken/mechanisms.h"

namespace softtoken::mech {

// Hands `size` result bytes to the caller with the PKCS#11 length rules: out
// null -> *outLen := size, CKR_OK, delivered false; *outLen too small ->
// *outLen := size, CKR_BUFFER_TOO_SMALL, delivered false; else the bytes are
// copied, *outLen := size and delivered is true. outLen null: CKR_ARGUMENTS_BAD.
CK_RV DeliverBytes(const CK_BYTE* result, size_t size, CK_BYTE* out, CK_ULONG* outLen,
                   bool& delivered);

// A one-part operation (signing, asymmetric encryption and decryption). The
// result is computed once, on the first call, and kept with a copy of the
// input, so that the answer after a length query is the very same result (a
// randomised signature is not made twice); a later call with other input
// computes afresh.
class ComputedOperation : public CryptoOperation {
public:
    CK_RV Single(const CK_BYTE* in, CK_ULONG inLen, CK_BYTE* out, CK_ULONG* outLen) final;
    bool Ended() const final { return ended_; }

protected:
    // The whole result for the input; a failure ends the operation.
    virtual CK_RV Compute(const CK_BYTE* in, CK_ULONG inLen, SecureBytes& result) = 0;

private:
    bool ended_ = false;
    bool computed_ = false;
    SecureBytes input_;
    SecureBytes result_;
};

// A verification: one call, which ends the operation whatever its outcome.
class CheckedOperation : public CryptoOperation {
public:
    CK_RV Single(const CK_BYTE* in, CK_ULONG inLen, CK_BYTE* out, CK_ULONG* outLen) override;
    CK_RV Verify(const CK_BYTE* data, CK_ULONG dataLen, const CK_BYTE* sig,
                 CK_ULONG sigLen) final;
    bool Ended() const final { return ended_; }

protected:
    // CKR_OK for a valid signature, CKR_SIGNATURE_INVALID, or another failure.
    virtual CK_RV Check(const CK_BYTE* data, CK_ULONG dataLen, const CK_BYTE* sig,
                        CK_ULONG sigLen) = 0;

private:
    bool ended_ = false;
};

}  // namespace softtoken::mech
