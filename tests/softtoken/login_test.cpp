// Session states, the token-wide login and the PIN retry rules.
#include "tests/softtoken/softtoken_fixture.h"

namespace softtoken_test {
namespace {

// The helper returns a value, so it can use EXPECT_EQ but not ASSERT_EQ, which needs a void
// function. If the call fails, the zeroed info yields state 0, which equals CKS_RO_PUBLIC_SESSION;
// the recorded failure still fails the test.
CK_STATE StateOf(CK_FUNCTION_LIST_PTR p11, CK_SESSION_HANDLE s) {
    CK_SESSION_INFO info{};
    EXPECT_EQ(CKR_OK, p11->C_GetSessionInfo(s, &info));
    return info.state;
}

TEST_F(SoftTokenTest, LoginIsSharedByAllSessionsOfTheToken) {
    CK_SESSION_HANDLE ro = Open(false);
    CK_SESSION_HANDLE rw = Open(true);
    EXPECT_EQ(CKS_RO_PUBLIC_SESSION, StateOf(p11, ro));
    EXPECT_EQ(CKS_RW_PUBLIC_SESSION, StateOf(p11, rw));
    // The login goes in through the read-only session, and the read/write session changes state
    // with it, each to the user state of its own kind.
    ASSERT_EQ(CKR_OK, LoginUser(ro));
    EXPECT_EQ(CKS_RO_USER_FUNCTIONS, StateOf(p11, ro));
    EXPECT_EQ(CKS_RW_USER_FUNCTIONS, StateOf(p11, rw));
    EXPECT_EQ(CKR_USER_ALREADY_LOGGED_IN, LoginUser(rw));
    // Logging out through the session that did not log in shows that the login belongs to the
    // token. The later C_Logout on ro then finds nothing to end.
    ASSERT_EQ(CKR_OK, p11->C_Logout(rw));
    EXPECT_EQ(CKS_RO_PUBLIC_SESSION, StateOf(p11, ro));
    EXPECT_EQ(CKR_USER_NOT_LOGGED_IN, p11->C_Logout(ro));
}

TEST_F(SoftTokenTest, UserTypesArePinReferences) {
    CK_SESSION_HANDLE s = Open(false);
    // CKU_USER is the user PIN (17).
    ASSERT_EQ(CKR_OK, p11->C_Login(s, CKU_USER, Utf8(kUserPin), 4));
    ASSERT_EQ(CKR_OK, p11->C_Logout(s));
    // No third PIN is set.
    EXPECT_EQ(CKR_USER_PIN_NOT_INITIALIZED, p11->C_Login(s, kPinRefThird, Utf8("x"), 1));
    ASSERT_EQ(CKR_OK, SoftTokenSetPin(slot, kPinRefThird, "third", 2));
    ASSERT_EQ(CKR_OK, p11->C_Login(s, kPinRefThird, Utf8("third"), 5));
    EXPECT_EQ(CKS_RO_USER_FUNCTIONS, StateOf(p11, s));
    // A login under a different PIN reference gives this code, while a repeat under the same one
    // gives CKR_USER_ALREADY_LOGGED_IN, as the test above shows.
    EXPECT_EQ(CKR_USER_ANOTHER_ALREADY_LOGGED_IN, LoginUser(s));
    ASSERT_EQ(CKR_OK, p11->C_Logout(s));
    // Nobody is logged in here, so the answer comes from the user type alone.
    EXPECT_EQ(CKR_USER_TYPE_INVALID, p11->C_Login(s, 18, Utf8("x"), 1));
}

TEST_F(SoftTokenTest, WrongPinsCountDownThenLock) {
    CK_SESSION_HANDLE s = Open(false);
    // Three retries: two wrong PINs leave 2 then 1, a right one resets.
    EXPECT_EQ(CKR_VENDOR_PIN_RETRIES_LEFT | 2, LoginUser(s, "bad"));
    // The remaining count is OR-ed into the low bits of the vendor code, so each step compares
    // code and count at once.
    EXPECT_EQ(CKR_VENDOR_PIN_RETRIES_LEFT | 1, LoginUser(s, "bad"));
    ASSERT_EQ(CKR_OK, LoginUser(s));
    ASSERT_EQ(CKR_OK, p11->C_Logout(s));
    CK_ULONG left = 0;
    ASSERT_EQ(CKR_OK, SoftTokenGetPinState(slot, kPinRefUser, &left, nullptr, nullptr));
    EXPECT_EQ(3u, left);
    // A PIN that is a prefix of the right one is wrong.
    EXPECT_EQ(CKR_VENDOR_PIN_RETRIES_LEFT | 2, LoginUser(s, "123"));
    // The PIN is four bytes long, so this one starts with the right PIN and adds a byte. With the
    // prefix case before it, it shows that the length counts too, and both cost a retry.
    EXPECT_EQ(CKR_VENDOR_PIN_RETRIES_LEFT | 1, LoginUser(s, "12345"));
    // The last retry: low bits 0, and the PIN is locked, even for the right PIN.
    EXPECT_EQ(CKR_VENDOR_PIN_RETRIES_LEFT, LoginUser(s, "bad"));
    EXPECT_EQ(CKR_PIN_LOCKED, LoginUser(s));
    EXPECT_EQ(CKR_PIN_LOCKED, LoginUser(s, "bad"));
    EXPECT_EQ(CKS_RO_PUBLIC_SESSION, StateOf(p11, s));
}

TEST_F(SoftTokenTest, RetriesLeftAreCappedAtFifteen) {
    ASSERT_EQ(CKR_OK, SoftTokenSetPinRetries(slot, kPinRefUser, 40));
    CK_SESSION_HANDLE s = Open(false);
    // One wrong PIN takes the count from 40 to 39. The return code reports min(39, 15) = 15, while
    // SoftTokenGetPinState below gives the true 39.
    EXPECT_EQ(CKR_VENDOR_PIN_RETRIES_LEFT | 15, LoginUser(s, "bad"));
    CK_ULONG left = 0;
    ASSERT_EQ(CKR_OK, SoftTokenGetPinState(slot, kPinRefUser, &left, nullptr, nullptr));
    EXPECT_EQ(39u, left);
}

TEST_F(SoftTokenTest, LoginEndsWithTheLastSession) {
    CK_SESSION_HANDLE a = Open(false);
    CK_SESSION_HANDLE b = Open(false);
    ASSERT_EQ(CKR_OK, LoginUser(a));
    ASSERT_EQ(CKR_OK, p11->C_CloseSession(a));
    // Closing the session that logged in does not end the login while b is still open. Once b is
    // closed too, the new session c starts out public.
    EXPECT_EQ(CKS_RO_USER_FUNCTIONS, StateOf(p11, b));
    ASSERT_EQ(CKR_OK, p11->C_CloseSession(b));
    CK_SESSION_HANDLE c = Open(false);
    EXPECT_EQ(CKS_RO_PUBLIC_SESSION, StateOf(p11, c));
    // Session c is open at this point, so the refusal also shows that c was not given the old
    // handle of a.
    EXPECT_EQ(CKR_SESSION_HANDLE_INVALID, p11->C_CloseSession(a));
    ASSERT_EQ(CKR_OK, p11->C_CloseAllSessions(slot));
    EXPECT_EQ(0u, SoftTokenSessionCount(slot));
}

TEST_F(SoftTokenTest, AdministratorLoginNeedsNoReadOnlySession) {
    CK_SESSION_HANDLE ro = Open(false);
    EXPECT_EQ(CKR_SESSION_READ_ONLY_EXISTS,
              p11->C_Login(ro, CKU_SO, Utf8(kAdminPin), std::string(kAdminPin).size()));
    // The read-only session must be closed before the administrator can log in; the same PIN is
    // accepted once only rw is open.
    ASSERT_EQ(CKR_OK, p11->C_CloseSession(ro));
    CK_SESSION_HANDLE rw = Open(true);
    ASSERT_EQ(CKR_OK, p11->C_Login(rw, CKU_SO, Utf8(kAdminPin), std::string(kAdminPin).size()));
    EXPECT_EQ(CKS_RW_SO_FUNCTIONS, StateOf(p11, rw));
    EXPECT_EQ(CK_TRUE, SoftTokenAdminVerified(slot));
}

// The administrator's verification through the aux table is a login of the
// token as well: C_Logout on any session ends it and answers CKR_OK.
TEST_F(SoftTokenTest, LogoutEndsAnAdministratorVerification) {
    CK_SESSION_HANDLE ro = Open(false);
    CK_ULONG retries = 0;
    // Unlike C_Login with CKU_SO, this verification succeeds while a read-only session is open.
    ASSERT_EQ(CKR_OK, aux->AuxVerifyPin(slot, kPinRefAdmin, Bytes(kAdminPin),
                                        std::string(kAdminPin).size(), &retries));
    ASSERT_EQ(CK_TRUE, SoftTokenAdminVerified(slot));
    EXPECT_EQ(CKR_OK, p11->C_Logout(ro));
    EXPECT_EQ(CK_FALSE, SoftTokenAdminVerified(slot));
    EXPECT_EQ(CKR_USER_NOT_LOGGED_IN, p11->C_Logout(ro)) << "nothing left to end";
}

}  // namespace
}  // namespace softtoken_test
