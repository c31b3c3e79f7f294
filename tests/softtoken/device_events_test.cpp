// Waiting for device events: insertion, removal and cancellation.
#include <chrono>
#include <future>
#include <thread>

#include "tests/softtoken/softtoken_fixture.h"

namespace softtoken_test {
namespace {

struct WaitResult {
    CK_RV rv = 0;
    CK_SLOT_ID slot = 0;
    char name[64] = {0};
    CK_ULONG nameLen = 0;
    CK_BYTE event = 0;
};

class SoftTokenEvents : public SoftTokenTest {
protected:
    // Starts a wait on another thread and returns once the module has it.
    std::future<WaitResult> StartWait() {
        SoftTokenClearJournal();
        auto f = std::async(std::launch::async, [this] {
            WaitResult r;
            r.nameLen = sizeof(r.name);
            r.rv = aux->AuxWaitForDevEvent(0, &r.slot, r.name, &r.nameLen, &r.event, nullptr);
            return r;
        });
        // The journal entry and the start of the wait happen under one lock.
        while (SoftTokenJournalSize() == 0) std::this_thread::yield();
        return f;
    }

    // Polls, for a bounded while, until n waits block in the module.
    static bool PendingWaitsReach(size_t n) {
        for (int i = 0; i < 20000 && SoftTokenPendingWaits() != n; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return SoftTokenPendingWaits() == n;
    }

    // A wait expected to end by itself; one still blocked after a long while
    // is cancelled, so a wrong answer fails the test instead of hanging it.
    WaitResult WaitBounded() {
        auto f = StartWait();
        if (f.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "the wait did not end";
            aux->AuxCancelWaitForDevEvent();
        }
        return f.get();
    }
};

TEST_F(SoftTokenEvents, InsertionEndsTheWait) {
    CK_SLOT_ID other = SoftTokenAddSlot();
    auto f = StartWait();
    SoftTokenSpec spec{"Inserted", "", "9", 0, 0};
    ASSERT_EQ(CKR_OK, SoftTokenInsertToken(other, &spec));
    WaitResult r = f.get();
    ASSERT_EQ(CKR_OK, r.rv);
    EXPECT_EQ(other, r.slot);
    EXPECT_EQ(1, r.event);
    EXPECT_STREQ("Inserted", r.name);
    EXPECT_EQ(8u, r.nameLen);
}

TEST_F(SoftTokenEvents, RemovalEndsTheWait) {
    auto f = StartWait();
    ASSERT_EQ(CKR_OK, SoftTokenRemoveToken(slot));
    WaitResult r = f.get();
    ASSERT_EQ(CKR_OK, r.rv);
    EXPECT_EQ(slot, r.slot);
    EXPECT_EQ(2, r.event);
    EXPECT_STREQ("Device A", r.name);
}

TEST_F(SoftTokenEvents, CancelEndsEveryPendingWait) {
    auto first = StartWait();
    auto second = std::async(std::launch::async, [this] {
        CK_SLOT_ID s;
        CK_BYTE e;
        return aux->AuxWaitForDevEvent(0, &s, nullptr, nullptr, &e, nullptr);
    });
    ASSERT_TRUE(PendingWaitsReach(2));
    ASSERT_EQ(CKR_OK, aux->AuxCancelWaitForDevEvent());
    EXPECT_EQ(CKR_FUNCTION_CANCELED, first.get().rv);
    EXPECT_EQ(CKR_FUNCTION_CANCELED, second.get());
}

TEST_F(SoftTokenEvents, OtherCallsRunWhileAWaitIsPending) {
    auto f = StartWait();
    ASSERT_TRUE(PendingWaitsReach(1));
    CK_SESSION_HANDLE s = Open(false);
    EXPECT_EQ(CKR_OK, LoginUser(s));
    EXPECT_EQ(1u, SoftTokenPendingWaits()) << "the wait still blocks";
    // The cancel ends that wait; none is left over for the next one.
    ASSERT_EQ(CKR_OK, aux->AuxCancelWaitForDevEvent());
    EXPECT_EQ(CKR_FUNCTION_CANCELED, f.get().rv);
    EXPECT_EQ(0u, SoftTokenPendingWaits());
}

// A cancel made while nobody waits is kept for the next wait, which ends at
// once: a thread that is between two waits at shutdown does not block.
TEST_F(SoftTokenEvents, ACancelWithNoWaiterEndsTheNextWaitAtOnce) {
    ASSERT_EQ(CKR_OK, aux->AuxCancelWaitForDevEvent());
    EXPECT_EQ(CKR_FUNCTION_CANCELED, WaitBounded().rv);
    // Only the next one: the wait after it blocks again until an event.
    auto f = StartWait();
    EXPECT_TRUE(PendingWaitsReach(1)) << "the wait blocks";
    ASSERT_EQ(CKR_OK, SoftTokenRemoveToken(slot));
    EXPECT_EQ(CKR_OK, f.get().rv);
}

// Events that happen while nobody waits come with the next waits, one by
// one, oldest first.
TEST_F(SoftTokenEvents, EventsBetweenWaitsAreReportedInOrder) {
    auto first = StartWait();
    ASSERT_EQ(CKR_OK, SoftTokenRemoveToken(slot));
    EXPECT_EQ(2, first.get().event);
    // Nobody waits now.
    SoftTokenSpec back{"Back", "", "1", 0, 0};
    ASSERT_EQ(CKR_OK, SoftTokenInsertToken(slot, &back));
    ASSERT_EQ(CKR_OK, SoftTokenRemoveToken(slot));
    const CK_SLOT_ID other = SoftTokenAddSlot();
    SoftTokenSpec spec{"Other", "", "2", 0, 0};
    ASSERT_EQ(CKR_OK, SoftTokenInsertToken(other, &spec));
    const struct {
        CK_SLOT_ID slot;
        CK_BYTE event;
        const char* name;
    } expected[] = {{slot, 1, "Back"}, {slot, 2, "Back"}, {other, 1, "Other"}};
    for (const auto& x : expected) {
        const WaitResult r = WaitBounded();
        ASSERT_EQ(CKR_OK, r.rv);
        EXPECT_EQ(x.slot, r.slot);
        EXPECT_EQ(x.event, r.event);
        EXPECT_STREQ(x.name, r.name);
    }
    // All reported: the next wait blocks.
    auto last = StartWait();
    EXPECT_TRUE(PendingWaitsReach(1)) << "the wait blocks";
    ASSERT_EQ(CKR_OK, aux->AuxCancelWaitForDevEvent());
    EXPECT_EQ(CKR_FUNCTION_CANCELED, last.get().rv);
}

TEST_F(SoftTokenEvents, ShortNameBufferGetsOnlyTheLength) {
    auto f = std::async(std::launch::async, [this] {
        WaitResult r;
        r.nameLen = 3;
        r.rv = aux->AuxWaitForDevEvent(0, &r.slot, r.name, &r.nameLen, &r.event, nullptr);
        return r;
    });
    while (SoftTokenJournalSize() == 0) std::this_thread::yield();
    ASSERT_EQ(CKR_OK, SoftTokenRemoveToken(slot));
    WaitResult r = f.get();
    ASSERT_EQ(CKR_OK, r.rv);
    EXPECT_EQ(8u, r.nameLen);
    EXPECT_EQ('\0', r.name[0]);
}

}  // namespace
}  // namespace softtoken_test
