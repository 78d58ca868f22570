/*
 * Makes the TLS identities that test servers present: a CA shared between processes through files
 * on disk, and server certificates kept in memory per process. UseServerCertificate has
 * MakeIdentity build an identity the first time its kind is wanted; that takes the CA from
 * SharedAuthority, which loads or creates it under a file lock, and signs through MakeCertificate.
 * Key generation, signing and file writing abort through Die on failure, whereas an SSL_CTX that
 * refuses an identity makes the call return false. The CA, its path and the identities are
 * allocated once and not freed, so references to them hold until the process exits.
 */
#include "tests/http_server/test_certificates.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#ifndef TEST_HTTP_CA_BUNDLE
#error "TEST_HTTP_CA_BUNDLE must name the CA file of the test build"
#endif

namespace test_http {
namespace {

// These deleters release OpenSSL objects on early returns too. unique_ptr skips the deleter for
// null, so a failed parse needs no extra care.
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using BioPtr = std::unique_ptr<BIO, BioFree>;

[[noreturn]] void Die(const char* what) {
  std::fprintf(stderr, "test certificates: %s failed\n", what);
  std::abort();
}

KeyPtr NewKey() {
  KeyPtr key(EVP_EC_gen("P-256"));
  if (!key) Die("EC key generation");
  return key;
}

// The values are worked out from the context: "hash" digests the public key of `cert`, and "keyid"
// copies the subject key identifier of `issuer`. Both must therefore be in place before the
// extension that reads them.
void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  // X509V3_set_ctx leaves the database pointer of this uninitialised stack object alone, so it is
  // cleared here.
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) Die("certificate extension");
  // X509_add_ext appends a copy (-1 means at the end), so the local extension still has to be
  // freed.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A certificate for `key` named `cn`, valid from now + `from_days` to now +
// `to_days`, signed by `issuer`/`issuer_key` (itself when both are null).
X509Ptr MakeCertificate(EVP_PKEY* key, const char* cn, long from_days,
                        long to_days, bool is_ca, const char* alt_names,
                        X509* issuer, EVP_PKEY* issuer_key) {
  X509Ptr cert(X509_new());
  if (!cert) Die("X509_new");
  // The encoded version counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // A clear top bit keeps the serial positive within its 16 bytes: a first byte of 0xC3 becomes
  // 0x43.
  serial[0] &= 0x7F;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  X509_time_adj_ex(X509_getm_notBefore(cert.get()), from_days, 0, nullptr);
  X509_time_adj_ex(X509_getm_notAfter(cert.get()), to_days, 0, nullptr);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(
      name, "O", MBSTRING_ASC,
      reinterpret_cast<const unsigned char*>("Orrery test"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(cn), -1, -1,
                             0);
  // A self-signed certificate acts as its own signer, so its subject must be complete before it is
  // copied to the issuer name below.
  X509* signer = issuer != nullptr ? issuer : cert.get();
  EVP_PKEY* signer_key = issuer_key != nullptr ? issuer_key : key;
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  // "always" makes this fail if the signer has no subject key identifier. For a self-signed CA
  // that is the extension added just above.
  AddExtension(cert.get(), signer, NID_authority_key_identifier,
               "keyid:always");
  // `alt_names` is read only for a server certificate, so callers making a CA pass null.
  if (is_ca) {
    AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert.get(), signer, NID_key_usage,
                 "critical,keyCertSign,cRLSign");
  } else {
    AddExtension(cert.get(), signer, NID_basic_constraints,
                 "critical,CA:FALSE");
    AddExtension(cert.get(), signer, NID_key_usage,
                 "critical,digitalSignature,keyEncipherment");
    AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    AddExtension(cert.get(), signer, NID_subject_alt_name, alt_names);
  }
  // Signing comes last because the signature covers all the fields set above; a later change would
  // invalidate it.
  if (X509_sign(cert.get(), signer_key, EVP_sha256()) == 0) Die("X509_sign");
  return cert;
}

std::string CertPem(X509* cert) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(bio.get(), cert);
  char* data = nullptr;
  long len = BIO_get_mem_data(bio.get(), &data);
  // `data` points into the BIO's own buffer, so the text is copied before the BIO is freed on
  // return.
  return std::string(data, len);
}

