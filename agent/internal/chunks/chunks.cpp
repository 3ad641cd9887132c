#include "internal/chunks/chunks.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>

#include "internal/paths/paths.h"
#include "internal/util/base64.h"
#include "internal/util/filepath.h"
#include "internal/util/format.h"
#include "internal/util/fs.h"
#include "internal/util/strings.h"

namespace chunks {

namespace {

// Files are hashed in blocks of this size.
constexpr size_t kHashBlock = 1 << 20;

const Json* Field(const Json& req, std::string_view key) {
  if (!req.is_object()) return nullptr;
  const auto it = req.find(std::string(key));
  if (it == req.end() || it->is_null()) return nullptr;
  return &*it;
}

// A decimal integer with an optional sign; none when the text is anything
// else or does not fit.
std::optional<int64_t> ParseInt(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    if (v > ((uint64_t{1} << 63) - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  if (neg)
    return v == (uint64_t{1} << 63) ? std::numeric_limits<int64_t>::min()
                                    : -static_cast<int64_t>(v);
  if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
  return static_cast<int64_t>(v);
}

// A real number cut toward zero, when it is finite and fits.
std::optional<int64_t> Truncated(double d) {
  if (!std::isfinite(d)) return std::nullopt;
  d = std::trunc(d);
  // 2^63 is the first value that does not fit.
  if (d >= 9223372036854775808.0 || d < -9223372036854775808.0) return std::nullopt;
  return static_cast<int64_t>(d);
}

util::Result<std::string> ReadPath(const Json& req) {
  const Json* v = Field(req, "path");
  if (!v) return std::string();
  if (!v->is_string()) return paths::Refused("path must be a string");
  return v->get<std::string>();
}

util::Result<int64_t> ReadOffset(const Json& req) {
  const Json* v = Field(req, "offset");
  std::optional<int64_t> off;
  if (!v) {
    off = 0;
  } else if (v->is_number_unsigned()) {
    if (v->get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      off = static_cast<int64_t>(v->get<uint64_t>());
  } else if (v->is_number_integer()) {
    off = v->get<int64_t>();
  } else if (v->is_number_float()) {
    off = Truncated(v->get<double>());
  } else if (v->is_string()) {
    const std::string_view s = util::TrimSpace(v->get_ref<const std::string&>());
    off = s.empty() ? std::optional<int64_t>(0) : ParseInt(s);
  }
  if (!off || *off < 0) return paths::Refused("bad offset");
  return *off;
}

int64_t ReadSize(const Json& req) {
  const Json* v = Field(req, "size");
  std::optional<int64_t> n;
  if (!v) {
  } else if (v->is_number_unsigned()) {
    n = static_cast<int64_t>(std::min<uint64_t>(v->get<uint64_t>(), kMaxChunk));
  } else if (v->is_number_integer()) {
    n = v->get<int64_t>();
  } else if (v->is_number_float()) {
    const double d = v->get<double>();
    if (std::isfinite(d) && d != 0) {
      n = d >= static_cast<double>(kMaxChunk) ? kMaxChunk : d <= 1 ? 1 : static_cast<int64_t>(d);
    }
  } else if (v->is_string()) {
    const std::string_view s = util::TrimSpace(v->get_ref<const std::string&>());
    n = ParseInt(s);
    if (!n && !s.empty() && s.find_first_not_of("+-0123456789") == std::string_view::npos) {
      // Digits that do not fit: as large or as small as a size gets.
      n = s[0] == '-' ? 1 : kMaxChunk;
    }
  }
  if (!n || *n == 0) return kMaxChunk;
  return std::clamp<int64_t>(*n, 1, kMaxChunk);
}

struct Target {
  paths::Root root;
  std::string rel;  // "/" separators, "." for the folder itself
};

util::Result<Target> OpenTarget(const std::string& folder, const Json& req) {
  auto path = ReadPath(req);
  if (!path) return path.error();
  auto abs = paths::Resolve(folder, *path);
  if (!abs) return abs.error();
  auto root = paths::OpenRoot(folder);
  if (!root) return root.error();
  auto rel = paths::Rel(root->Path(), *abs);
  if (!rel) return rel.error();
  return Target{std::move(*root), std::move(*rel)};
}

struct DigestFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// The SHA-256 of everything from the start of an open file, in lower-case hex.
util::Result<std::string> HashFile(int fd, std::string_view name) {
  std::unique_ptr<EVP_MD_CTX, DigestFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
    return util::Error("sha256: cannot start the digest");
  std::unique_ptr<char[]> buf(new char[kHashBlock]);
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, buf.get(), kHashBlock, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return util::SysError("read", name, errno);
    }
    if (n == 0) break;
    if (EVP_DigestUpdate(ctx.get(), buf.get(), static_cast<size_t>(n)) != 1)
      return util::Error("sha256: digest failed");
    at += n;
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), md, &len) != 1) return util::Error("sha256: digest failed");
  return util::HexLower(std::string_view(reinterpret_cast<const char*>(md), len));
}

// Whether a "final" value asks to finish: anything but false, 0 and "".
bool Truthy(const Json& v) {
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0;
  if (v.is_string()) return !v.get_ref<const std::string&>().empty();
  return true;
}

bool Missing(const util::Error& e) {
  return e.Is(std::errc::no_such_file_or_directory) || e.Is(std::errc::not_a_directory);
}

util::Result<int64_t> SizeOf(int fd, std::string_view name) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return util::SysError("stat", name, errno);
  return static_cast<int64_t>(st.st_size);
}

