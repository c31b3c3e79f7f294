/*
 * Runs small lambdas through RunInFrame and RunPinFrame and checks the code that comes back and
 * the state of the API mutex. Each lambda plays the body of an API function: it returns, throws a
 * library value through ThrowCkError, or throws some other C++ type. For the PIN frame it can also
 * fill a CallPinInfo before throwing, and the result then depends on both. The threaded tests
 * check that one operation runs at a time and that the mutex is free again after success and
 * failure alike.
 */
#include "device/api_frame.h"

#include <atomic>
#include <chrono>
#include <future>
#include <new>
#include <ostream>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "token/module_api.h"
#include "token/module_binding.h"

namespace {

struct FrameCase {
    unsigned long thrown;
    ULONG expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FrameCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const FrameCase& c, std::ostream* os) {
    *os << std::hex << "0x" << c.thrown << " -> 0x" << c.expected;
}

class ApiFrameMapping : public ::testing::TestWithParam<FrameCase> {};

TEST_P(ApiFrameMapping, ReturnsTheMappedCode) {
    const FrameCase c = GetParam();
    EXPECT_EQ(c.expected, RunInFrame([&] { ThrowCkError(c.thrown); }));
    // The PIN frame maps every value outside the retries-left form alike.
    if ((c.thrown & CKR_VENDOR_PIN_RETRIES_LEFT) != CKR_VENDOR_PIN_RETRIES_LEFT) {
        // The mapping of these values does not depend on what the operation read, so info stays as
        // constructed.
        CallPinInfo info;
        EXPECT_EQ(c.expected, RunPinFrame(info, [&] { ThrowCkError(c.thrown); }));
    }
}

// Several SAR codes appear both as a result and as a thrown value: 0x21 becomes 0x0A000010, and a
// thrown 0x0A000010 comes back as it is. Code inside a frame can therefore raise a SAR code
// directly. A thrown 0 reaches the caller as success.
INSTANTIATE_TEST_SUITE_P(
    Values, ApiFrameMapping,
    ::testing::Values(
        // The table.
        FrameCase{0x02, 0x0A00000E}, FrameCase{0x06, 0x0A000002}, FrameCase{0x07, 0x0A000006},
        FrameCase{0x150, 0x0A000020}, FrameCase{0x21, 0x0A000010}, FrameCase{0x20, 0x0A000011},
        FrameCase{0xA0, 0x0A000024}, FrameCase{0xA1, 0x0A000026}, FrameCase{0xA2, 0x0A000027},
        FrameCase{0xA4, 0x0A000025}, FrameCase{0x32, 0x0A000023},
        FrameCase{0x80005005, 0x0A00002F}, FrameCase{0x80005006, 0x0A000009},
        FrameCase{0x101, 0x0A00002D},
        // Values outside the table pass unchanged: raised PKCS#11 values, the
        // library's own, SAR codes, module values, and 0 (success).
        FrameCase{0x03, 0x03}, FrameCase{0x103, 0x103}, FrameCase{0x82, 0x82},
        FrameCase{0x80005000, 0x80005000}, FrameCase{0x80005002, 0x80005002},
        FrameCase{0x80001001, 0x80001001}, FrameCase{CKR_VENDOR_MODULE_NOT_LOADED, 0x80005100},
        FrameCase{0x0A000010, 0x0A000010}, FrameCase{0x0A000006, 0x0A000006},
        FrameCase{0x0A00002F, 0x0A00002F}, FrameCase{0x30, 0x30}, FrameCase{0, 0},
        // The retries-left form outside the PIN functions is returned as it is.
        FrameCase{0x801063C3, 0x801063C3}, FrameCase{0x801063C0, 0x801063C0}));

TEST(ApiFrame, SuccessAndForeignExceptions) {
    bool ran = false;
    EXPECT_EQ(SAR_OK, RunInFrame([&] { ran = true; }));
    EXPECT_TRUE(ran);
    EXPECT_EQ(SAR_UNKNOWNERR, RunInFrame([] { throw std::runtime_error("x"); }));
    EXPECT_EQ(SAR_UNKNOWNERR, RunInFrame([] { throw std::bad_alloc(); }));
    // An int does not derive from std::exception, so only a catch-all handler can turn it into a
    // code.
    EXPECT_EQ(SAR_UNKNOWNERR, RunInFrame([] { throw 42; }));
    CallPinInfo info;
    EXPECT_EQ(SAR_UNKNOWNERR, RunPinFrame(info, [] { throw std::length_error("x"); }));
}

TEST(ApiFrame, PinFrameUsesWhatTheOperationRead) {
    struct Case {
        CallPinInfo read;
        unsigned long thrown;
        ULONG expected;
    };
    // The first three rows throw the same value and differ only in what was read: {1, 0} gives
    // 0x0A000024, the code the table has for 0xA0, while {1, 5} and {0, 0} give 0x0A000025, the
    // code for 0xA4. In the last row nothing was read and the thrown value alone decides.
    const Case cases[] = {
        {{1, 0}, 0x801063C0, 0x0A000024},
        {{1, 5}, 0x801063C0, 0x0A000025},
        {{0, 0}, 0x801063C0, 0x0A000025},
        {{0, 0}, 0x801063C2, 0x0A000024},
    };
    for (const Case& c : cases) {
        CallPinInfo info;
        EXPECT_EQ(c.expected, RunPinFrame(info, [&] {
                      // Filled before the throw, because the frame looks at info only once the
                      // exception has reached it.
                      info = c.read;
                      ThrowCkError(c.thrown);
                  }));
    }
}

TEST(ApiFrame, MutexIsHeldDuringTheOperationAndFreeAfterAnyOutcome) {
    boost::mutex& mutex = GetApiContext().ApiMutex;
    auto heldElsewhere = [&] {
        // Asked from another thread, so a non-recursive mutex tells the truth.
        return std::async(std::launch::async, [&] {
                   if (mutex.try_lock()) {
                       // A probe that got the mutex must give it back, or the next frame would
                       // wait for ever. As try_lock does not block, the probe also returns while
                       // the frame that waits for it holds the mutex.
                       mutex.unlock();
                       return false;
                   }
                   return true;
               }).get();
    };
    bool heldInside = false;
    EXPECT_EQ(SAR_OK, RunInFrame([&] { heldInside = heldElsewhere(); }));
    EXPECT_TRUE(heldInside);
    EXPECT_FALSE(heldElsewhere());
    EXPECT_EQ(0x0A000024u, RunInFrame([] { ThrowCkError(0xA0); }));
    EXPECT_FALSE(heldElsewhere());
    EXPECT_EQ(SAR_UNKNOWNERR, RunInFrame([] { throw 1; }));
    EXPECT_FALSE(heldElsewhere());
}

TEST(ApiFrame, OperationsOfConcurrentCallsNeverOverlap) {
    // The counters are atomic because the test cannot take for granted the exclusion it checks,
    // and failures is raised outside the frame.
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                const ULONG rv = RunInFrame([&] {
                    // fetch_add returns the count before the increment, so anything but 0 means
                    // another operation is still inside.
                    if (inside.fetch_add(1) != 0) {
                        ++overlaps;
                    }
                    // Giving up the processor while counted as inside makes an overlap likely to
                    // show if the mutex were not held.
                    std::this_thread::yield();
                    inside.fetch_sub(1);
                    // The throw comes after the decrement; otherwise inside would stay raised and
                    // later calls would count as overlaps. The condition holds for 533 of the 1600
                    // calls, spread over all threads.
                    if ((i + t) % 3 == 0) {
                        ThrowCkError(0xA0);  // a failing call frees the mutex for the next
                    }
                });
                if (rv != SAR_OK) {
                    ++failures;
                }
            }
        });
    }
    for (std::thread& th : threads) {
        th.join();
    }
    EXPECT_EQ(0, overlaps.load());
    EXPECT_GT(failures.load(), 0);
}

TEST(ApiFrame, RequireArgsRefusesANullBeforeTheOperationGoesOn) {
    int value = 0;
    void* handle = &value;
    const char* name = "x";
    bool reached = false;
    EXPECT_EQ(SAR_INVALIDPARAMERR, RunInFrame([&] {
                  // The null stands between two good pointers, so checking just the first or last
                  // argument would not pass. RequireArgs leaves by an exception that the frame
                  // turns into the code, which is why reached stays false.
                  RequireArgs(handle, static_cast<const char*>(nullptr), &value);
                  reached = true;
              }));
    EXPECT_FALSE(reached);
    EXPECT_EQ(SAR_OK, RunInFrame([&] {
                  RequireArgs(handle, name, &value);
                  reached = true;
              }));
    EXPECT_TRUE(reached);
}

}  // namespace
