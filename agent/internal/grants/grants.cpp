#include "internal/grants/grants.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>

#include "internal/config/config.h"
#include "internal/config/credentials.h"
#include "internal/util/filepath.h"
#include "internal/util/format.h"
#include "internal/util/fs.h"
#include "internal/util/strings.h"

namespace grants {

namespace {

// Context lines of the two signed texts: 21 characters each.
constexpr std::string_view kServerLabel = "velmora-grants-v1-srv";
constexpr std::string_view kLocalLabel = "velmora-grants-v1-loc";
static_assert(kServerLabel.size() == 21 && kLocalLabel.size() == 21);

std::string SortedJoin(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return util::Join(names, ",");
}

std::string GrantsPath(const std::string& dir) { return util::JoinPath({dir, "grants.json"}); }

// A whole number of a record: integers, or reals cut toward zero, within int64.
bool ReadInt(const Json& v, int64_t& out) {
  if (v.is_number_integer()) {
    if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))
      return false;
    out = v.get<int64_t>();
    return true;
  }
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (!(d > -9.2e18 && d < 9.2e18)) return false;
    out = static_cast<int64_t>(d);
    return true;
  }
  return false;
}

}  // namespace

std::string_view PlatformOf(std::string_view os) {
  if (os == "darwin") return "macos";
  if (os == "windows") return "windows";
  return "linux";
}

const std::vector<Grant>& Catalogue() {
  static const std::vector<Grant> list = {
      {"admin", {"macos", "windows", "linux"}, "password"},
      {"files", {"macos", "windows", "linux"}, "auto"},
      {"terminal", {"macos", "windows", "linux"}, "auto"},
      {"network", {"macos", "windows"}, "auto"},
      {"local_network", {"macos"}, "prompt"},
      {"full_disk_access", {"macos"}, "settings"},
      // On Linux: the agent's own gates of desktop input and screenshots.
      {"accessibility", {"macos", "linux"}, "settings"},
      {"screen_recording", {"macos", "linux"}, "settings"},
      {"input_monitoring", {"macos"}, "settings"},
      {"automation", {"macos"}, "prompt"},
      {"app_management", {"macos"}, "settings"},
      {"bluetooth", {"macos"}, "prompt"},
      {"camera", {"macos", "windows"}, "prompt"},
      {"microphone", {"macos", "windows"}, "prompt"},
      {"location", {"macos", "windows"}, "prompt"},
      {"contacts", {"macos"}, "prompt"},
      {"calendars", {"macos"}, "prompt"},
      {"reminders", {"macos"}, "prompt"},
      {"photos", {"macos"}, "prompt"},
      {"browser", {"macos", "windows", "linux"}, "auto"},
  };
  return list;
}

int Index(std::string_view name) {
  const auto& list = Catalogue();
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i].Name == name) return static_cast<int>(i);
  }
  return -1;
}

bool Applies(std::string_view name, std::string_view platform) {
  const int i = Index(name);
  if (i < 0) return false;
  const auto& p = Catalogue()[static_cast<size_t>(i)].Platforms;
  return std::find(p.begin(), p.end(), platform) != p.end();
}

std::string_view HowOn(std::string_view name, std::string_view platform) {
  const int i = Index(name);
  if (i < 0) return {};
  if (platform == "windows") {
    if (name == "admin") return "uac";
    if (name == "camera" || name == "microphone" || name == "location") return "auto";
  }
  // Here the agent itself keeps the screen and the input closed without them.
  if (platform == "linux" && (name == "accessibility" || name == "screen_recording")) return "auto";
  return Catalogue()[static_cast<size_t>(i)].How;
}

std::vector<std::string> Names(std::string_view platform) {
  std::vector<std::string> out;
  for (const Grant& g : Catalogue()) {
    if (Applies(g.Name, platform)) out.emplace_back(g.Name);
  }
  return out;
}

