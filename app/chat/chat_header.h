#pragma once

// The chat screen's top band (the header) and the bars under it (federation
// and branch lines), and the sponsor bar the composer puts above its box.
// Each refreshes in place from the screen's AppState on every build: texts,
// icons and visibility change; children are made again only when the shape
// of a piece changes (narrow or wide, new or open chat, the offered models).

#include <QColor>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "chat/chat_hooks.h"
#include "chat/chat_screen_faces.h"
#include "core/json.h"

class AppState;
class AppChip;
class AppIconButton;
class KitLabel;
class LucideIcon;
class QHBoxLayout;
class QVBoxLayout;
class HeaderTap;
class WideTitleRow;

// The share pill of a chat record: shown, and its text.
struct SharePill {
  bool show = false;
  QString text;
};
SharePill sharePillOf(const Json& chat);

// Looks of the notification bell for a mode ("off", "silent", "sound").
struct BellLook {
  QString icon, label;
  QColor color;  // invalid: the button's default (text2)
};
BellLook bellLookOf(const QString& mode, const QWidget* context);

// "Чат на сервере <server> · хозяин <owner>".
QString fedMirrorHeader(const QString& server, const QString& owner);
// "Сервер <server> недоступен — сообщения отправятся, когда связь восстановится".
QString fedUnavailableText(const QString& server);
class ChatHeader : public QWidget {
  Q_OBJECT
 public:
  explicit ChatHeader(ChatHeaderHost& screen, QWidget* parent = nullptr);
  // project: the open project's record or null; title: the name to show.
  void refresh(bool narrow, const Json& project, const QString& title);

  // The text scale of the band: the scale in force, held within 1..1.25.
  static qreal scaleFactor(const QWidget* context);
  // The assistant's own header while it stands in for this one.
  QWidget* assistantHeader() const { return _assistant; }

  // A 36 × 36 icon button (corner radius 8, 18 px icon) with the label as tooltip.
  static AppIconButton* _barButton(const QString& icon, const QString& label, std::function<void()> action,
                                   const QColor& color = {}, const QString& key = {},
                                   QWidget* parent = nullptr);
  // Lays the unread dot over the button's top-right corner while anything is
  // unread (5 px in when compact, else 8); answers the button.
  static QWidget* _withMenuDot(const AppState& state, QWidget* button, bool compact = false);
  // The owner of a federated chat as shown: the name, else the handle, else "хозяина".
  static QString _hostName(const Json& chat);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  // The header's empty area is a vertical drag that pulls the chat to
  // refresh (key "chat-header-pull"); its buttons keep their own presses.
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  bool event(QEvent* event) override;

 public:
  static QString pullKey() { return QStringLiteral("chat-header-pull"); }
  bool pulling() const { return _pullFrom.has_value(); }

 private:
  void _endPull();
  std::optional<qreal> _pullFrom;  // the drag's last y
  enum class NameMode { none, narrowNew, narrowOpen, wide };
  struct NamePieces {
    QWidget* root = nullptr;
    HeaderTap* block = nullptr;  // narrow new chat: the project choice
    HeaderTap* titleTap = nullptr;
    KitLabel* title = nullptr;
    LucideIcon* chevron = nullptr;
    HeaderTap* offline = nullptr;
    KitLabel* offlineText = nullptr;
    KitLabel* projectLine = nullptr;
    KitLabel* path = nullptr;
    LucideIcon* pathChevron = nullptr;
    WideTitleRow* row = nullptr;
    QWidget* line2 = nullptr;
    QWidget* pillGap = nullptr;
    HeaderTap* pill = nullptr;
    KitLabel* pillText = nullptr;
    LucideIcon* pillIcon = nullptr;
  };

