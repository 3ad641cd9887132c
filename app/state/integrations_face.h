#pragma once

// What the integrations section holds of the session: its client, notices
// and models (ModelsFace), and the router sheet of a provider, which works on
// the whole session and so comes from the app's wiring. Once the session is
// gone the face reads empty and its actions do nothing.
//
//   IntegrationsFace face(state, openRouterSheet);
//   co_await face.openRouterSheet(context, QStringLiteral("openrouter"), onChanged);

#include <QCoroTask>
#include <QString>
#include <functional>

#include "state/models_face.h"

class QWidget;

class IntegrationsFace : public ModelsFace {
 public:
  // Shows the sheet of the router `id` over `context`, `onChanged` after each change; completes when it is gone.
  using RouterSheet = std::function<QCoro::Task<>(QWidget* context, QString id, std::function<void()> onChanged)>;

  IntegrationsFace() = default;
  // Implicit: a caller without routers hands the state on as it stands.
  IntegrationsFace(AppState* state, RouterSheet routerSheet = {});

  // Nothing once the session is gone or without a sheet.
  QCoro::Task<> openRouterSheet(QWidget* context, QString id, std::function<void()> onChanged) const;

 private:
  RouterSheet _routerSheet;
};
