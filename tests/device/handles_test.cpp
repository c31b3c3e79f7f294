// The handle numbers and their kind checks: a handle of the wrong kind, one
// closed a moment ago, or any value the library never handed out gets
// SAR_INVALIDPARAMERR, and nothing behind it is read.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "device/handles.h"
#include "tests/device/device_api_fixture.h"
#include "token/ck_exception.h"

namespace {

char* Str(const std::string& s) { return const_cast<char*>(s.c_str()); }

unsigned long ThrownBy(void (*check)(HANDLE), HANDLE h) {
    try {
        check(h);
    } catch (const CkException& e) {
        return GetCkErrNo(e);
    }
    return 0;
}

TEST(HandleRecords, EachCheckAcceptsOnlyItsKind) {
    const HANDLE dev = NewDeviceHandle("Dev");
    const HANDLE app = NewApplicationHandle(CheckDeviceHandle(dev), "App");
    const HANDLE container = NewContainerHandle(CheckApplicationHandle(app), "Con");
    const HANDLE closedDev = NewDeviceHandle("Gone");
    FreeDeviceHandle(&CheckDeviceHandle(closedDev));
    // Memory of the caller's own, at an odd address and at an aligned one.
    alignas(8) unsigned char foreign[16] = {};
    const HANDLE odd = foreign + 1;
    const HANDLE own = foreign;
    const HANDLE one = reinterpret_cast<HANDLE>(0x1);
    const HANDLE dead = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0xdeadbeefu));

    using Check = void (*)(HANDLE);
    const Check device = [](HANDLE h) { CheckDeviceHandle(h); };
    const Check application = [](HANDLE h) { CheckApplicationHandle(h); };
    const Check containerCheck = [](HANDLE h) { CheckContainerHandle(h); };
    const Check named = [](HANDLE h) { CheckNamedHandle(h); };

    struct Row {
        Check check;
        HANDLE handle;
        bool accepted;
    };
    const Row rows[] = {
        {device, dev, true},        {device, app, false},         {device, container, false},
        {application, app, true},   {application, dev, false},    {application, container, false},
        {containerCheck, container, true}, {containerCheck, app, false},
        {named, app, true},         {named, container, true},     {named, dev, false},
        {device, nullptr, false},   {named, nullptr, false},      {device, closedDev, false},
        {device, odd, false},       {named, odd, false},          {device, own, false},
        {containerCheck, own, false}, {device, one, false},       {named, dead, false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.accepted ? 0ul : static_cast<unsigned long>(CKR_ARGUMENTS_BAD),
                  ThrownBy(row.check, row.handle))
            << "row " << (&row - rows);
    }

    EXPECT_EQ("App", CopyHandleName(app));
    EXPECT_EQ("Con", CopyHandleName(container));
    EXPECT_EQ("Dev", DeviceNameOf(CheckContainerHandle(container)));
    EXPECT_EQ(&CheckApplicationHandle(app), &ApplicationOf(CheckContainerHandle(container)));
    EXPECT_EQ(&CheckDeviceHandle(dev), &DeviceOf(CheckApplicationHandle(app)));
    EXPECT_EQ(static_cast<unsigned long>(CKR_ARGUMENTS_BAD),
              ThrownBy([](HANDLE h) { CopyHandleName(h); }, dev));

    FreeNamedHandle(&CheckNamedHandle(container));
    FreeNamedHandle(&CheckNamedHandle(app));
    FreeDeviceHandle(&CheckDeviceHandle(dev));
}

struct Counted {
    Counted(HandleNumber handleNumber, uint64_t handleIssue, int tag)
        : number(handleNumber), issue(handleIssue), value(tag) {}
    const HandleNumber number;
    const uint64_t issue;
    int value;
};

