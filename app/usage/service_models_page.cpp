#include "usage/service_models_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>

#include "api/human_error.h"
#include "api/service_models_api.h"
#include "settings_kit/tools_common.h"
#include "ui/kit/badge.h"
#include "ui/kit/buttons.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/lucide.h"
#include "ui/kit/sheet.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"
#include "usage/usage_cards.h"

namespace models {

namespace {

const QString kAuto = QStringLiteral("auto");
const QString kAutoLabel = QStringLiteral("Авто (рекомендуется)");

QString roleTitle(const Json& role) {
  const QString label = jsonText(role, "label");
  return label.isEmpty() ? jsonMemberText(role, "key") : label;
}

QString roleChoice(const Json& role) {
  const QString c = jsonText(role, "choice");
  return c.isEmpty() ? kAuto : c;
}

QList<Json> maps(const Json& owner, const char* key) {
  QList<Json> out;
  if (const Json* list = jsonFind(owner, key); list && list->is_array())
    for (const Json& j : *list)
      if (j.is_object()) out << j;
  return out;
}

// A rounded card with a border; danger-coloured while the task fails.
class RoleCard : public QWidget {
 public:
  RoleCard(bool failing, QWidget* parent) : QWidget(parent), _failing(failing) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    const AppTokens& t = AppTokens::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(_failing ? t.red : t.border, 1));
    p.setBrush(t.card);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
  }

 private:
  bool _failing;
};

// The danger-tinted box of a failing task.
class WarnBox : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    const AppTokens& t = AppTokens::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = t.red;
    fill.setAlphaF(0.10);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(rect()), 10, 10);
  }
};

// The bordered box that shows a task's choice and opens the picker.
class ChoiceField : public Pressable {
 public:
  using Pressable::Pressable;

 protected:
  void paintContent(QPainter& p) override {
    const AppTokens& t = AppTokens::of(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(t.border, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
  }
};

// Seconds since the epoch as a local time; none for what is not a sane number.
std::optional<QDateTime> momentOf(const Json& at) {
  if (!at.is_number()) return std::nullopt;
  const double secs = at.get<double>();
  if (!std::isfinite(secs) || std::fabs(secs) > 1e13) return std::nullopt;
  return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(secs * 1000))).toLocalTime();
}

}  // namespace

QString serviceWhen(const Json& at, const QDateTime& now) {
  const std::optional<QDateTime> known = momentOf(at);
  if (!known) return {};
  const QDateTime& moment = *known;
  const QDateTime local = now.toLocalTime();
  const qint64 ms = moment.msecsTo(local);
  const qint64 minutes = ms / 60000;
  if (minutes < 1) return QStringLiteral("только что");
  if (minutes < 60) return QString::number(minutes) + QStringLiteral(" мин назад");
  const qint64 hours = ms / 3600000;
  if (hours < 24 && moment.date().day() == local.date().day())
    return QString::number(hours) + QStringLiteral(" ч назад");
  return settings::dayTime(moment, local);
}

QString serviceSince(const Json& at, const QDateTime& now) {
  const std::optional<QDateTime> known = momentOf(at);
  if (!known) return {};
  const QDateTime& moment = *known;
  const QDateTime local = now.toLocalTime();
  const QString hm = moment.time().toString(QStringLiteral("HH:mm"));
  const qint64 days = moment.date().daysTo(local.date());
  if (days <= 0) return QStringLiteral("с ") + hm;
  if (days == 1) return QStringLiteral("с ") + hm + QStringLiteral(" вчера");
  return QStringLiteral("с ") + settings::dayTime(moment, local);
}

