#include <cstdint>

#include <gtest/gtest.h>

#include "skf.h"
#include "softtoken/softtoken_control.h"
#include "tests/device/device_api_fixture.h"

namespace {

class UnsupportedApi : public DeviceApiTest {};

// The six entry points the token does not offer succeed for a live device
// handle without calling the token, whatever their other arguments; a null,
// made-up or closed value, or a handle of another kind, gets the answer every
// other function gives it. (Every hostile value of the other tests meets them
// there too.)
TEST_F(UnsupportedApi, SucceedForALiveDeviceHandleOnly) {
    const AppToken t = AddAppToken("Tok");
    DEVHANDLE closed = nullptr;
    ASSERT_EQ(SAR_OK, SKF_ConnectDev(const_cast<char*>("Tok"), &closed));
    ASSERT_EQ(SAR_OK, SKF_DisConnectDev(closed));
    BYTE* junk = reinterpret_cast<BYTE*>(static_cast<uintptr_t>(0x10));
    ULONG* junkLen = reinterpret_cast<ULONG*>(static_cast<uintptr_t>(0x10));
    const struct {
        DEVHANDLE dev;
        ULONG expected;
    } rows[] = {
        {t.device, SAR_OK},
        {nullptr, SAR_INVALIDPARAMERR},
        {reinterpret_cast<DEVHANDLE>(static_cast<uintptr_t>(0xdeadbeefu)), SAR_INVALIDPARAMERR},
        {closed, SAR_INVALIDPARAMERR},
        {t.app, SAR_INVALIDPARAMERR},
    };
    for (const auto& row : rows) {
        SoftTokenClearJournal();
        const ULONG results[] = {
            SKF_DevAuth(row.dev, junk, 99),
            SKF_ChangeDevAuthKey(row.dev, nullptr, 0),
            SKF_GetDevAuthInfo(row.dev, junkLen, junk, junkLen),
            SKF_LockDev(row.dev, 0xFFFFFFFF),
            SKF_UnlockDev(row.dev),
            SKF_DeleteApplication(row.dev, reinterpret_cast<LPSTR>(junk)),
        };
        for (std::size_t i = 0; i < sizeof(results) / sizeof(results[0]); ++i) {
            EXPECT_EQ(row.expected, results[i]) << "row " << (&row - rows) << " function " << i;
        }
        EXPECT_EQ(0u, SoftTokenJournalSize()) << "row " << (&row - rows);
    }
    DEVINFO info;
    EXPECT_EQ(SAR_OK, SKF_GetDevInfo(t.device, &info));
}

}  // namespace
