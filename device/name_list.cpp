#include "device/name_list.h"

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
