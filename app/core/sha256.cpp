#include "core/sha256.h"

#include <new>

#include "core/libcrypto.h"

Sha256::Sha256() : _ctx(libcrypto::api().mdCtxNew()) {
  const libcrypto::Api& c = libcrypto::api();
  if (!_ctx || c.digestInit(_ctx, c.sha256(), nullptr) != 1) {
    c.mdCtxFree(_ctx);
    throw std::bad_alloc();
  }
}

Sha256::~Sha256() { libcrypto::api().mdCtxFree(_ctx); }

Sha256::Sha256(const Sha256& other) : _ctx(libcrypto::api().mdCtxNew()) {
  if (!_ctx || libcrypto::api().mdCtxCopy(_ctx, other._ctx) != 1) {
    libcrypto::api().mdCtxFree(_ctx);
    throw std::bad_alloc();
  }
}

Sha256& Sha256::operator=(const Sha256& other) {
  if (this != &other && libcrypto::api().mdCtxCopy(_ctx, other._ctx) != 1) throw std::bad_alloc();
  return *this;
}

void Sha256::addData(QByteArrayView data) {
  libcrypto::api().digestUpdate(_ctx, data.data(), size_t(data.size()));
}

QByteArray Sha256::result() {
  QByteArray out(32, Qt::Uninitialized);
  unsigned int n = 0;
  libcrypto::api().digestFinal(_ctx, reinterpret_cast<unsigned char*>(out.data()), &n);
  return out;
}
