#pragma once

// Throwaway TLS material for tests: an authority made on the spot and a
// server certificate it signed for one host name or address.

#include <string>

namespace testutil {

struct TlsIdentity {
  std::string caPem;    // the authority's certificate: what a client trusts
  std::string certPem;  // the server's certificate
  std::string keyPem;   // the server's private key
};

// P-256 keys; valid from an hour ago for a day. The server certificate names
// the host as an IP address or a DNS name in its subject alternative name.
// Aborts the test program when OpenSSL fails.
TlsIdentity MakeTlsIdentity(const std::string& host);

}  // namespace testutil
