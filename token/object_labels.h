// The labels by which a container's key and certificate objects are found on
// the token: the container name, an optional "&", then a fixed suffix per kind
// and index (1 the encryption key pair, 2 the signing key pair; certificate
// index 0 is the container's CA certificate). The labels are shared with other
// software that uses the token, so their bytes must not change.
#pragma once

#include <string>

// index 0..2: "Cert0", "Cert1", "Cert2".
std::string MakeCertLabel(const std::string& containerName, unsigned long index, bool amp);
// index 1..2: "RSAKey1", "RSAKey2".
std::string MakeRsaKeyLabel(const std::string& containerName, unsigned long index, bool amp);
// index 1..2: "SM2Key1", "SM2Key2".
std::string MakeSm2KeyLabel(const std::string& containerName, unsigned long index, bool amp);

// An index that a kind has no suffix for yields the name and the optional "&"
// only.