ServiceModelsPage::ServiceModelsPage(UsageFace face, QWidget* parent, core::Clock& clock)
    : QWidget(parent), _session(std::move(face)), _clock(clock) {
  setObjectName(QStringLiteral("ServiceModelsPage"));
  pick = [](QWidget* context, QString title, QString current,
            QList<std::pair<QString, QString>> options) -> QCoro::Task<std::optional<QString>> {
    AppModalBuilder build = [current, options](AppModalHost* host) -> QWidget* {
      auto* body = new QWidget;
      auto* col = new QVBoxLayout(body);
      col->setContentsMargins(0, 0, 0, 8);
      QList<QWidget*> rows;
      QList<std::pair<QString, QString>> all = options;
      all.prepend({kAuto, kAutoLabel});
      for (const auto& [id, label] : all) {
        AppRow::Options o;
        o.title = label;
        if (id == current) {
          auto* mark = new LucideIcon(QStringLiteral("check"), 18);
          mark->setColor(AppTokens::of(body).accent);
          o.trailing = mark;
        }
        const QString answer = id;
        o.onTap = [host, answer] { host->close(answer); };
        auto* r = new AppRow(std::move(o), body);
        r->setObjectName(QStringLiteral("pick-") + id);
        rows << r;
      }
      col->addWidget(new AppGroup(rows, QMargins(0, 0, 0, 0), false, 14, body));
      return body;
    };
    AppSheetOptions o;
    o.title = title;
    o.closable = true;
    auto shown = showAppSheet<QString>(context, std::move(build), o);
    std::optional<QString> out = co_await std::move(shown);
    co_return out;
  };
  _column = new QVBoxLayout(this);
  _column->setContentsMargins(0, 0, 0, 0);
  _rebuild();
  _tasks.start([this] { return load(); });
  if (_session.modelList().empty()) {
    _tasks.start([session = _session]() -> QCoro::Task<> {
      try {
        auto loading = session.loadModels();
        co_await std::move(loading);
      } catch (const std::exception&) {  // the labels fall back to ids
      }
    });
  }
}

ServiceModelsPage::~ServiceModelsPage() = default;

QCoro::Task<> ServiceModelsPage::load() {
  QPointer<ServiceModelsPage> self(this);
  _loading = !_roles;
  _error.reset();
  _rebuild();
  std::shared_ptr<Api> api = _session.api();
  if (!api) co_return;
  try {
    auto get = ServiceModelsApi(api).get();
    const Json answer = co_await std::move(get);
    if (!self) co_return;
    _roles = service_models_api::serviceRoles(answer);
  } catch (const std::exception&) {
    if (!self) co_return;
    _error = humanError(std::current_exception());
  }
  _loading = false;
  _rebuild();
}

QCoro::Task<> ServiceModelsPage::choose(Json role) {
  QPointer<ServiceModelsPage> self(this);
  const QString key = jsonMemberText(role, "key");
  if (_busy.contains(key)) co_return;
  const QString current = roleChoice(role);
  QList<std::pair<QString, QString>> options;
  for (const Json& m : service_models_api::modelsForRole(_session.modelList(), role)) {
    if (!m.is_object()) continue;
    const QString id = jsonMemberText(m, "id");
    // The list's own automatic choice is the picker's first row already.
    if (id == kAuto) continue;
    const QString label = jsonText(m, "label");
    options.append({id, label.isEmpty() ? id : label});
  }
  auto asked = pick(this, roleTitle(role), current, options);
  const std::optional<QString> picked = co_await std::move(asked);
  if (!self || !picked || *picked == current) co_return;
  auto saving = _save(key, *picked);
  co_await std::move(saving);
}

QCoro::Task<> ServiceModelsPage::_save(QString key, QString model) {
  QPointer<ServiceModelsPage> self(this);
  _busy.insert(key);
  _rebuild();
  std::shared_ptr<Api> api = _session.api();
  try {
    if (!api) throw std::runtime_error("session gone");
    auto set = ServiceModelsApi(api).set(key, model);
    const Json answer = co_await std::move(set);
    if (!self) co_return;
    _roles = service_models_api::serviceRoles(answer);
  } catch (const std::exception&) {
    if (!self) co_return;
    _session.say(humanError(std::current_exception()), std::current_exception());
  }
  _busy.remove(key);
  _rebuild();
}

QString ServiceModelsPage::modelLabel(const QString& id) const {
  for (const Json& m : _session.modelList()) {
    if (!m.is_object() || jsonMemberText(m, "id") != id) continue;
    const QString label = jsonText(m, "label");
    return label.isEmpty() ? id : label;
  }
  if (_roles)
    for (const Json& role : *_roles)
      for (const Json& entry : maps(role, "chain"))
        if (jsonMemberText(entry, "model") == id)
          if (const QString label = jsonText(entry, "label"); !label.isEmpty()) return label;
  return id;
}

