#pragma once

// Small dialog windows for a program started from the desktop: each dialog is
// a zenity process whose request travels in VELMORA_UI_* variables and whose
// arguments are made from them (no shell in between).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dialogs {

using EnvList = std::vector<std::string>;

struct Request {
  std::string Text;
  std::vector<std::string> Buttons;  // in order; the last is the default
  bool Input = false;                // a one-line text box
  std::string Default;               // the box's initial text
  bool Hidden = false;               // the box masks what is typed
};

struct Answer {
  std::string Button;  // the pressed button's text, as zenity hands it back
  std::string Text;    // the box's text
  bool Pressed = false;
};

// The index of the answer's button among the request's; none when none was pressed.
std::optional<size_t> Pressed(const Request& req, const Answer& a);

// VELMORA_UI_TITLE, _TEXT, _BUTTONS, _INPUT, _HIDDEN, _DEFAULT and _ICON of a
// request; `icon` is this program's path.
EnvList RequestEnv(const Request& req, const std::string& icon);
// The zenity command line for the request in those variables: an entry for a
// text box (Cancel is the first button, OK the last), else an info window
// whose OK is the last button and the others extra buttons.
std::vector<std::string> ZenityArgs(const EnvList& env);
// The dialog's answer in the form "BUTTON" or "BUTTON\nTEXT"; empty: none.
Answer Split(std::string_view answer, bool input);
// The answer form from zenity's exit code and output.
std::string FromZenity(const EnvList& env, int code, std::string_view out);

// The environment with a UTF-8 locale for the dialog's Russian labels: one
// that has none gets LC_ALL=C.UTF-8.
EnvList Utf8Locale(EnvList env);

// Shows the dialog and waits; a dialog that cannot be shown is not answered,
// and Trouble then says why.
Answer Show(const Request& req);
// Why the last dialog could not be shown; empty when it was.
std::string Trouble();
// A text box with "Отмена" and "Продолжить": the trimmed text and true only
// for "Продолжить".
std::pair<std::string, bool> Ask(const std::string& message, const std::string& initial,
                                 bool hidden);
// The index of the pressed button in `buttons`; none when none was pressed.
std::optional<size_t> Choose(const std::string& message, const std::vector<std::string>& buttons);
void Message(const std::string& message);

// Whether the program was started without a command line to read: no
// arguments, standard input not a terminal and a display to draw on.
bool FromDesktop(const std::vector<std::string>& args);
// Opens a file with its associated program, without waiting.
void OpenFile(const std::string& path);

}  // namespace dialogs
