#include "internal/testutil/tls.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace testutil {

namespace {

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "MakeTlsIdentity: %s failed\n", what);
  std::abort();
}

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

Cert NewCert(EVP_PKEY* key, const char* cn, long serial) {
  Cert cert(X509_new(), X509_free);
  Check(cert != nullptr, "X509_new");
  X509* x = cert.get();
  Check(X509_set_version(x, X509_VERSION_3) && ASN1_INTEGER_set(X509_get_serialNumber(x), serial) &&
            X509_gmtime_adj(X509_getm_notBefore(x), -3600) &&
            X509_gmtime_adj(X509_getm_notAfter(x), 24 * 3600) && X509_set_pubkey(x, key) &&
            X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_ASC,
                                       reinterpret_cast<const unsigned char*>(cn), -1, -1, 0),
        "certificate");
  return cert;
}

void AddExt(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  Check(ext != nullptr && X509_add_ext(cert, ext, -1) == 1, value.c_str());
  X509_EXTENSION_free(ext);
}

template <class F>
std::string Pem(F write) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  Check(bio && write(bio.get()), "PEM");
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

}  // namespace

TlsIdentity MakeTlsIdentity(const std::string& host) {
  Key ca_key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  Key leaf_key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  Check(ca_key && leaf_key, "EVP_EC_gen");

  Cert ca = NewCert(ca_key.get(), "velmora test authority", 1);
  Check(X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get())), "issuer");
  AddExt(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
  AddExt(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  AddExt(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
  Check(X509_sign(ca.get(), ca_key.get(), EVP_sha256()) > 0, "sign authority");

  Cert leaf = NewCert(leaf_key.get(), host.c_str(), 2);
  Check(X509_set_issuer_name(leaf.get(), X509_get_subject_name(ca.get())), "issuer");
  unsigned char addr[16];
  const bool ip =
      inet_pton(AF_INET, host.c_str(), addr) == 1 || inet_pton(AF_INET6, host.c_str(), addr) == 1;
  AddExt(leaf.get(), ca.get(), NID_subject_alt_name, (ip ? "IP:" : "DNS:") + host);
  AddExt(leaf.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
  AddExt(leaf.get(), ca.get(), NID_ext_key_usage, "serverAuth");
  AddExt(leaf.get(), ca.get(), NID_authority_key_identifier, "keyid");
  Check(X509_sign(leaf.get(), ca_key.get(), EVP_sha256()) > 0, "sign leaf");

  TlsIdentity id;
  id.caPem = Pem([&](BIO* b) { return PEM_write_bio_X509(b, ca.get()); });
  id.certPem = Pem([&](BIO* b) { return PEM_write_bio_X509(b, leaf.get()); });
  id.keyPem = Pem([&](BIO* b) {
    return PEM_write_bio_PrivateKey(b, leaf_key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
  return id;
}

}  // namespace testutil