std::string KeyPem(EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  // With no cipher the key is written unencrypted, which lets LoadAuthority read it without a
  // passphrase.
  PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr,
                           nullptr);
  char* data = nullptr;
  long len = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, len);
}

// False means that the file could not be opened, and `out` is then unchanged. An empty file gives
// true and an empty string, which later fails to parse as PEM.
bool ReadFile(const std::string& path, std::string* out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  out->clear();
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
  std::fclose(f);
  return true;
}

// Writes `text` to a temporary file beside `path` with `mode`, then renames
// it over `path`, so a reader never sees half a file.
void WriteFileAtomically(const std::string& path, const std::string& text,
                         mode_t mode) {
  // The process id keeps writers in different processes apart, and staying in the same directory
  // keeps the rename within one file system, where it is atomic.
  std::string tmp = path + ".tmp." + std::to_string(getpid());
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) Die("creating a certificate file");
  size_t done = 0;
  // write may take less than it is offered: if 1000 of 1200 bytes go out, the next round starts at
  // offset 1000.
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) Die("writing a certificate file");
    done += n;
  }
  // The contents are flushed before the rename, so the final name is not given to data that is
  // still unwritten.
  if (fsync(fd) != 0 || close(fd) != 0) Die("closing a certificate file");
  if (rename(tmp.c_str(), path.c_str()) != 0)
    Die("renaming a certificate file");
}

void MakeDirectories(const std::string& dir) {
  // For "/a/b" this makes "/a" at position 2 and "/a/b" at position 4. Starting at 1 skips the
  // leading slash, which would give an empty name.
  for (size_t pos = 1; pos <= dir.size(); ++pos) {
    if (pos == dir.size() || dir[pos] == '/') {
      std::string part = dir.substr(0, pos);
      if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) Die("mkdir");
    }
  }
}

struct Authority {
  X509Ptr cert;
  KeyPtr key;
  std::string pem;
};

// Loads the CA from `cert_path`/`key_path`; false unless both parse, belong
// together and stay valid for at least another day.
bool LoadAuthority(const std::string& cert_path, const std::string& key_path,
                   Authority* out) {
  std::string cert_text, key_text;
  if (!ReadFile(cert_path, &cert_text) || !ReadFile(key_path, &key_text))
    return false;
  BioPtr cert_bio(
      BIO_new_mem_buf(cert_text.data(), static_cast<int>(cert_text.size())));
  BioPtr key_bio(
      BIO_new_mem_buf(key_text.data(), static_cast<int>(key_text.size())));
  X509Ptr cert(PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr));
  KeyPtr key(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
  if (!cert || !key || X509_check_private_key(cert.get(), key.get()) != 1)
    return false;
  time_t tomorrow = time(nullptr) + 86400;
  // X509_cmp_time gives 0 for a time it cannot read, so that counts as too close to expiry, as
  // does a CA with ten hours left.
  if (X509_cmp_time(X509_get0_notAfter(cert.get()), &tomorrow) <= 0)
    return false;
  // `out` is filled only once all checks have passed, so after a failure SharedAuthority can fill
  // the same object itself.
  out->cert = std::move(cert);
  out->key = std::move(key);
  out->pem = std::move(cert_text);
  return true;
}