// Removes a part file that must not be used; its own refusal is the answer.
util::Error Discard(const paths::Root& root, const std::string& part, util::Error why) {
  (void)root.Remove(part);
  return why;
}

util::Result<void> Finish(const Target& t, const std::string& part, const Json& req) {
  const Json* sum = Field(req, "sha256");
  const std::string want = sum && sum->is_string()
                               ? util::ToLower(util::TrimSpace(sum->get_ref<const std::string&>()))
                               : "";
  if (want.empty()) return paths::Refused("sha256 is required with final");
  auto fd = paths::OpenRegular(t.root, part, O_RDONLY | O_CLOEXEC);
  if (!fd) {
    if (fd.error().Is(paths::Errc::kRefused)) return Discard(t.root, part, fd.error());
    return fd.error();
  }
  if (auto one = paths::SingleLink(fd->get()); !one) {
    fd->reset();
    return Discard(t.root, part, one.error());
  }
  auto got = HashFile(fd->get(), part);
  fd->reset();
  if (!got) return got.error();
  if (*got != want) {
    return Discard(
        t.root, part,
        paths::Refused("sha256 mismatch: the file was not saved, send it again from offset 0"));
  }
  return t.root.Rename(part, t.rel);
}

}  // namespace

std::string PartPath(std::string_view rel) {
  const size_t slash = rel.rfind('/');
  std::string out;
  if (slash != std::string_view::npos) out = std::string(rel.substr(0, slash + 1));
  out += '.';
  out += rel.substr(slash == std::string_view::npos ? 0 : slash + 1);
  out += ".velmora-part";
  return out;
}

util::Result<Json> Get(const std::string& folder, const Json& req) {
  auto piece = GetPiece(folder, req);
  if (!piece) return piece.error();
  Json answer = Json::object();
  answer["data"] = std::move(piece->data);
  answer["size"] = piece->size;
  answer["eof"] = piece->eof;
  if (piece->eof) answer["sha256"] = std::move(piece->sha256);
  return answer;
}

