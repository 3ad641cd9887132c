#pragma once

// One browser tab's page: the engine interface, the page state it publishes,
// the factory that makes engines (absent where no web view can run), and the
// texts of script results and of failed loads.

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace browser {

// A one-shot event a coroutine waits for: co_await qCoro(&flag, &Flag::raised)
// unless it is up already.
class Flag : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  bool up() const { return _up; }
  void raise() {
    if (_up) return;
    _up = true;
    Q_EMIT raised();
  }

 Q_SIGNALS:
  void raised();

 private:
  bool _up = false;
};

struct BrowserValue {
  QString url;
  QString title;
  bool loading = false;
  bool canBack = false;
  bool canForward = false;
  std::optional<QString> error;
  std::optional<QString> errorReason;
  std::optional<QString> errorUrl;

  // The fields a copy replaces; an absent one is kept. `clearError` drops the
  // three error fields whatever the same change gives for them.
  struct Change {
    std::optional<QString> url{}, title{};
    std::optional<bool> loading{}, canBack{}, canForward{};
    std::optional<std::optional<QString>> error{}, errorReason{}, errorUrl{};
    bool clearError = false;
  };
  BrowserValue copyWith(const Change& change) const;
  bool operator==(const BrowserValue&) const = default;
};

class BrowserEngine : public QObject {
  Q_OBJECT
 public:
  ~BrowserEngine() override = default;
  const BrowserValue& value() const { return _value; }
  bool disposed() const { return _disposed; }

  virtual void load(const QString& address) = 0;
  // The script's result as text; none for no result, null or a failure.
  virtual QCoro::Task<std::optional<QString>> runJs(QString script) = 0;
  virtual void back() = 0;
  virtual void forward() = 0;
  virtual void reload() = 0;
  virtual void stop() = 0;
  // The page's widget; the engine keeps it until dispose.
  virtual QWidget* view() = 0;
  // Nothing is published after it.
  virtual void dispose();

 Q_SIGNALS:
  void changed();

 protected:
  void _set(const BrowserValue& value);
  const BrowserValue& _v() const { return _value; }

 private:
  BrowserValue _value;
  bool _disposed = false;
};

using BrowserEngineFactory = std::function<BrowserEngine*()>;
// None: this app shows no pages (VELMORA_HEADLESS=1, or no web view in the build).
using BrowserEngines = std::optional<BrowserEngineFactory>;

// A script result as the page gave it.
using ScriptValue = std::variant<std::monostate, QString, double, bool>;
std::optional<QString> scriptResultText(const ScriptValue& result);

// The Russian reason of a failed load from the raw error text and a kind
// word ("failedSslHandshake", "hostLookup", "timeout", "connect", "io",
// "redirectLoop", "badUrl", "unsupportedScheme",
// "webContentProcessTerminated") or none.
QString describeLoadError(const QString& raw, const std::optional<QString>& kind);

}  // namespace browser