QString ServiceModelsPage::_tried(const Json& failed) const {
  QStringList parts;
  if (const Json* tried = jsonFind(failed, "tried"); tried && tried->is_array())
    for (const Json& item : *tried) {
      if (!item.is_array() || item.empty()) continue;
      QString piece = modelLabel(jsonTextForm(item[0]));
      if (item.size() > 1 && item[1].is_string() && !item[1].get_ref<const std::string&>().empty())
        piece += QStringLiteral(" — ") + jsonQString(item[1]);
      parts << piece;
    }
  return parts.join(QStringLiteral("; "));
}

QWidget* ServiceModelsPage::_card(const Json& role, const QDateTime& now) {
  const AppTokens& t = AppTokens::of(this);
  const QString key = jsonMemberText(role, "key");
  const bool failing = jsonPresent(role, "failing_since");
  auto* card = new RoleCard(failing, nullptr);
  card->setObjectName(QStringLiteral("role-") + key);
  auto* col = new QVBoxLayout(card);
  col->setContentsMargins(16, 14, 16, 14);
  col->setSpacing(6);
  col->addWidget(new KitLabel(roleTitle(role), AppText::weight(AppText::body(), 600), t.text, 0, card));
  if (const QString about = jsonText(role, "about"); !about.isEmpty())
    col->addWidget(new KitLabel(about, AppText::caption(), t.text3, 0, card));

  // The choice field.
  const QString choice = roleChoice(role);
  const bool busy = _busy.contains(key);
  auto* field = new ChoiceField(card);
  field->setObjectName(QStringLiteral("choose-") + key);
  field->setRadius(10);
  auto* fl = new QHBoxLayout(field);
  fl->setContentsMargins(12, 8, 12, 8);
  fl->addWidget(new KitLabel(choice == kAuto ? kAutoLabel : modelLabel(choice), AppText::body(), t.text, 1, field), 1);
  if (busy) {
    auto* spin = new AppMark(16, t.text3, true, field);
    spin->setObjectName(QStringLiteral("busy-") + key);
    fl->addWidget(spin);
  } else {
    auto* unfold = new LucideIcon(QStringLiteral("chevrons-up-down"), 16, field);
    unfold->setColor(t.text3);
    fl->addWidget(unfold);
  }
  field->setMinimumHeight(40);
  if (!busy) {
    QPointer<ServiceModelsPage> self(this);
    field->setOnTap([self, role] {
      if (self) self->_tasks.start([self, role] { return self->choose(role); });
    });
  }
  field->setSemanticLabel(QStringLiteral("Модель: ") + (choice == kAuto ? kAutoLabel : modelLabel(choice)));
  col->addWidget(field);

  const QList<Json> chain = maps(role, "chain");
  if (!chain.isEmpty()) {
    QStringList parts;
    QStringList whys;
    const QString arrow = QStringLiteral(" <span style=\"color:%1\">→</span> ").arg(t.text3.name());
    for (qsizetype i = 0; i < chain.size(); ++i) {
      const Json& e = chain[i];
      const QString model = jsonMemberText(e, "model");
      QString label = jsonText(e, "label");
      // A label that is only the id reads as the model list names it.
      if (label.isEmpty() || label == model) label = modelLabel(model);
      const QString text = QString::number(i + 1) + QStringLiteral(". ") + label.toHtmlEscaped();
      const Json* usable = jsonFind(e, "usable");
      if (usable && usable->is_boolean() && !usable->get<bool>()) {
        QColor muted = t.text3;
        muted.setAlphaF(0.7);
        parts << QStringLiteral("<s style=\"color:%1\">%2</s>").arg(muted.name(QColor::HexArgb), text);
        if (const QString why = jsonText(e, "why"); !why.isEmpty()) whys << label + QStringLiteral(": ") + why;
      } else {
        parts << QStringLiteral("<span style=\"color:%1\">%2</span>").arg(t.text2.name(), text);
      }
    }
    // Struck-out entries need rich text, which the kit label does not draw.
    auto* line = new QLabel(card);
    line->setObjectName(QStringLiteral("chain-") + key);
    line->setFont(AppText::caption().font());
    line->setTextFormat(Qt::RichText);
    line->setWordWrap(true);
    line->setText(parts.join(arrow));
    col->addWidget(line);
    for (const QString& why : whys) col->addWidget(new KitLabel(why, AppText::caption(), t.text3, 0, card));
  }
  if (jsonIsMap(role, "last")) {
    const Json& last = role["last"];
    col->addWidget(new KitLabel(QStringLiteral("Последний раз: ") + modelLabel(jsonMemberText(last, "model")) +
                                    QStringLiteral(", ") + settings::midSentence(serviceWhen(last.value("at", Json()), now)),
                                AppText::caption(), t.text2, 0, card));
  }
  if (jsonIsMap(role, "fallback")) {
    const Json& fb = role["fallback"];
    QStringList from;
    if (const Json* list = jsonFind(fb, "from"); list && list->is_array())
      for (const Json& m : *list) from << modelLabel(jsonTextForm(m));
    QString text = QStringLiteral("Подменила: ") + modelLabel(jsonMemberText(fb, "to")) + QStringLiteral(" вместо ") +
                   from.join(QStringLiteral(", "));
    if (const QString why = jsonText(fb, "why"); !why.isEmpty()) text += QStringLiteral(" (") + why + u')';
    text += QStringLiteral(", ") + settings::midSentence(serviceWhen(fb.value("at", Json()), now));
    col->addWidget(new KitLabel(text, AppText::caption(), t.text2, 0, card));
  }
  if (failing) {
    auto* warn = new WarnBox(card);
    warn->setObjectName(QStringLiteral("warn-") + key);
    auto* wl = new QHBoxLayout(warn);
    wl->setContentsMargins(10, 8, 10, 8);
    auto* icon = new LucideIcon(QStringLiteral("triangle-alert"), 16, warn);
    icon->setColor(t.red);
    wl->addWidget(icon, 0, Qt::AlignTop);
    QString text = QStringLiteral("Не выполняется");
    if (const QString since = serviceSince(role["failing_since"], now); !since.isEmpty()) text += u' ' + since;
    if (const QString tried = jsonIsMap(role, "failed") ? _tried(role["failed"]) : QString(); !tried.isEmpty())
      text += QStringLiteral(": пробовали ") + tried;
    wl->addWidget(new KitLabel(text, AppText::caption(), t.red, 0, warn), 1);
    col->addWidget(warn);
  }
  return card;
}

