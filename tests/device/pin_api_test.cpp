// The PIN functions against the software token: verification with its
// re-login, changing, unblocking, PIN information, logging out, and the
// mapping of every kind of PIN failure.
#include <algorithm>
#include <string>

#include <boost/thread/lock_guard.hpp>

#include "device/api_context.h"
#include "device/device_registry.h"
#include "device/handles.h"
#include "tests/device/device_api_fixture.h"
#include "tests/support/soft_token_test.h"

namespace {

// Drops the const because the SKF functions take plain char pointers. When a literal is passed,
// the string is a temporary that lives only to the end of the full expression, so the result must
// be used inside the same call and never stored.
char* Str(const std::string& s) { return const_cast<char*>(s.c_str()); }

class PinFunctions : public DeviceApiTest {
protected:
    // Looks into the registry instead of calling an SKF function, so the check adds no PIN call of
    // its own. It takes ApiMutex itself and must therefore not be called with that mutex held. The
    // name is fixed: a test that uses it has to add its token as "Tok". It answers for the user
    // type only; a verified administrator still gives false.
    bool UserLoggedIn() {
        boost::lock_guard<boost::mutex> lock(GetApiContext().ApiMutex);
        return GetDeviceRegistry().FindDevice("Tok").IsLoggedIn(USER_TYPE);
    }
};

// With a maximum of 3, the wrong tries give 2, then 1, then a lock with 0. The lock is lifted
// through the administrator PIN, which has a count of its own.
TEST_F(PinFunctions, WrongUserPinsCountDownThenLockUntilUnblocked) {
    const AppToken t = AddAppToken("Tok");
    ASSERT_EQ(CKR_OK, SoftTokenSetPin(t.slot, kPinRefUser, kUserPin, 3));
    // 99 matches no count expected below, so a call that leaves the variable unwritten is noticed.
    ULONG retries = 99;
    EXPECT_EQ(SAR_PIN_INCORRECT, SKF_VerifyPIN(t.app, USER_TYPE, Str("wrong"), &retries));
    EXPECT_EQ(2u, retries);
    EXPECT_EQ(SAR_PIN_INCORRECT, SKF_VerifyPIN(t.app, USER_TYPE, Str("wrong"), &retries));
    EXPECT_EQ(1u, retries);
    // The last retry: the module's value has no retries left.
    EXPECT_EQ(SAR_PIN_LOCKED, SKF_VerifyPIN(t.app, USER_TYPE, Str("wrong"), &retries));
    EXPECT_EQ(0u, retries);
    // Even the right PIN is refused once the count has reached 0, and the refusal is reported as a
    // lock, not as a wrong PIN.
    EXPECT_EQ(SAR_PIN_LOCKED, SKF_VerifyPIN(t.app, USER_TYPE, Str(kUserPin), &retries));
    EXPECT_FALSE(UserLoggedIn());

    // The count handed back now belongs to another PIN: one bad try takes the administrator's from
    // 10 to 9, while the user PIN stays locked at 0.
    EXPECT_EQ(SAR_PIN_INCORRECT, SKF_UnblockPIN(t.app, Str("bad-admin"), Str("new"), &retries));
    EXPECT_EQ(9u, retries) << "the administrator PIN's retries left";
    EXPECT_EQ(SAR_OK, SKF_UnblockPIN(t.app, Str(kAdminPin), Str("new-user"), &retries));
    // Only the new PIN is tried: its success shows both that the lock is gone and that the
    // unblocking replaced the PIN.
    EXPECT_EQ(SAR_OK, SKF_VerifyPIN(t.app, USER_TYPE, Str("new-user"), &retries));
    EXPECT_TRUE(UserLoggedIn());
}

struct PinFailureCase {
    // Becomes the end of the generated test's name, so it must be unique in the table and hold
    // only letters, digits or underscores.
    const char* name;
    // Goes into the slot's record through AddAppToken; a value other than 0 makes a user
    // verification read the PIN information as well.
    CK_ULONG infoWord;
    // The maximum the token reports for the user PIN. It decides the outcome only where the
    // information is read and the module says that no retries are left.
    CK_ULONG userMaxRetries;
    CK_RV moduleValue;  // what C_Login answers
    ULONG expected;
    // For module values of the form 0x801063Cx this is the lowest hex digit, so 0x801063C3 gives
    // 3; for the other values in the table it is 0.
    ULONG expectedRetries;
};

class PinFailureMapping : public DeviceApiTest,
                          public ::testing::WithParamInterface<PinFailureCase> {};

// The PIN passed is the right one, so the failure can come only from the value planted for
// C_Login. The journal is cleared after the set-up, which keeps the set-up's own module calls out
// of the count at the end.
TEST_P(PinFailureMapping, VerifyPinMapsWhatTheTokenAnswers) {
    const PinFailureCase c = GetParam();
    const AppToken t = AddAppToken("Tok", c.infoWord);
    ASSERT_EQ(CKR_OK, SoftTokenSetPin(t.slot, kPinRefUser, kUserPin, c.userMaxRetries));
    SoftTokenClearJournal();
    SoftTokenFailNext("C_Login", c.moduleValue);
    ULONG retries = 99;
    EXPECT_EQ(c.expected, SKF_VerifyPIN(t.app, USER_TYPE, Str(kUserPin), &retries));
    EXPECT_EQ(c.expectedRetries, retries);
    EXPECT_EQ(c.infoWord != 0 ? 1u : 0u, CountJournal("AuxGetPinInfo"))
        << "the user PIN's information is read only on a slot whose record asks for it";
}

// The two rows with a maximum of 0 differ only in the information word. With it set, 0x801063C0
// becomes a wrong PIN, since a maximum of 0 was read; without it the maximum is not looked at and
// the same value is a lock. CKR_GENERAL_ERROR stands for codes without a mapping, which reach the
// caller unchanged. The rows with plain CKR codes expect 0 and not the starting 99, so the count
// is written there too.
INSTANTIATE_TEST_SUITE_P(
    Cases, PinFailureMapping,
    ::testing::Values(
        PinFailureCase{"RetriesLeft", 0, 5, 0x801063C3, SAR_PIN_INCORRECT, 3},
        PinFailureCase{"RetriesLeftWithInfo", 1, 5, 0x801063C3, SAR_PIN_INCORRECT, 3},
        PinFailureCase{"NoneLeft", 0, 5, 0x801063C0, SAR_PIN_LOCKED, 0},
        PinFailureCase{"NoneLeftWithInfo", 1, 5, 0x801063C0, SAR_PIN_LOCKED, 0},
        PinFailureCase{"NoneLeftInfoMaxZero", 1, 0, 0x801063C0, SAR_PIN_INCORRECT, 0},
        PinFailureCase{"NoneLeftMaxZeroNoInfo", 0, 0, 0x801063C0, SAR_PIN_LOCKED, 0},
        PinFailureCase{"Incorrect", 0, 5, CKR_PIN_INCORRECT, SAR_PIN_INCORRECT, 0},
        PinFailureCase{"Locked", 1, 5, CKR_PIN_LOCKED, SAR_PIN_LOCKED, 0},
        PinFailureCase{"Invalid", 0, 5, CKR_PIN_INVALID, SAR_PIN_INVALID, 0},
        PinFailureCase{"Unmapped", 0, 5, CKR_GENERAL_ERROR, CKR_GENERAL_ERROR, 0}),
    [](const ::testing::TestParamInfo<PinFailureCase>& param) { return param.param.name; });

// The first half runs real changes, each confirmed by verifying with the new PIN. The second half
// plants module values while passing PINs that are right, so only the mapping is tested and the
// PINs stay "changed" and "adm2" throughout.
TEST_F(PinFunctions, ChangeAndUnblockMapRetriesLeftValuesToo) {
    const AppToken t = AddAppToken("Tok", 1);
    ULONG retries = 99;
    EXPECT_EQ(SAR_PIN_INCORRECT, SKF_ChangePIN(t.app, USER_TYPE, Str("bad"), Str("n"), &retries));
    EXPECT_EQ(9u, retries) << "the module writes the count";
    EXPECT_EQ(SAR_OK, SKF_ChangePIN(t.app, USER_TYPE, Str(kUserPin), Str("changed"), &retries));
    EXPECT_EQ(SAR_OK, SKF_VerifyPIN(t.app, USER_TYPE, Str("changed"), &retries));
    EXPECT_EQ(SAR_OK, SKF_ChangePIN(t.app, ADMIN_TYPE, Str(kAdminPin), Str("adm2"), &retries));
    EXPECT_EQ(SAR_OK, SKF_VerifyPIN(t.app, ADMIN_TYPE, Str("adm2"), &retries));

    // The same entry is given two values: the low digit 0 must become a lock, the low digit 2 a
    // wrong PIN.
    SoftTokenFailNext("AuxUnblockPin", 0x801063C0);
    EXPECT_EQ(SAR_PIN_LOCKED, SKF_UnblockPIN(t.app, Str("adm2"), Str("x"), &retries));
    SoftTokenFailNext("AuxUnblockPin", 0x801063C2);
    EXPECT_EQ(SAR_PIN_INCORRECT, SKF_UnblockPIN(t.app, Str("adm2"), Str("x"), &retries));
    SoftTokenFailNext("AuxChangePin", 0x801063C0);
    EXPECT_EQ(SAR_PIN_LOCKED, SKF_ChangePIN(t.app, ADMIN_TYPE, Str("adm2"), Str("x"), &retries));
    // The user PIN's information (maximum 10) was read: a no-retries value
    // stays a lock.
    SoftTokenFailNext("AuxChangePin", 0x801063C0);
    EXPECT_EQ(SAR_PIN_LOCKED, SKF_ChangePIN(t.app, USER_TYPE, Str("changed"), Str("x"), &retries));
}

TEST_F(PinFunctions, UnknownPinTypesAreRefusedUnmapped) {
    const AppToken t = AddAppToken("Tok");
    ULONG retries = 99;
    EXPECT_EQ(static_cast<ULONG>(CKR_USER_TYPE_INVALID),
              SKF_VerifyPIN(t.app, 2, Str(kUserPin), &retries));
    EXPECT_EQ(0u, retries);
    // Set back to 99 because the call before left 0; otherwise the next check would pass even if
    // SKF_ChangePIN wrote nothing.
    retries = 99;
    EXPECT_EQ(static_cast<ULONG>(CKR_USER_TYPE_INVALID),
              SKF_ChangePIN(t.app, 7, Str(kUserPin), Str("x"), &retries));
    EXPECT_EQ(0u, retries);
    ULONG max = 0;
    ULONG remain = 0;
    EXPECT_EQ(static_cast<ULONG>(CKR_USER_TYPE_INVALID),
              SKF_GetPINInfo(t.app, 2, &max, &remain, nullptr));
    // The third type is known; the token has no such PIN.
    EXPECT_EQ(static_cast<ULONG>(CKR_USER_PIN_NOT_INITIALIZED),
              SKF_GetPINInfo(t.app, 3, &max, &remain, nullptr));
}

// A user verified again is verified by the module's entry, without a logout
// that would end the administrator's verification too; a wrong PIN then ends
// the user login. SKF_ClearSecureState ends both.
TEST_F(PinFunctions, VerifyingTheUserAgainKeepsTheAdministratorVerified) {
    const AppToken t = AddAppToken("Tok");
    // Anyone may read this file but only the administrator may write it, so a write to it serves
    // below as the probe for whether the administrator is still verified.
    ASSERT_EQ(SAR_OK, SKF_CreateFile(t.app, Str("adm"), 4, SECURE_ANYONE_ACCOUNT,
                                     SECURE_ADM_ACCOUNT));
    BYTE data[4] = {1, 2, 3, 4};
    ULONG retries = 0;
    ASSERT_EQ(SAR_OK, SKF_VerifyPIN(t.app, ADMIN_TYPE, Str(kAdminPin), &retries));
    ASSERT_EQ(SAR_OK, SKF_VerifyPIN(t.app, USER_TYPE, Str(kUserPin), &retries));
    SoftTokenClearJournal();
    ASSERT_EQ(SAR_OK, SKF_VerifyPIN(t.app, USER_TYPE, Str(kUserPin), &retries));
    EXPECT_EQ(0u, retries);
    EXPECT_EQ(1u, CountJournal("AuxVerifyPin")) << "the token checks the PIN again";
    // The counts are unsigned, so a sum of 0 means that neither call was made.
    EXPECT_EQ(0u, CountJournal("C_Logout") + CountJournal("C_Login"));
    EXPECT_TRUE(UserLoggedIn());
    // This write needs the administrator's right, which was gained before both user verifications;
    // a logout in between would have made it fail.
    EXPECT_EQ(SAR_OK, SKF_WriteFile(t.app, Str("adm"), 0, data, 4));

    ASSERT_EQ(SAR_OK, SKF_ClearSecureState(t.app));
    EXPECT_FALSE(UserLoggedIn());
    // The same write as above, now refused, shows that the administrator's verification ended
    // along with the user's.
    EXPECT_EQ(SAR_USER_NOT_LOGGED_IN, SKF_WriteFile(t.app, Str("adm"), 0, data, 4));

    // Twice right, then wrong: the PIN error, its count, and nobody logged in.
    ASSERT_EQ(SAR_OK, SKF_VerifyPIN(t.app, USER_TYPE, Str(kUserPin), &retries));
    ASSERT_EQ(SAR_OK, SKF_VerifyPIN(t.app, USER_TYPE, Str(kUserPin), &retries));
    EXPECT_EQ(SAR_PIN_INCORRECT, SKF_VerifyPIN(t.app, USER_TYPE, Str("wrong"), &retries));
    EXPECT_EQ(9u, retries);
    EXPECT_FALSE(UserLoggedIn());
}

// A login of another user type ends before the new one; a logout that fails
// then stops the verification.
TEST_F(PinFunctions, AFailingLogoutStopsTheVerification) {
    const AppToken t = AddAppToken("Tok");
    // The token starts without a PIN of the third type, so one has to be set before type 3 can be
    // verified.
    ASSERT_EQ(CKR_OK, SoftTokenSetPin(t.slot, kPinRefThird, "third", 10));
    ULONG retries = 0;
    ASSERT_EQ(SAR_OK, SKF_VerifyPIN(t.app, USER_TYPE, Str(kUserPin), &retries));
    SoftTokenClearJournal();
    // Going from the user to the third type costs exactly one logout and one login, in contrast to
    // verifying the same user twice, which costs neither.
    ASSERT_EQ(SAR_OK, SKF_VerifyPIN(t.app, 3, Str("third"), &retries));
    EXPECT_EQ(1u, CountJournal("C_Logout"));
    EXPECT_EQ(1u, CountJournal("C_Login"));
    SoftTokenClearJournal();
    // The third type is logged in at this point, so verifying the user needs a logout first. Its
    // planted failure comes back unmapped.
    SoftTokenFailNext("C_Logout", CKR_GENERAL_ERROR);
    EXPECT_EQ(static_cast<ULONG>(CKR_GENERAL_ERROR),
              SKF_VerifyPIN(t.app, USER_TYPE, Str(kUserPin), &retries));
    EXPECT_EQ(0u, CountJournal("C_Login")) << "the PIN is then not verified";
}

TEST_F(PinFunctions, AdministratorPinIsVerifiedByTheModulesEntry) {
    // The information word is set on purpose: without it, the missing AuxGetPinInfo call would
    // prove nothing about the administrator type.
    const AppToken t = AddAppToken("Tok", 1);
    SoftTokenClearJournal();
    ULONG retries = 0;
    EXPECT_EQ(SAR_OK, SKF_VerifyPIN(t.app, ADMIN_TYPE, Str(kAdminPin), &retries));
    EXPECT_EQ(SAR_PIN_INCORRECT, SKF_VerifyPIN(t.app, ADMIN_TYPE, Str("wrong"), &retries));
    EXPECT_EQ(9u, retries);
    EXPECT_EQ(2u, CountJournal("AuxVerifyPin"));
    EXPECT_EQ(0u, CountJournal("C_Login"));
    EXPECT_EQ(0u, CountJournal("AuxGetPinInfo")) << "only the user type reads the information";
    EXPECT_FALSE(UserLoggedIn());
}

TEST_F(PinFunctions, PinInfoGivesMaximumAndRemaining) {
    const AppToken t = AddAppToken("Tok");
    // Makes the remaining count differ from the maximum of 10, so that swapped outputs would show.
    ASSERT_EQ(CKR_OK, SoftTokenSetPinRetries(t.slot, kPinRefUser, 7));
    ULONG max = 0;
    ULONG remain = 0;
    // 42 is neither TRUE nor FALSE, so the check below proves that the flag was written. The later
    // calls pass null for it, which is accepted.
    BOOL defaultPin = 42;
    ASSERT_EQ(SAR_OK, SKF_GetPINInfo(t.app, USER_TYPE, &max, &remain, &defaultPin));
    EXPECT_EQ(10u, max);
    EXPECT_EQ(7u, remain);
    EXPECT_EQ(FALSE, defaultPin);
    ASSERT_EQ(SAR_OK, SKF_GetPINInfo(t.app, ADMIN_TYPE, &max, &remain, nullptr));
    EXPECT_EQ(10u, max);
    EXPECT_EQ(10u, remain);
    // Outside the PIN frame a retries-left value comes back as it is.
    SoftTokenFailNext("AuxGetPinInfo", 0x801063C3);
    EXPECT_EQ(0x801063C3u, SKF_GetPINInfo(t.app, USER_TYPE, &max, &remain, nullptr));
}

TEST_F(PinFunctions, ClearSecureStateLogsOutWhoeverIsVerified) {
    const AppToken t = AddAppToken("Tok");
    SoftTokenClearJournal();
    EXPECT_EQ(SAR_OK, SKF_ClearSecureState(t.app)) << "nothing to end is no failure";
    // The module is asked to log out even though nobody was verified; the call does not depend on
    // a login known to the library.
    EXPECT_EQ(1u, CountJournal("C_Logout"));
    SoftTokenClearJournal();

    ULONG retries = 0;
    ASSERT_EQ(SAR_OK, SKF_VerifyPIN(t.app, USER_TYPE, Str(kUserPin), &retries));
    ASSERT_TRUE(UserLoggedIn());
    EXPECT_EQ(SAR_OK, SKF_ClearSecureState(t.app));
    EXPECT_FALSE(UserLoggedIn());
    EXPECT_EQ(1u, CountJournal("C_Logout"));
}

// After SKF_ClearSecureState a file that needs the verified PIN is out of
// reach again, the administrator's as well as the user's.
struct ClearedRightCase {
    const char* name;
    ULONG pinType;
    const char* pin;
    // Used for both reading and writing the file, so it has to be the right that the PIN in the
    // same row grants.
    ULONG right;
};

class ClearedRights : public PinFunctions,
                      public ::testing::WithParamInterface<ClearedRightCase> {};

TEST_P(ClearedRights, FilesNeedingTheVerifiedPinAreNoLongerWritable) {
    const ClearedRightCase c = GetParam();
    const AppToken t = AddAppToken("Tok");
    ASSERT_EQ(SAR_OK, SKF_CreateFile(t.app, Str("f"), 4, c.right, c.right));
    BYTE data[4] = {1, 2, 3, 4};
    // Refused before any verification: this shows that the file is protected at all, without which
    // the refusals at the end would mean nothing.
    ASSERT_EQ(SAR_USER_NOT_LOGGED_IN, SKF_WriteFile(t.app, Str("f"), 0, data, 4));
    ULONG retries = 0;
    ASSERT_EQ(SAR_OK, SKF_VerifyPIN(t.app, c.pinType, Str(c.pin), &retries));
    ASSERT_EQ(SAR_OK, SKF_WriteFile(t.app, Str("f"), 0, data, 4));
    ASSERT_EQ(SAR_OK, SKF_ClearSecureState(t.app));
    EXPECT_EQ(SAR_USER_NOT_LOGGED_IN, SKF_WriteFile(t.app, Str("f"), 0, data, 4));
    BYTE out[4];
    ULONG outLen = sizeof(out);
    EXPECT_EQ(SAR_USER_NOT_LOGGED_IN, SKF_ReadFile(t.app, Str("f"), 0, 4, out, &outLen));
    // Tells something new only in the user's row; for the administrator no user login existed at
    // any time.
    EXPECT_FALSE(UserLoggedIn());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClearedRights,
    ::testing::Values(ClearedRightCase{"Administrator", ADMIN_TYPE, kAdminPin, SECURE_ADM_ACCOUNT},
                      ClearedRightCase{"User", USER_TYPE, kUserPin, SECURE_USER_ACCOUNT}),
    [](const ::testing::TestParamInfo<ClearedRightCase>& param) { return param.param.name; });

// The module's wrong-PIN result carries at most 15 retries in its low bits;
// a PIN allowed more reports its true count, the one SKF_GetPINInfo gives.
struct ManyRetriesCase {
    const char* name;
    CK_ULONG infoWord;
    // Has to be at least 3: the test makes two wrong tries and expects both to leave a retry,
    // while a maximum of 2 would lock on the second.
    CK_ULONG maxRetries;
};

class ManyRetries : public PinFunctions, public ::testing::WithParamInterface<ManyRetriesCase> {};

TEST_P(ManyRetries, AWrongUserPinReportsTheTrueCount) {
    const ManyRetriesCase c = GetParam();
    const AppToken t = AddAppToken("Tok", c.infoWord);
    ASSERT_EQ(CKR_OK, SoftTokenSetPin(t.slot, kPinRefUser, kUserPin, c.maxRetries));
    // Runs twice. For 19 it expects 18, then 17, and stops at 16 because 16 + 2 is less than 19.
    // The condition adds to the left side instead of subtracting from the right, which keeps the
    // unsigned values from wrapping for small maxima.
    for (CK_ULONG expected = c.maxRetries - 1; expected + 2 >= c.maxRetries; --expected) {
        ULONG retries = 0;
        EXPECT_EQ(SAR_PIN_INCORRECT, SKF_VerifyPIN(t.app, USER_TYPE, Str("wrong"), &retries));
        EXPECT_EQ(expected, retries);
        ULONG max = 0;
        ULONG remain = 0;
        ASSERT_EQ(SAR_OK, SKF_GetPINInfo(t.app, USER_TYPE, &max, &remain, nullptr));
        EXPECT_EQ(retries, remain);
    }
}

// The maxima lie around the limit of 15. Seventeen crosses it, with 16 and then 15 left; Sixteen
// starts right on it with 15, then 14; Nineteen and Max255 stay above it in both rounds; Five
// stays below, where the low bits alone are enough.
INSTANTIATE_TEST_SUITE_P(
    Cases, ManyRetries,
    ::testing::Values(ManyRetriesCase{"Nineteen", 0, 19}, ManyRetriesCase{"NineteenWithInfo", 1, 19},
                      ManyRetriesCase{"Sixteen", 0, 16}, ManyRetriesCase{"Seventeen", 0, 17},
                      ManyRetriesCase{"Max255", 1, 255}, ManyRetriesCase{"Five", 0, 5}),
    [](const ::testing::TestParamInfo<ManyRetriesCase>& param) { return param.param.name; });

TEST_F(PinFunctions, HandlesOfTheWrongKindAreRefused) {
    const AppToken t = AddAppToken("Tok");
    ULONG retries = 0;
    ULONG max = 0;
    ULONG remain = 0;
    // Built directly from the application object, so no container has to be created on the token
    // first.
    const HCONTAINER container = NewContainerHandle(CheckApplicationHandle(t.app), "C");
    SoftTokenClearJournal();
    // Both values are live handles, so the refusal must come from their kind and not from being
    // unknown.
    for (HANDLE wrong : {t.device, container}) {
        EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_VerifyPIN(wrong, USER_TYPE, Str(kUserPin), &retries));
        EXPECT_EQ(SAR_INVALIDPARAMERR,
                  SKF_ChangePIN(wrong, USER_TYPE, Str(kUserPin), Str("x"), &retries));
        EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_UnblockPIN(wrong, Str(kAdminPin), Str("x"), &retries));
        EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_GetPINInfo(wrong, USER_TYPE, &max, &remain, nullptr));
        EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_ClearSecureState(wrong));
    }
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_VerifyPIN(nullptr, USER_TYPE, Str(kUserPin), &retries));
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_VerifyPIN(t.app, USER_TYPE, nullptr, &retries));
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_VerifyPIN(t.app, USER_TYPE, Str(kUserPin), nullptr));
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_GetPINInfo(t.app, USER_TYPE, nullptr, &remain, nullptr));
    EXPECT_EQ(0u, SoftTokenJournalSize()) << "nothing reached the module";
    // The handle was made by this test and is closed by it; the success also shows that the
    // refused calls left it usable.
    EXPECT_EQ(SAR_OK, SKF_CloseContainer(container));
}

}  // namespace
