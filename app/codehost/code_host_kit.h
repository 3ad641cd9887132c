#pragma once

// What the code-host pages share: the openers of GitHub and GitLab links,
// the text of a failure, the danger question, the vault key picker, the
// empty-list hint and the pushing of a full page.

#include <QCoroTask>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "api/tools_texts.h"
#include "core/json.h"
#include "settings_kit/key_picker.h"
#include "settings_kit/tools_common.h"

class Api;
class KitLabel;
class QMouseEvent;
class SessionFace;

namespace codehost {

// What the code-host pages call of the app, reached through the session's wiring.
struct CodeHostLinks {
  static constexpr const char* kName = "codehost.links";
  // Opens a GitHub or GitLab link outside the app, in the user's browser.
  std::function<void(const QString& url)> openOutside;

  template <class V>
  void slots(V&& v) const {
    v("openOutside", openOutside);
  }
};
void openOutside(const SessionFace& session, const QString& url);

// GitHub's page for a new fine-grained token.
inline constexpr char kGithubNewToken[] = "https://github.com/settings/personal-access-tokens/new";

// The Russian text of any failure, as the settings pages show it.
using ::toolsError;

// A yes/no question in the danger style; true for the action.
using Ask = std::function<QCoro::Task<bool>(QWidget* context, QString title, QString message, QString action)>;
QCoro::Task<bool> askDanger(QWidget* context, QString title, QString message, QString action);

using settings::PageFill;

// Pushes a full page over w's window.
void pushPage(QWidget* w, QWidget* page);

using settings::scrollColumn;

// A centred hint: title, text and an optional button.
QWidget* emptyHint(const QString& key, const QString& title, const QString& text, QWidget* button, QWidget* parent);

// The vault key picker of the settings kit.
using settings::KeyPicker;

}  // namespace codehost
