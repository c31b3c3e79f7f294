/*
 * Passes the constructor values on to MidObject and adds no state.
 */
#include "token/mid_key_obejct.h"

MidKeyObejct::MidKeyObejct(uint32_t algorithm, CK_SLOT_ID slotId, bool tokenFlag)
    : MidObject(algorithm, slotId, tokenFlag) {}

MidKeyObejct::~MidKeyObejct() = default;
