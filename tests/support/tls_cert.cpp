#include "tls_cert.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <stdexcept>

namespace vtest {
namespace {

template <auto Free>
struct Deleter {
  template <typename T>
  void operator()(T* p) const {
    Free(p);
  }
};
template <typename T, auto Free>
using Owned = std::unique_ptr<T, Deleter<Free>>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("makeTlsIdentity: ") + what + " failed");
}

std::shared_ptr<EVP_PKEY> newKey() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  check(key != nullptr, "EVP_EC_gen");
  return {key, EVP_PKEY_free};
}

// An unsigned certificate for `key` with a random serial and the test validity.
std::shared_ptr<X509> newCert(EVP_PKEY* key, const std::string& commonName) {
  std::shared_ptr<X509> cert(X509_new(), X509_free);
  check(cert != nullptr, "X509_new");
  X509* x = cert.get();
  Owned<BIGNUM, BN_free> serial(BN_new());
  check(serial && BN_rand(serial.get(), 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) &&
            BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(x)),
        "serial number");
  check(X509_set_version(x, X509_VERSION_3), "X509_set_version");
  check(X509_gmtime_adj(X509_getm_notBefore(x), -3600) &&
            X509_gmtime_adj(X509_getm_notAfter(x), 24 * 3600),
        "validity");
  check(X509_set_pubkey(x, key), "X509_set_pubkey");
  const std::string cn = commonName.substr(0, 64);  // the longest a CN may be
  check(X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0),
        "subject name");
  return cert;
}

void addExt(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  Owned<X509_EXTENSION, X509_EXTENSION_free> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  check(ext && X509_add_ext(cert, ext.get(), -1), value);
}

void addSubjectAltName(X509* cert, const std::string& host) {
  unsigned char addr[16];
  const bool ip =
      inet_pton(AF_INET, host.c_str(), addr) == 1 || inet_pton(AF_INET6, host.c_str(), addr) == 1;
  Owned<GENERAL_NAMES, GENERAL_NAMES_free> names(GENERAL_NAMES_new());
  check(names != nullptr, "GENERAL_NAMES_new");
  GENERAL_NAME* name =
      a2i_GENERAL_NAME(nullptr, nullptr, nullptr, ip ? GEN_IPADD : GEN_DNS, host.c_str(), 0);
  check(name != nullptr, "a2i_GENERAL_NAME");
  if (!sk_GENERAL_NAME_push(names.get(), name)) {
    GENERAL_NAME_free(name);
    check(false, "sk_GENERAL_NAME_push");
  }
  check(X509_add1_ext_i2d(cert, NID_subject_alt_name, names.get(), 0, X509V3_ADD_DEFAULT) == 1,
        "subjectAltName");
}

void sign(X509* cert, X509* issuer, EVP_PKEY* issuerKey) {
  check(X509_set_issuer_name(cert, X509_get_subject_name(issuer)), "X509_set_issuer_name");
  check(X509_sign(cert, issuerKey, EVP_sha256()) > 0, "X509_sign");
}

template <typename Write>
std::string toPem(Write write) {
  Owned<BIO, BIO_free_all> bio(BIO_new(BIO_s_mem()));
  check(bio && write(bio.get()) == 1, "PEM output");
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(n));
}

}  // namespace

TlsIdentity makeTlsIdentity(const std::string& hostName) {
  std::string host = hostName;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);

  auto caKey = newKey();
  auto ca = newCert(caKey.get(), "vtest authority");
  addExt(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
  addExt(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  addExt(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
  sign(ca.get(), ca.get(), caKey.get());

  TlsIdentity id;
  id.key = newKey();
  id.cert = newCert(id.key.get(), host);
  X509* leaf = id.cert.get();
  addExt(leaf, ca.get(), NID_basic_constraints, "critical,CA:FALSE");
  addExt(leaf, ca.get(), NID_key_usage, "critical,digitalSignature");
  addExt(leaf, ca.get(), NID_ext_key_usage, "serverAuth");
  addExt(leaf, ca.get(), NID_subject_key_identifier, "hash");
  addExt(leaf, ca.get(), NID_authority_key_identifier, "keyid:always");
  addSubjectAltName(leaf, host);
  sign(leaf, ca.get(), caKey.get());

  id.caPem = toPem([&](BIO* b) { return PEM_write_bio_X509(b, ca.get()); });
  id.certPem = toPem([&](BIO* b) { return PEM_write_bio_X509(b, leaf); });
  id.keyPem = toPem([&](BIO* b) {
    return PEM_write_bio_PrivateKey(b, id.key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
  return id;
}

}  // namespace vtest
