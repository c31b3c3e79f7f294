#include "token/mid_serial.h"

// Both are constant-initialised: no code runs to make them, so the first
// token object made by any static initialiser still finds them ready.
std::mutex MidSerialMutex;

namespace {
uint32_t g_midSerialCounter = 0x100;
}  // namespace

uint32_t NextMidSerial() {
    std::lock_guard<std::mutex> lock(MidSerialMutex);
    ++g_midSerialCounter;
    return g_midSerialCounter;
}

uint32_t LastMidSerial() {
    std::lock_guard<std::mutex> lock(MidSerialMutex);
    return g_midSerialCounter;
}

void SetLastMidSerial(uint32_t last) {
    std::lock_guard<std::mutex> lock(MidSerialMutex);
    g_midSerialCounter = last;
}
