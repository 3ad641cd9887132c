#pragma once

// SHA-256 over data fed in pieces, by OpenSSL (it uses the CPU's SHA
// extensions; Qt 6.4's QCryptographicHash is about ten times slower). Copies
// hash on independently.

#include <QByteArray>
#include <QByteArrayView>

struct evp_md_ctx_st;

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256& other);
  Sha256& operator=(const Sha256& other);

  void addData(QByteArrayView data);
  // The 32-byte digest; the object is spent afterwards.
  QByteArray result();
  QByteArray hexResult() { return result().toHex(); }

 private:
  evp_md_ctx_st* _ctx;
};
