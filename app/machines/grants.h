#pragma once

// The grant catalogue and what the pages build on it: the loader every page
// embeds, the two rules from a catalogue and ticked names to what is kept
// and sent, the checklist of the install pages, and the agent permissions
// panel of one machine (grants, their states, the permissions wizard and
// the agent update).

#include <QPointer>
#include <QWidget>
#include <QCoroTask>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/clock.h"
#include "core/json.h"
#include "machines/link_clock.h"
#include "platform/task_set.h"
#include "state/machines_face.h"

class Api;
class QVBoxLayout;
class KitLabel;

namespace machines {

using GrantCatalog = std::vector<Json>;

// Every record's name in catalogue order, without repeats.
QStringList allGrants(const GrantCatalog& catalog);
// The names to send: the catalogue's names the chosen set holds, in its order.
QStringList chosenGrants(const GrantCatalog& catalog, const QStringList& picked);
// A record's name as text (a non-text value in its printed form).
QString grantName(const Json& record);
QString grantTitle(const Json& record);
// The "how" label and, when asked, the platforms, joined by " · ".
QString grantInfoLine(const Json& record, bool showPlatforms);

// Loads the catalogue for a page and keeps it and its problem.
class CatalogLoader : public QObject {
  Q_OBJECT
 public:
  struct Hooks {
    std::function<std::shared_ptr<Api>()> api;
    std::function<std::optional<QString>()> platform;
    // After each successful load.
    std::function<void(const GrantCatalog&)> loaded;
  };
  CatalogLoader(Hooks hooks, QObject* owner);

  const std::optional<GrantCatalog>& catalog() const { return _catalog; }
  const std::optional<QString>& catalogProblem() const { return _problem; }
  QCoro::Task<> loadCatalog();
  // Starts loadCatalog as the loader's own task: it ends with the loader,
  // not with whatever task built the page.
  void load();
  // The problem with its retry; only while there is a problem.
  QWidget* catalogProblemRow(QWidget* parent);

 Q_SIGNALS:
  void changed();

 private:
  Hooks _hooks;
  std::optional<GrantCatalog> _catalog;
  std::optional<QString> _problem;
  platform::TaskSet _tasks;
};

// The checklist of the install pages; the page keeps the chosen set.
class GrantList : public QWidget {
  Q_OBJECT
 public:
  GrantList(GrantCatalog catalog, QStringList picked, std::function<void(QStringList)> onChanged,
            bool showPlatforms, QWidget* parent = nullptr);
  void setPicked(const QStringList& picked);

 private:
  void _flip(const QString& name, bool on);
  GrantCatalog _catalog;
  QStringList _picked;
  std::function<void(QStringList)> _onChanged;
};

// What a permission state reads as: a label and a tone ("ok", "bad", "quiet").
QString permState(const Json& value);
inline bool isGranted(const QString& state) { return state == QLatin1String("granted"); }
std::pair<QString, QString> permChip(const QString& state);
QString agentVersionWords(const Json& record);
const Json& wizardOf(const Json& record);
// "Осталось m:ss" for a deadline still ahead; empty otherwise.
QString timeLeftWords(qint64 deadline, qint64 now);

// The clock the panels tick by. Tests set it; empty means the system's.
struct PanelTime {
  static inline std::shared_ptr<LinkClock> clock;
  static LinkClock& ticks();
};

// The agent permissions panel of one machine.
class AgentPermissions : public QWidget {
  Q_OBJECT
 public:
  // The countdown reads the Unix time of `wall`.
  AgentPermissions(MachinesFace state, Json machine, QWidget* parent = nullptr,
                   core::Clock& wall = core::systemClock());
  ~AgentPermissions() override;

  // The switches' set while the owner has changes not saved yet.
  std::optional<QStringList> edits() const;
  bool busy() const { return _busy; }
  // As the content of a sheet that has the title: no heading of its own,
  // and the sheet's side margins.
  void setInSheet(bool inSheet);
  int ticks() const { return _ticks; }

 private:
  const Json& _m() const;
  // What the agent last reported it holds, and the switches: that with the
  // owner's changes laid over it.
  QStringList _held() const;
  QStringList _shown() const;
  // The agent could not believe its grants record and holds nothing.
  QString _damage() const;
  QStringList _counted() const;
  void _rebuild();
  void _fill(const Json& m);
  void _catalogPart(QVBoxLayout* col, const QStringList& missing, bool macos, bool damaged);
  QWidget* _grantRow(const Json& g, bool on, const QString& s, const QString& result, bool stepping, bool macos);
  void _tick();
  void _change(const QStringList& names, bool on);
  QWidget* _row(const Json& grant, QWidget* parent);
  QWidget* _progress(QWidget* parent);
  QCoro::Task<> _run(std::function<QCoro::Task<std::optional<QString>>()> action, QString prefix);
  QCoro::Task<> _wizard(QString action, std::optional<QStringList> names);
  QCoro::Task<> _save(bool ask);
  QCoro::Task<> _update();

  MachinesFace _state;
  core::Clock& _wall;
  Json _given;
  QString _id;
  CatalogLoader* _loader = nullptr;
  // The owner's changes in this sheet, in the order made: a save sends the
  // agent's last reported grants with only these laid over them.
  std::vector<std::pair<QString, bool>> _changes;
  bool _edited = false;
  QStringList _heldAtSave;
  bool _inSheet = false;
  bool _busy = false;
  std::optional<QString> _note, _problem;
  int _ticks = 0;
  std::shared_ptr<void> _timer;
  QVBoxLayout* _column = nullptr;
  QWidget* _body = nullptr;
  KitLabel* _left = nullptr;
  std::string _shownRecord;
  platform::TaskSet _tasks;  // its machine refreshes; they are aborted with it
};

}  // namespace machines
