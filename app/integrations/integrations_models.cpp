// The model access group and its router rows.

#include "integrations/integrations_models.h"

#include <QLoggingCategory>
#include <QShowEvent>
#include <QVBoxLayout>

#include "api/api.h"
#include "api/api_error.h"
#include "core/errors.h"
#include "media_studio/music_connection.h"
#include "platform/async.h"
#include "settings_kit/live_key_gemini.h"
#include "settings_kit/live_key_xai.h"
#include "settings_kit/live_keys.h"
#include "ui/kit/group.h"
#include "usage/settings_featherless.h"

namespace integrations {

namespace {

Q_LOGGING_CATEGORY(lcModels, "velmora.integrations.models")

// The margins of a one-row group, with room for its shadow.
const QMargins kGroupMargins(16, 0, 16, 12);

// " · баланс $12,50" when the balance is a number; empty else.
QString balancePart(const Json& state) {
  const Json* balance = jsonFind(state, "balance");
  const Json* usd = balance && balance->is_object() ? jsonFind(*balance, "usd") : nullptr;
  if (!usd || !usd->is_number()) return {};
  return QStringLiteral(" · баланс ") + router::usdText(*usd);
}

}  // namespace

const QStringList& routerRowIds() {
  static const QStringList ids{QStringLiteral("openrouter"), QStringLiteral("orcarouter"),
                               QStringLiteral("featherless"), QStringLiteral("daduda")};
  return ids;
}

bool routerOpens(const std::optional<Json>& state, bool unavailable) {
  if (unavailable) return false;
  if (!state) return true;
  const Json* available = jsonFind(*state, "available");
  return !(available && available->is_boolean() && !available->get<bool>());
}

std::optional<RouterPill> routerPill(const std::optional<Json>& state, bool unavailable) {
  using settings::Tone;
  if (!routerOpens(state, unavailable)) return RouterPill{QStringLiteral("Недоступно на этом сервере"), Tone::neutral};
  if (!state) return std::nullopt;
  if (jsonTrue(*state, "connected"))
    return RouterPill{(jsonTrue(*state, "shared") ? QStringLiteral("Общее подключение") : QStringLiteral("Подключён")) +
                          balancePart(*state),
                      Tone::ok};
  return RouterPill{QStringLiteral("Не подключён"), Tone::neutral};
}

// ---- The router row ----

RouterRow::RouterRow(IntegrationsFace face, router::RouterSpec spec, std::function<void()> changed,
                     QWidget* parent)
    : QWidget(parent),
      _face(std::move(face)),
      _spec(std::move(spec)),
      _changed(std::move(changed)) {
  setObjectName(QStringLiteral("router-row-") + _spec.id);
  _column = new QVBoxLayout(this);
  _column->setContentsMargins(0, 0, 0, 0);
  _render();
}

RouterRow::~RouterRow() = default;

void RouterRow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (_shownOnce) return;
  _shownOnce = true;
  _tasks.start([self = QPointer(this)] { return _load(self); });
}

QCoro::Task<> RouterRow::_load(QPointer<RouterRow> self) {
  std::shared_ptr<Api> api = self->_face.api();
  if (!api) co_return;
  self->_loading = true;
  try {
    auto call = api->call(QStringLiteral("GET"), self->_spec.base());
    const Json answer = co_await std::move(call);
    if (!self) co_return;
    if (!answer.is_object()) throw FormatError("router state");
    self->_routerState = answer;
    self->_unavailable = false;
  } catch (const ApiError& e) {
    if (!self) co_return;
    self->_unavailable = e.status == 404;
  } catch (const std::exception& e) {
    // Any other failure leaves the row as it was.
    if (!self) co_return;
    qCInfo(lcModels) << "router state not read:" << self->_spec.id << e.what();
  }
  self->_loading = false;
  ++self->_loads;
  self->_render();
}

QCoro::Task<> RouterRow::_open(QPointer<RouterRow> self) {
  if (!self || !self->_face) co_return;
  auto shown = self->_face.openRouterSheet(self, self->_spec.id, self->_changed);
  co_await std::move(shown);
  if (!self) co_return;
  auto again = _load(self);
  co_await std::move(again);
  if (self && self->_changed) self->_changed();
}

void RouterRow::_render() {
  const bool focused = _row && _row->hasFocus();
  if (_body) {
    _body->hide();
    _body->deleteLater();
  }
  AppRow::Options o;
  o.title = _spec.title;
  o.icon = QStringLiteral("key-round");
  o.maxLines = 1;
  const std::optional<RouterPill> pill = routerPill(_routerState, _unavailable);
  if (pill) {
    auto* shown = new settings::StatusPill(pill->text, pill->tone, true);
    shown->setObjectName(_spec.id + QStringLiteral("-pill"));
    o.below = settings::keys::pillBelow(shown);
  }
  if (opens()) {
    o.chevron = true;
    o.onTap = [this] { _tasks.start([self = QPointer(this)] { return _open(self); }); };
  }
  _row = new AppRow(std::move(o));
  _row->setObjectName(_spec.id + QStringLiteral("-entry"));
  // A reader hears the state the pill shows after the row's name.
  if (pill) _row->setAccessibleDescription(pill->text);
  _body = new AppGroup({_row}, kGroupMargins, false, 14, this);
  _column->addWidget(_body);
  if (focused && opens()) _row->setFocus(Qt::OtherFocusReason);
}

// ---- The group ----

ModelAccessGroup::ModelAccessGroup(IntegrationsFace face, QWidget* parent)
    : QWidget(parent), _face(std::move(face)) {
  setObjectName(QStringLiteral("model-access-group"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  const std::function<void()> changed = [models = ModelsFace(_face)] {
    if (!models.disposed()) platform::outliving([&] { return models.loadModels(); });
  };

  column->addWidget(appSectionTitle(QStringLiteral("Модели по API-ключу"), this));
  for (const QString& id : routerRowIds())
    if (const router::RouterSpec* spec = router::routerSpecOf(id))
      column->addWidget(new RouterRow(_face, *spec, changed, this));

  column->addWidget(appSectionTitle(QStringLiteral("Живой голос"), this));
  const settings::ApiSource api = [session = SessionFace(_face)] { return session.api(); };
  settings::GeminiKeyRow* gemini = settings::makeGeminiKeyRow(api, changed);
  gemini->setObjectName(QStringLiteral("gemini-key-row"));
  column->addWidget(gemini);
  column->addWidget(settings::makeXaiRow(api));

  if (std::shared_ptr<Api> client = _face.api()) {
    column->addWidget(appSectionTitle(QStringLiteral("Музыка и звук"), this));
    column->addWidget(new AppGroup({new MusicConnectionRow(client)}, kGroupMargins, false, 14, this));
  }
}

ModelAccessGroup::~ModelAccessGroup() = default;

RouterRow* ModelAccessGroup::routerRow(const QString& id) const {
  return findChild<RouterRow*>(QStringLiteral("router-row-") + id);
}

}  // namespace integrations