  // The assistant header in place of this one; false when the hook gives none.
  bool _assistantHeader(bool narrow);
  void _dropAssistant();
  AssistantScreenCalls _assistantCalls();
  void _makeName(NameMode mode);
  HeaderTap* _makePill(QWidget* parent, KitLabel*& text, LucideIcon*& icon);
  void _refreshName(bool narrow, const Json& project, const QString& title);
  void _syncLimitChip();
  // The title block is made after the buttons: Tab reaches it between the leading buttons and
  // the actions, as the row shows them.
  void _orderTabs();
  void _rename();
  void _share();

  ChatHeaderHost& _screen;
  QVBoxLayout* _outer = nullptr;
  QWidget* _ordinary = nullptr;
  QHBoxLayout* _row = nullptr;
  // Leading navigation
  AppIconButton* _menuButton = nullptr;
  AppIconButton* _sidebarButton = nullptr;
  AppIconButton* _newChatButton = nullptr;
  QWidget* _leadGap = nullptr;
  // The title block
  QWidget* _nameHost = nullptr;
  QHBoxLayout* _nameLayout = nullptr;
  NameMode _nameMode = NameMode::none;
  NamePieces _name;
  // Trailing
  HeaderTap* _offlineChip = nullptr;
  QWidget* _chipGap = nullptr;
  QWidget* _actions = nullptr;
  QHBoxLayout* _actionsLayout = nullptr;
  class LimitChip* _limitChip = nullptr;
  AppIconButton* _refreshButton = nullptr;
  AppIconButton* _searchButton = nullptr;
  AppIconButton* _bell = nullptr;
  AppIconButton* _shareButton = nullptr;
  AppIconButton* _terminalButton = nullptr;
  AppIconButton* _tasksButton = nullptr;
  AppIconButton* _moreButton = nullptr;
  AppIconButton* _narrowNewChat = nullptr;
  QString _bellMode;
  int _sizedFor = -1;  // 0 wide, 1 narrow: the sizes the shared buttons have

  // What the actions read: the state of the last refresh.
  Json _chat;
  bool _narrow = false;
  bool _open = false;

  // The assistant's header and the leading view handed to it.
  QPointer<QWidget> _assistant;
  QPointer<AppIconButton> _assistantLead;
  int _assistantKey = -1;      // the shape it was made for
  int _assistantRefused = -1;  // the shape for which the hook gave none
};

class ChatBars : public QWidget {
  Q_OBJECT
 public:
  explicit ChatBars(ChatHeaderHost& screen, QWidget* parent = nullptr);
  void refresh(bool narrow);

  QWidget* fedBar() const { return _fedBar; }
  QWidget* branchBar() const { return _branchBar; }

 protected:
  // A hairline under the bars keeps them apart from the feed scrolled below.
  void paintEvent(QPaintEvent* event) override;

 private:
  struct FedLine {
    QWidget* box = nullptr;
    LucideIcon* icon = nullptr;
    KitLabel* text = nullptr;
  };
  FedLine _makeLine(const QString& key, const QString& icon);
  void _openParent();

  ChatHeaderHost& _screen;
  QWidget* _fedBar = nullptr;
  FedLine _mirror, _plate, _suspended, _unavailable;
  QWidget* _branchBar = nullptr;
  HeaderTap* _branchTap = nullptr;
  KitLabel* _branchText = nullptr;
  LucideIcon* _branchIcon = nullptr;
};

class FedSponsorBar : public QWidget {
  Q_OBJECT
 public:
  explicit FedSponsorBar(ChatHeaderHost& screen, QWidget* parent = nullptr);
  void refresh();

 private:
  ChatHeaderHost& _screen;
  QWidget* _wrap = nullptr;
  AppChip* _own = nullptr;
  KitLabel* _title = nullptr;
  QWidget* _titleBox = nullptr;
  std::vector<AppChip*> _chips;
  std::vector<std::pair<QString, QString>> _shownOptions;  // id, label
  bool _shownOwn = false;
  bool _made = false;
  KitLabel* _left = nullptr;
};
