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

void FinishIntoScratch(const FinishCall& finish, CK_ULONG initialLength) {
    CK_ULONG size = initialLength;
    for (int attempt = 0; attempt < kFinishAttempts; ++attempt) {
        std::vector<CK_BYTE> scratch(size != 0 ? size : 1, 0);
        CK_ULONG length = static_cast<CK_ULONG>(scratch.size());
        bool tooSmall = false;
        try {
            finish(scratch.data(), &length);
        } catch (const CkException& e) {
            tooSmall = GetCkErrNo(e) == CKR_BUFFER_TOO_SMALL;
        }
        OPENSSL_cleanse(scratch.data(), scratch.size());
        if (!tooSmall || length <= scratch.size() || length > kMaxScratchLength) {
            return;
        }
        size = length;
    }
}