// Numbers stay in their kind's range. A kind whose range is used up starts a
// new round in the upper bits where pointers are 64 bits wide (no number
// comes back), and goes round its range again where they are 32 bits wide.
TEST(HandleTable, AUsedUpRangeStartsANewRoundWhereNumbersAreWide) {
    HandleTable<Counted> table(HandleRange{0x40000000u, 3u});
    const HandleNumber first = table.Add(1).number;
    EXPECT_EQ(0x40000001u, first);
    table.Remove(first);
    EXPECT_EQ(nullptr, table.Find(first));
    const HandleNumber second = table.Add(2).number;
    const HandleNumber third = table.Add(3).number;
    EXPECT_EQ(0x40000002u, second);
    EXPECT_EQ(0x40000003u, third);
    table.Remove(second);
    const uint64_t fourth = table.Add(4).number;
    EXPECT_EQ(sizeof(HandleNumber) > 4 ? (uint64_t{1} << 32) | 0x40000001u : 0x40000001u, fourth);
    ASSERT_NE(nullptr, table.Find(static_cast<HandleNumber>(fourth)));
    EXPECT_EQ(4, table.Find(static_cast<HandleNumber>(fourth))->value);
    table.Remove(static_cast<HandleNumber>(fourth));
    ASSERT_NE(nullptr, table.Find(third));
    EXPECT_EQ(3, table.Find(third)->value);
    EXPECT_EQ(nullptr, table.Find(second));
    // The same serial under another kind's prefix is no number of this table.
    EXPECT_EQ(nullptr, table.Find(HandleNumber{0x80000003u}));
    EXPECT_EQ(nullptr, table.Find(HandleNumber{0x20000003u}));
    EXPECT_EQ(1u, table.LiveCount());
}

// One round, as where numbers are 32 bits wide: the count goes round the
// range again and passes over live numbers, so numbers never run out while
// one is free, and a live number never comes back. A number that came back
// names its new record under a new issue only.
TEST(HandleTable, OneRoundGoesRoundPassingOverLiveNumbers) {
    HandleTable<Counted> table(HandleRange{0x10000000u, 3u}, 0);
    const HandleNumber one = table.Add(1).number;
    const HandleNumber two = table.Add(2).number;
    const uint64_t twoIssue = table.Find(two)->issue;
    const HandleNumber three = table.Add(3).number;
    table.Remove(two);
    // Round again: 1 is live, 2 is free.
    const Counted& again = table.Add(4);
    EXPECT_EQ(two, again.number);
    EXPECT_NE(twoIssue, again.issue);
    EXPECT_EQ(nullptr, table.Find(two, twoIssue));
    EXPECT_EQ(&again, table.Find(two, again.issue));
    // Every number live: refused, and nothing changes.
    try {
        table.Add(5);
        ADD_FAILURE() << "a fourth live number out of a range of three";
    } catch (const CkException& e) {
        EXPECT_EQ(static_cast<unsigned long>(CKR_HOST_MEMORY), GetCkErrNo(e));
    }
    EXPECT_EQ(3u, table.LiveCount());
    // 3 is live and passed over; round again to 1.
    table.Remove(one);
    EXPECT_EQ(one, table.Add(6).number);
    // A host that opens and closes one handle over and over, many times
    // round: every number it gets is free, and the live ones keep theirs.
    table.Remove(three);
    for (int i = 0; i < 10; ++i) {
        const HandleNumber number = table.Add(7 + i).number;
        EXPECT_EQ(three, number) << i;  // the only free number
        table.Remove(number);
    }
    EXPECT_EQ(6, table.Find(one)->value);
    EXPECT_EQ(4, table.Find(two)->value);
}

// Records come and go in waves, so that the nodes of removed records are
// reused: every live number still finds its own record, and no removed
// number finds one.
TEST(HandleTable, ReusedNodesKeepRecordsApart) {
    HandleTable<Counted> table(HandleKind::Crypto);
    std::vector<HandleNumber> live, gone;
    int tag = 0;
    for (int wave = 0; wave < 4; ++wave) {
        for (int i = 0; i < 40; ++i) {
            live.push_back(table.Add(++tag).number);
        }
        // Every other record, oldest first.
        std::vector<HandleNumber> kept;
        for (size_t i = 0; i < live.size(); ++i) {
            if (i % 2 == 0) {
                table.Remove(live[i]);
                gone.push_back(live[i]);
            } else {
                kept.push_back(live[i]);
            }
        }
        live.swap(kept);
    }
    ASSERT_EQ(live.size(), table.LiveCount());
    for (HandleNumber number : live) {
        const Counted* record = table.Find(number);
        ASSERT_NE(nullptr, record);
        EXPECT_EQ(number, record->number);
    }
    for (HandleNumber number : gone) {
        EXPECT_EQ(nullptr, table.Find(number));
    }
}

