// Objects: lifetimes, private visibility, read-only refusals, attribute
// reads and searches.
#include <cstring>

#include "tests/softtoken/softtoken_fixture.h"

namespace softtoken_test {
namespace {

// The same handle is followed through login, logout and a second login. Logout hides the private
// object without destroying it, and the handle works again once the user is back.
TEST_F(SoftTokenTest, PrivateObjectsNeedAUserLoggedIn) {
    CK_SESSION_HANDLE s = Open(true);
    CK_OBJECT_HANDLE priv, pub;
    // No user is logged in yet, so this creation must fail. priv is first read after the second
    // attempt has set it.
    EXPECT_EQ(CKR_USER_NOT_LOGGED_IN, CreateData(s, "p", true, true, &priv));
    ASSERT_EQ(CKR_OK, LoginUser(s));
    ASSERT_EQ(CKR_OK, CreateData(s, "p", true, true, &priv));
    ASSERT_EQ(CKR_OK, CreateData(s, "q", true, false, &pub));
    EXPECT_EQ(2u, FindByLabel(s, "").size());
    ASSERT_EQ(CKR_OK, p11->C_Logout(s));
    // Hidden from search, attribute reads, destruction and use.
    EXPECT_EQ(std::vector<CK_OBJECT_HANDLE>{pub}, FindByLabel(s, ""));
    // A null buffer makes this a pure length query; even the length of a hidden object's label
    // must not come out.
    CK_ATTRIBUTE a = {CKA_LABEL, nullptr, 0};
    EXPECT_EQ(CKR_OBJECT_HANDLE_INVALID, p11->C_GetAttributeValue(s, priv, &a, 1));
    EXPECT_EQ(CKR_OBJECT_HANDLE_INVALID, p11->C_DestroyObject(s, priv));
    // CKM_SHA_1 is a digest and cannot sign, yet the expected code is about the key, so the handle
    // must be looked up before the mechanism is judged.
    CK_MECHANISM m = {CKM_SHA_1, nullptr, 0};
    EXPECT_EQ(CKR_KEY_HANDLE_INVALID, p11->C_SignInit(s, &m, priv));
    ASSERT_EQ(CKR_OK, LoginUser(s));
    EXPECT_EQ(CKR_OK, p11->C_DestroyObject(s, priv));
}

// Session a stays open while b closes, so the session object has to vanish because its own session
// ended, not because the token lost its last one.
TEST_F(SoftTokenTest, SessionObjectsEndWithTheirSession) {
    CK_SESSION_HANDLE a = Open(true);
    CK_SESSION_HANDLE b = Open(false);
    CK_OBJECT_HANDLE so, to;
    ASSERT_EQ(CKR_OK, CreateData(b, "session", false, false, &so));
    ASSERT_EQ(CKR_OK, CreateData(a, "token", true, false, &to));
    // Session objects are seen by every session of the token.
    EXPECT_EQ(std::vector<CK_OBJECT_HANDLE>{so}, FindByLabel(a, "session"));
    ASSERT_EQ(CKR_OK, p11->C_CloseSession(b));
    EXPECT_TRUE(FindByLabel(a, "session").empty());
    // This closes the last session. The token object must outlive that, and the new session has to
    // find it under the same handle as before.
    ASSERT_EQ(CKR_OK, p11->C_CloseSession(a));
    CK_SESSION_HANDLE c = Open(false);
    EXPECT_EQ(std::vector<CK_OBJECT_HANDLE>{to}, FindByLabel(c, "token"));
}

TEST_F(SoftTokenTest, ReadOnlySessionsRefuseTokenObjects) {
    CK_SESSION_HANDLE ro = Open(false);
    CK_SESSION_HANDLE rw = Open(true);
    CK_OBJECT_HANDLE o = 0;
    EXPECT_EQ(CKR_SESSION_READ_ONLY, CreateData(ro, "t", true, false, &o));
    ASSERT_EQ(CKR_OK, CreateData(rw, "t", true, false, &o));
    EXPECT_EQ(CKR_SESSION_READ_ONLY, p11->C_DestroyObject(ro, o));
    CK_OBJECT_HANDLE s;
    // A read-only session may still create and destroy session objects: the refusal depends on
    // CKA_TOKEN, not on the call.
    ASSERT_EQ(CKR_OK, CreateData(ro, "s", false, false, &s));
    EXPECT_EQ(CKR_OK, p11->C_DestroyObject(ro, s));
    CK_MECHANISM m = {CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
    CK_BBOOL yes = CK_TRUE;
    // One template serves both halves of the pair. It has no CKA_MODULUS_BITS, so the expected
    // code also means that the read-only refusal comes before any complaint about missing
    // attributes.
    CK_ATTRIBUTE t[] = {{CKA_TOKEN, &yes, 1}};
    CK_OBJECT_HANDLE pub, priv;
    EXPECT_EQ(CKR_SESSION_READ_ONLY, p11->C_GenerateKeyPair(ro, &m, t, 1, t, 1, &pub, &priv));
}

TEST_F(SoftTokenTest, AttributeReadsFollowTheLengthRules) {
    CK_SESSION_HANDLE s = Open(false);
    CK_OBJECT_HANDLE o;
    ASSERT_EQ(CKR_OK, CreateData(s, "label", false, false, &o));
    // Length query, then a too-small buffer, then an absent type: every row
    // is processed.
    CK_BYTE small[2];
    CK_BYTE big[16];
    // CreateData sets no CKA_VALUE, so the third row names the absent attribute. The third and
    // fourth rows share big, and only the class is read from it afterwards.
    CK_ATTRIBUTE rows[] = {
        {CKA_LABEL, nullptr, 0},
        {CKA_LABEL, small, sizeof(small)},
        {CKA_VALUE, big, sizeof(big)},
        {CKA_CLASS, big, sizeof(big)},
    };
    // Two rows fail for different reasons but one code comes back: here the absent type wins over
    // the short buffer. The rows are told apart by their ulValueLen.
    EXPECT_EQ(CKR_ATTRIBUTE_TYPE_INVALID, p11->C_GetAttributeValue(s, o, rows, 4));
    EXPECT_EQ(5u, rows[0].ulValueLen);
    EXPECT_EQ(CK_UNAVAILABLE_INFORMATION, rows[1].ulValueLen);
    EXPECT_EQ(CK_UNAVAILABLE_INFORMATION, rows[2].ulValueLen);
    ASSERT_EQ(sizeof(CK_ULONG), rows[3].ulValueLen);
    // 99 is not CKO_DATA, so a copy that brought nothing would show. The bytes are copied because
    // a CK_BYTE array need not be aligned for a CK_ULONG.
    CK_ULONG cls = 99;
    std::memcpy(&cls, big, sizeof(cls));
    EXPECT_EQ(CKO_DATA, cls);
    CK_ATTRIBUTE tooSmall = {CKA_LABEL, small, sizeof(small)};
    EXPECT_EQ(CKR_BUFFER_TOO_SMALL, p11->C_GetAttributeValue(s, o, &tooSmall, 1));
    // Defaults: a session object, public.
    CK_BBOOL token = 7, priv = 7;
    // Both variables start at 7, which is neither CK_TRUE nor CK_FALSE, so a row left unwritten
    // fails the checks below.
    CK_ATTRIBUTE defaults[] = {{CKA_TOKEN, &token, 1}, {CKA_PRIVATE, &priv, 1}};
    ASSERT_EQ(CKR_OK, p11->C_GetAttributeValue(s, o, defaults, 2));
    EXPECT_EQ(CK_FALSE, token);
    EXPECT_EQ(CK_FALSE, priv);
}

TEST_F(SoftTokenTest, KeyValuesAreNeverReadable) {
    CK_SESSION_HANDLE s = Open(false);
    CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
    CK_KEY_TYPE type = CKK_VENDOR_SM4;
    // The template asks for a key that is not sensitive, and reading its value must be refused all
    // the same.
    CK_BBOOL no = CK_FALSE;
    CK_BYTE value[16] = {1, 2, 3};
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof(cls)},
                        {CKA_TOKEN, &no, 1},
                        {CKA_KEY_TYPE, &type, sizeof(type)},
                        {CKA_SENSITIVE, &no, 1},
                        {CKA_VALUE, value, sizeof(value)}};
    CK_OBJECT_HANDLE key;
    ASSERT_EQ(CKR_OK, p11->C_CreateObject(s, t, 5, &key));
    CK_BYTE out[16];
    // The row after the refused one must still be answered, here with the length of the key type.
    CK_ATTRIBUTE rows[] = {{CKA_VALUE, out, sizeof(out)}, {CKA_KEY_TYPE, nullptr, 0}};
    EXPECT_EQ(CKR_ATTRIBUTE_SENSITIVE, p11->C_GetAttributeValue(s, key, rows, 2));
    EXPECT_EQ(CK_UNAVAILABLE_INFORMATION, rows[0].ulValueLen);
    EXPECT_EQ(sizeof(CK_KEY_TYPE), rows[1].ulValueLen);
    // A session secret key needs no login to be used or seen.
    EXPECT_EQ(std::vector<CK_OBJECT_HANDLE>{key}, FindByLabel(s, ""));
}

TEST_F(SoftTokenTest, FindMatchesEveryRowByteForByteInCreationOrder) {
    CK_SESSION_HANDLE s = Open(true);
    CK_OBJECT_HANDLE a, b, c, d;
    ASSERT_EQ(CKR_OK, CreateData(s, "same", true, false, &a));
    ASSERT_EQ(CKR_OK, CreateData(s, "other", false, false, &b));
    ASSERT_EQ(CKR_OK, CreateData(s, "same", false, false, &c));
    ASSERT_EQ(CKR_OK, CreateData(s, "samE", false, false, &d));
    EXPECT_EQ((std::vector<CK_OBJECT_HANDLE>{a, c}), FindByLabel(s, "same"));
    // "sam" is a prefix of "same", so lengths must agree too; the "samE" object shows that case
    // counts.
    EXPECT_TRUE(FindByLabel(s, "sam").empty());
    // Two rows, both must match.
    CK_BBOOL yes = CK_TRUE;
    // The length 4 leaves out the terminating zero, as CreateData does. Objects a and c share the
    // label but only a is on the token, so one handle remains.
    CK_ATTRIBUTE two[] = {{CKA_LABEL, const_cast<char*>("same"), 4}, {CKA_TOKEN, &yes, 1}};
    ASSERT_EQ(CKR_OK, p11->C_FindObjectsInit(s, two, 2));
    CK_OBJECT_HANDLE found[4];
    CK_ULONG n = 0;
    ASSERT_EQ(CKR_OK, p11->C_FindObjects(s, found, 4, &n));
    ASSERT_EQ(1u, n);
    EXPECT_EQ(a, found[0]);
    ASSERT_EQ(CKR_OK, p11->C_FindObjectsFinal(s));
    // A search hands its results out in parts.
    ASSERT_EQ(CKR_OK, p11->C_FindObjectsInit(s, nullptr, 0));
    // Four objects match and room for three is offered each time, so the calls give 3, 1 and 0.
    // The end of the results is CKR_OK with a count of 0, not an error.
    ASSERT_EQ(CKR_OK, p11->C_FindObjects(s, found, 3, &n));
    EXPECT_EQ(3u, n);
    ASSERT_EQ(CKR_OK, p11->C_FindObjects(s, found, 3, &n));
    ASSERT_EQ(1u, n);
    EXPECT_EQ(d, found[0]);
    ASSERT_EQ(CKR_OK, p11->C_FindObjects(s, found, 3, &n));
    EXPECT_EQ(0u, n);
    ASSERT_EQ(CKR_OK, p11->C_FindObjectsFinal(s));
}

TEST_F(SoftTokenTest, FindOperationStateErrors) {
    CK_SESSION_HANDLE s = Open(false);
    CK_OBJECT_HANDLE found[1];
    CK_ULONG n = 0;
    EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, p11->C_FindObjects(s, found, 1, &n));
    EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, p11->C_FindObjectsFinal(s));
    ASSERT_EQ(CKR_OK, p11->C_FindObjectsInit(s, nullptr, 0));
    // The refused second Init must leave the first search active, which is why Final on s still
    // succeeds below.
    EXPECT_EQ(CKR_OPERATION_ACTIVE, p11->C_FindObjectsInit(s, nullptr, 0));
    // Searches of two sessions do not disturb each other.
    CK_SESSION_HANDLE other = Open(false);
    EXPECT_EQ(CKR_OK, p11->C_FindObjectsInit(other, nullptr, 0));
    ASSERT_EQ(CKR_OK, p11->C_FindObjectsFinal(s));
    EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, p11->C_FindObjectsFinal(s));
    EXPECT_EQ(CKR_OK, p11->C_FindObjectsFinal(other));
}

