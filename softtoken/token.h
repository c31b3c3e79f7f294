// One token in a slot: what it reports, its PINs, who is logged in, its files
// and fingerprints. Its objects and sessions are kept by the module state.
#pragma once

#include <map>
#include <string>

#include <p11-kit/pkcs11.h>

#include "softtoken/file_system.h"
#include "softtoken/fingerprint_store.h"
#include "softtoken/pin.h"
#include "token/module_api.h"

namespace softtoken {

// No login on the token.
constexpr CK_USER_TYPE kNobody = CK_UNAVAILABLE_INFORMATION;

// The module's user type for a PIN reference or PKCS#11 user type:
// CKU_SO is the administrator (16), CKU_USER the user (17).
CK_ULONG PinRefOfUserType(CK_USER_TYPE type);

class Token {
public:
    Token(std::string deviceName, const char* label, const char* serial, CK_ULONG infoWord,
          CK_BYTE infoByte);
    ~Token();
    Token(const Token&) = delete;
    Token& operator=(const Token&) = delete;

    const std::string& DeviceName() const { return deviceName_; }
    // 32 bytes, blank-padded.
    const std::string& Label() const { return label_; }
    void SetLabel(const char* bytes, std::size_t length);
    // 16 bytes, blank-padded.
    const std::string& Serial() const { return serial_; }
    CK_ULONG InfoWord() const { return infoWord_; }
    CK_BYTE InfoByte() const { return infoByte_; }

    // The PIN of a reference, null when it is not set.
    Pin* FindPin(CK_ULONG pinRef);
    // Setting or changing a PIN wipes the kept record's copy of it.
    void SetPin(CK_ULONG pinRef, const Pin& pin) {
        pins_[pinRef] = pin;
        ForgetRecordedPin(pinRef);
    }
    void ForgetRecordedPin(CK_ULONG pinRef);
    void RemovePin(CK_ULONG pinRef) {
        pins_.erase(pinRef);
        ForgetRecordedPin(pinRef);
    }
    void ClearPins() { pins_.clear(); }

    // The PKCS#11 login of the token, shared by all its sessions: kNobody or
    // a PIN reference.
    CK_ULONG LoggedIn() const { return loggedIn_; }
    void SetLoggedIn(CK_ULONG pinRef) { loggedIn_ = pinRef; }
    bool UserLoggedIn() const { return loggedIn_ == kPinRefUser || loggedIn_ == kPinRefThird; }

    // An administrator PIN verified through AuxVerifyPin, until logout.
    bool AdminVerified() const { return adminVerified_ || loggedIn_ == kPinRefAdmin; }
    void SetAdminVerified(bool v) { adminVerified_ = v; }

    FileSystem& Files() { return files_; }
    FingerprintStore& Fingerprints() { return fingerprints_; }

    // The last AppInitRecord received, for tests; the bytes of a PIN that has
    // changed since (set anew, changed, unblocked) read as zeros.
    bool HasAppRecord() const { return hasAppRecord_; }
    const AppInitRecord& AppRecord() const { return appRecord_; }
    void SetAppRecord(const AppInitRecord& record);

private:
    std::string deviceName_;
    std::string label_;
    std::string serial_;
    CK_ULONG infoWord_;
    CK_BYTE infoByte_;
    std::map<CK_ULONG, Pin> pins_;
    CK_ULONG loggedIn_ = kNobody;
    bool adminVerified_ = false;
    FileSystem files_;
    FingerprintStore fingerprints_;
    bool hasAppRecord_ = false;
    AppInitRecord appRecord_{};
};

}  // namespace softtoken