class HandleMistakes : public DeviceApiTest {
protected:
    // A token with the application, connected and opened; the test closes
    // both handles itself.
    void ConnectAndOpen(DEVHANDLE& dev, HAPPLICATION& app) {
        AddToken("Tok", kAppLabel);
        EnumDev();
        ASSERT_EQ(SAR_OK, SKF_ConnectDev(Str("Tok"), &dev));
        ASSERT_EQ(SAR_OK, SKF_OpenApplication(dev, Str(kAppLabel), &app));
    }
};

TEST_F(HandleMistakes, WrongKindsAtTheExportedFunctionsChangeNothing) {
    const AppToken t = AddAppToken("Tok");
    DEVINFO info;
    ULONG size = 0;
    BYTE random[4];
    HAPPLICATION app2 = nullptr;
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_GetDevInfo(t.app, &info));
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_GenRandom(t.app, random, sizeof(random)));
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_EnumApplication(t.app, nullptr, &size));
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_OpenApplication(t.app, Str(kAppLabel), &app2));
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_DisConnectDev(t.app));
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_CloseApplication(t.device));
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_CloseContainer(t.device));
    // Both handles are still alive and usable.
    EXPECT_EQ(SAR_OK, SKF_GetDevInfo(t.device, &info));
    EXPECT_EQ("APP", CopyHandleName(t.app));
}

TEST_F(HandleMistakes, AHandleUsedRightAfterItsCloseIsRefused) {
    DEVHANDLE dev = nullptr;
    HAPPLICATION app = nullptr;
    ASSERT_NO_FATAL_FAILURE(ConnectAndOpen(dev, app));
    ASSERT_EQ(SAR_OK, SKF_CloseApplication(app));
    ULONG retries = 0;
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_VerifyPIN(app, USER_TYPE, Str(kUserPin), &retries));
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_CloseApplication(app)) << "no double free";
    ASSERT_EQ(SAR_OK, SKF_DisConnectDev(dev));
    DEVINFO info;
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_GetDevInfo(dev, &info));
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_DisConnectDev(dev)) << "no double free";
}

// A handle made through another refers to it by number: once the parent is
// closed the child is refused (nothing freed is read), and it can still be
// closed.
TEST_F(HandleMistakes, AHandleWhoseParentIsClosedIsRefused) {
    DEVHANDLE dev = nullptr;
    HAPPLICATION app = nullptr;
    ASSERT_NO_FATAL_FAILURE(ConnectAndOpen(dev, app));
    HCONTAINER container = nullptr;
    ASSERT_EQ(SAR_OK, SKF_CreateContainer(app, Str("C"), &container));
    ULONG type = 0;
    ASSERT_EQ(SAR_OK, SKF_GetContainerType(container, &type));

    ASSERT_EQ(SAR_OK, SKF_CloseApplication(app));
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_GetContainerType(container, &type));
    EXPECT_EQ(SAR_OK, SKF_CloseContainer(container));

    ASSERT_EQ(SAR_OK, SKF_OpenApplication(dev, Str(kAppLabel), &app));
    ASSERT_EQ(SAR_OK, SKF_DisConnectDev(dev));
    ULONG size = 0;
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_EnumContainer(app, nullptr, &size));
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_ClearSecureState(app));
    EXPECT_EQ(SAR_OK, SKF_CloseApplication(app));
}

// Where handle numbers are 32 bits wide a kind has a fixed count of them
// (2^28 device handles); narrowed to a few, the ranges show what a host that
// opens and closes handles in a loop meets after any number of rounds.
class NarrowHandleRanges : public HandleMistakes {
protected:
    static constexpr HandleKind kKinds[] = {HandleKind::Device, HandleKind::Application,
                                            HandleKind::Crypto};
    void TearDown() override {
        for (HandleKind kind : kKinds) {
            RestoreHandleRange(kind);
        }
        HandleMistakes::TearDown();
    }
};

