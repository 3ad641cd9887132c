#pragma once

// The server's rewrite of a stored reply (a summary, a table, a letter, a
// translation…): loaded once per chat, message and action and kept in the
// rewrites' cache, drawn as a reply, with copy, download and send into the
// chat. A side panel on wide windows, a bottom sheet on the others.

#include <QCoroTask>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>

#include "core/json.h"
#include "platform/task_set.h"
#include "reply/reply_body.h"
#include "reply_extras/magic_menu.h"

class AppButton;
class AppIconButton;
class AppState;
class KitLabel;
class QScrollArea;
class QVBoxLayout;

namespace feed {
class BlockPane;
}

namespace reply_extras {

using feed::BlockPane;

class MagicResultSheet : public QWidget {
  Q_OBJECT
 public:
  struct Params {
    feed::RichBlockContext env;  // of the reply the action was chosen on
    QPointer<AppState> appState;
    QString chatId, messageId, action, title;
    std::function<void()> onClose;
    MenuHooks::Choose choose{};  // the download menu's pick; empty: the popup menu
  };
  explicit MagicResultSheet(Params params, QWidget* parent = nullptr);

  const std::optional<Json>& result() const { return _result; }
  const std::optional<QString>& error() const { return _error; }
  bool loading() const { return _loading; }
  bool downloadBusy() const { return _downloadBusy; }
  const std::optional<QString>& notice() const { return _notice; }
  bool noticeBad() const { return _noticeBad; }
  QString titleText() const;
  QString subtitleText() const;
  QString markdown() const;
  // The environment the result's blocks get.
  feed::RichBlockContext resultEnv() const;
  BlockPane* body() const { return _pane; }

  void load(bool force = false);
  void copy();
  void sendToChat();
  // The download menu, anchored on the "Скачать" button.
  QCoro::Task<> downloadMenu();
  // Shows the notice for 2 s (4 s when bad).
  void showNotice(const QString& text, bool bad = false, bool copied = false);

  // Plain text to copy and send: fences dropped, else the markdown itself.
  static QString effectiveCopyText(const QString& markdown);

 Q_SIGNALS:
  void changed();

 private:
  void _rebuild();
  QCoro::Task<> _saveBytes(QString name, QByteArray bytes);

  Params _p;
  std::optional<Json> _result;
  std::optional<QString> _error;
  bool _loading = false, _downloadBusy = false, _copied = false;
  std::optional<QString> _notice;
  bool _noticeBad = false;
  QTimer _noticeTimer;
  quint64 _gen = 0;

  KitLabel* _title = nullptr;
  KitLabel* _subtitle = nullptr;
  AppIconButton* _refresh = nullptr;
  QVBoxLayout* _content = nullptr;
  QWidget* _bodyHolder = nullptr;
  BlockPane* _pane = nullptr;
  QString _paneText;
  KitLabel* _noticeLabel = nullptr;
  QWidget* _bar = nullptr;
  AppButton* _copy = nullptr;
  AppButton* _download = nullptr;
  AppButton* _send = nullptr;
  platform::TaskSet _tasks;  // its result loads; they are aborted with it
};

// Opens the sheet over `context`'s window and completes when it closes.
QCoro::Task<> showMagicResultSheet(QWidget* context, QString action, feed::RichBlockContext env, QString messageId,
                                   QPointer<AppState> appState, QString chatId, QString title);

}  // namespace reply_extras
