// Certificates for loopback TLS tests, made at test time with OpenSSL.
//
// One test CA signs the server certificates. Its certificate is the file that
// the test build of the HTTP layer trusts (the CMake cache setting
// ORRERY_INET_CA_BUNDLE names it; see CaBundlePath()), so every test process
// of a build must sign with the same CA: the first process that needs it
// creates the certificate and its key under an exclusive file lock, writing
// each to a temporary name and renaming it into place; later processes (and
// processes running at the same time, ctest -j) find both files and reuse
// them. A CA that is unreadable or close to expiry is made afresh.
//
// Server certificates are made per process, all with EC P-256 keys (cheap to
// generate):
//   kValid          signed by the test CA, names "localhost" and 127.0.0.1
//   kWrongName      signed by the test CA, names only "wrong-name.invalid"
//   kExpired        signed by the test CA, valid until yesterday
//   kUnknownIssuer  names localhost/127.0.0.1 but is signed by a second CA
//                   that no bundle holds
#ifndef TESTS_HTTP_SERVER_TEST_CERTIFICATES_H_
#define TESTS_HTTP_SERVER_TEST_CERTIFICATES_H_

#include <string>

#include <openssl/ssl.h>

namespace test_http {

enum class CertKind { kValid, kWrongName, kExpired, kUnknownIssuer };

// The CA bundle file the test build of the HTTP layer trusts. Created (with
// the CA's key beside it, owner-only) on the first call in a build tree.
const std::string& CaBundlePath();

// Makes sure the test CA exists on disk and returns its PEM text.
const std::string& TestCaPem();

// Loads the certificate chain and key of `kind` into `ctx`. False (with a
// line on standard error) when OpenSSL refuses them.
bool UseServerCertificate(SSL_CTX* ctx, CertKind kind);

}  // namespace test_http

#endif  // TESTS_HTTP_SERVER_TEST_CERTIFICATES_H_
