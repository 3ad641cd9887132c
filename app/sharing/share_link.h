#pragma once

// The public link of a chat (a read-only copy taken when the link is made),
// its dialog, and the export of a chat as PDF or Markdown.

#include <QCoroTask>
#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "api/rich_api.h"
#include "platform/task_set.h"
#include "state/session_face.h"

class AppButton;
class AppSegmented;
class AppState;
class AppTextField;
class KitLabel;
class QProgressBar;

namespace sharing {

// day.month.year in local time, with two-digit day and month.
QString shareDate(const QDateTime& when);

// Made, shown, copied and revoked here; usable inside any dialog.
class ShareLinkPanel : public QWidget {
  Q_OBJECT
 public:
  using Notice = std::function<void(const QString&)>;
  ShareLinkPanel(RichApi& rich, QString chatId, Notice notice, QWidget* parent = nullptr);

  QCoro::Task<> load();
  QCoro::Task<> create();
  QCoro::Task<> revoke();
  void copy();
  void setDays(std::optional<int> days);

  bool loading() const { return _loading; }
  bool busy() const { return _busy; }
  const std::optional<ThreadShare>& share() const { return _share; }
  std::optional<int> days() const { return _days; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void _refresh();

  RichApi* _rich;
  QString _chatId;
  Notice _notice;
  std::optional<int> _days = 7;
  bool _loading = true, _busy = false, _started = false;
  std::optional<ThreadShare> _share;
  std::optional<QString> _error;
  QWidget* _spinner = nullptr;
  QWidget* _addressRow = nullptr;
  AppTextField* _address = nullptr;
  KitLabel* _lifetime = nullptr;
  KitLabel* _earlier = nullptr;
  QWidget* _choice = nullptr;
  AppSegmented* _segments = nullptr;
  KitLabel* _errorLabel = nullptr;
  AppButton* _revoke = nullptr;
  AppButton* _create = nullptr;
  platform::TaskSet _tasks;  // the link's load; it is aborted with the panel
};

// The dialog "Поделиться ссылкой"; completes when it closes.
QCoro::Task<> showShareDialog(QPointer<QWidget> context, SessionFace session, QString chatId);

// The file name of an export: the title cleaned of characters no file
// system takes, at most 80 characters, "Чат" when nothing is left.
QString exportFileName(const std::optional<QString>& title, const QString& format);

// Downloads the chat as "pdf" or "md" and offers to save it; never fails.
QCoro::Task<> exportChat(AppState& state, QString chatId, QString format, std::optional<QString> title);

}  // namespace sharing
