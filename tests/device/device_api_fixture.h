// A fixture for tests of the exported device, application and PIN functions
// against the software token. Every test starts as a fresh process would:
// the library has no Devices, no slot list and no device names, and the
// token module is empty and initialised.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <p11-kit/pkcs11.h>

#include "skf.h"
#include "softtoken/softtoken_control.h"
#include "token/module_api.h"

// Drops the library's process-wide device state (Devices, slot list,
// DeviceNameSet) and resets the software token.
void ResetDeviceState();

class DeviceApiTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Adds a slot with a token and returns the slot id.
    CK_SLOT_ID AddToken(const std::string& deviceName, const std::string& label = "",
                        const std::string& serial = "0000000000000001", CK_ULONG infoWord = 0);
    // SKF_EnumDev into a right-sized buffer; the names it lists.
    std::vector<std::string> EnumDev();
    // SKF_ConnectDev, expected to succeed; the handle is disconnected at TearDown.
    DEVHANDLE Connect(const std::string& name);
    // A token with an application: device name, label "APP", administrator
    // PIN "admin123" and user PIN "user1234" with 10 retries each; enumerated,
    // connected and opened.
    struct AppToken {
        CK_SLOT_ID slot = 0;
        DEVHANDLE device = nullptr;
        HAPPLICATION app = nullptr;
    };
    AppToken AddAppToken(const std::string& deviceName, CK_ULONG infoWord = 0);

    // True while the registry holds a Device for the slot.
    bool HasDevice(CK_SLOT_ID slot);

    std::vector<DEVHANDLE> devices_;
    std::vector<HAPPLICATION> apps_;
};

constexpr const char* kAdminPin = "admin123";
constexpr const char* kUserPin = "user1234";
constexpr const char* kAppLabel = "APP";