bool Has(const std::vector<std::string>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

std::vector<std::string> Diff(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::vector<std::string> out;
  for (const std::string& n : a) {
    if (!Has(b, n)) out.push_back(n);
  }
  return out;
}

std::string LogNames(const std::vector<std::string>& names) {
  constexpr size_t kMost = 10, kBytes = 100;
  std::vector<std::string> shown;
  for (size_t i = 0; i < names.size() && i < kMost; ++i) {
    std::string n = names[i].substr(0, kBytes);
    const bool plain = !n.empty() && std::all_of(n.begin(), n.end(), [](char c) {
      return c > ' ' && c <= '~' && c != '"';
    });
    if (!plain) n = util::Quote(n);
    if (names[i].size() > kBytes) n += "…";
    shown.push_back(std::move(n));
  }
  if (names.size() > kMost) shown.push_back("… (" + std::to_string(names.size() - kMost) + " more)");
  return util::Join(shown, ", ");
}

std::pair<std::vector<std::string>, std::vector<std::string>> Normalize(
    const std::vector<std::string>& names, std::string_view platform) {
  std::set<std::string, std::less<>> seen;
  std::vector<std::string> other;
  for (const std::string& raw : names) {
    std::string n = util::ToLower(util::TrimSpace(raw));
    if (n.empty() || seen.contains(n)) continue;
    seen.insert(n);
    if (!Known(n, platform)) other.push_back(std::move(n));
  }
  std::vector<std::string> known;
  for (const Grant& g : Catalogue()) {
    if (seen.contains(g.Name) && Known(g.Name, platform)) known.emplace_back(g.Name);
  }
  return {known, other};
}

std::pair<std::vector<std::string>, std::vector<std::string>> Parse(std::string_view arg,
                                                                     std::string_view platform) {
  const std::string_view t = util::TrimSpace(arg);
  if (util::EqualFold(t, "all")) return {Names(platform), {}};
  if (t.empty() || util::EqualFold(t, "none")) return {};
  std::vector<std::string> parts;
  std::string cur;
  for (const char c : t) {
    if (c == ' ' || c == ',' || c == ';' || c == '\t') {
      if (!cur.empty()) parts.push_back(std::move(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) parts.push_back(std::move(cur));
  return Normalize(parts, platform);
}

std::string DiskRoot(std::string_view os) {
  if (os != "windows") return "/";
  const char* drive = std::getenv("SystemDrive");
  if (!drive || std::strlen(drive) < 2) return "C:\\";
  return std::string(drive, 2) + "\\";
}

ReadResult Read(const std::string& stateDir) {
  ReadResult out;
  if (stateDir.empty()) return out;
  const std::string path = GrantsPath(stateDir);
  // Only a name that holds nothing at all is "never granted"; a link, to
  // whatever or nowhere, is a damaged record.
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      out.State = FileState::kDamaged;
      out.Why = util::SysError("lstat", path, errno).message();
    }
    return out;
  }
  if (S_ISLNK(st.st_mode)) {
    out.State = FileState::kDamaged;
    out.Why = "a symbolic link, not a file";
    return out;
  }
  auto text = util::ReadRegularFile(path, kMaxFileBytes, O_NOFOLLOW);
  if (!text) {
    out.State = FileState::kDamaged;
    out.Why = text.error().message();
    return out;
  }
  out.State = FileState::kDamaged;
  auto parsed = util::ParseJSON(*text);
  if (!parsed) {
    out.Why = text->empty() ? "the file is empty" : "not JSON: " + parsed.error().message();
    return out;
  }
  if (!parsed->is_object()) {
    out.Why = "not a JSON object";
    return out;
  }
  const Json& j = *parsed;
  const auto g = j.find("grants");
  if (g == j.end() || !g->is_array()) {
    out.Why = "no \"grants\" list";
    return out;
  }
  Saved& s = out.Rec;
  for (const Json& n : *g) {
    if (n.is_string() && s.Grants.size() < kMaxNames) s.Grants.push_back(n.get<std::string>());
  }
  if (const auto a = j.find("applied"); a != j.end() && a->is_object()) {
    for (const auto& [k, v] : a->items()) {
      if (v.is_boolean() && s.Applied.size() < kMaxNames) s.Applied[k] = v.get<bool>();
    }
  }
  if (const auto p = j.find("pending"); p != j.end() && p->is_boolean()) s.Pending = p->get<bool>();
  if (const auto u = j.find("updated"); u != j.end()) ReadInt(*u, s.Updated);
  if (const auto d = j.find("device_id"); d != j.end() && d->is_string())
    s.DeviceID = d->get<std::string>();
  if (const auto t = j.find("signed_at"); t != j.end()) ReadInt(*t, s.SignedAt);
  if (const auto sig = j.find("server_sig"); sig != j.end() && sig->is_string())
    s.ServerSig = sig->get<std::string>();
  if (const auto m = j.find("local_mac"); m != j.end() && m->is_string())
    s.LocalMAC = m->get<std::string>();
  out.State = FileState::kRecord;
  return out;
}

std::pair<Saved, bool> Load(const std::string& stateDir) {
  ReadResult r = Read(stateDir);
  if (r.State != FileState::kRecord) return {};
  return {std::move(r.Rec), true};
}

bool Trusted(const Saved& s, const config::Credentials& c, int64_t floor) {
  if (c.DeviceID.empty() || c.ServerPubkey.empty()) return true;
  if (!s.ServerSig.empty()) {
    const std::string dev = s.DeviceID.empty() ? c.DeviceID : s.DeviceID;
    if (util::EqualFold(dev, c.DeviceID) &&
        VerifyServerSig(c.ServerPubkey, dev, s.SignedAt, s.Grants, s.ServerSig) &&
        (floor < 0 || s.SignedAt >= floor))
      return true;
  }
  if (!s.LocalMAC.empty()) {
    auto seed = c.Seed();
    if (seed && s.Updated > 0 && VerifyLocalMAC(*seed, s.Updated, s.Grants, s.LocalMAC)) return true;
  }
  return false;
}

std::string Encode(const Saved& s) {
  Json j = Json::object();
  j["grants"] = s.Grants;
  if (!s.Applied.empty()) {
    Json a = Json::object();
    for (const auto& [k, v] : s.Applied) a[k] = v;
    j["applied"] = std::move(a);
  }
  if (s.Pending) j["pending"] = true;
  j["updated"] = s.Updated;
  if (!s.DeviceID.empty()) j["device_id"] = s.DeviceID;
  if (s.SignedAt != 0) j["signed_at"] = s.SignedAt;
  if (!s.ServerSig.empty()) j["server_sig"] = s.ServerSig;
  if (!s.LocalMAC.empty()) j["local_mac"] = s.LocalMAC;
  return util::IndentedJSON(j) + "\n";
}

util::Result<void> SaveSigned(const std::string& stateDir, std::string_view seed, Saved s,
                              int64_t now, std::string* written) {
  s.Updated = now > 0 ? now : static_cast<int64_t>(std::time(nullptr));
  s.LocalMAC = seed.empty() ? std::string() : LocalMAC(seed, s.Updated, s.Grants);
  std::string text = Encode(s);
  auto r = config::WriteSecret(GrantsPath(stateDir), text);
  if (r && written) *written = std::move(text);
  return r;
}

std::string ServerText(std::string_view device, int64_t ts, std::vector<std::string> names) {
  return std::string(kServerLabel) + "\n" + util::ToLower(device) + "\n" + std::to_string(ts) +
         "\n" + SortedJoin(std::move(names));
}

std::string LocalText(int64_t updated, std::vector<std::string> names) {
  return std::string(kLocalLabel) + "\n" + std::to_string(updated) + "\n" +
         SortedJoin(std::move(names));
}

util::Result<void> VerifyServerSig(std::string_view serverKey, std::string_view device, int64_t ts,
                                   const std::vector<std::string>& names, std::string_view sig) {
  if (serverKey.empty() || device.empty() || sig.empty())
    return util::Error("missing server signature parameters");
  return config::VerifyEd25519(serverKey, ServerText(device, ts, names), sig);
}

std::string LocalMAC(std::string_view seed, int64_t updated, const std::vector<std::string>& names) {
  const std::string text = LocalText(updated, names);
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!HMAC(EVP_sha256(), seed.data(), static_cast<int>(seed.size()),
            reinterpret_cast<const unsigned char*>(text.data()), text.size(), out, &len))
    return {};
  return util::HexLower(std::string_view(reinterpret_cast<const char*>(out), len));
}

bool VerifyLocalMAC(std::string_view seed, int64_t updated, const std::vector<std::string>& names,
                    std::string_view mac) {
  if (seed.empty() || mac.empty() || updated <= 0 || mac.size() != 64) return false;
  for (const char c : mac) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  const std::string want = LocalMAC(seed, updated, names);
  const std::string got = util::ToLower(mac);
  return want.size() == got.size() && CRYPTO_memcmp(want.data(), got.data(), want.size()) == 0;
}

}  // namespace grants
