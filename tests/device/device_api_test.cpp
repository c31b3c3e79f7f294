// The exported device functions against the software token: enumeration,
// connecting, presence, device information, random numbers, device events.
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <thread>

#include <boost/thread/lock_guard.hpp>

#include "device/api_context.h"
#include "device/device_registry.h"
#include "tests/device/device_api_fixture.h"
#include "tests/support/soft_token_test.h"
#include "token/module_binding.h"

namespace {

char* Str(const std::string& s) { return const_cast<char*>(s.c_str()); }

class DeviceFunctions : public DeviceApiTest {};

TEST_F(DeviceFunctions, ConnectingByAStoredNameEnumeratesOnce) {
    // A fresh process that connects by a name it kept, with no enumeration.
    const CK_SLOT_ID slot = AddToken("Tok");
    DEVHANDLE dev = reinterpret_cast<DEVHANDLE>(0x1);
    EXPECT_EQ(SAR_DEVICE_REMOVED, SKF_ConnectDev(Str("Other"), &dev));
    EXPECT_EQ(reinterpret_cast<DEVHANDLE>(0x1), dev) << "*phDev is not written on failure";
    EXPECT_EQ(1u, CountJournal("AuxGetSlotName")) << "one enumeration for a name not yet known";

    dev = Connect("Tok");
    ASSERT_NE(nullptr, dev);
    DEVINFO info;
    EXPECT_EQ(SAR_OK, SKF_GetDevInfo(dev, &info));
    EXPECT_TRUE(HasDevice(slot));
    SoftTokenClearJournal();
    Connect("Tok");
    EXPECT_EQ(0u, SoftTokenJournalSize()) << "a known name needs no module call";

    SoftTokenFailNext("C_GetSlotList", CKR_HOST_MEMORY);
    EXPECT_EQ(SAR_MEMORYERR, SKF_ConnectDev(Str("Other"), &dev))
        << "the enumeration's failure is the answer";
}

TEST_F(DeviceFunctions, AHandleHeldBeforeTheFirstEnumerationOfTheProcessFailsWithSlotIdInvalid) {
    // A handle made in a process whose slot list is empty (here: forgotten
    // after the connect) finds no slot.
    AddToken("Tok");
    EnumDev();
    DEVHANDLE dev = Connect("Tok");
    {
        boost::lock_guard<boost::mutex> lock(GetApiContext().ApiMutex);
        GetDeviceRegistry().Forget();
    }
    DEVINFO info;
    EXPECT_EQ(CKR_SLOT_ID_INVALID, SKF_GetDevInfo(dev, &info));
    BYTE random[8];
    EXPECT_EQ(CKR_SLOT_ID_INVALID, SKF_GenRandom(dev, random, sizeof(random)));
}

TEST_F(DeviceFunctions, EnumerationFollowsInsertionAndRemoval) {
    EXPECT_TRUE(EnumDev().empty());
    AddToken("TokA");
    const CK_SLOT_ID b = AddToken("TokB");
    EXPECT_EQ((std::vector<std::string>{"TokA", "TokB"}), EnumDev());

    DEVHANDLE devB = Connect("TokB");
    DEVINFO info;
    ASSERT_EQ(SAR_OK, SKF_GetDevInfo(devB, &info));
    ASSERT_TRUE(HasDevice(b));

    ASSERT_EQ(CKR_OK, SoftTokenRemoveToken(b));
    EXPECT_EQ((std::vector<std::string>{"TokA"}), EnumDev());
    EXPECT_FALSE(HasDevice(b)) << "a removed token's Device goes at the next enumeration";
    EXPECT_EQ(CKR_SLOT_ID_INVALID, SKF_GetDevInfo(devB, &info));
    DEVHANDLE again = nullptr;
    EXPECT_EQ(SAR_DEVICE_REMOVED, SKF_ConnectDev(Str("TokB"), &again));

    const SoftTokenSpec spec{"TokB", "", "2", 0, 0};
    ASSERT_EQ(CKR_OK, SoftTokenInsertToken(b, &spec));
    EXPECT_EQ((std::vector<std::string>{"TokA", "TokB"}), EnumDev());
    EXPECT_EQ(SAR_OK, SKF_GetDevInfo(devB, &info)) << "the same name reaches the new token";
}

TEST_F(DeviceFunctions, NameListSizesAndTooSmallBuffers) {
    ULONG size = 77;
    char buffer[16];
    std::memset(buffer, 'x', sizeof(buffer));
    // No token: size 0 and the buffer untouched, with or without a buffer.
    EXPECT_EQ(SAR_OK, SKF_EnumDev(TRUE, nullptr, &size));
    EXPECT_EQ(0u, size);
    size = sizeof(buffer);
    EXPECT_EQ(SAR_OK, SKF_EnumDev(TRUE, buffer, &size));
    EXPECT_EQ(0u, size);
    EXPECT_EQ('x', buffer[0]);

    AddToken("AB");
    AddToken("C");
    size = 0;
    EXPECT_EQ(SAR_OK, SKF_EnumDev(FALSE, nullptr, &size));
    EXPECT_EQ(6u, size);
    size = 5;
    EXPECT_EQ(SAR_INDATALENERR, SKF_EnumDev(TRUE, buffer, &size));
    EXPECT_EQ(6u, size);
    EXPECT_EQ('x', buffer[0]) << "a too-small buffer is not written";
    size = 6;
    EXPECT_EQ(SAR_OK, SKF_EnumDev(TRUE, buffer, &size));
    EXPECT_EQ(6u, size);
    EXPECT_EQ(0, std::memcmp("AB\0C\0\0", buffer, 6));
    EXPECT_EQ('x', buffer[6]);
}

TEST_F(DeviceFunctions, AFailingEnumerationLeavesNoDeviceNames) {
    AddToken("Tok");
    AddToken("Tok2");
    ASSERT_EQ(2u, EnumDev().size());
    ULONG size = 0;
    SoftTokenFailNext("C_GetSlotList", CKR_HOST_MEMORY);
    EXPECT_EQ(SAR_MEMORYERR, SKF_EnumDev(TRUE, nullptr, &size));
    {
        boost::lock_guard<boost::mutex> lock(GetApiContext().ApiMutex);
        EXPECT_TRUE(GetApiContext().DeviceNameSet.empty());
    }
    // Connecting enumerates again.
    EXPECT_NE(nullptr, Connect("Tok2"));
}

TEST_F(DeviceFunctions, LookupMatchesTheWholeName) {
    // A12 in the earlier slot must not answer for A1.
    const CK_SLOT_ID a12 = AddToken("A12", "label-a12");
    const CK_SLOT_ID a1 = AddToken("A1", "label-a1");
    EnumDev();
    DEVHANDLE dev = Connect("A1");
    DEVINFO info;
    ASSERT_EQ(SAR_OK, SKF_GetDevInfo(dev, &info));
    EXPECT_STREQ("label-a1", info.Label);
    EXPECT_TRUE(HasDevice(a1));
    EXPECT_FALSE(HasDevice(a12));

    DEVHANDLE wrongCase = nullptr;
    EXPECT_EQ(SAR_DEVICE_REMOVED, SKF_ConnectDev(Str("a1"), &wrongCase));
    EXPECT_EQ(SAR_DEVICE_REMOVED, SKF_ConnectDev(Str("A"), &wrongCase));
}

TEST_F(DeviceFunctions, ASlotWhoseNameCannotBeReadIsNoMatch) {
    AddToken("First");
    const CK_SLOT_ID second = AddToken("Second");
    EnumDev();
    DEVHANDLE dev = Connect("Second");
    DEVINFO info;
    // The first slot's name: its token is going.
    SoftTokenFailNext("AuxGetSlotName", CKR_TOKEN_NOT_PRESENT);
    EXPECT_EQ(SAR_OK, SKF_GetDevInfo(dev, &info));
    EXPECT_TRUE(HasDevice(second));
    DEVHANDLE first = Connect("First");
    SoftTokenFailNext("AuxGetSlotName", CKR_DEVICE_ERROR);
    EXPECT_EQ(static_cast<ULONG>(CKR_SLOT_ID_INVALID), SKF_GetDevInfo(first, &info));
    EXPECT_EQ(SAR_OK, SKF_GetDevInfo(first, &info));
}

// One token's name cannot be read (it is being pulled out, say): the other
// is listed, connected and reported present all the same.
TEST_F(DeviceFunctions, ASlotWhoseNameCannotBeReadIsLeftOutOfTheEnumeration) {
    AddToken("Going");
    AddToken("Staying");
    ULONG state = 9;
    DEVHANDLE dev = nullptr;
    char list[32];
    ULONG size = 0;
    const struct {
        const char* what;
        std::function<ULONG()> call;
    } cases[] = {
        {"SKF_ConnectDev",
         [&] {
             const ULONG rc = SKF_ConnectDev(Str("Staying"), &dev);
             devices_.push_back(dev);  // disconnected at TearDown
             return rc;
         }},
        {"SKF_EnumDev",
         [&] {
             size = sizeof(list);
             return SKF_EnumDev(TRUE, list, &size);
         }},
        {"SKF_GetDevState", [&] { return SKF_GetDevState(Str("Staying"), &state); }},
    };
    for (const auto& c : cases) {
        for (CK_RV failure : {CKR_TOKEN_NOT_PRESENT, CKR_DEVICE_ERROR}) {
            SCOPED_TRACE(testing::Message() << c.what << " " << failure);
            {
                // As in a fresh process: no device names known.
                boost::lock_guard<boost::mutex> lock(GetApiContext().ApiMutex);
                GetApiContext().DeviceNameSet.clear();
            }
            // The first slot's name.
            SoftTokenFailNext("AuxGetSlotName", failure);
            EXPECT_EQ(SAR_OK, c.call());
        }
    }
    EXPECT_EQ(std::string("Staying\0\0", 9), std::string(list, size));
    EXPECT_EQ(static_cast<ULONG>(DEV_PRESENT_STATE), state);
    EXPECT_NE(nullptr, dev);
    EXPECT_EQ((std::vector<std::string>{"Going", "Staying"}), EnumDev()) << "once readable, listed";
}

// Answers that say the sessions are gone drop the Device the call used, so
// that the next call makes it afresh; other failures keep it.
TEST_F(DeviceFunctions, ADeviceWhoseSessionsAreGoneIsMadeAfresh) {
    const CK_SLOT_ID slot = AddToken("Tok");
    EnumDev();
    DEVHANDLE dev = Connect("Tok");
    BYTE random[8];
    const struct {
        CK_RV value;
        bool dropped;
    } answers[] = {{CKR_SESSION_HANDLE_INVALID, true}, {CKR_SESSION_CLOSED, true},
                   {CKR_DEVICE_REMOVED, true},         {CKR_TOKEN_NOT_PRESENT, true},
                   {CKR_DEVICE_ERROR, false},          {CKR_SESSION_COUNT, false}};
    for (const auto& answer : answers) {
        SCOPED_TRACE(answer.value);
        ASSERT_EQ(SAR_OK, SKF_GenRandom(dev, random, sizeof(random)));
        ASSERT_TRUE(HasDevice(slot));
        SoftTokenFailNext("C_GenerateRandom", answer.value);
        EXPECT_NE(SAR_OK, SKF_GenRandom(dev, random, sizeof(random)));
        EXPECT_EQ(!answer.dropped, HasDevice(slot));
    }

    // Pulled out and put back: the call that meets the dead session fails,
    // and its sessions, which the module ended, are not closed again.
    ASSERT_EQ(SAR_OK, SKF_GenRandom(dev, random, sizeof(random)));
    ASSERT_EQ(CKR_OK, SoftTokenReinsertToken(slot));
    SoftTokenClearJournal();
    EXPECT_EQ(static_cast<ULONG>(CKR_SESSION_HANDLE_INVALID),
              SKF_GenRandom(dev, random, sizeof(random)));
    EXPECT_FALSE(HasDevice(slot));
    EXPECT_EQ(0u, CountJournal("C_CloseSession"));
    EXPECT_EQ(SAR_OK, SKF_GenRandom(dev, random, sizeof(random)));

    // The enumeration finds such a Device too.
    ASSERT_EQ(CKR_OK, SoftTokenReinsertToken(slot));
    EXPECT_EQ(std::vector<std::string>{"Tok"}, EnumDev());
    EXPECT_FALSE(HasDevice(slot));
    EXPECT_EQ(SAR_OK, SKF_GenRandom(dev, random, sizeof(random)));
    EnumDev();
    EXPECT_TRUE(HasDevice(slot)) << "a live Device stays";
    SoftTokenFailNext("C_GetSessionInfo", CKR_DEVICE_ERROR);
    EnumDev();
    EXPECT_TRUE(HasDevice(slot)) << "a failure that says nothing of the session";
}

// A call told its sessions are gone while the token stays drops the Device
// and closes its sessions, which the module still holds: none is left open,
// and the login they kept ends with them.
TEST_F(DeviceFunctions, ADropWhileTheTokenStaysClosesTheDevicesSessions) {
    const AppToken t = AddAppToken("Tok");
    const std::size_t fresh = SoftTokenSessionCount(t.slot);
    ULONG retries = 0;
    ASSERT_EQ(SAR_OK, SKF_VerifyPIN(t.app, USER_TYPE, Str(kUserPin), &retries));
    HCONTAINER container = nullptr;
    ASSERT_EQ(SAR_OK, SKF_CreateContainer(t.app, Str("c"), &container));
    ASSERT_EQ(SAR_OK, SKF_CloseContainer(container));
    DEVINFO info;
    for (int drop = 0; drop < 2; ++drop) {
        SCOPED_TRACE(drop);
        SoftTokenFailNext("C_GetTokenInfo", CKR_DEVICE_REMOVED);
        EXPECT_EQ(SAR_DEVICE_REMOVED, SKF_GetDevInfo(t.device, &info));
        ASSERT_EQ(SAR_OK, SKF_GetDevInfo(t.device, &info));
        EXPECT_EQ(fresh, SoftTokenSessionCount(t.slot));
    }
    ASSERT_EQ(SAR_OK, SKF_OpenContainer(t.app, Str("c"), &container));
    ECCPUBLICKEYBLOB blob{};
    EXPECT_EQ(SAR_USER_NOT_LOGGED_IN, SKF_GenECCKeyPair(container, SGD_SM2_1, &blob));
    EXPECT_EQ(SAR_OK, SKF_CloseContainer(container));
}

// A device whose token is pulled out and put back after it was made.
class DropAfterAPull : public DeviceFunctions {
protected:
    void MakeDeviceAndPull() {
        slot_ = AddToken("Tok");
        EnumDev();
        dev_ = Connect("Tok");
        ASSERT_EQ(SAR_OK, SKF_GenRandom(dev_, random_, sizeof(random_)));
        ASSERT_EQ(CKR_OK, SoftTokenReinsertToken(slot_));
    }

