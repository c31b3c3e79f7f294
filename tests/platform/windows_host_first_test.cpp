// A Windows host that includes <windows.h> before skf.h compiles, sees the
// types as Windows declares them and calls the library through the header's
// declarations (its sibling file includes the two the other way round).
#if defined(_WIN32)
#undef SKF_BUILDING_LIBRARY
#include <windows.h>

#include "skf.h"

#include <type_traits>

static_assert(std::is_same<ULONG, unsigned long>::value, "ULONG as Windows has it");
static_assert(std::is_same<DWORD, unsigned long>::value, "DWORD as Windows has it");
static_assert(std::is_same<LONG, long>::value, "LONG as Windows has it");
static_assert(sizeof(ULONG) == 4, "32 bits");

// What the host sees: the size of a structure and the address of a function.
size_t HostWithWindowsFirst(ULONG(DEVAPI** enumDev)(BOOL, LPSTR, ULONG*)) {
    *enumDev = &SKF_EnumDev;
    return sizeof(DEVINFO);
}
#endif
