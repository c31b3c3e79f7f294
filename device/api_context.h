// The process-wide state of the exported functions: ApiMutex, which every
// exported call that does work holds for its whole internal operation, and
// DeviceNameSet, the device names the last enumeration found.
#pragma once

#include <set>
#include <string>

#include <boost/thread/mutex.hpp>

struct ApiContext {
    // Plain and non-recursive: no exported function calls another, and
    // internal operations never take it.
    boost::mutex ApiMutex;
    // Byte-wise ordered, no duplicates; emptied and refilled by enumeration.
    std::set<std::string> DeviceNameSet;
};

// Made on the first call (exactly once, also when threads race), destroyed at
// process exit while the token module is still loaded.
ApiContext& GetApiContext();