    CK_SLOT_ID slot_ = 0;
    DEVHANDLE dev_ = nullptr;
    BYTE random_[16] = {};
};

// The drop closes the sessions opened since the pull (a session key's) and
// leaves those the module ended.
TEST_F(DropAfterAPull, LeavesTheSessionsTheModuleEnded) {
    ASSERT_NO_FATAL_FAILURE(MakeDeviceAndPull());
    HANDLE key = nullptr;
    ASSERT_EQ(SAR_OK, SKF_SetSymmKey(dev_, random_, SGD_SMS4_ECB, &key));
    ASSERT_EQ(1u, SoftTokenSessionCount(slot_));
    SoftTokenClearJournal();
    EXPECT_EQ(static_cast<ULONG>(CKR_SESSION_HANDLE_INVALID),
              SKF_GenRandom(dev_, random_, sizeof(random_)));
    EXPECT_FALSE(HasDevice(slot_));
    EXPECT_EQ(1u, CountJournal("C_CloseSession")) << "only the live session is closed";
    EXPECT_EQ(0u, SoftTokenSessionCount(slot_));
    EXPECT_EQ(SAR_OK, SKF_CloseHandle(key));
}

// With a module that hands out the numbers of ended sessions again, a
// number of the dropped device's that another owner's session of the slot
// now holds is not closed: a session opened after it was found ended.
TEST_F(DropAfterAPull, ClosesNoSessionOfAnotherOwnerThatTookAnEndedNumber) {
    SoftTokenReuseSessionHandles(CK_TRUE);
    ASSERT_NO_FATAL_FAILURE(MakeDeviceAndPull());
    // The device's own session was the first of the slot, read-only.
    CK_FUNCTION_LIST_PTR list = GetP11FunctionList();
    CK_SESSION_HANDLE other = CK_INVALID_HANDLE;
    ASSERT_EQ(CKR_OK, list->C_OpenSession(slot_, CKF_SERIAL_SESSION, nullptr, nullptr, &other));
    SoftTokenFailNext("C_GenerateRandom", CKR_SESSION_HANDLE_INVALID);
    EXPECT_NE(SAR_OK, SKF_GenRandom(dev_, random_, sizeof(random_)));
    EXPECT_FALSE(HasDevice(slot_));
    CK_SESSION_INFO info{};
    EXPECT_EQ(CKR_OK, list->C_GetSessionInfo(other, &info)) << "the other owner's session";
    EXPECT_EQ(CKR_OK, list->C_CloseSession(other));
}

// A session the module opened while it reported a failure is closed again:
// each such fault would otherwise keep one of the token's sessions.
TEST_F(DeviceFunctions, ASessionOpenedButReportedFailedIsClosed) {
    const CK_SLOT_ID slot = AddToken("Tok");
    EnumDev();
    DEVHANDLE dev = Connect("Tok");
    const std::size_t sessions = SoftTokenSessionCount(slot);
    BYTE random[8];
    SoftTokenFailNextAfterCall("C_OpenSession", CKR_DEVICE_ERROR);
    EXPECT_NE(SAR_OK, SKF_GenRandom(dev, random, sizeof(random)));
    EXPECT_EQ(sessions, SoftTokenSessionCount(slot));
    EXPECT_EQ(SAR_OK, SKF_GenRandom(dev, random, sizeof(random)));
}

TEST_F(DeviceFunctions, DevInfoIsZeroButLabelSerialAndAuthAlgorithmAndEndsAt296Bytes) {
    AddToken("Tok", "My Label", "0123456789ABCDEF");
    EnumDev();
    DEVHANDLE dev = Connect("Tok");

    // The structure and a guard behind it, all filled with a pattern.
    struct Guarded {
        DEVINFO info;
        unsigned char guard[16];
    } guarded;
    ASSERT_EQ(296u, sizeof(DEVINFO));
    std::memset(&guarded, 0xA5, sizeof(guarded));
    DEVINFO& info = guarded.info;
    ASSERT_EQ(SAR_OK, SKF_GetDevInfo(dev, &info));
    const auto* bytes = reinterpret_cast<const unsigned char*>(&info);
    for (std::size_t i = 0; i < sizeof(info); ++i) {
        const bool label = i >= 130 && i < 162;
        const bool serial = i >= 162 && i < 194;
        const bool authAlg = i >= 212 && i < 216;
        if (!label && !serial && !authAlg) {
            ASSERT_EQ(0, bytes[i]) << "byte " << i << " is zeroed";
        }
    }
    for (unsigned char b : guarded.guard) {
        ASSERT_EQ(0xA5, b) << "nothing is written past the structure";
    }
    // Little-endian 0x401 at byte 212.
    EXPECT_EQ(0, std::memcmp("\x01\x04\0\0", bytes + 212, 4));
    char label[32] = "My Label";
    EXPECT_EQ(0, std::memcmp(label, info.Label, 32)) << "trailing blanks removed, zero-filled";
    char serial[32] = "0123456789ABCDEF";
    EXPECT_EQ(0, std::memcmp(serial, info.SerialNumber, 32)) << "16 bytes, then 16 zero bytes";
    EXPECT_EQ(static_cast<ULONG>(SGD_SMS4_ECB), info.DevAuthAlgId);

    // A 32-byte label fills the field with no terminating NUL.
    ASSERT_EQ(CKR_OK, SoftTokenSetLabel(1, "0123456789abcdef0123456789ABCDEF"));
    ASSERT_EQ(SAR_OK, SKF_GetDevInfo(dev, &info));
    EXPECT_EQ(0, std::memcmp("0123456789abcdef0123456789ABCDEF", info.Label, 32));
}

TEST_F(DeviceFunctions, DevInfoFailureLeavesTheStructureUntouched) {
    AddToken("Tok", "L");
    EnumDev();
    DEVHANDLE dev = Connect("Tok");
    DEVINFO info;
    std::memset(&info, 0xA5, sizeof(info));
    SoftTokenFailNext("C_GetTokenInfo", CKR_DEVICE_REMOVED);
    EXPECT_EQ(SAR_DEVICE_REMOVED, SKF_GetDevInfo(dev, &info));
    // The lookup's slot name cannot be read: no slot has the name.
    SoftTokenFailNext("AuxGetSlotName", CKR_DEVICE_ERROR);
    EXPECT_EQ(static_cast<ULONG>(CKR_SLOT_ID_INVALID), SKF_GetDevInfo(dev, &info));
    const auto* bytes = reinterpret_cast<const unsigned char*>(&info);
    for (std::size_t i = 0; i < sizeof(info); ++i) {
        ASSERT_EQ(0xA5, bytes[i]) << "byte " << i;
    }
}

TEST_F(DeviceFunctions, GetDevStateRefreshesAndReportsPresence) {
    const CK_SLOT_ID slot = AddToken("Tok");
    ULONG state = 9;
    EXPECT_EQ(SAR_OK, SKF_GetDevState(Str("Tok"), &state));
    EXPECT_EQ(static_cast<ULONG>(DEV_PRESENT_STATE), state);
    // GetDevState enumerates: connecting now works.
    DEVHANDLE dev = Connect("Tok");
    DEVINFO info;
    ASSERT_EQ(SAR_OK, SKF_GetDevInfo(dev, &info));
    ASSERT_TRUE(HasDevice(slot));

    EXPECT_EQ(SAR_OK, SKF_GetDevState(Str("Other"), &state));
    EXPECT_EQ(static_cast<ULONG>(DEV_ABSENT_STATE), state);

    ASSERT_EQ(CKR_OK, SoftTokenRemoveToken(slot));
    EXPECT_EQ(SAR_OK, SKF_GetDevState(Str("Tok"), &state));
    EXPECT_EQ(static_cast<ULONG>(DEV_ABSENT_STATE), state);
    EXPECT_FALSE(HasDevice(slot)) << "the refresh drops the removed token's Device";

    SoftTokenFailNext("C_GetSlotList", CKR_HOST_MEMORY);
    EXPECT_EQ(SAR_MEMORYERR, SKF_GetDevState(Str("Tok"), &state));
    EXPECT_EQ(static_cast<ULONG>(DEV_UNKNOW_STATE), state);
}

TEST_F(DeviceFunctions, DisconnectKeepsTheDevice) {
    const CK_SLOT_ID slot = AddToken("Tok");
    EnumDev();
    EXPECT_EQ(SAR_OK, SKF_DisConnectDev(nullptr));
    DEVHANDLE dev = nullptr;
    ASSERT_EQ(SAR_OK, SKF_ConnectDev(Str("Tok"), &dev));
    DEVINFO info;
    ASSERT_EQ(SAR_OK, SKF_GetDevInfo(dev, &info));
    EXPECT_EQ(SAR_OK, SKF_DisConnectDev(dev));
    EXPECT_TRUE(HasDevice(slot));
    SoftTokenClearJournal();
    DEVHANDLE again = Connect("Tok");
    ASSERT_EQ(SAR_OK, SKF_GetDevInfo(again, &info));
    EXPECT_EQ(0u, CountJournal("C_OpenSession")) << "the same Device, no new session";
}

TEST_F(DeviceFunctions, GenRandomDrawsFromTheToken) {
    AddToken("Tok");
    EnumDev();
    DEVHANDLE dev = Connect("Tok");
    BYTE a[32] = {};
    BYTE b[32] = {};
    EXPECT_EQ(SAR_OK, SKF_GenRandom(dev, a, sizeof(a)));
    EXPECT_EQ(SAR_OK, SKF_GenRandom(dev, b, sizeof(b)));
    EXPECT_NE(0, std::memcmp(a, b, sizeof(a)));
    EXPECT_EQ(2u, CountJournal("C_GenerateRandom"));
    SoftTokenFailNext("C_GenerateRandom", CKR_DEVICE_REMOVED);
    EXPECT_EQ(SAR_DEVICE_REMOVED, SKF_GenRandom(dev, a, sizeof(a)));
}

TEST_F(DeviceFunctions, NullArgumentsAreRefusedBeforeAnythingChanges) {
    AddToken("Tok");
    EnumDev();
    DEVHANDLE dev = Connect("Tok");
    ULONG size = 0;
    ULONG state = 9;
    DEVINFO info;
    BYTE random[4];
    SoftTokenClearJournal();
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_EnumDev(TRUE, nullptr, nullptr));
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_ConnectDev(nullptr, &dev));
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_ConnectDev(Str("Tok"), nullptr));
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_GetDevState(nullptr, &state));
    EXPECT_EQ(9u, state);
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_GetDevState(Str("Tok"), nullptr));
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_GetDevInfo(nullptr, &info));
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_GetDevInfo(dev, nullptr));
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_GenRandom(nullptr, random, sizeof(random)));
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_GenRandom(dev, nullptr, sizeof(random)));
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_WaitForDevEvent(nullptr, &size, nullptr));
    EXPECT_EQ(0u, SoftTokenJournalSize()) << "nothing reached the module";
}

