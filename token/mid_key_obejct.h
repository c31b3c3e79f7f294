// The common base of the key objects: asymmetric key pairs and session keys.
// (The class name is spelled so.)
#pragma once

#include <cstdint>

#include <p11-kit/pkcs11.h>

#include "token/mid_object.h"

class MidKeyObejct : public MidObject {
public:
    MidKeyObejct(uint32_t algorithm, CK_SLOT_ID slotId, bool tokenFlag);
    ~MidKeyObejct() override;
};