// Connecting, opening the application and hashing a message over and over
// never run out of numbers, and a handle kept open all along keeps its number
// and its device.
TEST_F(NarrowHandleRanges, LoopsOfOpenAndCloseNeverRunOut) {
    DEVHANDLE kept = nullptr;
    HAPPLICATION keptApp = nullptr;
    ASSERT_NO_FATAL_FAILURE(ConnectAndOpen(kept, keptApp));
    for (HandleKind kind : kKinds) {
        NarrowHandleRange(kind, 3);
    }
    DEVINFO info;
    BYTE data[3] = {'a', 'b', 'c'};
    BYTE digest[32];
    for (int i = 0; i < 12; ++i) {
        DEVHANDLE dev = nullptr;
        ASSERT_EQ(SAR_OK, SKF_ConnectDev(Str("Tok"), &dev)) << i;
        EXPECT_NE(kept, dev) << i;
        EXPECT_EQ(SAR_OK, SKF_GetDevInfo(dev, &info)) << i;
        HAPPLICATION app = nullptr;
        ASSERT_EQ(SAR_OK, SKF_OpenApplication(dev, Str(kAppLabel), &app)) << i;
        EXPECT_NE(keptApp, app) << i;
        EXPECT_EQ(SAR_OK, SKF_CloseApplication(app)) << i;
        EXPECT_EQ(SAR_OK, SKF_DisConnectDev(dev)) << i;
        HANDLE hash = nullptr;
        ASSERT_EQ(SAR_OK, SKF_DigestInit(nullptr, SGD_SM3, nullptr, nullptr, 0, &hash)) << i;
        ULONG length = sizeof(digest);
        EXPECT_EQ(SAR_OK, SKF_Digest(hash, data, sizeof(data), digest, &length)) << i;
        EXPECT_EQ(SAR_OK, SKF_CloseHandle(hash)) << i;
    }
    EXPECT_EQ(SAR_OK, SKF_GetDevInfo(kept, &info));
    ULONG size = 0;
    EXPECT_EQ(SAR_OK, SKF_EnumFiles(keptApp, nullptr, &size));
    EXPECT_EQ(SAR_OK, SKF_CloseApplication(keptApp));
    EXPECT_EQ(SAR_OK, SKF_DisConnectDev(kept));
}

// An application handle made through a device handle that is disconnected
// stays refused when the number comes back to a new device handle: it does
// not work through the new one.
TEST_F(NarrowHandleRanges, AHandleMadeThroughAClosedOneIsNotLedToItsSuccessor) {
    AddToken("Tok", kAppLabel);
    EnumDev();
    NarrowHandleRange(HandleKind::Device, 2);
    DEVHANDLE gone = nullptr;
    ASSERT_EQ(SAR_OK, SKF_ConnectDev(Str("Tok"), &gone));
    HAPPLICATION orphan = nullptr;
    ASSERT_EQ(SAR_OK, SKF_OpenApplication(gone, Str(kAppLabel), &orphan));
    ASSERT_EQ(SAR_OK, SKF_DisConnectDev(gone));
    DEVHANDLE successor = nullptr;
    for (int i = 0; i < 3 && successor != gone; ++i) {
        if (successor != nullptr) {
            ASSERT_EQ(SAR_OK, SKF_DisConnectDev(successor));
        }
        ASSERT_EQ(SAR_OK, SKF_ConnectDev(Str("Tok"), &successor));
    }
    ASSERT_EQ(gone, successor) << "the number came back";
    ULONG size = 0;
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_EnumFiles(orphan, nullptr, &size));
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_ClearSecureState(orphan));
    EXPECT_EQ(SAR_OK, SKF_CloseApplication(orphan));
    DEVINFO info;
    EXPECT_EQ(SAR_OK, SKF_GetDevInfo(successor, &info));
    EXPECT_EQ(SAR_OK, SKF_DisConnectDev(successor));
}

}  // namespace