TEST_F(DeviceFunctions, WaitForDevEventReportsTheEventAndRefreshesTheNames) {
    const CK_SLOT_ID slot = SoftTokenAddSlot();
    EnumDev();
    ULONG event = 0;
    char name[64] = {};
    ULONG nameLen = sizeof(name);
    ULONG rc = 0xFFFFFFFF;
    std::thread waiter([&] { rc = SKF_WaitForDevEvent(name, &nameLen, &event); });
    // The wait holds no mutex: other calls go on meanwhile, and the insertion
    // below happens while (or before) the module waits.
    ULONG size = 0;
    EXPECT_EQ(SAR_OK, SKF_EnumDev(TRUE, nullptr, &size));
    // Insert only once the wait has started, so it sees the event.
    while (CountJournal("AuxWaitForDevEvent") == 0) {
        std::this_thread::yield();
    }
    const SoftTokenSpec spec{"Hot", "", "1", 0, 0};
    ASSERT_EQ(CKR_OK, SoftTokenInsertToken(slot, &spec));
    waiter.join();
    EXPECT_EQ(SAR_OK, rc);
    EXPECT_EQ(1u, event);
    EXPECT_EQ(3u, nameLen);
    EXPECT_STREQ("Hot", name);
    // The refresh after the event put the name into the device names.
    DEVHANDLE dev = Connect("Hot");
    EXPECT_NE(nullptr, dev);

    std::thread remover([&] {
        while (CountJournal("AuxWaitForDevEvent") < 2) {
            std::this_thread::yield();
        }
        SoftTokenRemoveToken(slot);
    });
    nameLen = sizeof(name);
    EXPECT_EQ(SAR_OK, SKF_WaitForDevEvent(name, &nameLen, &event));
    remover.join();
    EXPECT_EQ(2u, event);
    DEVHANDLE gone = nullptr;
    EXPECT_EQ(SAR_DEVICE_REMOVED, SKF_ConnectDev(Str("Hot"), &gone));
}

