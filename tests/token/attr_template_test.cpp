#include "token/attr_template.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace {

// The rows go to the module as the platform's own CK_ATTRIBUTE: 24 bytes on
// x86-64, 12 on the 32-bit targets (byte-packed on Windows, as the maker's
// module has them).
static_assert(sizeof(CK_ATTRIBUTE) == (sizeof(void*) == 8 ? 24 : 12), "CK_ATTRIBUTE size");
#if defined(_WIN32)
static_assert(alignof(CK_ATTRIBUTE) == 1, "CK_ATTRIBUTE byte-packed");
#else
static_assert(alignof(CK_ATTRIBUTE) == sizeof(void*), "CK_ATTRIBUTE alignment");
#endif

TEST(AttrTemplate, RowsKeepTheOrderAndValuesTheyWereGiven) {
    const CK_BYTE bytes[] = {1, 2, 3};
    AttrTemplate t;
    t.AddULong(CKA_CLASS, CKO_DATA);
    t.AddBool(CKA_TOKEN, true);
    t.AddBool(CKA_PRIVATE, false);
    t.AddLabel("ABC");
    t.Add(CKA_VALUE, bytes, sizeof(bytes));

    ASSERT_EQ(5u, t.Count());
    const CK_ATTRIBUTE* rows = t.Rows();
    EXPECT_EQ(CKA_CLASS, rows[0].type);
    EXPECT_EQ(sizeof(CK_ULONG), rows[0].ulValueLen);
    CK_ULONG cls = 0;
    std::memcpy(&cls, rows[0].pValue, sizeof(cls));
    EXPECT_EQ(CKO_DATA, cls);
    EXPECT_EQ(1u, rows[1].ulValueLen);
    EXPECT_EQ(1, *static_cast<const CK_BYTE*>(rows[1].pValue));
    EXPECT_EQ(0, *static_cast<const CK_BYTE*>(rows[2].pValue));
    EXPECT_EQ(CKA_LABEL, rows[3].type);
    EXPECT_EQ(std::string("ABC"),
              std::string(static_cast<const char*>(rows[3].pValue), rows[3].ulValueLen));
    // A row added with a pointer points at the caller's bytes.
    EXPECT_EQ(static_cast<const void*>(bytes), rows[4].pValue);
}

TEST(AttrTemplate, EmptyLabelIsOneNulByte) {
    AttrTemplate t;
    t.AddLabel("");
    ASSERT_EQ(1u, t.GetValueLength(CKA_LABEL));
    ASSERT_NE(nullptr, t.GetValue(CKA_LABEL));
    EXPECT_EQ('\0', *static_cast<const char*>(t.GetValue(CKA_LABEL)));
}

TEST(AttrTemplate, CopiedValuesSurviveTheCallersStorageAndGrowth) {
    AttrTemplate t;
    {
        std::string label = "temporary";
        t.AddLabel(label);
        label.assign(64, 'x');
    }
    for (CK_ULONG i = 0; i < 200; ++i) {
        t.AddULong(CKA_VENDOR_DEFINED + i, i);
    }
    EXPECT_EQ(std::string("temporary"),
              std::string(static_cast<const char*>(t.GetValue(CKA_LABEL)),
                          t.GetValueLength(CKA_LABEL)));
    CK_ULONG last = 0;
    std::memcpy(&last, t.GetValue(CKA_VENDOR_DEFINED + 199), sizeof(last));
    EXPECT_EQ(199u, last);
}

TEST(AttrTemplate, LookupOfAbsentTypeIsNullAndFirstRowWins) {
    const CK_BYTE first[] = {1};
    const CK_BYTE second[] = {2, 2};
    AttrTemplate t;
    EXPECT_EQ(nullptr, t.GetValue(CKA_VALUE));
    EXPECT_EQ(0u, t.GetValueLength(CKA_VALUE));
    EXPECT_EQ(0u, t.Count());

    t.Add(CKA_VALUE, first, sizeof(first));
    t.Add(CKA_VALUE, second, sizeof(second));
    EXPECT_EQ(static_cast<const void*>(first), t.GetValue(CKA_VALUE));
    EXPECT_EQ(1u, t.GetValueLength(CKA_VALUE));
    EXPECT_EQ(nullptr, t.GetValue(CKA_LABEL));
}

TEST(AttrTemplate, AllocateValuesGivesEveryRowItsOwnBuffer) {
    AttrTemplate t;
    t.Add(CKA_LABEL, nullptr, 0);
    t.Add(CKA_VALUE, nullptr, 0);
    t.Add(CKA_ID, nullptr, 0);
    t.Add(CKA_SUBJECT, nullptr, 0);
    // What a module writes in the first pass of a read.
    CK_ATTRIBUTE* rows = t.Rows();
    rows[0].ulValueLen = 5;
    rows[1].ulValueLen = 1000;
    rows[2].ulValueLen = 0;
    rows[3].ulValueLen = CK_UNAVAILABLE_INFORMATION;

    t.AllocateValues();
    ASSERT_NE(nullptr, rows[0].pValue);
    ASSERT_NE(nullptr, rows[1].pValue);
    EXPECT_NE(nullptr, rows[2].pValue);  // a buffer of length 0
    EXPECT_EQ(0u, rows[2].ulValueLen);
    EXPECT_EQ(nullptr, rows[3].pValue);  // the module has no value to give
    // The buffers are distinct and writable over their whole length.
    std::memset(rows[0].pValue, 'a', 5);
    std::memset(rows[1].pValue, 'b', 1000);
    EXPECT_EQ('a', static_cast<const char*>(rows[0].pValue)[4]);
    EXPECT_EQ('b', static_cast<const char*>(rows[1].pValue)[0]);
}

}  // namespace
