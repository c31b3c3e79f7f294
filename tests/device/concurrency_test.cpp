// Many threads on the exported functions at once: sixteen callers work on two
// tokens while one thread waits for device events and another inserts and
// removes a third token and finally cancels the wait. Nothing may deadlock or
// crash, and every call must come back with a code.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/device/device_api_fixture.h"

namespace {

char* Str(const std::string& s) { return const_cast<char*>(s.c_str()); }

// Fails the test and ends the process when the work does not finish in time:
// a deadlock would otherwise hang the run.
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit)
        : thread_([this, limit] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (!cv_.wait_for(lock, limit, [this] { return done_; })) {
                  ADD_FAILURE() << "no progress: deadlock";
                  std::abort();
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;
};

// Every code a call may give while tokens come and go: success, a device
// name list that changed between the two slot-list calls (too small), a
// device name that a concurrent failed enumeration dropped, and a slot that
// vanished.
const std::set<ULONG> kWorkerCodes = {SAR_OK, SAR_BUFFER_TOO_SMALL, SAR_DEVICE_REMOVED,
                                      SAR_INDATALENERR, CKR_SLOT_ID_INVALID, CKR_TOKEN_NOT_PRESENT,
                                      CKR_SESSION_HANDLE_INVALID, CKR_DEVICE_REMOVED};

class ConcurrencyTest : public DeviceApiTest {};

TEST_F(ConcurrencyTest, CallersWaiterAndHotplugRunTogether) {
    const AppToken a = AddAppToken("TokA");
    const AppToken b = AddAppToken("TokB");
    const CK_SLOT_ID hotSlot = SoftTokenAddSlot();
    EnumDev();

    Watchdog watchdog(std::chrono::seconds(120));
    std::atomic<bool> stop{false};
    std::atomic<bool> waiterDone{false};
    std::mutex unexpectedMutex;
    std::vector<std::string> unexpected;
    auto note = [&](const char* what, ULONG rc, const std::set<ULONG>& allowed) {
        if (allowed.count(rc) == 0) {
            std::lock_guard<std::mutex> lock(unexpectedMutex);
            unexpected.push_back(std::string(what) + " -> " + std::to_string(rc));
        }
    };
    std::atomic<unsigned long> calls{0};

    std::vector<std::thread> workers;
    for (int i = 0; i < 16; ++i) {
        workers.emplace_back([&, i] {
            const std::string name = (i % 2 == 0) ? "TokA" : "TokB";
            const std::string label = kAppLabel;
            while (!stop.load()) {
                DEVHANDLE dev = nullptr;
                ULONG rc = SKF_ConnectDev(Str(name), &dev);
                note("ConnectDev", rc, kWorkerCodes);
                ++calls;
                if (rc == SAR_OK) {
                    DEVINFO info;
                    note("GetDevInfo", SKF_GetDevInfo(dev, &info), kWorkerCodes);
                    HAPPLICATION app = nullptr;
                    rc = SKF_OpenApplication(dev, Str(label), &app);
                    note("OpenApplication", rc, kWorkerCodes);
                    if (rc == SAR_OK) {
                        ULONG retries = 0;
                        ULONG max = 0;
                        ULONG remain = 0;
                        note("VerifyPIN", SKF_VerifyPIN(app, USER_TYPE, Str(kUserPin), &retries),
                             kWorkerCodes);
                        note("GetPINInfo", SKF_GetPINInfo(app, USER_TYPE, &max, &remain, nullptr),
                             kWorkerCodes);
                        note("ClearSecureState", SKF_ClearSecureState(app), kWorkerCodes);
                        note("CloseApplication", SKF_CloseApplication(app), {SAR_OK});
                    }
                    BYTE random[16];
                    note("GenRandom", SKF_GenRandom(dev, random, sizeof(random)), kWorkerCodes);
                    note("DisConnectDev", SKF_DisConnectDev(dev), {SAR_OK});
                    calls += 7;
                }
                ULONG size = 0;
                note("EnumDev", SKF_EnumDev(TRUE, nullptr, &size), kWorkerCodes);
                ULONG state = 0;
                note("GetDevState", SKF_GetDevState(Str("TokHot"), &state), kWorkerCodes);
                calls += 2;
            }
        });
    }

    std::thread waiter([&] {
        // Waits until a cancelled wait comes back after the end was called.
        while (true) {
            char devName[256];
            ULONG nameLen = sizeof(devName);
            ULONG event = 0;
            const ULONG rc = SKF_WaitForDevEvent(devName, &nameLen, &event);
            // After the event the wait enumerates the slots again, which a
            // token removed meanwhile can fail as any enumeration can.
            std::set<ULONG> allowed = kWorkerCodes;
            allowed.insert(CKR_FUNCTION_CANCELED);
            note("WaitForDevEvent", rc, allowed);
            if (rc == CKR_FUNCTION_CANCELED && stop.load()) {
                break;
            }
        }
        waiterDone = true;
    });

    std::thread hotplug([&] {
        // A hundred pulls, and on until the callers have made calls among
        // them: however the threads are scheduled, the calls meet hotplug.
        const SoftTokenSpec spec{"TokHot", "HOT", "3", 0, 0};
        for (int cycle = 0; cycle < 100 || calls.load() <= 16; ++cycle) {
            SoftTokenInsertToken(hotSlot, &spec);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            SoftTokenRemoveToken(hotSlot);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        stop = true;
        // A cancel reaches only a wait that has begun: repeat until the
        // waiter has seen one.
        while (!waiterDone.load()) {
            note("CancelWaitForDevEvent", SKF_CancelWaitForDevEvent(), {SAR_OK});
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });

    hotplug.join();
    waiter.join();
    for (std::thread& t : workers) {
        t.join();
    }

    EXPECT_TRUE(unexpected.empty()) << unexpected.size() << " unexpected codes, first: "
                                    << (unexpected.empty() ? "" : unexpected.front());
    EXPECT_GT(calls.load(), 16ul);
    // The two tokens still work as before.
    DEVINFO info;
    EXPECT_EQ(SAR_OK, SKF_GetDevInfo(a.device, &info));
    EXPECT_EQ(SAR_OK, SKF_GetDevInfo(b.device, &info));
}

}  // namespace
