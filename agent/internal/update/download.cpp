// The download of a release: libcurl, one fresh HTTP/1.1 connection per
// try, resumed by ranges, redirects followed only on the server's host.

#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "internal/update/update.h"
#include "internal/update/url.h"
#include "internal/util/filepath.h"
#include "internal/util/format.h"
#include "internal/util/fs.h"
#include "internal/util/strings.h"

namespace update {

namespace {

using util::Error;
using Clock = std::chrono::steady_clock;

constexpr int kMaxRedirects = 3;

// An error that ends the download without another try.
struct TryError {
  Error err;
  bool final = false;
};

struct Receiver {
  int fd = -1;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> sum{EVP_MD_CTX_new(), EVP_MD_CTX_free};
  int64_t got = 0;
  int64_t total = -1;

  util::Result<void> restart() {
    if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) {
      return util::SysError("truncate", "the download", errno);
    }
    EVP_DigestInit_ex(sum.get(), EVP_sha256(), nullptr);
    got = 0;
    total = -1;
    return util::Ok();
  }
};

std::once_flag curlInit;

// The state of one request of a try.
struct Request {
  const Options* o = nullptr;
  Receiver* rx = nullptr;
  int64_t maxBytes = 0;
  int status = 0;
  std::string location, contentRange;
  int64_t contentLength = -1;
  bool headersDone = false;
  bool receiving = false;
  bool redirect = false;
  std::optional<TryError> failure;
  Clock::time_point lastByte;

  // What the status asks for, once the headers are in.
  void decide() {
    headersDone = true;
    if (status >= 300 && status < 400 && status != 304 && !location.empty()) {
      redirect = true;
      return;
    }
    const bool resumed = rx->got > 0;
    if (status == 206 && resumed) {
      auto r = update::contentRange(contentRange);
      if (!r || r->first != rx->got) {
        if (auto re = rx->restart(); !re) {
          failure = TryError{re.error(), true};
        } else {
          failure = TryError{
              Error("update: download: the server sent another piece; again from the start"), false};
        }
        return;
      }
      rx->total = r->total;
    } else if (status == 200) {
      if (resumed) {
        if (auto re = rx->restart(); !re) {
          failure = TryError{re.error(), true};
          return;
        }
      }
      rx->total = contentLength;
    } else if (status == 416 && resumed) {
      if (auto re = rx->restart(); !re) {
        failure = TryError{re.error(), true};
      } else {
        failure =
            TryError{Error("update: download: the server has no such piece; again from the start"),
                     false};
      }
      return;
    } else {
      const bool again = status >= 500 || status == 408 || status == 429;
      failure = TryError{util::Errorf("update: download: HTTP %d", status), !again};
      return;
    }
    if (rx->total > maxBytes) {
      failure = TryError{Error("update: the file is too big"), true};
      return;
    }
    receiving = true;
  }
};

size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  auto* q = static_cast<Request*>(user);
  const size_t len = size * n;
  const std::string_view line = util::TrimSpace(std::string_view(data, len));
  q->lastByte = Clock::now();
  if (line.starts_with("HTTP/")) {
    // A new answer (after 100 Continue): its own headers.
    q->location.clear();
    q->contentRange.clear();
    q->contentLength = -1;
    const size_t sp = line.find(' ');
    int code = 0;
    if (sp != std::string_view::npos) {
      const std::string_view num = line.substr(sp + 1, 3);
      std::from_chars(num.data(), num.data() + num.size(), code);
    }
    q->status = code;
    return len;
  }
  if (line.empty()) {
    if (q->status >= 200 && !q->headersDone) {
      q->decide();
      if (q->failure || q->redirect) return 0;  // ends the transfer here
    }
    return len;
  }
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return len;
  const std::string name = util::ToLower(line.substr(0, colon));
  const std::string_view value = util::TrimSpace(line.substr(colon + 1));
  if (name == "location") {
    q->location = std::string(value.substr(0, 8192));
  } else if (name == "content-range") {
    q->contentRange = std::string(value.substr(0, 256));
  } else if (name == "content-length") {
    int64_t v = -1;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
    q->contentLength = ec == std::errc() && end == value.data() + value.size() && v >= 0 ? v : -1;
  }
  return len;
}

