#pragma once

// The sidebar's column around the painted list: the top row with the search
// field, the assistant row, the filter pills, the offline notice, the list,
// the update banner and push prompt slots, and the footer. A view over values
// the home screen hands in through refresh(); every control is made once and
// updated in place, so a focused search field survives every refresh.

#include <QColor>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "assistant/assistant_card.h"
#include "core/json.h"
#include "home/sidebar_items.h"
#include "ui/kit/pressable.h"

class KitLabel;
class QHBoxLayout;
class QLineEdit;
class QVBoxLayout;

namespace home {

// "", the number, or "99+" above 99.
QString filterCountText(int count);

// One pill of the filter bar.
class FilterPill : public Pressable {
  Q_OBJECT
 public:
  enum class Mark { layers, loader, dot };
  FilterPill(SidebarFilter mode, QString label, QString tooltip, Mark mark, bool accentCount,
             QWidget* parent = nullptr);

  void refresh(bool current, bool narrow, int count, bool accentMark);

  SidebarFilter mode() const { return _mode; }
  bool current() const { return _current; }
  int count() const { return _count; }
  const QString& label() const { return _label; }
  QString countText() const { return filterCountText(_count); }
  // The width that shows the mark and the whole label (without the count).
  int labelWidth() const;
  QColor markColor() const;
  QColor countColor() const;
  QColor labelColor() const;
  QColor backgroundColor() const { return _bg.color(); }
  // The background's animation is under way.
  bool animating() const { return _bg.running(); }

 protected:
  QSize contentSize() const override;
  void paintContent(QPainter& p) override;
  void changeEvent(QEvent* event) override;

 private:
  SidebarFilter _mode;
  QString _label, _tooltip;
  Mark _mark;
  bool _accentCount;
  bool _current = false;
  bool _narrow = false;
  bool _accentMark = false;
  bool _shown = false;
  int _count = 0;
  Tween _bg;
};

// The three pills over the list, sharing the width 18 : 38 : 44. A tap calls
// back with the pill's filter, also for the current one.
class SidebarFilterBar : public QWidget {
  Q_OBJECT
 public:
  explicit SidebarFilterBar(std::function<void(SidebarFilter)> onChange, QWidget* parent = nullptr);

  void refresh(SidebarFilter filter, bool narrow, int running, int unread);
  FilterPill* pill(SidebarFilter filter) const;
  SidebarFilter filter() const { return _filter; }
  bool narrow() const { return _narrow; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void _place();

  std::function<void(SidebarFilter)> _onChange;
  SidebarFilter _filter = SidebarFilter::all;
  bool _narrow = false;
  FilterPill* _pills[3] = {};
};

// What the column shows; the home screen fills it from the session state.
struct SidebarColumnView {
  bool narrow = false;
  SidebarFilter filter = SidebarFilter::all;
  int runningCount = 0;
  int unreadCount = 0;
  bool listsReady = false;
  bool foundShown = false;  // search results are listed
  bool offline = false;     // the server cannot be reached
  QString server;           // the host (and port) of the server the app talks to
  bool tasksDot = false;    // hasAnyRunning or hasAnyUnread
  bool fedShown = false;    // federation "enabled" and "can_accept"
  int openInvitations = 0;
  // The account's names, absent when missing or not text.
  std::optional<QString> displayName, username;
  QString role;
  bool bridgePresent = false;
  bool bridgeConnected = false;
  bool assistantLoaded = false;
  bool assistantEnabled = false;
  QString assistantName;  // empty: "Помощник"
  bool assistantUnread = false;
  bool assistantActive = false;  // enabled, chat known and open
  AssistantHub* assistantHub = nullptr;  // the card follows it
  // System insets kept clear on narrow layouts.
  int topInset = 0;
  int bottomInset = 0;
  // Shortcut labels; empty: keyLabel of the key.
  QString keyK, keyB, keyN, keyComma;

  // Fills the names and role from the account record.
  void setAccount(const Json& me);

  bool operator==(const SidebarColumnView&) const = default;
};

// The avatar's letter: the first letter, upper-cased, of the first present
// name; "?" only when both are absent.
QString avatarLetter(const std::optional<QString>& displayName, const std::optional<QString>& username);

struct SidebarColumnHooks {
  std::function<void(const QString& text)> searchChanged;  // every change of the text
  std::function<void()> searchCleared;                     // the clear button, after emptying
  // Down, Enter or Escape pressed in the search input; true when taken.
  std::function<bool(int key)> searchKey;
  std::function<void()> tasksSummary;
  std::function<void()> tasksPrefetch;  // pointer down on or entering the tasks button
  std::function<void()> hide;
  std::function<void()> offlineTap;
  std::function<void(SidebarFilter)> filterChanged;
  std::function<void()> assistantTap;
  std::function<void()> newChat;
  std::function<void(QWidget* anchor)> fedMenu;
  std::function<void()> settings;
};

class SidebarSearchField;
class ColumnIconButton;
class ColumnDot;
class ColumnAvatar;

class SidebarColumn : public QWidget {
  Q_OBJECT
 public:
  explicit SidebarColumn(SidebarColumnHooks hooks, QWidget* parent = nullptr);

  void refresh(const SidebarColumnView& view);
  const SidebarColumnView& view() const { return _view; }

  // The slots; the column takes ownership and deletes a widget it replaces.
  void setList(QWidget* list);
  void setBanner(QWidget* banner);
  void setPushPrompt(QWidget* prompt);  // shown on wide layouts only
  QWidget* list() const { return _list; }

  // The search input (key "sidebar-search" is its box).
  QLineEdit* searchField() const;
  QWidget* searchBox() const;
  QString searchText() const;
  // Empties the search text and takes the focus away, as the clear button does, without calling
  // searchCleared.
  void clearSearch();

  // Parts for tests and the home screen.
  SidebarFilterBar* filterBar() const { return _filterBar; }
  AssistantCard* assistantRow() const { return _assistant; }
  QString avatarText() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void _applyLayout();
  void _refreshSearch();

  SidebarColumnHooks _hooks;
  SidebarColumnView _view;
  // The colours and text scale of the last refresh; none before the first.
  struct Look {
    std::vector<QRgb> ink;
    qreal scale = 1;
    bool operator==(const Look&) const = default;
  };
  std::optional<Look> _look;
  QVBoxLayout* _column = nullptr;
  QWidget* _top = nullptr;
  QHBoxLayout* _topRow = nullptr;
  SidebarSearchField* _search = nullptr;
  ColumnIconButton* _tasks = nullptr;
  ColumnDot* _tasksDot = nullptr;
  ColumnIconButton* _hide = nullptr;
  QWidget* _assistantBox = nullptr;
  AssistantCard* _assistant = nullptr;
  QWidget* _filterBox = nullptr;
  SidebarFilterBar* _filterBar = nullptr;
  Pressable* _offline = nullptr;
  QWidget* _listSlot = nullptr;
  QWidget* _bannerSlot = nullptr;
  QWidget* _pushSlot = nullptr;
  QPointer<QWidget> _list, _banner, _push;
  QWidget* _line = nullptr;
  QWidget* _footer = nullptr;
  QHBoxLayout* _footerRow = nullptr;
  ColumnIconButton* _newChat = nullptr;
  QWidget* _fedBox = nullptr;
  ColumnIconButton* _fed = nullptr;
  ColumnDot* _fedDot = nullptr;
  ColumnAvatar* _avatar = nullptr;
  KitLabel* _name = nullptr;
  KitLabel* _role = nullptr;
  ColumnDot* _deviceDot = nullptr;
  ColumnIconButton* _settings = nullptr;
};

}  // namespace home
