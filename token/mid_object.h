// The root of the token-object layer: one library object per thing kept on the
// token (a key pair of a container, the temporary SM2 key pair, a session key).
// Each object carries a process-wide serial number, its algorithm, its slot,
// its token flag and a read-write session of its own, opened by the
// constructor and closed with the object.
#pragma once

#include <cstdint>

#include <p11-kit/pkcs11.h>

#include "token/p11_session.h"

class MidObject {
public:
    // Takes the next serial number, stores the values, then opens a read-write
    // session on the slot. A failing C_OpenSession is thrown with the module's
    // value; the serial number taken is lost.
    MidObject(uint32_t algorithm, CK_SLOT_ID slotId, bool tokenFlag);
    // Closes the object's session; objects on the token are left in place.
    virtual ~MidObject();
    MidObject(const MidObject&) = delete;
    MidObject& operator=(const MidObject&) = delete;

    // The serial number: unique among the token objects of the process.
    uint32_t GetId() const { return serial_; }
    // An AlgorithmId for key pairs (0x100, 0x110), a SessionKeyAlg for session keys.
    uint32_t GetAlgorithm() const { return algorithm_; }
    CK_SLOT_ID GetSlotId() const { return slotId_; }
    // True: the objects made are stored on the token (CKA_TOKEN TRUE) and a key
    // pair's private key needs a logged-in user. False: session objects only.
    bool GetTokenFlag() const { return tokenFlag_; }

    // The object's own session.
    P11Session& Session() { return session_; }

private:
    uint32_t serial_;
    uint32_t algorithm_;
    CK_SLOT_ID slotId_;
    bool tokenFlag_;
    P11Session session_;
};
