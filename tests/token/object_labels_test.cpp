/*
 * Checks the exact bytes of the labels built from a name, an index and a flag for "&". Each table
 * row names one of three label functions through its kind; Make calls that function, and the one
 * parameterized test compares the result with the row's expected string.
 */
#include "token/object_labels.h"

#include <ostream>
#include <string>

#include <gtest/gtest.h>

namespace {

enum class Kind { Cert, Rsa, Sm2 };

struct LabelCase {
    Kind kind;
    std::string name;
    // Which values yield a suffix depends on the kind: 0 gives "Cert0" for a certificate but
    // nothing for an RSA or SM2 key.
    unsigned long index;
    bool amp;
    std::string expected;
};

std::string Make(const LabelCase& c) {
    switch (c.kind) {
        case Kind::Cert:
            return MakeCertLabel(c.name, c.index, c.amp);
        case Kind::Rsa:
            return MakeRsaKeyLabel(c.name, c.index, c.amp);
        case Kind::Sm2:
            return MakeSm2KeyLabel(c.name, c.index, c.amp);
    }
    // Needed because the switch has no default: a value outside the enumerators would otherwise
    // run off the end of a non-void function.
    return {};
}

// GoogleTest finds this by argument-dependent lookup, so it must share LabelCase's namespace;
// without it a failing row prints as raw bytes.
void PrintTo(const LabelCase& c, std::ostream* os) { *os << '"' << c.expected << '"'; }

class ObjectLabels : public ::testing::TestWithParam<LabelCase> {};

TEST_P(ObjectLabels, FormTheStoredBytes) { EXPECT_EQ(GetParam().expected, Make(GetParam())); }

INSTANTIATE_TEST_SUITE_P(
    Forms, ObjectLabels,
    ::testing::Values(LabelCase{Kind::Rsa, "ABC", 2, false, "ABCRSAKey2"},
                      LabelCase{Kind::Rsa, "ABC", 1, true, "ABC&RSAKey1"},
                      LabelCase{Kind::Cert, "ABC", 0, true, "ABC&Cert0"},
                      LabelCase{Kind::Cert, "ABC", 2, false, "ABCCert2"},
                      LabelCase{Kind::Sm2, "TMPCONTAINER", 1, false, "TMPCONTAINERSM2Key1"},
                      LabelCase{Kind::Cert, "TMPCONTAINER", 1, false, "TMPCONTAINERCert1"},
                      LabelCase{Kind::Sm2, "X", 2, true, "X&SM2Key2"},
                      // An index the kind has no suffix for: name and "&" only.
                      LabelCase{Kind::Sm2, "X", 0, true, "X&"},
                      LabelCase{Kind::Rsa, "X", 0, false, "X"},
                      LabelCase{Kind::Cert, "X", 3, false, "X"},
                      LabelCase{Kind::Cert, "", 1, false, "Cert1"},
                      // A name that ends in "&" gets a second one.
                      LabelCase{Kind::Rsa, "A&", 2, true, "A&&RSAKey2"},
                      // Bytes beyond ASCII are kept as they are.
                      LabelCase{Kind::Sm2, "\xE5\xAE\xB9", 1, false, "\xE5\xAE\xB9SM2Key1"}));

}  // namespace
