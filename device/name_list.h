// The multi-string name lists handed to callers (devices, the application,
// files, containers): each name followed by a NUL, then one more NUL; no
// bytes at all when there is no name.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "skf.h"
#include "token/ck_exception.h"

// White space as the classic locale classifies it: blank, tab, line feed,
// vertical tab, form feed and carriage return; NUL is not. The host's global
// locale does not change it.
bool IsNameSpace(char c);

// True when a name starts or ends with white space: a name the token cannot
// keep as given (it pads and trims names with blanks).
bool HasOuterSpace(const std::string& name);

// The size of a name list; 0 when there is no name.
ULONG GetNameListSize(const std::vector<std::string>& names);

// Answers a name-list request: buffer null: *size := the list's size. *size
// smaller than the list: *size := the list's size and tooSmall is thrown,
// the buffer untouched. Otherwise the list's bytes are written to the start
// of the buffer (the rest untouched) and *size := its size.
template <class Length>
void WriteNameList(const std::vector<std::string>& names, char* buffer, Length* size,
                   unsigned long tooSmall) {
    const ULONG need = GetNameListSize(names);
    const Length room = *size;
    *size = need;
    if (buffer == nullptr) {
        return;
    }
    if (room < need) {
        ThrowCkError(tooSmall);
    }
    std::memset(buffer, 0, need);
    char* at = buffer;
    for (const std::string& name : names) {
        std::memcpy(at, name.data(), name.size());
        at += name.size() + 1;
    }
}
