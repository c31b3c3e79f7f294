// The one entry to OpenSSL for the library's own code.
//
// The library drives OpenSSL through its long-standing RSA_*, BN_* and
// EVP_MD_meth_* calls, which OpenSSL 3 still ships but marks deprecated. The
// deprecation warnings are silenced here, once, and every file of the library
// that uses OpenSSL includes this header instead of OpenSSL's own headers.
#pragma once

#ifndef OPENSSL_SUPPRESS_DEPRECATED
#define OPENSSL_SUPPRESS_DEPRECATED
#endif

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
