#include "internal/config/config.h"

#include <sys/stat.h>

#include <cstdlib>
#include <set>

#include "internal/paths/paths.h"
#include "internal/util/filepath.h"
#include "internal/util/format.h"
#include "internal/util/fs.h"
#include "internal/util/json.h"
#include "internal/util/strings.h"

namespace config {

using util::Errorf;
using util::Json;

std::string Paths::Config() const { return util::JoinPath({ConfigDir, "config.json"}); }
std::string Paths::Token() const { return util::JoinPath({ConfigDir, "token"}); }
std::string Paths::Jobs() const { return util::JoinPath({StateDir, "jobs"}); }
std::string Paths::Log() const { return util::JoinPath({LogDir, "agent.log"}); }

namespace {

// An XDG base folder: the variable when it holds an absolute path, else the
// default under the home folder.
std::string XdgDir(const char* var, std::string_view fallback) {
  if (const char* v = std::getenv(var); v && util::IsAbs(v)) return util::Clean(v);
  std::string home = paths::Expand("~");
  if (home.empty()) home = "/";
  return util::JoinPath({home, fallback});
}

Result<void> DecodeFolder(const Json& j, Folder& f) {
  if (auto r = util::ExpectJSONObject(j, "config.Folder"); !r) return r;
  if (j.is_null()) return util::Ok();
  for (const auto& [key, v] : j.items()) {
    Result<void> r = util::Ok();
    if (util::EqualFold(key, "alias")) {
      r = util::ReadJSONString(v, f.Alias, "Folder.alias");
    } else if (util::EqualFold(key, "path")) {
      r = util::ReadJSONString(v, f.Path, "Folder.path");
    }
    if (!r) return r;
  }
  return util::Ok();
}

Result<void> DecodeFile(const Json& j, File& f) {
  if (auto r = util::ExpectJSONObject(j, "config.File"); !r) return r;
  if (j.is_null()) return util::Ok();
  for (const auto& [key, v] : j.items()) {
    Result<void> r = util::Ok();
    if (util::EqualFold(key, "server")) {
      r = util::ReadJSONString(v, f.Server, "File.server");
    } else if (util::EqualFold(key, "root")) {
      r = util::ReadJSONString(v, f.Root, "File.root");
    } else if (util::EqualFold(key, "name")) {
      r = util::ReadJSONString(v, f.Name, "File.name");
    } else if (util::EqualFold(key, "slots_quick")) {
      r = util::ReadJSONInt(v, f.SlotsQuick, "File.slots_quick");
    } else if (util::EqualFold(key, "slots_long")) {
      r = util::ReadJSONInt(v, f.SlotsLong, "File.slots_long");
    } else if (util::EqualFold(key, "elevated")) {
      r = util::ReadJSONBool(v, f.Elevated, "File.elevated");
    } else if (util::EqualFold(key, "folders")) {
      if (v.is_null()) continue;
      if (!v.is_array()) {
        return Errorf("json: cannot unmarshal %s into field File.folders of type []config.Folder",
                      v.is_object()   ? "object"
                      : v.is_string() ? "string"
                                      : "value");
      }
      std::vector<Folder> list;
      for (const Json& item : v) {
        Folder folder;
        if (auto fr = DecodeFolder(item, folder); !fr) return fr;
        list.push_back(std::move(folder));
      }
      f.Folders = std::move(list);
    }
    if (!r) return r;
  }
  return util::Ok();
}

bool IsDir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

Paths For(std::string_view mode) {
  Paths p;
  if (mode == "system") {
    p.Mode = "system";
    p.ConfigDir = util::JoinPath({"/etc", kDirName});
    p.StateDir = util::JoinPath({"/var/lib", kDirName});
    p.LogDir = util::JoinPath({"/var/log", kDirName});
    return p;
  }
  p.Mode = "user";
  p.ConfigDir = util::JoinPath({XdgDir("XDG_CONFIG_HOME", ".config"), kDirName});
  p.StateDir = util::JoinPath({XdgDir("XDG_STATE_HOME", ".local/state"), kDirName});
  p.LogDir = util::JoinPath({p.StateDir, "logs"});
  return p;
}

Paths Current() { return For("user"); }

Result<File> Load(const std::string& path) {
  auto data = util::ReadFile(path, kMaxConfigBytes);
  if (!data) return data.error();
  auto json = util::ParseJSON(*data);
  if (!json) return Errorf("%s: %w", path, json.error());
  // Null decodes to an empty record, which would be blamed on a missing flag.
  if (json->is_null()) return Errorf("%s: the settings must be a JSON object, not null", path);
  File f;
  if (auto r = DecodeFile(*json, f); !r) return Errorf("%s: %w", path, r.error());
  return f;
}

std::string Encode(const File& f) {
  Json j = Json::object();
  j["server"] = f.Server;
  if (!f.Root.empty()) j["root"] = f.Root;
  if (!f.Folders.empty()) {
    Json list = Json::array();
    for (const Folder& folder : f.Folders)
      list.push_back({{"alias", folder.Alias}, {"path", folder.Path}});
    j["folders"] = std::move(list);
  }
  if (!f.Name.empty()) j["name"] = f.Name;
  if (f.SlotsQuick != 0) j["slots_quick"] = f.SlotsQuick;
  if (f.SlotsLong != 0) j["slots_long"] = f.SlotsLong;
  if (f.Elevated) j["elevated"] = true;
  return util::IndentedJSON(j);
}

Result<void> Save(const std::string& path, const File& file) {
  return WriteSecret(path, Encode(file));
}

Result<Runtime> File::Resolve(const Paths& paths) const {
  Runtime rt;
  auto url = WSURL(Server);
  if (!url) return url.error();
  rt.URL = std::move(*url);
  rt.Quick = SlotsQuick == 0 ? 8 : SlotsQuick;
  rt.Long = SlotsLong == 0 ? 8 : SlotsLong;
  if (rt.Quick < 1 || rt.Quick > 64 || rt.Long < 1 || rt.Long > 64)
    return util::Error("slots_quick / slots_long: 1–64");
  auto folders = MakeFolders(Root, Folders);
  if (!folders) return folders.error();
  rt.Folders = std::move(*folders);
  rt.TokenFile = paths.Token();
  rt.JobsDir = paths.Jobs();
  rt.LogFile = paths.Log();
  rt.ConfigDir = paths.ConfigDir;
  rt.StateDir = paths.StateDir;
  rt.LogDir = paths.LogDir;
  rt.Name = Name;
  return rt;
}

Result<std::vector<Folder>> MakeFolders(std::string_view root, const std::vector<Folder>& folders) {
  std::string work = paths::Real(root.empty() ? std::string_view("~/Velmora") : root);
  if (auto r = util::MakeDirs(work, 0755); !r) return r.error();
  work = paths::Real(work);

  std::vector<Folder> list{{"work", work}};
  std::set<std::string, std::less<>> taken{"work"};
  for (const Folder& f : folders) {
    const std::string_view alias = util::TrimSpace(f.Alias);
    if (alias.empty() || alias.size() > 40 || alias.find_first_of("/\\") != alias.npos ||
        taken.contains(alias)) {
      return Errorf("--folder %s=%s: alias must be 1–40 characters, unique, not `work`", f.Alias,
                    f.Path);
    }
    const std::string_view raw = util::TrimSpace(f.Path);
    const std::string path = raw.empty() ? std::string() : paths::Real(raw);
    if (path.empty() || !IsDir(path))
      return Errorf("--folder %s=%s: no such folder", f.Alias, f.Path);
    taken.emplace(alias);
    list.push_back({std::string(alias), path});
  }
  for (const Folder& f : list) {
    if (paths::IsForbidden(f.Path))
      return Errorf("folder %s (%s) is a place that is never shared", f.Alias, f.Path);
  }
  return list;
}

Result<Folder> ParseFolder(std::string_view value) {
  const size_t eq = value.find('=');
  if (eq == std::string_view::npos || eq == 0 || eq + 1 == value.size())
    return Errorf("--folder must be alias=path (got %s)", value);
  return Folder{std::string(value.substr(0, eq)), std::string(value.substr(eq + 1))};
}

std::map<std::string, std::string> Runtime::FolderMap() const {
  std::map<std::string, std::string> m;
  for (const Folder& f : Folders) m[f.Alias] = f.Path;
  return m;
}

std::vector<std::string> Runtime::Own() const {
  std::vector<std::string> own;
  const auto add = [&](std::string p) {
    if (!p.empty()) own.push_back(std::move(p));
  };
  add(TokenFile);
  add(JobsDir);
  add(ConfigDir);
  add(StateDir);
  add(LogDir);
  static constexpr const char* kSecrets[] = {"credentials.enc", "credentials.dpapi", ".machine_id"};
  if (!ConfigDir.empty()) {
    for (const char* name : kSecrets) add(util::JoinPath({ConfigDir, name}));
  }
  if (!TokenFile.empty()) {
    const std::string dir = util::Dir(TokenFile);
    if (dir != ConfigDir) {
      for (const char* name : kSecrets) add(util::JoinPath({dir, name}));
    }
  }
  if (!LogFile.empty()) {
    add(LogFile);
    for (const char* suffix : {".1", ".2", ".3"}) add(LogFile + suffix);
  }
  return own;
}

Result<std::string> ReadTokenFile(const std::string& path) {
  auto data = util::ReadFile(path, kMaxTokenBytes);
  if (!data) {
    if (data.error().Is(std::errc::file_too_large))
      return Errorf("token file %s is larger than %d bytes: not a token", path, kMaxTokenBytes);
    return data.error();
  }
  const std::string_view token = util::Trim(*data, " \t\r\n");
  if (token.empty() || token.find_first_of(" \t\r\n") != std::string_view::npos)
    return std::string();
  return std::string(token);
}

std::string ReadToken(const std::string& path) {
  auto token = ReadTokenFile(path);
  return token ? std::move(*token) : std::string();
}

bool ValidToken(std::string_view token) {
  return token.starts_with("kv_") && token.size() >= 19 &&
         token.find_first_of(" \t\r\n") == std::string_view::npos;
}

std::string TokenFault(std::string_view token) {
  if (!token.starts_with("kv_")) return "this is not a machine token (it starts with kv_)";
  for (size_t i = 0; i < token.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(token[i]);
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\0') {
      const char* what = c == ' ' ? "a blank" : c == '\t' ? "a tab" : c == '\0' ? "a NUL byte"
                                                                                  : "a line break";
      return util::Format("the token holds %s at character %d: a machine token is one word", what,
                          i + 1);
    }
  }
  if (token.size() < 19) {
    return util::Format(
        "the token is too short (%d characters, a machine token has at least 19): copy it "
        "whole",
        token.size());
  }
  return "";
}

std::string DisplayPath(std::string_view path) {
  const std::string home = paths::Home();
  if (path == home) return "~";
  if (path.size() > home.size() && path.starts_with(home) && path[home.size()] == '/')
    return "~" + std::string(path.substr(home.size()));
  return std::string(path);
}

}  // namespace config
