// SM2 operations with keys the caller hands in as blobs. They run on the
// token of the named device: the key is imported into the temporary key pair
// of the device's session-key registry, used once and destroyed again.
#pragma once

#include <string>

#include "skf.h"

void ExtEccEncrypt(const std::string& deviceName, const ECCPUBLICKEYBLOB& publicKey,
                   const BYTE* plain, ULONG plainLength, ECCCIPHERBLOB& cipher);
void ExtEccDecrypt(const std::string& deviceName, const ECCPRIVATEKEYBLOB& privateKey,
                   const ECCCIPHERBLOB& cipher, BYTE* plain, ULONG* plainLength);
// Signs data as given (the caller's SM3 digest; nothing is hashed here).
void ExtEccSign(const std::string& deviceName, const ECCPRIVATEKEYBLOB& privateKey,
                const BYTE* data, ULONG dataLength, ECCSIGNATUREBLOB& signature);
// A signature the token rejects fails with the module's result.
void ExtEccVerify(const std::string& deviceName, const ECCPUBLICKEYBLOB& publicKey,
                  const BYTE* data, ULONG dataLength, const ECCSIGNATUREBLOB& signature);