const Authority& SharedAuthority() {
  // The static initialiser runs once per process, and other threads wait for it. The file lock
  // inside does the same between processes.
  static Authority* authority = [] {
    auto* a = new Authority;
    const std::string& path = CaBundlePath();
    std::string dir = path.substr(0, path.rfind('/'));
    if (!dir.empty()) MakeDirectories(dir);
    std::string key_path = path + ".key";
    std::string lock_path = path + ".lock";
    // The lock has a file of its own because renaming replaces the certificate file, and a lock on
    // the old one would not hold back a process opening the new one.
    int lock_fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock_fd < 0) Die("opening the CA lock file");
    while (flock(lock_fd, LOCK_EX) != 0) {
      if (errno != EINTR) Die("locking the CA lock file");
    }
    // Checked only once the lock is held, so a process that waited for another one's CA loads it
    // instead of making a second.
    if (!LoadAuthority(path, key_path, a)) {
      a->key = NewKey();
      a->cert = MakeCertificate(a->key.get(), "Orrery Test CA", -1, 3650, true,
                                nullptr, nullptr, nullptr);
      a->pem = CertPem(a->cert.get());
      // Key first: a process that finds the certificate finds its key too.
      WriteFileAtomically(key_path, KeyPem(a->key.get()), 0600);
      WriteFileAtomically(path, a->pem, 0644);
    }
    flock(lock_fd, LOCK_UN);
    close(lock_fd);
    return a;
  }();
  return *authority;
}

struct ServerIdentity {
  X509Ptr cert;
  KeyPtr key;
};

ServerIdentity MakeIdentity(CertKind kind) {
  const Authority& ca = SharedAuthority();
  ServerIdentity id;
  id.key = NewKey();
  constexpr const char* kLocal = "DNS:localhost,IP:127.0.0.1";
  switch (kind) {
    case CertKind::kValid:
      id.cert = MakeCertificate(id.key.get(), "localhost", -1, 30, false,
                                kLocal, ca.cert.get(), ca.key.get());
      break;
    // This certificate is in date and signed by the trusted CA, so the name alone is wrong. The
    // kinds below likewise spoil one property each.
    case CertKind::kWrongName:
      id.cert = MakeCertificate(id.key.get(), "wrong-name.invalid", -1, 30,
                                false, "DNS:wrong-name.invalid", ca.cert.get(),
                                ca.key.get());
      break;
    case CertKind::kExpired:
      id.cert = MakeCertificate(id.key.get(), "localhost", -30, -1, false,
                                kLocal, ca.cert.get(), ca.key.get());
      break;
    // The second CA is dropped at the end of this case. The server certificate keeps only copies
    // of its name and key identifier, and the signature.
    case CertKind::kUnknownIssuer: {
      KeyPtr other_key = NewKey();
      X509Ptr other = MakeCertificate(other_key.get(), "Orrery Unknown CA", -1,
                                      30, true, nullptr, nullptr, nullptr);
      id.cert = MakeCertificate(id.key.get(), "localhost", -1, 30, false,
                                kLocal, other.get(), other_key.get());
      break;
    }
  }
  return id;
}

}  // namespace

const std::string& CaBundlePath() {
  static const std::string* path = new std::string(TEST_HTTP_CA_BUNDLE);
  return *path;
}

const std::string& TestCaPem() { return SharedAuthority().pem; }

bool UseServerCertificate(SSL_CTX* ctx, CertKind kind) {
  static std::mutex mu;
  // One slot per CertKind, indexed by the enumerator's value, so a new kind needs a larger array.
  static ServerIdentity* identities[4] = {};
  ServerIdentity* id;
  {
    std::lock_guard<std::mutex> lock(mu);
    ServerIdentity*& slot = identities[static_cast<int>(kind)];
    // Made while the mutex is held, so two threads asking for the same kind share one identity.
    if (slot == nullptr) slot = new ServerIdentity(MakeIdentity(kind));
    id = slot;
  }
  // The identity can be used after unlocking because a filled slot is never replaced. The
  // certificate goes in first, so that OpenSSL checks the key against it.
  if (SSL_CTX_use_certificate(ctx, id->cert.get()) != 1 ||
      SSL_CTX_use_PrivateKey(ctx, id->key.get()) != 1) {
    std::fprintf(stderr,
                 "test certificates: the server refused its certificate\n");
    return false;
  }
  return true;
}

}  // namespace test_http
