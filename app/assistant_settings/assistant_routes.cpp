#include "assistant_settings/assistant_routes.h"

#include <QVBoxLayout>

#include "api/assistant_api.h"
#include "api/human_error.h"
#include "assistant_settings/block_parts.h"
#include "assistant_settings/assistant_texts.h"
#include "ui/kit/buttons.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/sheet.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace assistant_settings {

AssistantRoutes::AssistantRoutes(Session session, QWidget* parent) : QWidget(parent), _session(std::move(session)) {
  setObjectName(QStringLiteral("assistant-routes-block"));
  _column = bareColumn(this, 0);
  _rebuild();
  load();
}

void AssistantRoutes::load() {
  QPointer<AssistantRoutes> self(this);
  _tasks.start([self] { return _load(self); });
}

void AssistantRoutes::remove(const QString& id) {
  if (!_routes || _deleting.contains(id)) return;
  QString name;
  for (const Json& r : *_routes)
    if (jsonMemberText(r, "id") == id) name = jsonMemberText(r, "name");
  QPointer<AssistantRoutes> self(this);
  _tasks.start([self, id, name] { return _delete(self, id, name); });
}

QCoro::Task<> AssistantRoutes::_load(QPointer<AssistantRoutes> self) {
  if (!self || !self->_session.api) co_return;
  std::shared_ptr<Api> api = self->_session.api();
  if (!api) co_return;
  try {
    auto asked = AssistantApi(api).browserRoutes();
    std::optional<std::vector<Json>> routes = co_await std::move(asked);
    // A server without routes: the block stays as it is.
    if (!routes || !self) co_return;
    self->_routes = std::move(routes);
    self->_error.reset();
  } catch (...) {
    if (!self) co_return;
    if (!self->_routes) self->_routes.emplace();
    self->_error = humanError(std::current_exception());
  }
  self->_later();
}

QCoro::Task<> AssistantRoutes::_delete(QPointer<AssistantRoutes> self, QString id, QString name) {
  if (!self) co_return;
  const QString title = QStringLiteral("Удалить маршрут «") + name + QStringLiteral("»?");
  const QString message =
      QStringLiteral("Помощник больше не сможет повторять его без модели; при необходимости запишет заново.");
  bool sure = false;
  if (self->_session.confirm) {
    auto asked = self->_session.confirm(self, title, message);
    sure = co_await std::move(asked);
  } else {
    auto asked = AppDialog::confirm(self, message, QStringLiteral("Удалить"), title, QStringLiteral("Отмена"), true);
    sure = co_await std::move(asked);
  }
  if (!sure || !self || self->_deleting.contains(id) || !self->_session.api) co_return;
  std::shared_ptr<Api> api = self->_session.api();
  if (!api) co_return;
  self->_deleting.insert(id);
  self->_later();
  try {
    auto sent = AssistantApi(api).deleteBrowserRoute(id);
    co_await std::move(sent);
    if (self) self->_error.reset();
  } catch (...) {
    if (self) self->_error = humanError(std::current_exception());
  }
  if (!self) co_return;
  self->_deleting.remove(id);
  self->_later();
  auto reload = _load(self);
  co_await std::move(reload);
}

void AssistantRoutes::_later() {
  queueOnce(this, _queued, [this] { _rebuild(); });
}

QWidget* AssistantRoutes::_row(const Json& route, QWidget* parent) {
  const AppTokens& t = AppTokens::of(parent);
  const QString id = jsonMemberText(route, "id");
  const QDateTime now = _session.now ? _session.now() : QDateTime::currentDateTime();
  auto* below = new QWidget;
  auto* lines = new QVBoxLayout(below);
  lines->setContentsMargins(0, 2, 0, 0);
  lines->setSpacing(1);
  for (const QString& line : routeBelow(route, now))
    lines->addWidget(new KitLabel(line, AppText::caption(), t.text3, 0, below));
  QPointer<AssistantRoutes> self(this);
  auto* trash = new AppIconButton(QStringLiteral("trash-2"), [self, id] {
    if (self) self->remove(id);
  }, QStringLiteral("Удалить"));
  trash->setObjectName(QStringLiteral("route-del-") + id);
  trash->setSemanticLabel(QStringLiteral("Удалить: ") + jsonMemberText(route, "name"));
  trash->setEnabled(!_deleting.contains(id));
  AppRow::Options o;
  o.title = jsonMemberText(route, "name");
  if (const QString d = jsonMemberText(route, "description"); !d.isEmpty()) o.subtitle = d;
  o.maxLines = 3;
  o.trailing = trash;
  o.below = below;
  auto* row = new AppRow(std::move(o), parent);
  row->setObjectName(QStringLiteral("route-") + id);
  return row;
}

void AssistantRoutes::_rebuild() {
  _queued = false;
  QVBoxLayout* col = replacedBody(_body, _column, this);
  if (!_routes) {
    _body->setFixedHeight(0);
    return;
  }
  const AppTokens& t = AppTokens::of(this);
  addHeading(col, QStringLiteral("Маршруты сайтов"),
             QStringLiteral("Пути по знакомым сайтам, которые помощник записал и повторяет сам, "
                            "без модели. Введённого вами текста тут нет."),
             _body);
  QList<QWidget*> rows;
  if (_routes->empty() && !_error) {
    auto* empty = new KitLabel(QStringLiteral("Пока нет сохранённых маршрутов"), AppText::caption(), t.text3, 0);
    empty->setObjectName(QStringLiteral("routes-empty"));
    empty->setContentsMargins(16, 14, 16, 14);
    rows << empty;
  } else {
    for (const Json& r : *_routes) rows << _row(r, _body);
  }
  if (!rows.isEmpty()) {
    col->addWidget(rowsGroup(rows));
  }
  if (_error) {
    auto* line = new KitLabel(*_error, AppText::caption(), t.red, 0, _body);
    line->setObjectName(QStringLiteral("routes-error"));
    col->addWidget(line);
    QPointer<AssistantRoutes> self(this);
    auto* retry = new AppButton(QStringLiteral("Повторить"), [self] {
      if (self) self->load();
    }, AppButtonKind::secondary, AppButtonSize::lg, _body);
    retry->setObjectName(QStringLiteral("routes-retry"));
    col->addWidget(retry, 0, Qt::AlignLeft);
  }
}

}  // namespace assistant_settings
