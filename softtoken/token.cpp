#include "softtoken/token.h"

#include <cstring>
#include <utility>

#include <openssl/crypto.h>

namespace softtoken {

namespace {
std::string BlankPadded(const char* text, std::size_t size) {
    std::string out(text ? text : "");
    if (out.size() > size) out.resize(size);
    out.resize(size, ' ');
    return out;
}
}  // namespace

CK_ULONG PinRefOfUserType(CK_USER_TYPE type) {
    if (type == CKU_SO) return kPinRefAdmin;
    if (type == CKU_USER) return kPinRefUser;
    return type;
}

Token::Token(std::string deviceName, const char* label, const char* serial, CK_ULONG infoWord,
             CK_BYTE infoByte)
    : deviceName_(std::move(deviceName)),
      label_(BlankPadded(label, 32)),
      serial_(BlankPadded(serial, 16)),
      infoWord_(infoWord),
      infoByte_(infoByte) {}

// The kept record holds PIN bytes.
Token::~Token() { OPENSSL_cleanse(&appRecord_, sizeof(appRecord_)); }

void Token::SetLabel(const char* bytes, std::size_t length) {
    label_.assign(bytes, length > 32 ? 32 : length);
    label_.resize(32, ' ');
}

Pin* Token::FindPin(CK_ULONG pinRef) {
    auto it = pins_.find(pinRef);
    return it == pins_.end() ? nullptr : &it->second;
}

void Token::ForgetRecordedPin(CK_ULONG pinRef) {
    if (pinRef == kPinRefAdmin) OPENSSL_cleanse(appRecord_.adminPin, sizeof(appRecord_.adminPin));
    if (pinRef == kPinRefUser) OPENSSL_cleanse(appRecord_.userPin, sizeof(appRecord_.userPin));
}

void Token::SetAppRecord(const AppInitRecord& record) {
    std::memcpy(&appRecord_, &record, sizeof(record));
    hasAppRecord_ = true;
}

}  // namespace softtoken