util::Result<Piece> GetPiece(const std::string& folder, const Json& req) {
  auto t = OpenTarget(folder, req);
  if (!t) return t.error();
  auto fd = paths::OpenRegular(t->root, t->rel, O_RDONLY | O_CLOEXEC);
  if (!fd) {
    if (fd.error().Is(paths::Errc::kRefused) || Missing(fd.error()))
      return paths::Refused("not a file");
    return fd.error();
  }
  auto offset = ReadOffset(req);
  if (!offset) return offset.error();
  auto size = SizeOf(fd->get(), t->rel);
  if (!size) return size.error();
  if (*offset > *size)
    return paths::Refused(
        util::Format("offset %d is past the end of the file (%d bytes)", *offset, *size));

  const int64_t want = std::min(ReadSize(req), *size - *offset);
  std::string data(static_cast<size_t>(want), '\0');
  size_t got = 0;
  while (got < data.size()) {
    const ssize_t n = ::pread(fd->get(), data.data() + got, data.size() - got,
                              static_cast<off_t>(*offset + static_cast<int64_t>(got)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return util::SysError("read", t->rel, errno);
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  data.resize(got);
  Piece piece;
  piece.eof = *offset + static_cast<int64_t>(got) >= *size;
  piece.data = util::Base64Encode(data, util::B64::kStd);
  piece.size = *size;
  if (piece.eof) {
    auto sum = HashFile(fd->get(), t->rel);
    if (!sum) return sum.error();
    piece.sha256 = std::move(*sum);
  }
  return piece;
}

util::Result<Json> Put(const std::string& folder, const Json& req) {
  auto t = OpenTarget(folder, req);
  if (!t) return t.error();
  if (t->rel == ".") return paths::Refused("not a file path");
  if (auto st = t->root.Stat(t->rel); st && S_ISDIR(st->st_mode))
    return paths::Refused("not a file path");

  std::string data;
  if (const Json* v = Field(req, "data"); v && v->is_string()) {
    auto decoded = util::Base64Decode(v->get_ref<const std::string&>(), util::B64::kStd);
    if (!decoded) return paths::Refused("bad base64");
    data = std::move(*decoded);
  }
  if (static_cast<int64_t>(data.size()) > kMaxChunk)
    return paths::Refused("chunk larger than 1 MiB");
  auto offset = ReadOffset(req);
  if (!offset) return offset.error();

  const std::string part = PartPath(t->rel);
  if (t->rel.find('/') != std::string::npos) {
    if (auto safe = paths::unsafeWindowsName(t->rel); !safe) return safe.error();
    if (auto made = t->root.MkdirAll(util::Dir(t->rel), 0755); !made) return made.error();
  }

  util::UniqueFd fd;
  int64_t received = 0;
  if (*offset == 0) {
    if (auto gone = t->root.Remove(part);
        !gone && !gone.error().Is(std::errc::no_such_file_or_directory))
      return gone.error();
    auto made = t->root.Open(part, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (!made) return made.error();
    fd = std::move(*made);
    ::fchmod(fd.get(), 0600);
  } else {
    auto opened = paths::OpenRegular(t->root, part, O_RDWR | O_CLOEXEC);
    if (!opened) {
      if (opened.error().Is(std::errc::no_such_file_or_directory))
        return paths::Refused(
            util::Format("offset %d is past the %d bytes received so far", *offset, 0));
      if (opened.error().Is(paths::Errc::kRefused)) return Discard(t->root, part, opened.error());
      return opened.error();
    }
    fd = std::move(*opened);
    auto size = SizeOf(fd.get(), part);
    if (!size) return size.error();
    received = *size;
  }
  if (auto one = paths::SingleLink(fd.get()); !one) {
    fd.reset();
    return Discard(t->root, part, one.error());
  }
  if (*offset > received) {
    return paths::Refused(
        util::Format("offset %d is past the %d bytes received so far", *offset, received));
  }

  for (size_t done = 0; done < data.size();) {
    const ssize_t n = ::pwrite(fd.get(), data.data() + done, data.size() - done,
                               static_cast<off_t>(*offset + static_cast<int64_t>(done)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return util::SysError("write", part, errno);
    }
    done += static_cast<size_t>(n);
  }
  const int64_t end = *offset + static_cast<int64_t>(data.size());
  if (::ftruncate(fd.get(), static_cast<off_t>(end)) != 0)
    return util::SysError("truncate", part, errno);
  if (const int err = fd.reset(); err != 0) return util::SysError("close", part, err);

  if (const Json* fin = Field(req, "final"); fin && Truthy(*fin)) {
    if (auto done = Finish(*t, part, req); !done) return done.error();
  }
  Json answer = Json::object();
  answer["written"] = static_cast<int64_t>(data.size());
  answer["size"] = end;
  return answer;
}

}  // namespace chunks