// SKF_WaitForDevEvent on another thread; a wait still blocked after a long
// while is cancelled, so a wrong answer fails the test instead of hanging it.
struct DevEvent {
    ULONG rc = 0xFFFFFFFF;
    ULONG event = 0;
    std::string name;
    ULONG nameLen = 0;
};

// The name buffer has room bytes; what the wait leaves unwritten of it reads
// as 'x'.
DevEvent WaitBounded(ULONG room = 64) {
    auto wait = std::async(std::launch::async, [room] {
        DevEvent e;
        char name[65];
        std::memset(name, 'x', sizeof(name));
        name[64] = '\0';
        e.nameLen = room;
        e.rc = SKF_WaitForDevEvent(name, &e.nameLen, &e.event);
        e.name = name;
        return e;
    });
    if (wait.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "the wait did not end";
        SKF_CancelWaitForDevEvent();
    }
    return wait.get();
}

TEST_F(DeviceFunctions, NeitherACancelNorEventsBetweenWaitsAreLost) {
    // A cancel while nobody waits ends the next wait at once.
    ASSERT_EQ(SAR_OK, SKF_CancelWaitForDevEvent());
    EXPECT_EQ(static_cast<ULONG>(CKR_FUNCTION_CANCELED), WaitBounded().rc);
    // Tokens inserted while nobody waits: the next waits report them in order.
    const CK_SLOT_ID a = SoftTokenAddSlot();
    const CK_SLOT_ID b = SoftTokenAddSlot();
    const SoftTokenSpec specA{"HotA", "", "1", 0, 0};
    const SoftTokenSpec specB{"HotB", "", "2", 0, 0};
    ASSERT_EQ(CKR_OK, SoftTokenInsertToken(a, &specA));
    ASSERT_EQ(CKR_OK, SoftTokenInsertToken(b, &specB));
    for (const char* expected : {"HotA", "HotB"}) {
        const DevEvent e = WaitBounded();
        EXPECT_EQ(SAR_OK, e.rc);
        EXPECT_EQ(1u, e.event);
        EXPECT_EQ(expected, e.name);
    }
    EXPECT_NE(nullptr, Connect("HotB")) << "the refresh after the wait knows the name";
}

