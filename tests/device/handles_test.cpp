// The handle records and their kind checks: a handle of the wrong kind, and
// one freed a moment ago, get SAR_INVALIDPARAMERR instead of being used.
#include <cstdint>
#include <cstring>
#include <string>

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
    auto* dev = new DeviceHandle("Dev");
    auto* app = new ApplicationHandle(dev, "App");
    auto* container = new ContainerHandle(app, "Con");
    // A foreign, unaligned pointer is read without a misaligned access.
    alignas(8) unsigned char foreign[16] = {};
    HANDLE odd = foreign + 1;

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
        {device, nullptr, false},   {named, nullptr, false},      {device, odd, false},
        {named, odd, false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.accepted ? 0ul : static_cast<unsigned long>(CKR_ARGUMENTS_BAD),
                  ThrownBy(row.check, row.handle))
            << "row " << (&row - rows);
    }

    EXPECT_EQ("App", CopyHandleName(app));
    EXPECT_EQ("Con", CopyHandleName(container));
    EXPECT_EQ("Dev", DeviceNameOf(*container));
    EXPECT_EQ(app, &ApplicationOf(*container));
    EXPECT_EQ(dev, &DeviceOf(*app));
    EXPECT_EQ(static_cast<unsigned long>(CKR_ARGUMENTS_BAD),
              ThrownBy([](HANDLE h) { CopyHandleName(h); }, dev));

    FreeNamedHandle(container);
    FreeNamedHandle(app);
    FreeDeviceHandle(dev);
}

class HandleMistakes : public DeviceApiTest {};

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

#if defined(__SANITIZE_ADDRESS__)
#define SKF_TEST_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SKF_TEST_UNDER_ASAN 1
#endif
#endif

TEST_F(HandleMistakes, AHandleUsedRightAfterItsCloseIsRefused) {
#ifdef SKF_TEST_UNDER_ASAN
    GTEST_SKIP() << "reads freed memory on purpose, which AddressSanitizer reports";
#else
    AddToken("Tok", kAppLabel);
    EnumDev();
    DEVHANDLE dev = nullptr;
    ASSERT_EQ(SAR_OK, SKF_ConnectDev(Str("Tok"), &dev));
    HAPPLICATION app = nullptr;
    ASSERT_EQ(SAR_OK, SKF_OpenApplication(dev, Str(kAppLabel), &app));
    ASSERT_EQ(SAR_OK, SKF_CloseApplication(app));
    ULONG retries = 0;
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_VerifyPIN(app, USER_TYPE, Str(kUserPin), &retries));
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_CloseApplication(app)) << "no double free";
    ASSERT_EQ(SAR_OK, SKF_DisConnectDev(dev));
    DEVINFO info;
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_GetDevInfo(dev, &info));
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_DisConnectDev(dev)) << "no double free";
#endif
}

}  // namespace
