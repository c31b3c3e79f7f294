// The SM2 signer value Z = SM3(ENTL || ID || a || b || Gx || Gy || xA || yA)
// of a signer ID and a public key, with which the SM3 digest that an SM2
// signature is made over begins.
#pragma once

#include <cstdint>
#include <vector>

#include "skf.h"

// Fills z with the 32 bytes of Z. ENTL is the ID's bit length taken modulo
// 65536, high byte first. A null public key or ID fails with
// SAR_INVALIDPARAMERR; a key blob whose BitLen is not 256 with SAR_INDATAERR.
void ComputeSm2Z(const BYTE* id, ULONG idLength, const ECCPUBLICKEYBLOB* publicKey,
                 std::vector<uint8_t>& z);
