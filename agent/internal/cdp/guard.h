#pragma once

// Keeps the private browser away from cloud-metadata services: the tests of
// an address the model or the owner asks to open (BadURL), and of every
// request a page makes (BlockedRequest), with the host put in the canonical
// form browsers use (old numeric IPv4 forms, IPv4 carried in IPv6, folded
// full-width characters).

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <sys/types.h>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "internal/util/result.h"

namespace cdp {

inline constexpr std::string_view kNeedHTTP = "нужен адрес http:// или https://";
inline constexpr std::string_view kMetadataAddress = "адрес метаданных облака запрещён";
inline constexpr std::string_view kMetadataName =
    "имя указывает на адрес метаданных облака: запрещено";
inline constexpr std::string_view kUnparsed = "адрес не разобран";

// Longest address BadURL lets through, in bytes.
inline constexpr size_t kMaxURL = 2000;
// Longest wait for a name lookup of a paused request.
inline constexpr std::chrono::milliseconds kLookupLimit{3000};

// An IPv4 or IPv6 address; IPv4 fills the first four bytes.
struct IP {
  bool V4 = true;
  std::array<uint8_t, 16> Bytes{};

  static IP FromV4(uint32_t v);
  // Standard text: the dotted quad, or IPv6 in its shortest form with the
  // first longest run of two or more zero groups compressed.
  std::string String() const;
  bool operator==(const IP&) const = default;
};

// Parses a literal address: IPv4 as four decimal labels, IPv6 as written
// between brackets (no zone).
std::optional<IP> ParseIP(std::string_view text);

struct URLHost {
  std::string Scheme;  // lower-cased
  std::string Host;    // as written; brackets kept for IPv6
  bool UserInfo = false;
  bool WellFormed = false;
};
URLHost urlHost(std::string_view address);

struct CanonicalHost {
  std::string Text;
  std::optional<IP> Address;
};
// The host in canonical form, or nothing when it cannot be given one.
std::optional<CanonicalHost> CanonHost(std::string_view host);

bool isMetadataIP(const IP& ip);
bool isMetadataName(std::string_view canonical);
// A host that has no canonical form counts as a metadata host.
bool isMetadataHost(std::string_view host);

// Empty when the model or the owner may open the address, else the reason.
std::string BadURL(std::string_view address);

// A name lookup: the addresses of both families, or an error.
using Resolver = std::function<util::Result<std::vector<IP>>(std::stop_token, const std::string& host)>;
// The system's resolver (getaddrinfo).
util::Result<std::vector<IP>> SystemResolver(std::stop_token stop, const std::string& host);

// Empty when a page's request may go out, else the reason. A name is looked
// up on a worker; a lookup that fails, outlasts `limit` or is stopped blocks
// the request, since the browser's own lookup could answer differently.
std::string BlockedRequest(std::stop_token stop, std::string_view address, const Resolver& resolve,
                           std::chrono::milliseconds limit = kLookupLimit);
// The same test of a bare host (as split from an address); when it passes,
// `addresses` receives the addresses that were tested, the only ones a
// connection to the host may use.
std::string BlockedHost(std::stop_token stop, std::string_view host, const Resolver& resolve,
                        std::chrono::milliseconds limit = kLookupLimit,
                        std::vector<IP>* addresses = nullptr);

// One row of the kernel's table of TCP sockets (/proc/net/tcp and tcp6);
// IPv4 mapped in IPv6 reads as IPv4.
struct SocketRow {
  IP Local;
  uint16_t LocalPort = 0;
  IP Remote;
  uint16_t RemotePort = 0;
  int State = 0;  // 0x0A: listening
  uid_t Uid = 0;
  uint64_t Inode = 0;
};
std::vector<SocketRow> SocketTable();
IP Unmapped(const IP& ip);
// The user owning the socket at peer:peerPort connected to local:localPort.
std::optional<uid_t> PeerUid(const IP& peer, uint16_t peerPort, const IP& local, uint16_t localPort);

struct RelayLimits {
  // Connections carried at once (a thread each); more are closed at once.
  int Connections = 128;
  // The whole SOCKS handshake, from accept to the request.
  std::chrono::milliseconds Handshake{10000};
};

// A SOCKS5 relay on 127.0.0.1 through which the browser makes every
// connection that leaves the machine: page requests, WebSocket handshakes
// and whatever workers and the browser itself open. Each connection is
// tested with BlockedHost and made to the tested addresses only. Only
// sockets of the agent's own user are served, and no connection goes back
// to the relay or to one of `never`.
class Relay {
 public:
  // `resolve` empty: the system's resolver.
  static util::Result<std::shared_ptr<Relay>> Start(Resolver resolve = {},
                                                    std::vector<std::pair<IP, uint16_t>> never = {},
                                                    RelayLimits limits = {});
  ~Relay();
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;
  int Port() const { return port_; }
  // Connections refused so far.
  uint64_t Refused() const;
  // Closes the listener and every open connection, and waits for them.
  void Stop();

  struct State;

 private:
  Relay() = default;
  static void Accept(const std::shared_ptr<State>& st);
  std::shared_ptr<State> st_;
  int port_ = 0;
  std::thread acceptor_;
};

}  // namespace cdp
