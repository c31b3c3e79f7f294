#include <chrono>
#include <future>

#include <gtest/gtest.h>

#include "device/api_context.h"
#include "skf.h"

namespace {

// The six entry points the token does not offer: they succeed for any
// argument, null handles included, and take no lock, so they return even
// while another call holds ApiMutex.
TEST(UnsupportedApi, SucceedWithoutReadingArgumentsOrTakingTheMutex) {
    boost::mutex& mutex = GetApiContext().ApiMutex;
    mutex.lock();
    auto calls = std::async(std::launch::async, [] {
        ULONG results[12];
        BYTE* junk = reinterpret_cast<BYTE*>(static_cast<uintptr_t>(0x10));
        ULONG* junkLen = reinterpret_cast<ULONG*>(static_cast<uintptr_t>(0x10));
        DEVHANDLE junkDev = reinterpret_cast<DEVHANDLE>(static_cast<uintptr_t>(0x10));
        int i = 0;
        for (DEVHANDLE dev : {DEVHANDLE{nullptr}, junkDev}) {
            results[i++] = SKF_DevAuth(dev, junk, 99);
            results[i++] = SKF_ChangeDevAuthKey(dev, nullptr, 0);
            results[i++] = SKF_GetDevAuthInfo(dev, junkLen, junk, junkLen);
            results[i++] = SKF_LockDev(dev, 0xFFFFFFFF);
            results[i++] = SKF_UnlockDev(dev);
            results[i++] = SKF_DeleteApplication(dev, reinterpret_cast<LPSTR>(junk));
        }
        for (ULONG r : results) {
            if (r != SAR_OK) {
                return false;
            }
        }
        return true;
    });
    const bool returned = calls.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    mutex.unlock();
    ASSERT_TRUE(returned) << "an entry point waited for ApiMutex";
    EXPECT_TRUE(calls.get());
}

}  // namespace
