// A Windows host that includes skf.h before <windows.h> compiles too, and
// agrees with the one that includes them the other way round.
#if defined(_WIN32)
#undef SKF_BUILDING_LIBRARY
#include "skf.h"

#include <windows.h>

#include <gtest/gtest.h>

size_t HostWithWindowsFirst(ULONG(DEVAPI** enumDev)(BOOL, LPSTR, ULONG*));

namespace {

TEST(WindowsHost, IncludesWindowsHAndTheHeaderInEitherOrder) {
    ULONG(DEVAPI* windowsFirst)(BOOL, LPSTR, ULONG*) = nullptr;
    EXPECT_EQ(sizeof(DEVINFO), HostWithWindowsFirst(&windowsFirst));
    EXPECT_EQ(296u, sizeof(DEVINFO));
    EXPECT_EQ(&SKF_EnumDev, windowsFirst);
}

}  // namespace
#endif
