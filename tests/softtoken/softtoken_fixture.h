// The fixture of the software token's tests: an empty module with one slot
// holding a token with PINs, initialised, and an empty journal.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <p11-kit/pkcs11.h>

#include "softtoken/softtoken_control.h"
#include "token/module_api.h"

// C_GetFunctionList is declared by pkcs11.h.
extern "C" CK_RV C_GetAuxFunctionList(AuxFunctionList** list);

namespace softtoken_test {

constexpr const char* kAdminPin = "admin-pin";
constexpr const char* kUserPin = "1234";

// PKCS#11 takes text through non-const pointers, hence the cast. The callee must only read, since
// the argument is often a string literal.
inline CK_UTF8CHAR_PTR Utf8(const char* s) {
    return reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(s));
}
inline const CK_BYTE* Bytes(const char* s) { return reinterpret_cast<const CK_BYTE*>(s); }

// The module's state is global, so each test starts from a reset and ends with one. That lets a
// test leave sessions, searches or a login open.
class SoftTokenTest : public ::testing::Test {
protected:
    void SetUp() override {
        SoftTokenReset();
        slot = SoftTokenAddSlot();
        SoftTokenSpec spec{"Device A", "Label A", "SN-A", 0, 0};
        // A failed ASSERT here makes GoogleTest skip the test body, so tests can use p11 and slot
        // without checking them.
        ASSERT_EQ(CKR_OK, SoftTokenInsertToken(slot, &spec));
        ASSERT_EQ(CKR_OK, SoftTokenSetPins(slot, kAdminPin, 5, kUserPin, 3));
        ASSERT_EQ(CKR_OK, C_GetFunctionList(&p11));
        ASSERT_EQ(CKR_OK, C_GetAuxFunctionList(&aux));
        ASSERT_EQ(CKR_OK, p11->C_Initialize(nullptr));
        // Cleared last, so that the journal a test reads holds nothing from the set-up.
        SoftTokenClearJournal();
    }
    void TearDown() override { SoftTokenReset(); }

    // An onSlot of 0 means the fixture's own slot. A failed open is reported without stopping the
    // test, and 0 is returned.
    CK_SESSION_HANDLE Open(bool readWrite, CK_SLOT_ID onSlot = 0) {
        CK_SESSION_HANDLE h = 0;
        CK_FLAGS flags = CKF_SERIAL_SESSION | (readWrite ? CKF_RW_SESSION : 0);
        EXPECT_EQ(CKR_OK, p11->C_OpenSession(onSlot ? onSlot : slot, flags, nullptr, nullptr, &h));
        return h;
    }

    // The code is handed back unchecked so that tests can expect refusals. pin must not be null;
    // its length excludes the terminating zero.
    CK_RV LoginUser(CK_SESSION_HANDLE s, const char* pin = kUserPin) {
        return p11->C_Login(s, kPinRefUser, Utf8(pin), std::string(pin).size());
    }

    // A data object with a label, created on session s.
    CK_RV CreateData(CK_SESSION_HANDLE s, const std::string& label, bool onToken, bool isPrivate,
                     CK_OBJECT_HANDLE* out) {
        // The template points at these locals and at label's characters, so they have to live
        // until C_CreateObject returns.
        CK_OBJECT_CLASS cls = CKO_DATA;
        CK_BBOOL token = onToken ? CK_TRUE : CK_FALSE;
        CK_BBOOL priv = isPrivate ? CK_TRUE : CK_FALSE;
        CK_ATTRIBUTE t[] = {
            {CKA_CLASS, &cls, sizeof(cls)},
            {CKA_TOKEN, &token, sizeof(token)},
            {CKA_PRIVATE, &priv, sizeof(priv)},
            {CKA_LABEL, const_cast<char*>(label.data()), label.size()},
        };
        return p11->C_CreateObject(s, t, 4, out);
    }

    // The handles a search by label finds (empty label: every object).
    std::vector<CK_OBJECT_HANDLE> FindByLabel(CK_SESSION_HANDLE s, const std::string& label) {
        // No search may be active on s, or Init fails. An empty label passes zero rows, which
        // matches everything visible instead of objects with an empty label.
        CK_ATTRIBUTE t[] = {{CKA_LABEL, const_cast<char*>(label.data()), label.size()}};
        EXPECT_EQ(CKR_OK, p11->C_FindObjectsInit(s, t, label.empty() ? 0 : 1));
        // One call fetches at most 100 handles; a test with more objects would get a shortened
        // list.
        std::vector<CK_OBJECT_HANDLE> found(100);
        CK_ULONG n = 0;
        EXPECT_EQ(CKR_OK, p11->C_FindObjects(s, found.data(), found.size(), &n));
        EXPECT_EQ(CKR_OK, p11->C_FindObjectsFinal(s));
        found.resize(n);
        return found;
    }

    static std::vector<std::string> Journal() {
        std::vector<std::string> out;
        char buf[128];
        for (size_t i = 0; i < SoftTokenJournalSize(); ++i) {
            SoftTokenJournalEntry(i, buf, sizeof(buf));
            out.emplace_back(buf);
        }
        return out;
    }

    CK_FUNCTION_LIST_PTR p11 = nullptr;
    AuxFunctionList* aux = nullptr;
    CK_SLOT_ID slot = 0;
};

}  // namespace softtoken_test
