// Shared pieces of the container and key-pair tests.
//
// ContainerTokenTest: one software token with a user PIN and a read-write
// session of the test's own, for the tests of Container and
// ContainerRegistry and for making objects "as other software would".
//
// ContainerApiTest: the exported functions against the software token. Each
// test starts as a fresh process would (no Devices, no slot list) with one
// token that holds an application, enumerated, connected and opened.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <p11-kit/pkcs11.h>

#include "skf.h"
#include "softtoken/softtoken_control.h"
#include "token/ck_exception.h"
#include "token/module_api.h"
#include "token/p11_session.h"

namespace container_test {

constexpr const char* kAdminPin = "admin123";
constexpr const char* kUserPin = "user1234";
constexpr const char* kAppLabel = "APP";
constexpr const char* kDeviceName = "Container Token";

// The value a call throws; 0 when it does not throw.
template <class F>
unsigned long Thrown(F&& f) {
    try {
        f();
    } catch (const CkException& e) {
        return GetCkErrNo(e);
    }
    return 0;
}

// Objects made straight through PKCS#11 on a read-write session, the way
// other software that shares the token makes them.
class TokenObjects {
public:
    explicit TokenObjects(P11Session& session) : session_(session) {}

    // A CKO_DATA token object with that label and CKA_APPLICATION bytes.
    CK_OBJECT_HANDLE DataObject(const std::string& label,
                                const std::string& application = std::string("qz11csp", 8));
    // An SM2 key pair of token objects labelled label (private key not
    // CKA_PRIVATE unless asked, so no login is needed).
    void Sm2KeyPair(const std::string& label, bool privateKey = false);
    // An RSA key pair of token objects labelled label.
    void RsaKeyPair(const std::string& label, CK_ULONG bits, bool privateKey = false);
    // A certificate object with that label.
    CK_OBJECT_HANDLE Certificate(const std::string& label);
    // The token objects of class and label.
    std::vector<CK_OBJECT_HANDLE> Find(CK_OBJECT_CLASS cls, const std::string& label);
    // One attribute of an object, read in two passes.
    std::vector<uint8_t> Read(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type);

private:
    P11Session& session_;
};

// Resets the library's device state and the software token.
void ResetLibraryState();

class ContainerTokenTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    void Login();
    void Logout();

    CK_SLOT_ID slot_ = 0;
    std::unique_ptr<P11Session> own_;
    std::unique_ptr<TokenObjects> objects_;
};

class ContainerApiTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // SKF_VerifyPIN of the user PIN; SKF_ClearSecureState.
    void Login();
    void Logout();
    // SKF_CreateContainer / SKF_OpenContainer, expected to succeed; the
    // handle is closed at TearDown.
    HCONTAINER Create(const std::string& name);
    HCONTAINER Open(const std::string& name);
    // The names SKF_EnumContainer lists.
    std::vector<std::string> EnumNames();
    // SKF_EnumDev into a right-sized buffer.
    void Enumerate();

    CK_SLOT_ID slot_ = 0;
    DEVHANDLE device_ = nullptr;
    HAPPLICATION app_ = nullptr;
    std::vector<HCONTAINER> containers_;
    std::unique_ptr<P11Session> own_;
    std::unique_ptr<TokenObjects> objects_;
};

}  // namespace container_test
