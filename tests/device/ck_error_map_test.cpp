/*
 * Tests the translation of module error values into 0x0A0000xx codes, both the plain table and the
 * PIN function that consults it. Each PIN case becomes a real exception through Carrying, which
 * MapPinError then takes together with the shared table and a PIN information pair.
 */
#include "device/ck_error_map.h"

#include <cstdint>
#include <ostream>

#include <gtest/gtest.h>

#include "token/module_api.h"

namespace {

// Throws the value and copies the exception out; the default one is returned only if ThrowCkError
// comes back without throwing.
CkException Carrying(unsigned long value) {
    try {
        ThrowCkError(value);
    } catch (const CkException& e) {
        return e;
    }
    return CkException();
}

TEST(CkErrorMap, HoldsExactlyTheFourteenPairs) {
    CkErrorMap map;
    BuildCkErrorMap(map);
    const CkErrorMap expected = {
        {0x02, 0x0A00000E}, {0x06, 0x0A000002},       {0x07, 0x0A000006},
        {0x150, 0x0A000020}, {0x21, 0x0A000010},      {0x20, 0x0A000011},
        {0xA0, 0x0A000024}, {0xA1, 0x0A000026},       {0xA2, 0x0A000027},
        {0xA4, 0x0A000025}, {0x32, 0x0A000023},       {0x80005005, 0x0A00002F},
        {0x80005006, 0x0A000009}, {0x101, 0x0A00002D},
    };
    EXPECT_EQ(expected, map);
    EXPECT_EQ(expected, GetCkErrorMap());
    // Both calls must give the same object, not equal copies.
    EXPECT_EQ(&GetCkErrorMap(), &GetCkErrorMap());
}

struct PinCase {
    uint32_t carried;
    BYTE flag;
    BYTE maxRetry;
    ULONG expected;
};

// GoogleTest finds this by argument-dependent lookup. BYTE goes through int, or it would print as
// a character.
void PrintTo(const PinCase& c, std::ostream* os) {
    *os << std::hex << "0x" << c.carried << " flag " << int{c.flag} << " max " << int{c.maxRetry}
        << " -> 0x" << c.expected;
}

class MapPinErrorCases : public ::testing::TestWithParam<PinCase> {};

TEST_P(MapPinErrorCases, DecideIncorrectOrLocked) {
    const PinCase& c = GetParam();
    const CallPinInfo info{c.flag, c.maxRetry};
    EXPECT_EQ(c.expected, MapPinError(Carrying(c.carried), GetCkErrorMap(), info));
}

// With 0x801063C0 only flag 1 and maxRetry 0 give 0x0A000024; the other three pairs give
// 0x0A000025. That same pair leaves a plain 0xA4 at 0x0A000025.
INSTANTIATE_TEST_SUITE_P(
    Values, MapPinErrorCases,
    ::testing::Values(
        // Retries left in the value: incorrect, whatever the PIN information.
        PinCase{0x801063C3, 0, 0, 0x0A000024}, PinCase{0x801063C3, 1, 5, 0x0A000024},
        PinCase{0x801063CF, 1, 0, 0x0A000024},
        // No retries left in the value: the PIN information decides.
        PinCase{0x801063C0, 0, 0, 0x0A000025}, PinCase{0x801063C0, 1, 0, 0x0A000024},
        PinCase{0x801063C0, 1, 5, 0x0A000025}, PinCase{0x801063C0, 0, 5, 0x0A000025},
        // Extra bits beyond the mask still make the form.
        PinCase{0xFFFFFFF1, 0, 0, 0x0A000024},
        // Missing one bit of the mask: not the form, through the table / unchanged.
        PinCase{0x801063C0 & ~0x40U, 0, 0, 0x801063C0 & ~0x40U},
        PinCase{0xA4, 1, 0, 0x0A000025}, PinCase{0xA0, 0, 0, 0x0A000024},
        PinCase{0x103, 0, 0, 0x103}, PinCase{0, 0, 0, 0}));

}  // namespace
