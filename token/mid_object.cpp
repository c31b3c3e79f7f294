#include "token/mid_object.h"

#include "token/mid_serial.h"

// The serial number is taken before the session is opened, so a constructor
// that fails there has used up its number.
MidObject::MidObject(uint32_t algorithm, CK_SLOT_ID slotId, bool tokenFlag)
    : serial_(NextMidSerial()),
      algorithm_(algorithm),
      slotId_(slotId),
      tokenFlag_(tokenFlag),
      session_(slotId, false) {}

MidObject::~MidObject() = default;
