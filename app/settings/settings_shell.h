#pragma once

// The settings window's frame: the two-pane window of wide screens (a nav
// pane and the chosen section; every visited section stays alive hidden),
// the list page and section pages of narrow screens on the window's page
// stack, the prefetch at opening and the freshness test pages use.

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "core/clock.h"
#include "core/json.h"
#include "settings/settings_registry.h"
#include "state/session_face.h"
#include "ui/kit/pressable.h"
#include "settings_kit/settings_scope.h"

class Api;
class AppState;
class KitLabel;
class KeyedChildren;
class QScrollArea;
class QVBoxLayout;

namespace settings {

// The cached GET answer of path, when stored for this api under 10 s ago by `clock`.
std::optional<Json> freshAnswer(Api* api, const QString& path, const core::Clock& clock = core::systemClock());
// Fetches the items' prefetch paths not stored in the last 15 s, each once;
// failures are ignored. Ends when all have settled.
QCoro::Task<> warmSettings(SessionFace session, QList<SettingsItem> items,
                           const core::Clock& clock = core::systemClock());

// Closes the settings around `from`: the dialog, or every pushed page.
void closeSettingsWindow(QWidget* from);

// Builds item's page into a new body.
SettingsBody* makeBody(const SettingsItem& item, SettingsContext context, int side);

// A notice of the session (its say) shown over the settings.
class SettingsNotice : public QWidget {
  Q_OBJECT
 public:
  SettingsNotice(SessionFace session, QWidget* parent);
  KitLabel* label() const { return _label; }

 private:
  void _sync();
  SessionFace _session;
  KitLabel* _label;
  int _seen;
};

class SettingsNavRow : public Pressable {
  Q_OBJECT
 public:
  SettingsNavRow(const SettingsItem& item, std::function<void()> onTap, QWidget* parent = nullptr);
  void setSelectedRow(bool selected);
  bool selectedRow() const { return _selected; }
  QSize sizeHint() const override;

 protected:
  void paintContent(QPainter& p) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QString _icon, _title;
  bool _selected = false;
};

class SettingsDesktop : public QWidget {
  Q_OBJECT
 public:
  SettingsDesktop(QList<SettingsItem> items, SettingsContext context, std::optional<QString> section,
                  std::function<void()> onClose, QWidget* parent = nullptr);
  ~SettingsDesktop() override;

  const QString& current() const { return _current; }
  const QStringList& visited() const { return _visited; }
  void select(const QString& section);
  // Runs with each section selected after the start.
  std::function<void(const QString&)> onSelect;
  SettingsBody* bodyFor(const QString& section) const;
  SettingsNavRow* navRow(const QString& section) const;
  QWidget* nav() const { return _nav; }
  KitLabel* title() const { return _title; }
  QWidget* closeButton() const { return _close; }
  const QList<SettingsItem>& items() const { return _items; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void _rebuild();
  void _fitNav();
  const SettingsItem* _item(const QString& section) const;

  QList<SettingsItem> _items;
  SettingsContext _context;
  std::function<void()> _onClose;
  QString _current;
  QStringList _visited;
  QWidget* _nav = nullptr;
  QHash<QString, SettingsNavRow*> _rows;
  KitLabel* _title = nullptr;
  QWidget* _stack = nullptr;
  KeyedChildren* _kept = nullptr;
  QWidget* _close = nullptr;
};

// The narrow list page.
class SettingsRoot : public QWidget {
  Q_OBJECT
 public:
  SettingsRoot(QList<SettingsItem> items, SettingsContext context, QString displayName, QString serverLabel,
               QWidget* parent = nullptr);

 private:
  QList<SettingsItem> _items;
  SettingsContext _context;
};

// A narrow section page.
class SettingsSection : public QWidget {
  Q_OBJECT
 public:
  SettingsSection(SettingsItem item, QList<SettingsItem> items, SettingsContext context, QWidget* parent = nullptr);
  SettingsBody* body() const { return _body; }
  const SettingsItem& item() const { return _item; }

 private:
  SettingsItem _item;
  SettingsBody* _body;
};

// Pushes a SettingsSection of item on the page stack of context's window.
SettingsSection* pushSection(QWidget* context, const SettingsItem& item, QList<SettingsItem> items,
                             SettingsContext settingsContext);

}  // namespace settings
