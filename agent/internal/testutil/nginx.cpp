#include "internal/testutil/nginx.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "internal/testutil/shell.h"

namespace testutil {

namespace {

int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

bool Answers(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

Nginx::Nginx(const std::string& dir, const std::string& root, const std::string& extra)
    : id_(MakeTlsIdentity("127.0.0.1")), dir_(dir) {
  const char* program = "/usr/sbin/nginx";
  if (::access(program, X_OK) != 0) return;
  std::filesystem::create_directories(dir + "/tmp");
  std::ofstream(dir + "/cert.pem") << id_.certPem;
  std::ofstream(dir + "/key.pem") << id_.keyPem;
  port_ = FreePort();
  std::ofstream(dir + "/nginx.conf")
      << "daemon off;\nmaster_process off;\nworker_processes 1;\npid " << dir << "/nginx.pid;\n"
      << "error_log " << dir << "/error.log;\n"
      << "events { worker_connections 64; }\n"
      << "http {\n  access_log " << dir << "/access.log;\n"
      << "  client_body_temp_path " << dir << "/tmp/body; proxy_temp_path " << dir << "/tmp/proxy;\n"
      << "  fastcgi_temp_path " << dir << "/tmp/fcgi; uwsgi_temp_path " << dir << "/tmp/uwsgi;\n"
      << "  scgi_temp_path " << dir << "/tmp/scgi;\n"
      << "  types { application/octet-stream bin; }\n  default_type application/octet-stream;\n"
      << "  server {\n    listen 127.0.0.1:" << port_ << " ssl;\n"
      << "    ssl_certificate " << dir << "/cert.pem;\n    ssl_certificate_key " << dir << "/key.pem;\n"
      << "    root " << root << ";\n    " << extra << "\n  }\n}\n";
  pid_ = ::fork();
  if (pid_ == 0) {
    ::execl(program, program, "-p", dir.c_str(), "-c", (dir + "/nginx.conf").c_str(), nullptr);
    ::_exit(127);
  }
  for (int i = 0; i < 200 && !ok_; ++i) {
    ok_ = Answers(port_);
    if (!ok_) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

Nginx::~Nginx() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

std::string Nginx::Address() const { return "https://127.0.0.1:" + std::to_string(port_); }

std::string Nginx::AccessLog() const { return Slurp(dir_ + "/access.log"); }

}  // namespace testutil
