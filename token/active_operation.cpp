#include "token/active_operation.h"

#include <vector>

#include <openssl/crypto.h>

namespace {

// The module never reports a result this long for one operation here; a
// larger answer is not followed.
constexpr CK_ULONG kMaxScratchLength = 1UL << 16;

// Calls made when the module keeps answering CKR_BUFFER_TOO_SMALL with a
// larger length.
constexpr int kFinishAttempts = 3;

}  // namespace

CK_RV FinishIntoScratch(const FinishCall& finish, CK_ULONG initialLength) {
    CK_ULONG size = initialLength;
    CK_RV rv = CKR_OK;
    for (int attempt = 0; attempt < kFinishAttempts; ++attempt) {
        std::vector<CK_BYTE> scratch(size != 0 ? size : 1, 0);
        CK_ULONG length = static_cast<CK_ULONG>(scratch.size());
        rv = CKR_OK;
        try {
            finish(scratch.data(), &length);
        } catch (const CkException& e) {
            rv = GetCkErrNo(e);
        }
        OPENSSL_cleanse(scratch.data(), scratch.size());
        if (rv != CKR_BUFFER_TOO_SMALL || length <= scratch.size() ||
            length > kMaxScratchLength) {
            return rv;
        }
        size = length;
    }
    return rv;
}
