// The pieces of a host's walk through the exported functions as a table of
// named steps: each step takes what the host holds along the road and gives
// the first nonzero code it met, or SAR_OK.
#pragma once

#include "skf.h"

// Stops the step at the first nonzero code.
#define STEP_CALL(call)              \
    do {                             \
        const ULONG stepRc = (call); \
        if (stepRc != SAR_OK) {      \
            return stepRc;           \
        }                            \
    } while (0)

template <class Road>
struct RoadStep {
    const char* name;
    ULONG (*run)(Road&);
};
