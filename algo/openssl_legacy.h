// The one entry to OpenSSL for the library's own code.
//
// The library still calls a few of OpenSSL's long-standing calls that
// OpenSSL 3 ships but marks deprecated: EVP_MD_meth_* for its SM3 methods,
// the PKCS#1 block helpers RSA_padding_add_PKCS1_type_1 and
// RSA_padding_check_PKCS1_type_2 (which only move bytes), and
// d2i_RSAPrivateKey with RSA_get0_*, whose key is only read. None of them
// fetches from an OpenSSL library context; everything that does goes
// through the library's own context (algo/openssl_context.h). The
// deprecation warnings are silenced here, once, and every file of the
// library that uses OpenSSL includes this header instead of OpenSSL's own
// headers.
#pragma once

#ifndef OPENSSL_SUPPRESS_DEPRECATED
#define OPENSSL_SUPPRESS_DEPRECATED
#endif

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
