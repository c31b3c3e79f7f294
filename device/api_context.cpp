/*
 * Holds the one context in a function-local static, shared by reference.
 */
#include "device/api_context.h"

ApiContext& GetApiContext() {
    static ApiContext context;
    return context;
}
