// The binding to the token module: the module is loaded twice when the library
// is loaded (one handle for each of its two function tables) and released at
// unload, after every process-wide object made on first use is gone. The two
// tables are obtained on their first use.
#pragma once

#include <p11-kit/pkcs11.h>

#include "token/module_api.h"

// A value of the library's own: the token module could not be loaded when the
// library was loaded, or it lacks C_GetFunctionList / C_GetAuxFunctionList, or
// that entry handed back no table. Every operation that needs the module fails
// with it; exported functions return it unchanged.
constexpr CK_RV CKR_VENDOR_MODULE_NOT_LOADED = 0x80005100UL;

// The module's PKCS#11 function list. On first use it calls C_GetFunctionList
// and then C_Initialize with a null argument; a failing C_Initialize is thrown
// with the module's value and the next use starts over. Later uses return the
// cached pointer at once. Safe to call from several threads.
CK_FUNCTION_LIST_PTR& GetP11FunctionList();

// The module's own function table. On first use it calls C_GetAuxFunctionList
// and nothing else. Safe to call from several threads.
AuxFunctionList*& GetAuxFunctionList();
