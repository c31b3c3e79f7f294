// The serial numbers of the token objects: one process-wide counter shared by
// key pairs and session keys. Every token object takes the next number when it
// is made; a number is never handed out twice, also when the object that took
// it failed to be made.
#pragma once

#include <cstdint>
#include <mutex>

// Guards the serial counter and nothing else. It is a plain static: its
// constructor is constexpr, so it exists before any code of the library runs.
// Callers take it only while they already hold the API mutex, never the other
// way round.
extern std::mutex MidSerialMutex;

// Adds one to the counter and returns the new value. The counter starts at
// 0x100, so the first number of the process is 0x101.
uint32_t NextMidSerial();

// The last number handed out (0x100 before the first object of the process).
// Reading it takes nothing from the counter.
uint32_t LastMidSerial();

// Moves the counter so that the next number is last + 1 (modulo 2^32). For
// tests that need the counter near its wrap; the library never calls it.
void SetLastMidSerial(uint32_t last);
