// The digest handle: a crypto handle (keys/crypto_handle.h) whose held value
// is a shared pointer to the local digest object that SKF_DigestInit made.
// The handle holds the only reference; freeing the handle (SKF_CloseHandle)
// destroys the digest object and with it any operation in progress.
#pragma once

#include <boost/shared_ptr.hpp>

#include "algo/ialg_digest.h"
#include "skf.h"

// The value a digest handle holds. A crypto handle is a digest handle exactly
// when it holds this type.
typedef boost::shared_ptr<ck_algo::IAlgDigest> DigestHandle;

// A new crypto handle holding digest; the caller owns it until
// FreeCryptoHandle.
HANDLE NewDigestHandle(DigestHandle digest);

// The digest object of a digest handle; CKR_ARGUMENTS_BAD (returned as
// SAR_INVALIDPARAMERR) for a null handle, one that is not a crypto handle,
// one that holds another kind of value, or an empty pointer.
ck_algo::IAlgDigest& DigestOfHandle(HANDLE handle);