// The module reports events from its first wait on: a cancelled wait starts
// the queue, so that the waits after the insertion return at once.
CK_SLOT_ID InsertWithEventsQueued(const char* deviceName) {
    EXPECT_EQ(SAR_OK, SKF_CancelWaitForDevEvent());
    EXPECT_EQ(static_cast<ULONG>(CKR_FUNCTION_CANCELED), WaitBounded().rc);
    const CK_SLOT_ID slot = SoftTokenAddSlot();
    const SoftTokenSpec spec{deviceName, "", "1", 0, 0};
    EXPECT_EQ(CKR_OK, SoftTokenInsertToken(slot, &spec));
    return slot;
}

TEST_F(DeviceFunctions, AFailedRefreshAfterAnEventStillReportsIt) {
    InsertWithEventsQueued("Hot");
    SoftTokenFailAfterCallNumber("C_GetSlotList", 1, CKR_DEVICE_ERROR);
    const DevEvent e = WaitBounded();
    EXPECT_EQ(SAR_OK, e.rc);
    EXPECT_EQ(1u, e.event);
    EXPECT_EQ("Hot", e.name);
    EXPECT_EQ(3u, e.nameLen);
    EXPECT_NE(nullptr, Connect("Hot")) << "connecting enumerates once more";
}

// A name buffer too small for the name: the room it needs, the buffer and the
// event untouched, and the event kept for the next wait, which reports it
// without asking the module. A wait that asks for no name gets the event.
TEST_F(DeviceFunctions, AnEventWhoseNameDoesNotFitIsKeptForTheNextWait) {
    const CK_SLOT_ID slot = InsertWithEventsQueued("HotName");
    SoftTokenClearJournal();
    for (ULONG room : {0u, 1u, 7u}) {
        SCOPED_TRACE(room);
        const DevEvent e = WaitBounded(room);
        EXPECT_EQ(SAR_BUFFER_TOO_SMALL, e.rc);
        EXPECT_EQ(8u, e.nameLen) << "the name and its NUL";
        EXPECT_EQ(std::string(64, 'x'), e.name);
        EXPECT_EQ(0u, e.event);
    }
    const DevEvent inserted = WaitBounded(8);
    EXPECT_EQ(SAR_OK, inserted.rc);
    EXPECT_EQ(1u, inserted.event);
    EXPECT_EQ("HotName", inserted.name);
    EXPECT_EQ(7u, inserted.nameLen);
    EXPECT_EQ(1u, CountJournal("AuxWaitForDevEvent")) << "one event from the module";

    ASSERT_EQ(CKR_OK, SoftTokenRemoveToken(slot));
    ULONG nameLen = 0;
    ULONG event = 0;
    EXPECT_EQ(SAR_OK, SKF_WaitForDevEvent(nullptr, &nameLen, &event));
    EXPECT_EQ(2u, event);
    EXPECT_EQ(7u, nameLen);
    DEVHANDLE gone = nullptr;
    EXPECT_EQ(SAR_DEVICE_REMOVED, SKF_ConnectDev(Str("HotName"), &gone));
}

