#include "internal/agent/link.h"

#include "internal/agent/protocol.h"
#include "internal/logx/logx.h"

namespace agent {

bool Link::send(const Json& v, std::function<void()> written) {
  if (isClosed()) return false;
  auto text = marshal(v);
  if (!text) {
    logx::Warn("a reply could not be encoded: %v", text.error());
    return false;
  }
  if (!write_(std::move(*text), std::move(written))) {
    std::lock_guard lock(mu);
    closed = true;
    return false;
  }
  return true;
}

void Link::post(const Json& v, Settled settled) {
  if (!post_) {
    bool written = false;
    send(v, [&] { written = true; });
    if (settled) settled(written);
    return;
  }
  if (isClosed()) {
    if (settled) settled(false);
    return;
  }
  auto text = marshal(v);
  if (!text) {
    logx::Warn("a reply could not be encoded: %v", text.error());
    if (settled) settled(false);
    return;
  }
  post_(std::move(*text), std::move(settled));
}

bool Link::sendEncoded(std::string text, std::function<void()> written) {
  if (isClosed()) return false;
  const WriteFn& write = plain_ ? plain_ : write_;
  if (!write(std::move(text), std::move(written))) {
    std::lock_guard lock(mu);
    closed = true;
    return false;
  }
  return true;
}

bool Link::isClosed() {
  std::lock_guard lock(mu);
  return closed;
}

}  // namespace agent
