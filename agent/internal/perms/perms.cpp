#include "internal/perms/perms.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "internal/util/filepath.h"
#include "internal/util/fs.h"

namespace perms {

namespace {

std::mutex mu;
std::string stateDir;
bool paused = false;

bool Printable(std::string_view s) {
  for (const char c : s) {
    if (c <= ' ' || c > '~') return false;
  }
  return true;
}

bool Space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

util::Json Perm::Map() const {
  util::Json m{{"name", Name}, {"title", Title}, {"state", State}, {"requestable", Requestable}};
  if (!How.empty()) m["how"] = How;
  return m;
}

std::vector<Perm> List() {
  // This build neither installs itself elevated nor drives the desktop, so
  // neither is granted, whoever runs it and wherever.
  return {
      {"admin", "Права администратора", "not_applicable", false,
       "эта сборка не ставит агента с правами администратора: он работает с правами пользователя"},
      {"desktop", "Рабочий стол", "not_applicable", false,
       "эта сборка не управляет рабочим столом и не делает снимков экрана"},
  };
}

util::Result<std::pair<Perm, std::string>> Request(const std::string& name) {
  for (Perm& p : List()) {
    // Nothing here can be asked for at run time: the record is the answer.
    if (p.Name == name) return std::pair<Perm, std::string>(std::move(p), "");
  }
  return util::Error("unknown permission " + name);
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

void Pause() {
  std::lock_guard lock(mu);
  paused = true;
}

void Resume() {
  std::lock_guard lock(mu);
  paused = false;
}

bool Paused() {
  std::lock_guard lock(mu);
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

  std::vector<std::string> names;
  size_t i = 0;
  while (i < text.size() && names.size() < kMaxAskNames) {
    while (i < text.size() && Space(text[i])) ++i;
    size_t j = i;
    while (j < text.size() && !Space(text[j])) ++j;
    if (j > i) {
      std::string_view name(text.data() + i, j - i);
      if (Printable(name)) names.emplace_back(name);
    }
    i = j;
  }
  return {std::move(names), true};
}

}  // namespace perms