TEST_F(SoftTokenTest, CryptoOperationStateErrors) {
    CK_SESSION_HANDLE s = Open(false);
    CK_BYTE buf[64];
    CK_ULONG len = sizeof(buf);
    EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, p11->C_Encrypt(s, buf, 16, buf, &len));
    EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, p11->C_DecryptFinal(s, buf, &len));
    EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, p11->C_Sign(s, buf, 16, buf, &len));
    EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, p11->C_Verify(s, buf, 16, buf, 16));
    CK_MECHANISM m = {CKM_VENDOR_SM4_ECB, nullptr, 0};
    EXPECT_EQ(CKR_KEY_HANDLE_INVALID, p11->C_EncryptInit(s, &m, 12345));
    // Unknown mechanisms are refused and leave no operation behind.
    CK_OBJECT_HANDLE o;
    ASSERT_EQ(CKR_OK, CreateData(s, "not a key", false, false, &o));
    CK_MECHANISM sm1 = {CKM_VENDOR_SM1_ECB, nullptr, 0};
    // The object exists but is no key, and still the mechanism is what gets refused: it is judged
    // before the object's fitness as a key.
    EXPECT_EQ(CKR_MECHANISM_INVALID, p11->C_EncryptInit(s, &sm1, o));
    EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, p11->C_Encrypt(s, buf, 16, buf, &len));
}

}  // namespace
}  // namespace softtoken_test
