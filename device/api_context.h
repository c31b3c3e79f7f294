// The process-wide state of the exported functions: ApiMutex, which every
// exported call that does work holds for its whole internal operation, and
// DeviceNameSet, the device names the last enumeration found.
#pragma once

#include <deque>
#include <set>
#include <string>

#include <boost/thread/mutex.hpp>

// A device event the module reported to SKF_WaitForDevEvent: 1 a token
// inserted, 2 one removed, and the device name.
struct DevEventRecord {
    unsigned long event = 0;
    std::string deviceName;
};

struct ApiContext {
    // Plain and non-recursive: no exported function calls another, and
    // internal operations never take it.
    boost::mutex ApiMutex;
    // Byte-wise ordered, no duplicates; emptied and refilled by enumeration.
    std::set<std::string> DeviceNameSet;
    // Events whose device name did not fit the caller's buffer, oldest
    // first: the next waits report them before they ask the module.
    std::deque<DevEventRecord> KeptDevEvents;
};

// Made on the first call (exactly once, also when threads race), destroyed at
// process exit while the token module is still loaded.
ApiContext& GetApiContext();
