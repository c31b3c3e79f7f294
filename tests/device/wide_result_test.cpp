// Module results that do not fit 32 bits: where CK_RV is wider, the caller
// gets one fixed failure code for them, never the low half (which could be
// 0, success, or another code).
#include <cstring>
#include <functional>
#include <string>

#include "device/api_frame.h"
#include "tests/device/device_api_fixture.h"

namespace {

char* Str(const char* s) { return const_cast<char*>(s); }

class WideModuleResults : public DeviceApiTest {};

TEST_F(WideModuleResults, BecomeOneFixedFailureCode) {
    if (sizeof(CK_RV) <= 4) {
        GTEST_SKIP() << "CK_RV is 32 bits here";
    }
    // 2^32: its low half is CKR_OK.
    const CK_RV wide = static_cast<CK_RV>(0xFFFFFFFFu) + 1;
    const AppToken t = AddAppToken("Tok");
    BYTE random[8];
    ULONG retries = 0;
    DEVINFO info;

    struct Case {
        const char* entry;
        CK_RV lowHalf;
        std::function<ULONG()> call;
    };
    const Case cases[] = {
        {"C_GenerateRandom", CKR_OK,
         [&] { return SKF_GenRandom(t.device, random, sizeof(random)); }},
        {"C_GenerateRandom", CKR_ARGUMENTS_BAD,
         [&] { return SKF_GenRandom(t.device, random, sizeof(random)); }},
        {"C_GetTokenInfo", CKR_OK, [&] { return SKF_GetDevInfo(t.device, &info); }},
        // The PIN functions map the low half specially: a wrong PIN with
        // three retries left.
        {"C_Login", 0x801063C3u,
         [&] { return SKF_VerifyPIN(t.app, USER_TYPE, Str(kUserPin), &retries); }},
    };
    for (const Case& c : cases) {
        std::memset(random, 0x5A, sizeof(random));
        SoftTokenFailNext(c.entry, wide + c.lowHalf);
        EXPECT_EQ(kWideResultCode, c.call()) << c.entry << " low half " << c.lowHalf;
    }
    EXPECT_EQ(SAR_UNKNOWNERR, kWideResultCode);
    // Nor is a retry count taken from the low half of a PIN answer.
    for (const CK_RV lowHalf : {0x801063C3u, 0x801063CFu}) {
        retries = 9;
        SoftTokenFailNext("C_Login", wide + lowHalf);
        EXPECT_EQ(kWideResultCode, SKF_VerifyPIN(t.app, USER_TYPE, Str(kUserPin), &retries));
        EXPECT_EQ(0u, retries) << lowHalf;
    }
    // The failure was the module's one answer: the next call succeeds.
    EXPECT_EQ(SAR_OK, SKF_GenRandom(t.device, random, sizeof(random)));
}

}  // namespace