void ServiceModelsPage::_rebuild() {
  const AppTokens& t = AppTokens::of(this);
  QWidget* old = _body;
  _body = new QWidget(this);
  auto* col = new QVBoxLayout(_body);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(12);
  if (_loading) {
    col->addWidget(new usage::SkeletonCard(4, _body));
    col->addWidget(new usage::SkeletonCard(3, _body));
    col->addStretch(1);
  } else if (_error && !_roles) {
    auto* msg = new KitLabel(*_error, AppText::weight(AppText::body(), 500), t.text, 0, _body);
    msg->setAlignment(Qt::AlignHCenter);
    msg->setObjectName(QStringLiteral("service-error"));
    col->addSpacing(40);
    col->addWidget(msg);
    QPointer<ServiceModelsPage> self(this);
    auto* again = new AppButton(QStringLiteral("Повторить"), [self] {
      if (self) self->_tasks.start([self] { return self->load(); });
    }, AppButtonKind::secondary, AppButtonSize::md, _body);
    again->setObjectName(QStringLiteral("service-retry"));
    col->addWidget(again, 0, Qt::AlignHCenter);
    col->addStretch(1);
  } else {
    auto* scroll = new QScrollArea(_body);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto* list = new QWidget;
    list->setObjectName(QStringLiteral("service-list"));
    auto* ll = new QVBoxLayout(list);
    ll->setContentsMargins(16, 0, 16, 24);
    ll->setSpacing(12);
    ll->addWidget(new KitLabel(
        QStringLiteral("Фоновые задачи Velmora. У каждой — цепочка моделей разных провайдеров: если первая недоступна "
                       "или ошиблась, работу делает следующая. «Авто» — цепочка, выбранная по тестам."),
        AppText::caption(), t.text3, 0, list));
    const QDateTime now = _clock.now();
    if (_roles)
      for (const Json& role : *_roles) ll->addWidget(_card(role, now));
    ll->addStretch(1);
    scroll->setWidget(list);
    col->addWidget(scroll, 1);
  }
  _column->addWidget(_body, 1);
  if (old) {
    old->hide();
    old->deleteLater();
  }
}

QWidget* makeServiceModelsScreen(UsageFace face) {
  auto* page = new ServiceModelsPage(std::move(face));
  auto* screen = new settings::SubScreen(QStringLiteral("Служебные задачи"), page);
  screen->setObjectName(QStringLiteral("service-models-screen"));
  return screen;
}

}  // namespace models
