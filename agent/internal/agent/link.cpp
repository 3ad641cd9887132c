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

void Link::post(const Json& v) {
  if (!post_) {
    send(v);
    return;
  }
  if (isClosed()) return;
  auto text = marshal(v);
  if (!text) {
    logx::Warn("a reply could not be encoded: %v", text.error());
    return;
  }
  post_(std::move(*text));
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
