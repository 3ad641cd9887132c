#pragma once

// The assistant chat's own header: its avatar, its name in a pill and a
// state line, with the talk button, the notification bell, "Стоп всё", the
// tasks chip, the "more" menu and the warning strips (Google access lost,
// skills waiting for the owner). It owns no data: the hub and the values the
// chat screen hands in. While shown it keeps the hub's task polling on.

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <limits>
#include <optional>

#include "api/assistant_records.h"
#include "core/failure_kind.h"
#include "ui/kit/mac_menu.h"
#include "ui/kit/pressable.h"

class AssistantHub;
class AppIconButton;
namespace platform {
class Prefs;
}

namespace assistant {

class TasksChip;

// What the chat screen hands in; actions left empty are absent.
struct HeaderInputs {
  bool busy = false;     // a reply is being written here, or a message sent
  bool narrow = false;   // the screen's narrow layout
  bool offline = false;  // the session lost the server
  bool muted = false;
  QString notifyMode = QStringLiteral("silent");  // "off", "silent" or "sound"
  std::function<void()> onTalk, onSettings, onRefresh, onSkills, onReconnectGoogle;
  std::function<void(const AssistantTask& task)> onOpenTask;
  std::function<void()> onToggleMute, onMarkUnread;
  std::function<void(const QString& mode)> onNotifyMode;
  std::function<void()> onActivity;  // the journal page
  // The screen's notice bar; none: results are not shown.
  std::function<void(const QString& text, NoticeMark mark)> say;
  // Where the menu's text scale is kept (the session's preferences); none: for this run only.
  platform::Prefs* looks = nullptr;
};

// Where things go at one width.
struct HeaderLayout {
  bool stacked = false;
  bool hasTasks = false;
  bool stopInTopRow = false;
  bool stopInChipLine = false;
  qreal inset = 120;  // of the one-line layout's centre group
};
constexpr qreal kUnbounded = std::numeric_limits<qreal>::infinity();
// `width` infinite: unbounded; `textScale` is clamped to 1..2.
HeaderLayout headerLayout(qreal width, bool narrow, qreal textScale, int activeTasks, int waitingTasks, bool busy);

// "silent" while muted reads as "off".
QString effectiveNotifyMode(const QString& mode, bool muted);
// The bell's icon and tooltip for an effective mode.
QString bellIcon(const QString& mode);
QString bellTooltip(const QString& mode);
// The strip's text for the Google sign-in to fix ("calendar", "gmail", other).
QString googleStripText(const QString& fix);

// The "more" menu's entries, the text-scale row last.
QList<MacMenuItem<QString>> headerMenuItems(const HeaderInputs& in, const QString& name);

// A warning pill under the header: the text, its action word and a chevron.
class HeaderStrip : public Pressable {
  Q_OBJECT
 public:
  HeaderStrip(QString text, QString action, const QString& label, std::function<void()> onTap,
              QWidget* parent = nullptr);
  void setTexts(QString text, QString action);
  const QString& text() const { return _text; }

 protected:
  QSize contentSize() const override;
  void paintContent(QPainter& p) override;

 private:
  QString _text, _action;
};

class AssistantHeader : public QWidget {
  Q_OBJECT
 public:
  // `leading` (may be none) sits at the left edge; the header takes it.
  AssistantHeader(AssistantHub& hub, QWidget* leading, HeaderInputs in, QWidget* parent = nullptr);
  ~AssistantHeader() override;

  // New inputs from the screen; a reply that just ended reloads the tasks.
  void setInputs(HeaderInputs in);
  const HeaderInputs& inputs() const { return _in; }
  HeaderLayout layoutNow() const { return _layoutAt(width()); }
  QString mood() const;
  QString stateText() const;
  bool watching() const { return bool(_unwatch); }

  // Replaceable (tests): the stop-all question, the mode menu and the more menu.
  std::function<QCoro::Task<bool>(QWidget* context)> askStopAll;
  std::function<QCoro::Task<std::optional<QString>>(QWidget* context, QString current)> pickMode;
  std::function<QCoro::Task<std::optional<QString>>(QWidget* context, QList<MacMenuItem<QString>> items)> menu;

  QCoro::Task<> stopAll();
  QCoro::Task<> chooseNotifyMode();
  QCoro::Task<> openMenu();

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  HeaderLayout _layoutAt(int width) const;
  qreal _scale() const;
  void _refresh();
  // Places the children at a width (when `apply`); gives the height.
  int _place(int width, bool apply) const;
  void _activity();
  void _stopWatching();

  AssistantHub& _hub;
  std::shared_ptr<const bool> _hubAlive;
  HeaderInputs _in;
  int _listening = 0;
  std::function<void()> _unwatch;
  QPointer<QWidget> _leading;
  QWidget* _avatar = nullptr;
  QWidget* _name = nullptr;
  Pressable* _state = nullptr;
  Pressable* _stop = nullptr;
  AppIconButton* _bell = nullptr;
  Pressable* _talk = nullptr;
  AppIconButton* _more = nullptr;
  TasksChip* _chip = nullptr;
  HeaderStrip* _google = nullptr;
  HeaderStrip* _skills = nullptr;
  int _lastHeight = -1;
};

}  // namespace assistant
