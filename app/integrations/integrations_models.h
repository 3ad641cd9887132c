#pragma once

// The model access group at the head of the integrations catalogue: the
// pay-per-token routers (a row each, opening the router sheet of the usage
// layer), the own live-voice keys of Google AI Studio and xAI, and the music
// provider of the media studio. A change made in a dialog reloads the
// session's model list.

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "core/json.h"
#include "platform/task_set.h"
#include "settings_kit/tools_common.h"
#include "state/integrations_face.h"
#include "usage/featherless.h"

class AppRow;
class QVBoxLayout;

namespace integrations {

// The router rows' order.
const QStringList& routerRowIds();

// What a router row shows under its title: no pill while nothing was read.
struct RouterPill {
  QString text;
  settings::Tone tone;
};
std::optional<RouterPill> routerPill(const std::optional<Json>& state, bool unavailable);
// False for a router the server does not offer.
bool routerOpens(const std::optional<Json>& state, bool unavailable);

class RouterRow : public QWidget {
  Q_OBJECT
 public:
  RouterRow(IntegrationsFace face, router::RouterSpec spec, std::function<void()> changed,
            QWidget* parent = nullptr);
  ~RouterRow() override;

  const router::RouterSpec& spec() const { return _spec; }
  const std::optional<Json>& routerState() const { return _routerState; }
  bool unavailable() const { return _unavailable; }
  bool opens() const { return routerOpens(_routerState, _unavailable); }
  AppRow* row() const { return _row; }
  // Loads done and running, for tests.
  int loads() const { return _loads; }
  bool loading() const { return _loading; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  static QCoro::Task<> _load(QPointer<RouterRow> self);
  static QCoro::Task<> _open(QPointer<RouterRow> self);
  void _render();

  IntegrationsFace _face;
  router::RouterSpec _spec;
  std::function<void()> _changed;
  std::optional<Json> _routerState;
  bool _unavailable = false, _shownOnce = false, _loading = false;
  int _loads = 0;
  QWidget* _body = nullptr;
  AppRow* _row = nullptr;
  QVBoxLayout* _column;
  platform::TaskSet _tasks;
};

class ModelAccessGroup : public QWidget {
  Q_OBJECT
 public:
  explicit ModelAccessGroup(IntegrationsFace face, QWidget* parent = nullptr);
  ~ModelAccessGroup() override;

  RouterRow* routerRow(const QString& id) const;

 private:
  IntegrationsFace _face;
};

}  // namespace integrations