size_t OnBody(char* data, size_t size, size_t n, void* user) {
  auto* q = static_cast<Request*>(user);
  const size_t len = size * n;
  q->lastByte = Clock::now();
  if (!q->receiving) return len;  // a redirect's or an error's own body
  Receiver& rx = *q->rx;
  const int64_t room = q->maxBytes - rx.got + 1;
  const size_t take = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(len), room));
  if (util::WriteAll(rx.fd, std::string_view(data, take)) != 0) {
    q->failure = TryError{util::Errorf("update: download: %w at byte %d",
                                       util::SysError("write", "the download", errno), rx.got),
                          false};
    return 0;
  }
  EVP_DigestUpdate(rx.sum.get(), data, take);
  rx.got += static_cast<int64_t>(take);
  if (rx.got > q->maxBytes) {
    q->failure = TryError{Error("update: the file is too big"), true};
    return 0;
  }
  return len;
}

// The system's authorities followed by the extra ones.
std::string TrustBlob(const std::string& extra) {
  std::string blob;
  for (const char* f : {"/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt"}) {
    if (auto data = util::ReadFile(f, 8 << 20); data) {
      blob = *data;
      break;
    }
  }
  return blob + "\n" + extra;
}

// One HTTP attempt at `url`; the redirect target in `next` when it asks for one.
std::optional<TryError> Attempt(std::stop_token stop, const Options& o, Receiver& rx,
                                const std::string& url, Clock::time_point deadline,
                                int64_t maxBytes, std::chrono::milliseconds stall,
                                const std::string& trust, std::string& next) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), curl_easy_cleanup);
  std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(), curl_multi_cleanup);
  if (!easy || !multi) return TryError{Error("update: download: no HTTP client"), true};
  Request q;
  q.o = &o;
  q.rx = &rx;
  q.maxBytes = maxBytes;
  q.lastByte = Clock::now();
  CURL* e = easy.get();
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &q);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &q);
  curl_easy_setopt(e, CURLOPT_USERAGENT, "velmora-agent");
  curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, nullptr);
  curl_blob blob{};
  if (!trust.empty()) {
    blob.data = const_cast<char*>(trust.data());
    blob.len = trust.size();
    blob.flags = CURL_BLOB_NOCOPY;
    curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
  }
  std::string range;
  if (rx.got > 0) {
    range = std::to_string(rx.got) + "-";
    curl_easy_setopt(e, CURLOPT_RANGE, range.c_str());
  }
  curl_multi_add_handle(multi.get(), e);
  bool stalled = false, ended = false;
  int running = 1;
  while (running > 0) {
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) break;
    if (running == 0) break;
    const auto now = Clock::now();
    if (stop.stop_requested() || now >= deadline) {
      ended = true;
      break;
    }
    if (now - q.lastByte >= stall) {
      stalled = true;
      break;
    }
    curl_multi_poll(multi.get(), nullptr, 0, 50, nullptr);
  }
  CURLcode code = CURLE_OK;
  bool done = false;
  int left = 0;
  while (CURLMsg* m = curl_multi_info_read(multi.get(), &left)) {
    if (m->msg == CURLMSG_DONE) {
      code = m->data.result;
      done = true;
    }
  }
  curl_multi_remove_handle(multi.get(), e);
  if (q.failure) return q.failure;
  if (q.redirect) {
    next = q.location;
    return std::nullopt;
  }
  if (stalled || ended || !done || code != CURLE_OK) {
    const std::string why = stalled  ? util::Format("no byte for %dms", static_cast<int64_t>(stall.count()))
                            : ended  ? std::string("cancelled")
                            : done   ? std::string(curl_easy_strerror(code))
                                     : std::string("the transfer broke off");
    if (q.receiving) {
      return TryError{util::Errorf("update: download: %s at byte %d", why, rx.got), false};
    }
    return TryError{util::Errorf("update: download: %s", why), false};
  }
  if (!q.headersDone) {
    // An answer without headers' end cannot be told apart from a break.
    return TryError{Error("update: download: no answer"), false};
  }
  if (rx.total == -1 || rx.got == rx.total) return std::nullopt;
  return TryError{util::Errorf("update: download: %d of %d bytes", rx.got, rx.total), false};
}

// A Location against the address it answered.
std::string Resolve(const std::string& base, const std::string& loc) {
  if (loc.find("://") != std::string::npos) return loc;
  const size_t scheme = base.find("://");
  if (scheme == std::string::npos) return loc;
  if (loc.starts_with("//")) return base.substr(0, scheme + 1) + loc;
  const size_t pathAt = base.find('/', scheme + 3);
  const std::string origin = base.substr(0, pathAt);
  if (loc.starts_with('/')) return origin + loc;
  std::string dir = pathAt == std::string::npos ? "/" : base.substr(pathAt);
  dir = dir.substr(0, dir.find_first_of("?#"));
  return origin + dir.substr(0, dir.rfind('/') + 1) + loc;
}

