#pragma once

// Test folders: a fresh folder under /tmp removed at the end, and one that
// also stands in as the home folder (HOME set, XDG variables cleared).

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace testutil {

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/velmora-agent-test-XXXXXX";
    const char* made = ::mkdtemp(tmpl);
    path_ = std::filesystem::canonical(made ? made : "/tmp").string();
  }
  ~TempDir() {
    std::error_code ec;
    // Tests may leave folders without rights; give them back before removing.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0700);
    }
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

class TempHome : public TempDir {
 public:
  TempHome() {
    for (auto& s : saved_) s.value = Get(s.name);
    ::setenv("HOME", path().c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_STATE_HOME");
  }
  ~TempHome() {
    for (auto& s : saved_) {
      if (s.value) {
        ::setenv(s.name, s.value->c_str(), 1);
      } else {
        ::unsetenv(s.name);
      }
    }
  }

 private:
  static std::optional<std::string> Get(const char* name) {
    const char* v = ::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  }
  struct Saved {
    const char* name;
    std::optional<std::string> value;
  };
  Saved saved_[3] = {{"HOME", {}}, {"XDG_CONFIG_HOME", {}}, {"XDG_STATE_HOME", {}}};
};

}  // namespace testutil
