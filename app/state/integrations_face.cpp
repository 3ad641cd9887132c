#include "state/integrations_face.h"

#include "state/app_state.h"

IntegrationsFace::IntegrationsFace(AppState* state, RouterSheet routerSheet)
    : ModelsFace(state), _routerSheet(std::move(routerSheet)) {}

QCoro::Task<> IntegrationsFace::openRouterSheet(QWidget* context, QString id, std::function<void()> onChanged) const {
  if (!_state || !_routerSheet) co_return;
  auto shown = _routerSheet(context, std::move(id), std::move(onChanged));
  co_await std::move(shown);
}
