#include "internal/config/legacy.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>

#include "internal/paths/paths.h"
#include "internal/util/filepath.h"
#include "internal/util/fs.h"
#include "internal/util/strings.h"

namespace config {

namespace {

bool IsFileAt(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// Whether `path` is what the service account itself, or root, keeps: not a
// link, owned by root or by `owner`, and writable by nobody else.
bool KeptBy(const std::string& path, uid_t owner) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return false;
  return (st.st_uid == 0 || st.st_uid == owner) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The service account's settings are another account's: taken only when no
// third account could have put them there.
bool AccountsOwn(const std::string& account, const Legacy& l) {
  struct stat home;
  if (::stat(account.c_str(), &home) != 0 || !S_ISDIR(home.st_mode)) return false;
  return KeptBy(account, home.st_uid) && KeptBy(l.State, home.st_uid) && KeptBy(l.ConfFile, home.st_uid);
}

Legacy At(const std::string& home, bool system) {
  const std::string dir = util::JoinPath({home, kLegacyDir});
  return Legacy{util::JoinPath({dir, "install.conf"}), util::JoinPath({dir, "token"}), dir, dir,
                system};
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int64_t Decimal(std::string_view s) {
  int64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && end == s.data() + s.size() ? v : 0;
}

}  // namespace

std::string LegacyAccountHome() {
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  const std::string name(kLegacyAccount);
  if (::getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &found) != 0 || !found ||
      !found->pw_dir) {
    return "";
  }
  return found->pw_dir;
}

std::optional<Legacy> FindLegacy(std::optional<std::string> home,
                                 std::optional<std::string> accountHome) {
  const std::string user = home ? *home : paths::Expand("~");
  if (!user.empty()) {
    Legacy l = At(user, false);
    if (IsFileAt(l.ConfFile)) return l;
  }
  const std::string account = accountHome ? *accountHome : LegacyAccountHome();
  if (!account.empty() && account != user) {
    Legacy l = At(account, true);
    if (IsFileAt(l.ConfFile) && AccountsOwn(account, l)) return l;
  }
  return std::nullopt;
}

Result<std::vector<std::string>> SplitShellWords(std::string_view s) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  const auto unterminated = [] { return Error("unterminated quote"); };
  size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == ' ' || c == '\t') {
      if (inWord) words.push_back(std::move(word));
      word.clear();
      inWord = false;
      ++i;
      continue;
    }
    inWord = true;
    if (c == '\'') {
      const size_t end = s.find('\'', i + 1);
      if (end == std::string_view::npos) return unterminated();
      word.append(s.substr(i + 1, end - i - 1));
      i = end + 1;
    } else if (c == '"') {
      ++i;
      for (;;) {
        if (i >= s.size()) return unterminated();
        const char d = s[i];
        if (d == '"') break;
        if (d == '\\' && i + 1 < s.size()) {
          const char n = s[i + 1];
          if (n == '"' || n == '\\' || n == '$' || n == '`') {
            word += n;
            i += 2;
            continue;
          }
        }
        word += d;
        ++i;
      }
      ++i;
    } else if (c == '$' && i + 1 < s.size() && s[i + 1] == '\'') {
      i += 2;
      for (;;) {
        if (i >= s.size()) return unterminated();
        const char d = s[i];
        if (d == '\'') break;
        if (d != '\\') {
          word += d;
          ++i;
          continue;
        }
        if (i + 1 >= s.size()) return unterminated();
        const char n = s[i + 1];
        i += 2;
        switch (n) {
          case 'n': word += '\n'; break;
          case 'r': word += '\r'; break;
          case 't': word += '\t'; break;
          case 'e':
          case 'E': word += '\x1b'; break;
          case 'x': {
            int v = 0, digits = 0;
            while (digits < 2 && i < s.size() && HexDigit(s[i]) >= 0) {
              v = v * 16 + HexDigit(s[i]);
              ++i;
              ++digits;
            }
            if (digits > 0) word += static_cast<char>(v);
            break;
          }
          default: word += n;
        }
      }
      ++i;
    } else if (c == '\\') {
      if (i + 1 < s.size()) word += s[i + 1];
      i += 2;
    } else {
      word += c;
      ++i;
    }
  }
  if (inWord) words.push_back(std::move(word));
  return words;
}

Result<Assignments> ParseShellAssignments(std::string_view text) {
  Assignments out;
  size_t at = 0;
  while (at <= text.size()) {
    size_t nl = text.find('\n', at);
    if (nl == std::string_view::npos) nl = text.size();
    const std::string_view line = util::TrimSpace(text.substr(at, nl - at));
    at = nl + 1;
    if (line.empty() || line[0] == '#') continue;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string name(line.substr(0, eq));
    std::string_view value = line.substr(eq + 1);
    if (value.starts_with('(')) {
      value.remove_prefix(1);
      if (value.ends_with(')')) value.remove_suffix(1);
      auto words = SplitShellWords(value);
      if (!words) return words.error();
      out.Words.erase(name);
      out.Lists[name] = std::move(*words);
    } else {
      auto words = SplitShellWords(value);
      if (!words) return words.error();
      std::string joined;
      for (size_t k = 0; k < words->size(); ++k) {
        if (k) joined += ' ';
        joined += (*words)[k];
      }
      out.Lists.erase(name);
      out.Words[name] = std::move(joined);
    }
  }
  return out;
}

Result<File> Legacy::Settings(std::optional<std::string> accountHome) const {
  auto text = util::ReadFile(ConfFile, kMaxLegacyBytes);
  if (!text) return text.error();
  auto a = ParseShellAssignments(*text);
  if (!a) return a.error();
  const auto word = [&](const char* name) {
    auto it = a->Words.find(name);
    return it == a->Words.end() ? std::string() : it->second;
  };
  File f;
  f.Server = word("SERVER");
  f.Root = word("ROOT");
  f.Name = word("NAME");
  f.SlotsQuick = Decimal(word("SLOTS_QUICK"));
  f.SlotsLong = Decimal(word("SLOTS_LONG"));
  if (auto it = a->Lists.find("FOLDERS"); it != a->Lists.end()) {
    for (const std::string& item : it->second) {
      if (auto folder = ParseFolder(item); folder) f.Folders.push_back(std::move(*folder));
    }
  }
  if (System && f.Root.starts_with('~')) {
    const std::string home = accountHome ? *accountHome : LegacyAccountHome();
    if (!home.empty()) {
      std::string_view rest = std::string_view(f.Root).substr(1);
      if (rest.starts_with('/')) rest.remove_prefix(1);
      f.Root = rest.empty() ? home : util::JoinPath({home, rest});
    }
  }
  return f;
}

Result<void> Legacy::MarkMigrated() const {
  const std::string to = ConfFile + ".migrated";
  if (::rename(ConfFile.c_str(), to.c_str()) != 0 && errno != ENOENT) {
    return util::SysError("rename", ConfFile, errno);
  }
  return util::Ok();
}

}  // namespace config
