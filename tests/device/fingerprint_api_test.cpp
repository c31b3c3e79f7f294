// The exported fingerprint functions against the software token: the PIN
// reference and the argument widths that reach the module, and what the
// caller receives.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "skf.h"
#include "softtoken/softtoken_control.h"
#include "tests/device/device_api_fixture.h"
#include "tests/support/soft_token_test.h"
#include "token/module_api.h"

namespace {

std::vector<CK_ULONG> LastArgs(const char* entry) {
    std::vector<CK_ULONG> args(8);
    args.resize(SoftTokenLastArgs(entry, args.data(), args.size()));
    return args;
}

class FingerprintApiTest : public DeviceApiTest {
protected:
    void SetUp() override {
        DeviceApiTest::SetUp();
        token_ = AddAppToken("FpDev");
        app_ = token_.app;
        ASSERT_NE(nullptr, app_);
        SoftTokenClearJournal();
    }

    AppToken token_;
    HAPPLICATION app_ = nullptr;
};

// The functions that take a PIN type and one 32-bit value, with their entry.
struct ValueFunction {
    const char* entry;
    ULONG(DEVAPI* call)(HAPPLICATION, ULONG, ULONG);
};
const ValueFunction kValueFunctions[] = {
    {"AuxRegisterFp", SKF_RegisterFp},
    {"AuxValidateFp", SKF_ValidateFp},
    {"AuxGetFpId", SKF_GetFpId},
};

TEST_F(FingerprintApiTest, PinTypesBecomeReferencesAndValuesPassUnchanged) {
    const struct {
        ULONG type;
        CK_ULONG reference;
    } refs[] = {{ADMIN_TYPE, 16}, {USER_TYPE, 17}, {3, 19}};
    for (const ValueFunction& f : kValueFunctions) {
        for (const auto& r : refs) {
            SCOPED_TRACE(std::string(f.entry) + " type " + std::to_string(r.type));
            // The token has no sensor: its answer comes back unmapped.
            EXPECT_EQ(static_cast<ULONG>(CKR_FUNCTION_NOT_SUPPORTED),
                      f.call(app_, r.type, 0xFFFFFFFFu));
            EXPECT_EQ((std::vector<CK_ULONG>{r.reference, 0xFFFFFFFFu}), LastArgs(f.entry));
        }
    }
    EXPECT_EQ(static_cast<ULONG>(CKR_FUNCTION_NOT_SUPPORTED), SKF_GetFpImage(app_, 7, 0x80000000u));
    EXPECT_EQ((std::vector<CK_ULONG>{7, 0x80000000u}), LastArgs("AuxGetFpImage"));
}

TEST_F(FingerprintApiTest, UnknownPinTypeFailsWithoutModuleCall) {
    ULONG out = 0xAAAAAAAAu;
    BYTE data[2] = {1, 2};
    const std::vector<std::function<ULONG(ULONG)>> calls = {
        [&](ULONG t) { return SKF_RegisterFp(app_, t, 1); },
        [&](ULONG t) { return SKF_ValidateFp(app_, t, 1); },
        [&](ULONG t) { return SKF_GetFpId(app_, t, 1); },
        [&](ULONG t) { return SKF_ImportFp(app_, t, data, sizeof(data), TRUE); },
        [&](ULONG t) { return SKF_DeleteFp(app_, t, 0); },
        [&](ULONG t) { return SKF_EnumFp(app_, t, &out); },
    };
    for (const ULONG type : {2u, 4u, 16u, 0xFFFFFFFFu}) {
        for (std::size_t i = 0; i < calls.size(); ++i) {
            SoftTokenClearJournal();
            EXPECT_EQ(static_cast<ULONG>(CKR_USER_TYPE_INVALID), calls[i](type)) << i;
            for (const std::string& e : SoftTokenJournal()) {
                EXPECT_EQ(std::string::npos, e.find("Fp")) << e;
            }
        }
    }
    EXPECT_EQ(0xAAAAAAAAu, out);
    // The device's PIN types are what they were.
    ULONG retry = 0;
    EXPECT_EQ(static_cast<ULONG>(CKR_USER_TYPE_INVALID),
              SKF_VerifyPIN(app_, 2, const_cast<char*>(kUserPin), &retry));
}

TEST_F(FingerprintApiTest, ImportFlagIsOneByteAndEnumIsZeroExtended) {
    BYTE data[3] = {9, 8, 7};
    const struct {
        BOOL flag;
        CK_ULONG byte;
    } flags[] = {{0, 0}, {1, 1}, {2, 1}, {static_cast<BOOL>(0x100), 1}, {-1, 1}};
    for (const auto& f : flags) {
        ASSERT_EQ(SAR_OK, SKF_ImportFp(app_, USER_TYPE, data, sizeof(data), f.flag));
        EXPECT_EQ((std::vector<CK_ULONG>{17, 3, f.byte}), LastArgs("AuxImportFp")) << f.flag;
    }
    ULONG out = 0xAAAAAAAAu;
    ASSERT_EQ(SAR_OK, SKF_EnumFp(app_, USER_TYPE, &out));
    EXPECT_EQ(0x1Fu, out);
    EXPECT_EQ((std::vector<CK_ULONG>{17}), LastArgs("AuxEnumFp"));
    // All sixteen ids stored: the module's 0xFFFF reaches the caller as is.
    for (int i = 5; i < 16; ++i) {
        ASSERT_EQ(SAR_OK, SKF_ImportFp(app_, USER_TYPE, data, sizeof(data), 0));
    }
    out = 0xAAAAAAAAu;
    ASSERT_EQ(SAR_OK, SKF_EnumFp(app_, USER_TYPE, &out));
    EXPECT_EQ(0x0000FFFFu, out);

    // A failing module leaves the output alone; its value is mapped.
    SoftTokenFailNext("AuxEnumFp", CKR_PIN_INCORRECT);
    EXPECT_EQ(SAR_PIN_INCORRECT, SKF_EnumFp(app_, USER_TYPE, &out));
    EXPECT_EQ(0x0000FFFFu, out);
    SoftTokenFailNext("AuxImportFp", CKR_USER_NOT_LOGGED_IN);
    EXPECT_EQ(SAR_USER_NOT_LOGGED_IN, SKF_ImportFp(app_, USER_TYPE, data, sizeof(data), 0));
}

TEST_F(FingerprintApiTest, DeleteHandsTheLowSixteenBitsOfTheId) {
    BYTE data[1] = {1};
    ASSERT_EQ(SAR_OK, SKF_ImportFp(app_, ADMIN_TYPE, data, sizeof(data), 0));  // id 0
    const struct {
        ULONG id;
        CK_ULONG passed;
        ULONG result;
    } cases[] = {{0xFFFF, 0xFFFF, SAR_INVALIDPARAMERR},
                 {0x10000, 0, SAR_OK},
                 {0x10000, 0, SAR_INVALIDPARAMERR}};  // already gone
    for (const auto& c : cases) {
        EXPECT_EQ(c.result, SKF_DeleteFp(app_, ADMIN_TYPE, c.id)) << std::hex << c.id;
        EXPECT_EQ((std::vector<CK_ULONG>{16, c.passed}), LastArgs("AuxDeleteFp"));
    }
}

TEST_F(FingerprintApiTest, NullArgumentsAndUnknownDevices) {
    ULONG out = 0;
    const std::vector<ULONG> results = {
        SKF_GetFpImage(nullptr, 0, 0),     SKF_RegisterFp(nullptr, 1, 0),
        SKF_ImportFp(nullptr, 1, nullptr, 0, 0), SKF_ImportFp(app_, 1, nullptr, 4, 0),
        SKF_DeleteFp(nullptr, 1, 0),       SKF_ValidateFp(nullptr, 1, 0),
        SKF_EnumFp(nullptr, 1, &out),      SKF_EnumFp(app_, 1, nullptr),
        SKF_GetFpId(nullptr, 1, 0),        SKF_GetFpId(token_.device, 1, 0),
    };
    for (std::size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(SAR_INVALIDPARAMERR, results[i]) << i;
    }
    EXPECT_TRUE(SoftTokenJournal().empty());

    ASSERT_EQ(CKR_OK, SoftTokenRemoveToken(token_.slot));
    EnumDev();
    EXPECT_EQ(CKR_SLOT_ID_INVALID, SKF_EnumFp(app_, 1, &out));
    EXPECT_EQ(CKR_SLOT_ID_INVALID, SKF_GetFpImage(app_, 0, 0));
}

}  // namespace
