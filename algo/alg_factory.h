// The factory functions of the local algorithm objects. Each returns a new
// object as its interface pointer; the caller owns it and deletes it through
// the virtual destructor (a digest handle holds its digest object in shared
// ownership).
#pragma once

#include "algo/algorithm_id.h"
#include "algo/ialg_crypt.h"
#include "algo/ialg_digest.h"
#include "algo/ialg_rsa.h"
#include "algo/ialg_sign_verify.h"
#include "algo/rsa_components.h"

namespace ck_algo {

// A new, idle digest object; an identifier without a digest method fails with
// CKR_MECHANISM_INVALID.
IAlgDigest* CreateDigest(AlgorithmId id);

// Raw RSA key objects; bad components fail here and leave nothing behind.
IAlgRsa* CreateRsaPublic(const RsaPublicComponents& key);
IAlgRsa* CreateRsaPrivate(const RsaPrivateComponents& key);

// A new idle RSA encryption object over the public key.
IAlgCrypt* CreateRsaPubCrypt(const RsaPublicComponents& key);
// A new RSA signature verification object over the public key.
IAlgSignVerify* CreateRsaSignVerify(const RsaPublicComponents& key);

}  // namespace ck_algo
