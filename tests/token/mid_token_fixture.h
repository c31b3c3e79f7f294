// A fixture for the token-object tests: one software token with a user PIN,
// a session of the test's own for logging in and looking at objects, and
// small helpers to read back what the token received.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <p11-kit/pkcs11.h>

#include "softtoken/softtoken_control.h"
#include "tests/support/soft_token_test.h"
#include "token/attr_template.h"
#include "token/ck_exception.h"
#include "token/module_api.h"
#include "token/p11_session.h"

namespace mid_test {

constexpr const char* kUserPin = "12345678";

// The value a call throws; 0 when it does not throw.
template <class F>
unsigned long Thrown(F&& f) {
    try {
        f();
    } catch (const CkException& e) {
        return GetCkErrNo(e);
    }
    return 0;
}

inline std::vector<CK_BYTE> Bytes(const std::string& s) {
    return std::vector<CK_BYTE>(s.begin(), s.end());
}

inline std::vector<CK_BYTE> ULongBytes(CK_ULONG v) {
    std::vector<CK_BYTE> out(sizeof(v));
    std::memcpy(out.data(), &v, sizeof(v));
    return out;
}

inline std::vector<CK_BYTE> BoolBytes(bool v) { return {static_cast<CK_BYTE>(v ? 1 : 0)}; }

// One row as the token received it.
struct ReceivedRow {
    CK_ATTRIBUTE_TYPE type = 0;
    CK_ULONG length = 0;
    bool redacted = false;
    std::vector<CK_BYTE> value;
};

inline std::vector<ReceivedRow> LastTemplate(const char* entry) {
    std::vector<ReceivedRow> rows;
    const std::size_t n = SoftTokenLastTemplateSize(entry);
    for (std::size_t i = 0; i < n; ++i) {
        ReceivedRow row;
        std::vector<CK_BYTE> buffer(4096);
        CK_BBOOL redacted = CK_FALSE;
        EXPECT_EQ(CKR_OK, SoftTokenLastTemplateRow(entry, i, &row.type, buffer.data(),
                                                   buffer.size(), &row.length, &redacted));
        row.redacted = redacted == CK_TRUE;
        if (!row.redacted) {
            buffer.resize(row.length);
            row.value = buffer;
        }
        rows.push_back(row);
    }
    return rows;
}

// What a row must be: its type and its value (or, for key material the token
// does not keep, only its length).
struct ExpectedRow {
    CK_ATTRIBUTE_TYPE type;
    std::vector<CK_BYTE> value;
    bool keyMaterial = false;
    CK_ULONG length = 0;
};

inline ExpectedRow Row(CK_ATTRIBUTE_TYPE type, std::vector<CK_BYTE> value) {
    return ExpectedRow{type, std::move(value), false, 0};
}
inline ExpectedRow Secret(CK_ATTRIBUTE_TYPE type, CK_ULONG length) {
    return ExpectedRow{type, {}, true, length};
}

inline void ExpectTemplate(const char* entry, const std::vector<ExpectedRow>& expected) {
    const std::vector<ReceivedRow> got = LastTemplate(entry);
    ASSERT_EQ(expected.size(), got.size()) << entry;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(std::string(entry) + " row " + std::to_string(i));
        EXPECT_EQ(expected[i].type, got[i].type);
        if (expected[i].keyMaterial) {
            EXPECT_EQ(expected[i].length, got[i].length);
        } else if (!got[i].redacted) {
            EXPECT_EQ(expected[i].value, got[i].value);
        } else {
            // A value the token hides must at least have the right length.
            EXPECT_EQ(expected[i].value.size(), got[i].length);
        }
    }
}

class MidTokenTest : public SoftTokenTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SoftTokenTest::SetUp());
        slot_ = AddToken("Token A");
        ASSERT_EQ(CKR_OK, SoftTokenSetPin(slot_, kPinRefUser, kUserPin, 10));
        own_.reset(new P11Session(slot_, false));
        SoftTokenClearJournal();
    }
    void TearDown() override { own_.reset(); }

    void Login() {
        own_->Login(CKU_USER, reinterpret_cast<const CK_UTF8CHAR*>(kUserPin),
                    static_cast<CK_ULONG>(std::strlen(kUserPin)));
    }
    void Logout() { own_->Logout(); }

    // Objects of class and label that the test's own session sees.
    std::vector<CK_OBJECT_HANDLE> Find(CK_OBJECT_CLASS cls, const std::string& label) {
        AttrTemplate t;
        t.AddULong(CKA_CLASS, cls);
        t.AddLabel(label);
        std::vector<CK_OBJECT_HANDLE> found;
        own_->FindObjects(t, found);
        return found;
    }

    CK_SLOT_ID slot_ = 0;
    std::unique_ptr<P11Session> own_;
};

}  // namespace mid_test
