#pragma once

// Throwaway TLS material for tests: a certificate authority made on the spot
// and a server certificate it signed.

#include <openssl/types.h>

#include <memory>
#include <string>

namespace vtest {

struct TlsIdentity {
  std::string caPem;    // the authority's certificate; clients trust this
  std::string certPem;  // the server certificate
  std::string keyPem;   // the server's private key (PKCS#8)
  std::shared_ptr<X509> cert;
  std::shared_ptr<EVP_PKEY> key;
};

// A fresh P-256 authority (CA:TRUE, keyCertSign) and a leaf for `hostName`,
// valid from an hour ago until a day from now, for serverAuth. The leaf
// names the host in a DNS subject alternative name, or in an IP one when
// `hostName` is an IPv4 or IPv6 address ("[::1]" is taken as "::1").
// Throws std::runtime_error when OpenSSL fails.
TlsIdentity makeTlsIdentity(const std::string& hostName);

}  // namespace vtest
