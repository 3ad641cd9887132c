#include "core/sha256.h"

#include <openssl/evp.h>

#include <new>

Sha256::Sha256() : _ctx(EVP_MD_CTX_new()) {
  if (!_ctx || EVP_DigestInit_ex(_ctx, EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
}

Sha256::~Sha256() { EVP_MD_CTX_free(_ctx); }

Sha256::Sha256(const Sha256& other) : _ctx(EVP_MD_CTX_new()) {
  if (!_ctx || EVP_MD_CTX_copy_ex(_ctx, other._ctx) != 1) throw std::bad_alloc();
}

Sha256& Sha256::operator=(const Sha256& other) {
  if (this != &other && EVP_MD_CTX_copy_ex(_ctx, other._ctx) != 1) throw std::bad_alloc();
  return *this;
}

void Sha256::addData(QByteArrayView data) {
  EVP_DigestUpdate(_ctx, data.data(), size_t(data.size()));
}

QByteArray Sha256::result() {
  QByteArray out(32, Qt::Uninitialized);
  unsigned int n = 0;
  EVP_DigestFinal_ex(_ctx, reinterpret_cast<unsigned char*>(out.data()), &n);
  return out;
}
