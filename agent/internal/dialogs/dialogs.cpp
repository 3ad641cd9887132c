#include "internal/dialogs/dialogs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "internal/info/env.h"
#include "internal/proc/proc.h"
#include "internal/util/fs.h"
#include "internal/util/strings.h"

namespace dialogs {

namespace {

constexpr const char* kTitle = "Velmora Agent";

std::vector<std::string> Lines(std::string_view s) {
  std::vector<std::string> out;
  if (s.empty()) return out;
  size_t at = 0;
  for (;;) {
    const size_t nl = s.find('\n', at);
    out.emplace_back(s.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at));
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  return out;
}

std::string_view TrimEnd(std::string_view s, std::string_view cut) {
  while (!s.empty() && cut.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  return s;
}

std::string SelfPath() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

}  // namespace

EnvList RequestEnv(const Request& req, const std::string& icon) {
  std::string buttons;
  for (size_t i = 0; i < req.Buttons.size(); ++i) {
    if (i) buttons += '\n';
    buttons += req.Buttons[i];
  }
  return {std::string("VELMORA_UI_TITLE=") + kTitle,
          "VELMORA_UI_TEXT=" + req.Text,
          "VELMORA_UI_BUTTONS=" + buttons,
          std::string("VELMORA_UI_INPUT=") + (req.Input ? "1" : "0"),
          std::string("VELMORA_UI_HIDDEN=") + (req.Hidden ? "1" : "0"),
          "VELMORA_UI_DEFAULT=" + req.Default,
          "VELMORA_UI_ICON=" + icon};
}

std::vector<std::string> ZenityArgs(const EnvList& env) {
  const auto get = [&](std::string_view name) { return info::Getenv(env, name); };
  const std::vector<std::string> buttons = Lines(get("VELMORA_UI_BUTTONS"));
  const bool input = get("VELMORA_UI_INPUT") == "1";
  std::string text = get("VELMORA_UI_TEXT");
  if (input) {
    // The entry's label reads "_" as a mnemonic mark.
    std::string marked;
    for (char c : text) {
      if (c == '_') marked += '_';
      marked += c;
    }
    text = std::move(marked);
  }
  std::vector<std::string> args{"zenity", input ? "--entry" : "--info",
                                "--title=" + get("VELMORA_UI_TITLE"), "--text=" + text};
  if (const std::string icon = get("VELMORA_UI_ICON"); !icon.empty()) {
    struct stat st;
    if (::stat(icon.c_str(), &st) == 0) args.push_back("--window-icon=" + icon);
  }
  if (input) {
    args.push_back("--entry-text=" + get("VELMORA_UI_DEFAULT"));
    if (get("VELMORA_UI_HIDDEN") == "1") args.push_back("--hide-text");
    if (!buttons.empty()) {
      args.push_back("--ok-label=" + buttons.back());
      if (buttons.size() > 1) args.push_back("--cancel-label=" + buttons.front());
    }
  } else {
    args.push_back("--no-markup");
    args.push_back("--ok-label=" + (buttons.empty() ? std::string("OK") : buttons.back()));
    for (size_t i = 0; i + 1 < buttons.size(); ++i) args.push_back("--extra-button=" + buttons[i]);
  }
  args.push_back("--width=520");
  return args;
}

std::string FromZenity(const EnvList& env, int code, std::string_view out) {
  const std::vector<std::string> buttons = Lines(info::Getenv(env, "VELMORA_UI_BUTTONS"));
  const bool input = info::Getenv(env, "VELMORA_UI_INPUT") == "1";
  const std::string last = buttons.empty() ? "OK" : buttons.back();
  if (code == 0) return input ? last + "\n" + std::string(TrimEnd(out, "\r\n")) : last;
  // An extra button prints its text and ends with 1; Cancel and a closed
  // window end with 1 and print nothing.
  if (code == 1 && !input) {
    const std::string text(TrimEnd(out, "\r\n"));
    for (size_t i = 0; i + 1 < buttons.size(); ++i) {
      if (buttons[i] == text) return text;
    }
  }
  if (code == 1 && input && buttons.size() > 1) return buttons.front() + "\n";
  return "";
}

Answer Split(std::string_view answer, bool input) {
  answer = TrimEnd(answer, "\r\n");
  Answer a;
  if (answer.empty()) return a;
  a.Pressed = true;
  if (!input) {
    a.Button = std::string(answer);
    return a;
  }
  const size_t nl = answer.find('\n');
  a.Button = std::string(util::Trim(answer.substr(0, nl), " "));
  if (nl != std::string_view::npos) a.Text = std::string(TrimEnd(answer.substr(nl + 1), "\r"));
  return a;
}

namespace {
std::string trouble;
}  // namespace

Answer Show(const Request& req) {
  const EnvList vars = RequestEnv(req, SelfPath());
  EnvList env = info::Environ();
  for (const std::string& v : vars) {
    const size_t eq = v.find('=');
    env = info::Setenv(env, v.substr(0, eq), v.substr(eq + 1));
  }
  env = Utf8Locale(std::move(env));
  auto [code, out] = proc::Output(ZenityArgs(env), env);
  // 0 and 1 are its buttons, 5 its time-out; anything else is zenity's own failure.
  if (code < 0 || (code != 0 && code != 1 && code != 5)) {
    trouble = code < 0 ? "zenity не запустился (он установлен?)" : "zenity завершился с кодом " + std::to_string(code);
    return {};
  }
  trouble.clear();
  return Split(FromZenity(env, code, out), req.Input);
}

std::string Trouble() { return trouble; }

EnvList Utf8Locale(EnvList env) {
  // The locale in force is the first set of these.
  std::string locale;
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    locale = info::Getenv(env, name);
    if (!locale.empty()) break;
  }
  const std::string lower = util::ToLower(locale);
  if (lower.find("utf-8") != std::string::npos || lower.find("utf8") != std::string::npos) return env;
  return info::Setenv(std::move(env), "LC_ALL", "C.UTF-8");
}

std::optional<size_t> Pressed(const Request& req, const Answer& a) {
  if (!a.Pressed) return std::nullopt;
  const auto at = std::find(req.Buttons.begin(), req.Buttons.end(), a.Button);
  if (at == req.Buttons.end()) return std::nullopt;
  return size_t(at - req.Buttons.begin());
}

std::pair<std::string, bool> Ask(const std::string& message, const std::string& initial,
                                 bool hidden) {
  enum : size_t { kCancel, kContinue };
  const Request req{message, {"Отмена", "Продолжить"}, true, initial, hidden};
  const Answer a = Show(req);
  if (Pressed(req, a) != kContinue) return {"", false};
  return {std::string(util::TrimSpace(a.Text)), true};
}

std::optional<size_t> Choose(const std::string& message, const std::vector<std::string>& buttons) {
  const Request req{message, buttons, false, "", false};
  return Pressed(req, Show(req));
}

void Message(const std::string& message) { Show({message, {"OK"}, false, "", false}); }

bool FromDesktop(const std::vector<std::string>& args) {
  if (args.size() > 1) return false;
  if (::isatty(0)) return false;
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (w && *w);
}

void OpenFile(const std::string& path) {
  proc::Cmd cmd;
  cmd.Args = {"xdg-open", path};
  proc::Detach(cmd);
  (void)cmd.Start();
}

}  // namespace dialogs
