#include "device/name_list.h"

#include <locale>

bool IsNameSpace(char c) {
    // Made once: building a locale for every character costs more than the
    // rest of a file listing.
    static const std::ctype<char>& classic = std::use_facet<std::ctype<char>>(std::locale::classic());
    return classic.is(std::ctype_base::space, c);
}

bool HasOuterSpace(const std::string& name) {
    return !name.empty() && (IsNameSpace(name.front()) || IsNameSpace(name.back()));
}

ULONG GetNameListSize(const std::vector<std::string>& names) {
    if (names.empty()) {
        return 0;
    }
    ULONG size = 1;
    for (const std::string& name : names) {
        size += static_cast<ULONG>(name.size() + 1);
    }
    return size;
}