TEST_F(DeviceFunctions, CancelEndsAPendingWaitWithTheModulesValue) {
    ULONG event = 7;
    ULONG rc = 0;
    std::thread waiter([&] { rc = SKF_WaitForDevEvent(nullptr, nullptr, &event); });
    while (CountJournal("AuxWaitForDevEvent") == 0) {
        std::this_thread::yield();
    }
    // The wait has begun: the module journals it under the lock it waits on.
    EXPECT_EQ(SAR_OK, SKF_CancelWaitForDevEvent());
    waiter.join();
    // Cancelled waits end with a module value that the map does not hold.
    EXPECT_EQ(static_cast<ULONG>(CKR_FUNCTION_CANCELED), rc);
    EXPECT_EQ(7u, event) << "no event on a cancelled wait";

    SoftTokenFailNext("AuxCancelWaitForDevEvent", CKR_PIN_LOCKED);
    EXPECT_EQ(SAR_PIN_LOCKED, SKF_CancelWaitForDevEvent());
    SoftTokenFailNext("AuxWaitForDevEvent", CKR_DEVICE_ERROR);
    EXPECT_EQ(static_cast<ULONG>(CKR_DEVICE_ERROR), SKF_WaitForDevEvent(nullptr, nullptr, &event));
}

}  // namespace
