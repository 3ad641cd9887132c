#include "internal/perms/perms.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>

#include "internal/config/config.h"
#include "internal/proc/proc.h"
#include "internal/util/filepath.h"
#include "internal/util/fs.h"

namespace perms {

namespace {

// The first lock: the state folder, the asked and forgotten names, "perms-asked".
std::mutex mu;
std::string stateDir;
std::set<std::string> asked, forgotten;

// The second lock: the probe, the pause, the kept sudo answer and the hooks.
std::mutex probeMu;
std::string probeProgram;
bool probed = false;  // the kept answer holds
bool sudoAnswer = false;
bool paused = false;
std::function<util::Result<void>()> elevate;
std::function<bool()> sudoCheck;

bool Printable(std::string_view s) {
  for (const char c : s) {
    if (c <= ' ' || c > '~') return false;
  }
  return true;
}

bool Space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Printable names separated by white space.
std::vector<std::string> Words(std::string_view text, size_t most) {
  std::vector<std::string> names;
  size_t i = 0;
  while (i < text.size() && names.size() < most) {
    while (i < text.size() && Space(text[i])) ++i;
    size_t j = i;
    while (j < text.size() && !Space(text[j])) ++j;
    if (j > i) {
      std::string_view name(text.data() + i, j - i);
      if (Printable(name)) names.emplace_back(name);
    }
    i = j;
  }
  return names;
}

std::string Dir() {
  std::lock_guard lock(mu);
  return stateDir;
}

// Under mu.
std::vector<std::string> ReadAsked() {
  if (stateDir.empty()) return {};
  auto text = util::ReadRegularFile(util::JoinPath({stateDir, "perms-asked"}), kMaxAskedBytes,
                                    O_NOFOLLOW);
  if (!text) return {};
  return Words(*text, kMaxAskNames);
}

// Under mu; a failed write is ignored.
void WriteAsked(const std::vector<std::string>& names) {
  if (stateDir.empty()) return;
  std::string text;
  for (const std::string& n : names) text += n + "\n";
  (void)config::WriteSecret(util::JoinPath({stateDir, "perms-asked"}), text);
}

void Invalidate() {
  std::lock_guard lock(probeMu);
  probed = false;
}

// The administrator grant is in place: "applied" of grants.json says so.
bool AdminApplied(const std::string& dir) {
  if (dir.empty()) return false;
  auto text = util::ReadRegularFile(util::JoinPath({dir, "grants.json"}), 256 * 1024, O_NOFOLLOW);
  if (!text) return false;
  auto j = util::ParseJSON(*text);
  if (!j || !j->is_object()) return false;
  const auto a = j->find("applied");
  if (a == j->end() || !a->is_object()) return false;
  const auto v = a->find("admin");
  return v != a->end() && v->is_boolean() && v->get<bool>();
}

bool SudoWorks() {
  std::function<bool()> check;
  {
    std::lock_guard lock(probeMu);
    if (probed || paused) return sudoAnswer;
    check = sudoCheck;
  }
  const bool ok = check ? check() : proc::Output({"sudo", "-n", "true"}, std::nullopt, 4096).first == 0;
  std::lock_guard lock(probeMu);
  sudoAnswer = ok;
  // Kept only for the probe program: a command line asks afresh each time.
  probed = !probeProgram.empty();
  return ok;
}

bool GraphicalSession() {
  for (const char* var : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* v = std::getenv(var);
    if (v && *v) return true;
  }
  return false;
}

}  // namespace

util::Json Perm::Map() const {
  util::Json m{{"name", Name}, {"title", Title}, {"state", State}, {"requestable", Requestable}};
  if (!How.empty()) m["how"] = How;
  return m;
}

std::vector<Perm> List() {
  Perm admin{"admin", "Права администратора", "denied", false, ""};
  if (::geteuid() == 0 || (AdminApplied(Dir()) && SudoWorks())) {
    admin.State = "granted";
  } else {
    std::lock_guard lock(probeMu);
    admin.Requestable = static_cast<bool>(elevate);
    admin.How =
        "выдайте доступ «admin» и введите пароль в терминале (velmora-agent grants --ask): "
        "агент станет системной службой с правами root";
  }
  Perm desktop{"desktop", "Рабочий стол (окна, снимки экрана)", "granted", false, ""};
  if (!GraphicalSession()) {
    desktop.State = "denied";
    desktop.How =
        "агент запущен без графического сеанса (нет DISPLAY и WAYLAND_DISPLAY): окна и снимки "
        "экрана недоступны";
  }
  return {std::move(admin), std::move(desktop)};
}

util::Result<std::pair<Perm, std::string>> Request(const std::string& name) {
  for (Perm& p : List()) {
    if (p.Name != name) continue;
    std::function<util::Result<void>()> hook;
    {
      std::lock_guard lock(probeMu);
      hook = elevate;
    }
    if (name == "admin" && p.State != "granted" && p.Requestable && hook) {
      MarkAsked("admin");
      auto r = hook();
      Invalidate();
      if (!r) return r.error();
      return std::pair<Perm, std::string>(std::move(p), "prompt");
    }
    return std::pair<Perm, std::string>(std::move(p), "");
  }
  return util::Error("unknown permission " + name);
}

bool MarkAsked(const std::string& name) {
  std::lock_guard lock(mu);
  std::vector<std::string> file = ReadAsked();
  const bool inFile = std::find(file.begin(), file.end(), name) != file.end();
  const bool before = asked.contains(name) || inFile;
  asked.insert(name);
  if (!inFile && Printable(name) && !name.empty()) {
    file.push_back(name);
    WriteAsked(file);
  }
  return before;
}

std::vector<std::string> AskedNames() {
  std::lock_guard lock(mu);
  return ReadAsked();
}

void Forget(const std::string& name) {
  {
    std::lock_guard lock(mu);
    forgotten.insert(name);
    asked.erase(name);
    std::vector<std::string> file = ReadAsked();
    if (std::find(file.begin(), file.end(), name) != file.end()) {
      std::erase(file, name);
      WriteAsked(file);
    }
  }
  Invalidate();
}

std::string ProbeJSON() {
  util::Json list = util::Json::array();
  for (const Perm& p : List()) {
    util::Json m{{"name", p.Name}, {"state", p.State}};
    if (!p.Title.empty()) m["title"] = p.Title;
    if (p.Requestable) m["requestable"] = true;
    if (!p.How.empty()) m["how"] = p.How;
    list.push_back(std::move(m));
  }
  return util::CompactJSON(list);
}

void SetStateDir(const std::string& dir) {
  std::lock_guard lock(mu);
  stateDir = dir;
}

void SetElevate(std::function<util::Result<void>()> fn) {
  std::lock_guard lock(probeMu);
  elevate = std::move(fn);
}

void SetSudoCheck(std::function<bool()> fn) {
  std::lock_guard lock(probeMu);
  sudoCheck = std::move(fn);
  probed = false;
}

void UseProbe() {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  std::lock_guard lock(probeMu);
  if (!ec) probeProgram = self.string();
  probed = false;
}

void Pause() {
  std::lock_guard lock(probeMu);
  paused = true;
}

void Resume() {
  std::lock_guard lock(probeMu);
  paused = false;
  probed = false;
}

bool Paused() {
  std::lock_guard lock(probeMu);
  return paused;
}

std::pair<std::vector<std::string>, bool> TakeAskNames(const std::string& dir) {
  if (dir.empty()) return {{}, false};
  const std::string path = util::JoinPath({dir, "ask-permissions"});
  // Non-blocking, so that a FIFO in its place does not hold the caller.
  util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return {{}, false};
    ::unlink(path.c_str());
    return {{}, true};
  }
  // Removed before its names are used: each file is taken once.
  ::unlink(path.c_str());
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {{}, true};

  std::string text;
  char buf[8192];
  bool cut = false;
  while (true) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const size_t room = kMaxAskBytes - text.size();
    if (static_cast<size_t>(n) > room) {
      text.append(buf, room);
      cut = true;
      break;
    }
    text.append(buf, static_cast<size_t>(n));
  }
  // A name cut at the limit is not a name.
  if (cut) {
    while (!text.empty() && !Space(text.back())) text.pop_back();
  }

  std::vector<std::string> names = Words(text, kMaxAskNames);
  return {std::move(names), true};
}

}  // namespace perms