// One try: the request and up to three redirects on the server's host.
std::optional<TryError> Try(std::stop_token stop, const Options& o, Receiver& rx,
                            Clock::time_point deadline, int64_t maxBytes,
                            std::chrono::milliseconds stall, const std::string& trust) {
  std::string url = o.URL;
  for (int hop = 0;; ++hop) {
    std::string next;
    if (auto err = Attempt(stop, o, rx, url, deadline, maxBytes, stall, trust, next)) return err;
    if (next.empty()) return std::nullopt;
    next = Resolve(url, next);
    auto target = ParseURL(next);
    if (hop >= kMaxRedirects || !target || target->scheme != "https" || !sameHost(next, o.Server)) {
      return TryError{Error("update: redirected away from the server's host"), true};
    }
    url = next;
  }
}

// Keeps SIGPIPE of a peer that hung up away from the process on this thread
// (children keep the default disposition), and drops one left pending.
class NoSigpipe {
 public:
  NoSigpipe() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~NoSigpipe() {
    const timespec zero{0, 0};
    while (sigtimedwait(&pipe_, nullptr, &zero) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

 private:
  sigset_t pipe_, old_;
};

std::string HexOf(const unsigned char* d, unsigned n) {
  return util::HexLower(std::string_view(reinterpret_cast<const char*>(d), n));
}

}  // namespace

util::Result<std::pair<std::string, int64_t>> download(std::stop_token stop,
                                                       const std::string& folder,
                                                       const Options& o) {
  std::call_once(curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  NoSigpipe quiet;
  const int64_t maxBytes = o.MaxBytes > 0 ? o.MaxBytes : kMaxBytes;
  const auto stall = o.StallTimeout.count() > 0 ? o.StallTimeout : std::chrono::milliseconds(20000);
  const auto limit = o.Timeout.count() > 0 ? o.Timeout : std::chrono::milliseconds(600000);
  const auto step = o.RetryStep.count() > 0 ? o.RetryStep : std::chrono::milliseconds(1000);

  std::string path = util::JoinPath({folder, ".velmora-update-XXXXXX"});
  Receiver rx;
  rx.fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (rx.fd < 0) return util::SysError("create", util::JoinPath({folder, ".velmora-update-"}), errno);
  bool keep = false;
  struct Cleanup {
    Receiver& rx;
    const std::string& path;
    bool& keep;
    ~Cleanup() {
      if (rx.fd >= 0) ::close(rx.fd);
      if (!keep) ::unlink(path.c_str());
    }
  } cleanup{rx, path, keep};
  ::fchmod(rx.fd, 0600);
  EVP_DigestInit_ex(rx.sum.get(), EVP_sha256(), nullptr);

  const std::string trust = o.CAPem.empty() ? std::string() : TrustBlob(o.CAPem);
  const auto deadline = Clock::now() + limit;
  std::mutex mu;
  std::condition_variable_any cv;
  for (int n = 1;; ++n) {
    auto err = Try(stop, o, rx, deadline, maxBytes, stall, trust);
    if (!err) break;
    if (err->final) return err->err;
    const auto tail = [&] {
      return util::Errorf("%w (%d tries, %d bytes)", err->err, n, rx.got);
    };
    if (stop.stop_requested() || Clock::now() >= deadline) return tail();
    if (o.Logf) o.Logf(util::Format("%v; trying again", err->err));
    const auto until = std::min(deadline, Clock::now() + std::min(n, 10) * step);
    std::unique_lock lock(mu);
    cv.wait_until(lock, stop, until, [] { return false; });
    if (stop.stop_requested() || Clock::now() >= deadline) return tail();
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_DigestFinal_ex(rx.sum.get(), digest, &len);
  const int fd = rx.fd;
  rx.fd = -1;
  if (::close(fd) != 0) return util::SysError("close", path, errno);
  if (!util::EqualFold(HexOf(digest, len), o.SHA256)) {
    return Error("update: sha256 does not match: the file is refused");
  }
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return util::SysError("stat", path, errno);
  keep = true;
  return std::make_pair(path, static_cast<int64_t>(st.st_size));
}

}  // namespace update
