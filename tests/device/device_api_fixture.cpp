/*
 * Returns the library and the software token to an empty state around tests and builds up devices
 * for them. The helpers follow the order a caller needs: insert a token, enumerate, connect, open
 * the application. Handles obtained on the way are remembered in the fixture and released at
 * TearDown, applications before devices.
 */
#include "tests/device/device_api_fixture.h"

#include <boost/thread/lock_guard.hpp>

#include "device/api_context.h"
#include "device/device_registry.h"
#include "tests/support/soft_token_test.h"

void ResetDeviceState() {
    {
        // The library's sessions are closed before the token forgets them.
        boost::lock_guard<boost::mutex> lock(GetApiContext().ApiMutex);
        GetDeviceRegistry().Forget();
        GetApiContext().DeviceNameSet.clear();
        // An event kept by one test would otherwise answer the first wait of the next.
        GetApiContext().KeptDevEvents.clear();
    }
    ResetSoftToken();
}

// A fatal failure inside the helper only leaves the helper; this check ends SetUp too, and
// GoogleTest then skips the test body.
void DeviceApiTest::SetUp() { ASSERT_NO_FATAL_FAILURE(ResetDeviceState()); }

void DeviceApiTest::TearDown() {
    // Results are ignored, since a test may have removed the token behind a handle.
    for (HAPPLICATION app : apps_) {
        SKF_CloseApplication(app);
    }
    for (DEVHANDLE dev : devices_) {
        SKF_DisConnectDev(dev);
    }
    boost::lock_guard<boost::mutex> lock(GetApiContext().ApiMutex);
    GetDeviceRegistry().Forget();
    GetApiContext().DeviceNameSet.clear();
}

CK_SLOT_ID DeviceApiTest::AddToken(const std::string& deviceName, const std::string& label,
                                   const std::string& serial, CK_ULONG infoWord) {
    const CK_SLOT_ID slot = SoftTokenAddSlot();
    const SoftTokenSpec spec{deviceName.c_str(), label.c_str(), serial.c_str(), infoWord, 0};
    EXPECT_EQ(CKR_OK, SoftTokenInsertToken(slot, &spec));
    return slot;
}

std::vector<std::string> DeviceApiTest::EnumDev() {
    ULONG size = 0;
    EXPECT_EQ(SAR_OK, SKF_EnumDev(TRUE, nullptr, &size));
    std::vector<char> buffer(size + 1, 'x');
    EXPECT_EQ(SAR_OK, SKF_EnumDev(TRUE, buffer.data(), &size));
    std::vector<std::string> names;
    // "AB\0C\0\0" gives AB at 0 and C at 3, then stops at the NUL at 5. An empty list leaves the
    // buffer unwritten, so size must be tested before the 'x' in it is read.
    for (const char* at = buffer.data(); size != 0 && *at != '\0'; at += names.back().size() + 1) {
        names.emplace_back(at);
    }
    return names;
}

DEVHANDLE DeviceApiTest::Connect(const std::string& name) {
    DEVHANDLE dev = nullptr;
    EXPECT_EQ(SAR_OK, SKF_ConnectDev(const_cast<char*>(name.c_str()), &dev));
    if (dev != nullptr) {
        devices_.push_back(dev);
    }
    return dev;
}

DeviceApiTest::AppToken DeviceApiTest::AddAppToken(const std::string& deviceName,
                                                   CK_ULONG infoWord) {
    AppToken t;
    t.slot = AddToken(deviceName, kAppLabel, "0000000000000001", infoWord);
    EXPECT_EQ(CKR_OK, SoftTokenSetPins(t.slot, kAdminPin, 10, kUserPin, 10));
    EnumDev();
    t.device = Connect(deviceName);
    EXPECT_EQ(SAR_OK, SKF_OpenApplication(t.device, const_cast<char*>(kAppLabel), &t.app));
    if (t.app != nullptr) {
        apps_.push_back(t.app);
    }
    return t;
}

// Takes ApiMutex itself, so the caller must not hold it: boost::mutex is not recursive.
bool DeviceApiTest::HasDevice(CK_SLOT_ID slot) {
    boost::lock_guard<boost::mutex> lock(GetApiContext().ApiMutex);
    return GetDeviceRegistry().DeviceOfSlot(slot) != nullptr;
}
