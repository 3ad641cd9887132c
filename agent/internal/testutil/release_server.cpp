#include "internal/testutil/release_server.h"

#include <arpa/inet.h>
#include <signal.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "internal/testutil/shell.h"
#include "internal/testutil/tls.h"
#include "internal/util/base64.h"

namespace testutil {

struct ReleaseServer::Impl {
  TlsIdentity id = MakeTlsIdentity("127.0.0.1");
  SSL_CTX* ctx = nullptr;
  int listener = -1;
  int port = 0;
  std::mutex mu;
  std::condition_variable cv;
  bool stopping = false;
  std::map<std::string, std::string> files;
  std::deque<ServePlan> plans;
  std::optional<ServePlan> always;
  std::vector<Served> served;
  std::vector<std::thread> threads;
  std::vector<int> open;
  std::thread acceptor;

  void Accept() {
    for (;;) {
      const int fd = ::accept(listener, nullptr, nullptr);
      if (fd < 0) return;
      std::lock_guard lock(mu);
      if (stopping) {
        ::close(fd);
        return;
      }
      open.push_back(fd);
      threads.emplace_back([this, fd] { Serve(fd); });
    }
  }

  static bool WriteAll(SSL* ssl, std::string_view data) {
    while (!data.empty()) {
      const int n = SSL_write(ssl, data.data(), static_cast<int>(std::min<size_t>(data.size(), 16384)));
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  void Serve(int fd) {
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) Answer(ssl);
    SSL_shutdown(ssl);
    SSL_free(ssl);
    ::shutdown(fd, SHUT_RDWR);
  }

  void Answer(SSL* ssl) {
    std::string req;
    char buf[4096];
    while (req.find("\r\n\r\n") == std::string::npos && req.size() < 65536) {
      const int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0) return;
      req.append(buf, static_cast<size_t>(n));
    }
    std::istringstream in(req);
    std::string method, path, line, range;
    in >> method >> path;
    std::getline(in, line);
    while (std::getline(in, line) && line != "\r") {
      if (line.size() > 6 && strncasecmp(line.c_str(), "range:", 6) == 0) {
        range = line.substr(6);
        range.erase(0, range.find_first_not_of(' '));
        if (!range.empty() && range.back() == '\r') range.pop_back();
      }
    }
    ServePlan plan;
    std::string file;
    bool found = false;
    {
      std::lock_guard lock(mu);
      served.push_back({path, range});
      if (!plans.empty()) {
        plan = plans.front();
        plans.pop_front();
      } else if (always) {
        plan = *always;
      }
      if (auto it = files.find(path); it != files.end()) {
        file = it->second;
        found = true;
      }
    }
    const int64_t size = static_cast<int64_t>(file.size());
    std::string head;
    if (plan.status != 0) {
      head = "HTTP/1.1 " + std::to_string(plan.status) + " Planned\r\n";
      if (!plan.location.empty()) head += "Location: " + plan.location + "\r\n";
      WriteAll(ssl, head + "Content-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
    if (!found) {
      WriteAll(ssl, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
    int64_t from = 0;
    if (!range.empty() && !plan.ignoreRange && range.starts_with("bytes=")) {
      from = std::stoll(range.substr(6));
      if (from >= size) {
        WriteAll(ssl, "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" +
                          std::to_string(size) + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
      }
    }
    if (plan.pieceFrom >= 0) from = plan.pieceFrom;
    const bool partial = from > 0 || plan.pieceFrom >= 0;
    head = partial ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
    if (partial) {
      head += "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(size - 1) +
              "/" + std::to_string(size) + "\r\n";
    }
    const int64_t body = size - from;
    if (plan.length) {
      head += "Content-Length: " + std::to_string(*plan.length) + "\r\n";
    } else if (!plan.noLength) {
      head += "Content-Length: " + std::to_string(body) + "\r\n";
    }
    head += "Connection: close\r\n\r\n";
    if (!WriteAll(ssl, head)) return;
    std::string_view rest = std::string_view(file).substr(static_cast<size_t>(from));
    if (plan.stallAfter >= 0 && plan.stallAfter < static_cast<int64_t>(rest.size())) {
      if (!WriteAll(ssl, rest.substr(0, static_cast<size_t>(plan.stallAfter)))) return;
      // Holds the connection open without a byte until the client gives up.
      char c;
      SSL_read(ssl, &c, 1);
      return;
    }
    if (plan.cutAfter >= 0 && plan.cutAfter < static_cast<int64_t>(rest.size())) {
      WriteAll(ssl, rest.substr(0, static_cast<size_t>(plan.cutAfter)));
      return;
    }
    WriteAll(ssl, rest);
  }
};

ReleaseServer::ReleaseServer() : impl_(std::make_unique<Impl>()) {
  Impl& i = *impl_;
  // A client that hangs up mid-body must not end the test program.
  ::signal(SIGPIPE, SIG_IGN);
  i.ctx = SSL_CTX_new(TLS_server_method());
  BIO* cb = BIO_new_mem_buf(i.id.certPem.data(), static_cast<int>(i.id.certPem.size()));
  X509* cert = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
  BIO_free(cb);
  BIO* kb = BIO_new_mem_buf(i.id.keyPem.data(), static_cast<int>(i.id.keyPem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
  BIO_free(kb);
  SSL_CTX_use_certificate(i.ctx, cert);
  SSL_CTX_use_PrivateKey(i.ctx, key);
  X509_free(cert);
  EVP_PKEY_free(key);
  i.listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(i.listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(i.listener, 64);
  socklen_t len = sizeof addr;
  ::getsockname(i.listener, reinterpret_cast<sockaddr*>(&addr), &len);
  i.port = ntohs(addr.sin_port);
  i.acceptor = std::thread([&i] { i.Accept(); });
}

ReleaseServer::~ReleaseServer() {
  Impl& i = *impl_;
  {
    std::lock_guard lock(i.mu);
    i.stopping = true;
    for (int fd : i.open) ::shutdown(fd, SHUT_RDWR);
  }
  ::shutdown(i.listener, SHUT_RDWR);
  ::close(i.listener);
  i.acceptor.join();
  for (auto& t : i.threads) t.join();
  for (int fd : i.open) ::close(fd);
  SSL_CTX_free(i.ctx);
}

std::string ReleaseServer::Address() const {
  return "https://127.0.0.1:" + std::to_string(impl_->port);
}
int ReleaseServer::Port() const { return impl_->port; }
const std::string& ReleaseServer::CAPem() const { return impl_->id.caPem; }

void ReleaseServer::Put(const std::string& path, std::string bytes) {
  std::lock_guard lock(impl_->mu);
  impl_->files[path] = std::move(bytes);
}

void ReleaseServer::Plan(std::vector<ServePlan> plans) {
  std::lock_guard lock(impl_->mu);
  impl_->plans.assign(plans.begin(), plans.end());
}

void ReleaseServer::Always(ServePlan plan) {
  std::lock_guard lock(impl_->mu);
  impl_->always = plan;
}

std::vector<Served> ReleaseServer::Requests() {
  std::lock_guard lock(impl_->mu);
  return impl_->served;
}

SigningKey MakeSigningKey(const std::string& dir) {
  SigningKey k;
  k.pemPath = dir + "/release-key.pem";
  Shell("openssl genpkey -algorithm ed25519 -out '" + k.pemPath + "' 2>/dev/null");
  auto [hex, ok] = Shell("openssl pkey -in '" + k.pemPath +
                         "' -pubout -outform DER 2>/dev/null | tail -c 32 | od -An -tx1 | tr -d ' \\n'");
  k.publicHex = ok ? hex : "";
  return k;
}

std::string SignWithOpenssl(const SigningKey& key, const std::string& id, const std::string& text) {
  const std::string in = key.pemPath + ".msg";
  std::ofstream(in, std::ios::binary) << text;
  auto [sig, ok] = Shell("openssl pkeyutl -sign -rawin -inkey '" + key.pemPath + "' -in '" + in +
                         "' 2>/dev/null");
  std::remove(in.c_str());
  if (!ok) return "";
  return "ed25519:" + id + ":" + util::Base64Encode(sig, util::B64::kStd);
}

}  // namespace testutil
