#include "softtoken/pin.h"

#include <algorithm>

#include <openssl/crypto.h>

#include "token/module_api.h"

namespace softtoken {

CK_RV RetriesLeftResult(CK_ULONG left) {
    return CKR_VENDOR_PIN_RETRIES_LEFT | std::min<CK_ULONG>(left, 15);
}

Pin::Pin(const CK_BYTE* value, CK_ULONG length, CK_ULONG maxRetries)
    : maxRetries_(maxRetries), retriesLeft_(maxRetries) {
    Change(value, length);
}

Pin::~Pin() {
    if (!value_.empty()) OPENSSL_cleanse(value_.data(), value_.size());
}

CK_RV Pin::Check(const CK_BYTE* pin, CK_ULONG length) {
    if (locked_) return CKR_PIN_LOCKED;
    bool sameLength = length == value_.size() && (length == 0 || pin != nullptr);
    // Compare the stored value with itself when the lengths differ, so the
    // time taken does not depend on the given bytes.
    const CK_BYTE* other = sameLength ? pin : value_.data();
    bool equal = value_.empty() || CRYPTO_memcmp(value_.data(), other, value_.size()) == 0;
    if (sameLength && equal) {
        retriesLeft_ = maxRetries_;
        return CKR_OK;
    }
    if (retriesLeft_ > 0) --retriesLeft_;
    if (retriesLeft_ == 0) locked_ = true;
    return RetriesLeftResult(retriesLeft_);
}

void Pin::Change(const CK_BYTE* value, CK_ULONG length) {
    if (!value_.empty()) OPENSSL_cleanse(value_.data(), value_.size());
    value_.assign(value, value + (value ? length : 0));
}

void Pin::Reset(const CK_BYTE* value, CK_ULONG length) {
    Change(value, length);
    retriesLeft_ = maxRetries_;
    locked_ = false;
}

void Pin::SetRetriesLeft(CK_ULONG left) {
    if (left > maxRetries_) maxRetries_ = left;
    retriesLeft_ = left;
    locked_ = retriesLeft_ == 0;
}

}  // namespace softtoken
