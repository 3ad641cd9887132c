#include "assistant_settings/assistant_journal.h"

#include <QHBoxLayout>
#include <QLocale>
#include <QPointer>
#include <QVBoxLayout>

#include "api/assistant_api.h"
#include "api/human_error.h"
#include "assistant_settings/assistant_models.h"
#include "assistant_settings/assistant_texts.h"
#include "core/failure_kind.h"
#include "platform/async.h"
#include "state/assistant_hub.h"
#include "ui/kit/badge.h"
#include "ui/kit/buttons.h"
#include "ui/kit/controls.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/progress_bar.h"
#include "ui/kit/wrap_layout.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace assistant_settings {

namespace {

// A whole number as sent, or none for anything else (a text "2" included).
std::optional<qint64> whole(const Json& raw, const char* key) {
  const Json* v = jsonFind(raw, key);
  if (!v || !v->is_number()) return std::nullopt;
  return jsonWhole(*v);
}

QString text(const Json& raw, const char* key) { return jsonString(raw, key).value_or(QString()); }

std::optional<QString> at(const Json& raw) {
  if (auto v = jsonString(raw, "at")) return v;
  return jsonString(raw, "created_at");
}

}  // namespace

AssistantJournal::AssistantJournal(Session session, QWidget* parent) : QWidget(parent), _session(std::move(session)) {
  _column = new QVBoxLayout(this);
  _column->setContentsMargins(0, 0, 0, 0);
  _column->setSpacing(8);
  auto* tabs = new AppSegmented({{0, QStringLiteral("Что пришло"), {}}, {1, QStringLiteral("Работа"), {}}}, 0,
                                [this](const QVariant& v) { setTab(v.toInt()); }, this);
  tabs->setObjectName(QStringLiteral("journal-tabs"));
  _column->addWidget(tabs);
  _rebuild();
  load();
}

void AssistantJournal::setTab(int tab) {
  _tab = tab == 1 ? 1 : 0;
  if (auto* tabs = findChild<AppSegmented*>(QStringLiteral("journal-tabs"))) tabs->setValue(_tab);
  if ((_tab == 0 && !_items) || (_tab == 1 && !_runs)) load();
  else _later();
}

void AssistantJournal::load() {
  QPointer<AssistantJournal> self(this);
  const int tab = _tab;
  _tasks.start([self, tab] { return _load(self, tab); });
}

QCoro::Task<> AssistantJournal::_load(QPointer<AssistantJournal> self, int tab) {
  if (!self || !self->_session.api) co_return;
  std::shared_ptr<Api> api = self->_session.api();
  if (!api) co_return;
  self->_loading = true;
  self->_error.reset();
  self->_later();
  try {
    AssistantApi client(api);
    if (tab == 1) {
      auto asked = client.runs();
      auto runs = co_await std::move(asked);
      if (self) self->_runs = std::move(runs);
    } else {
      auto asked = client.items();
      auto items = co_await std::move(asked);
      if (self) self->_items = std::move(items);
    }
  } catch (...) {
    if (self)
      self->_error = failureLine(FailureKind::loadFailed, assistantError(std::current_exception()));
  }
  if (!self) co_return;
  self->_loading = false;
  self->_later();
}

QCoro::Task<> AssistantJournal::_mark(QPointer<AssistantJournal> self, QString id, QString sender, int level,
                                      std::optional<QString> rule) {
  if (!self || self->_marking.contains(id) || !self->_session.api) co_return;
  std::shared_ptr<Api> api = self->_session.api();
  if (!api) co_return;
  self->_marking.insert(id);
  self->_later();
  try {
    auto sent = AssistantApi(api).feedback(id, level, rule);
    const AssistantItem answer = co_await std::move(sent);
    if (self) {
      if (self->_items)
        for (AssistantItem& item : *self->_items) {
          if (jsonMemberText(item.raw, "id") != id) continue;
          Json merged = item.raw.is_object() ? item.raw : Json::object();
          if (answer.raw.is_object())
            for (const auto& [k, v] : answer.raw.items()) merged[k] = v;
          merged["feedback"] = level;
          item = AssistantItem(std::move(merged));
        }
      const QString notice = rule == QLatin1String("vip")    ? QStringLiteral("Запомнил: от ") + sender + QStringLiteral(" — всегда важно")
                             : rule == QLatin1String("mute") ? QStringLiteral("Запомнил: от ") + sender + QStringLiteral(" — не показывать")
                             : level == 0                    ? QStringLiteral("Отмечено как неважное")
                                                             : QStringLiteral("Отмечено как важное");
      if (self->_session.say) self->_session.say(notice, {});
      if (rule && self->_session.hub)
        if (AssistantHub* hub = self->_session.hub()) platform::outliving([&] { return hub->load(); });
    }
  } catch (...) {
    if (self && self->_session.say) self->_session.say(assistantError(std::current_exception()), failureKind(std::current_exception()));
  }
  if (!self) co_return;
  self->_marking.remove(id);
  self->_later();
}

void AssistantJournal::_later() {
  if (_queued) return;
  _queued = true;
  QMetaObject::invokeMethod(this, [this] { _rebuild(); }, Qt::QueuedConnection);
}

void AssistantJournal::_rebuild() {
  _queued = false;
  const AppTokens& t = AppTokens::of(this);
  auto* body = new QWidget(this);
  auto* col = new QVBoxLayout(body);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(8);
  const bool loaded = _tab == 0 ? bool(_items) : bool(_runs);
  if (_loading && !loaded) {
    auto* bar = new LinearProgress(body);
    bar->setValue(std::nullopt);
    col->addWidget(bar);
  }
  if (_error) {
    auto* line = new QWidget(body);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(new KitLabel(*_error, AppText::caption(), t.red, 0, line), 1);
    row->addWidget(new AppButton(QStringLiteral("Повторить"), [this] { load(); }, AppButtonKind::secondary,
                                 AppButtonSize::sm, line));
    col->addWidget(line);
  }
  const bool empty = _tab == 0 ? (_items && _items->empty()) : (_runs && _runs->empty());
  if (empty && !_error)
    col->addWidget(new KitLabel(_tab == 0 ? QStringLiteral("Пока ничего не пришло")
                                          : QStringLiteral("Помощник ещё ничего не проверял"),
                                AppText::caption(), t.text3, 0, body));
  QList<QWidget*> rows;
  if (_tab == 0 && _items)
    for (const AssistantItem& item : *_items) rows << _item(item);
  if (_tab == 1 && _runs)
    for (const AssistantRun& run : *_runs) rows << _run(run);
  if (!rows.isEmpty()) {
    // As tall as its rows at the given width: the kit's cap at the first size would leave a gap.
    auto* group = new AppGroup(rows, QMargins(0, 0, 0, 0));
    group->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    col->addWidget(group);
  }
  auto* refresh = new AppButton(QStringLiteral("Обновить"), [this] {
    if (!_loading) load();
  }, AppButtonKind::secondary, AppButtonSize::sm, body);
  refresh->setObjectName(QStringLiteral("journal-refresh"));
  refresh->setBusy(_loading);
  refresh->setEnabled(!_loading);
  col->addWidget(refresh, 0, Qt::AlignHCenter);
  col->addStretch(1);
  if (_body) {
    _column->removeWidget(_body);
    _body->deleteLater();
  }
  _body = body;
  _column->addWidget(body);
}

QWidget* AssistantJournal::_item(const AssistantItem& item) {
  const AppTokens& t = AppTokens::of(this);
  const Json& raw = item.raw;
  const QString id = jsonMemberText(raw, "id");
  auto* box = new QWidget;
  box->setObjectName(QStringLiteral("item-") + id);
  auto* col = new QVBoxLayout(box);
  col->setContentsMargins(14, 10, 14, 10);
  col->setSpacing(4);
  auto* top = new QHBoxLayout;
  top->setSpacing(8);
  QString title = text(raw, "title");
  if (title.isEmpty()) title = QStringLiteral("(без темы)");
  top->addWidget(new KitLabel(title, AppText::weight(AppText::body(), 550), t.text, 2), 1);
  const std::optional<qint64> level = whole(raw, "level");
  BadgeOptions b;
  b.color = t.text2;
  b.background = t.fill;
  QString word = QStringLiteral("Не отсортировано");
  if (level == 0) word = QStringLiteral("Не важно");
  else if (level == 1) word = QStringLiteral("Обычное");
  else if (level == 2) {
    word = QStringLiteral("Важно");
    b.color = t.amber;
    b.background = t.amberTint;
  } else if (level == 3) {
    word = QStringLiteral("Срочно");
    b.color = t.red;
    b.background = t.red;
    b.background.setAlphaF(0.1);
  }
  auto* badge = new AppBadge(word, b);
  badge->setObjectName(QStringLiteral("item-level-") + id);
  top->addWidget(badge, 0, Qt::AlignTop);
  col->addLayout(top);
  const QString sender = text(raw, "sender");
  QStringList meta;
  for (const QString& part : {sender, item.sourceLabel(), whenText(at(raw), _session.now ? _session.now() : QDateTime::currentDateTime())})
    if (!part.isEmpty()) meta << part;
  if (!meta.isEmpty()) col->addWidget(new KitLabel(meta.join(QStringLiteral(" · ")), AppText::caption(), t.text3, 1));
  if (const QString reason = text(raw, "reason"); !reason.isEmpty())
    col->addWidget(new KitLabel(reason, AppText::caption(), t.text2, 0));
  auto* chips = new QWidget;
  auto* flow = new WrapLayout(chips, 6, 6);
  const bool busy = _marking.contains(id);
  const std::optional<qint64> feedback = whole(raw, "feedback");
  QPointer<AssistantJournal> self(this);
  const auto chip = [&](const QString& label, bool selected, const QString& key, int lvl, std::optional<QString> rule) {
    auto* c = new AppChip(label, selected, busy ? std::function<void()>() : [self, id, sender, lvl, rule] {
      if (self) self->_tasks.start([self, id, sender, lvl, rule] { return _mark(self, id, sender, lvl, rule); });
    }, chips);
    c->setObjectName(key);
    c->setEnabled(!busy);
    flow->addWidget(c);
  };
  chip(QStringLiteral("Важно"), feedback == 2, QStringLiteral("item-important-") + id, 2, std::nullopt);
  chip(QStringLiteral("Не важно"), feedback == 0, QStringLiteral("item-minor-") + id, 0, std::nullopt);
  if (!sender.isEmpty()) {
    chip(QStringLiteral("Всегда важно от ") + shortSender(sender), false, QStringLiteral("item-vip-") + id, 2,
         QStringLiteral("vip"));
    chip(QStringLiteral("Не показывать от ") + shortSender(sender), false, QStringLiteral("item-mute-") + id, 0,
         QStringLiteral("mute"));
  }
  col->addWidget(chips);
  return box;
}

QWidget* AssistantJournal::_run(const AssistantRun& run) {
  const AppTokens& t = AppTokens::of(this);
  const Json& raw = run.raw;
  auto* box = new QWidget;
  auto* col = new QVBoxLayout(box);
  col->setContentsMargins(14, 10, 14, 10);
  col->setSpacing(3);
  const QString kind = text(raw, "kind");
  const QString error = text(raw, "error");
  auto* top = new QHBoxLayout;
  top->addWidget(new KitLabel(runKindWord(kind), AppText::weight(AppText::body(), 550), error.isEmpty() ? t.text : t.red, 1), 1);
  top->addWidget(new KitLabel(whenText(jsonString(raw, "at"), _session.now ? _session.now() : QDateTime::currentDateTime()),
                              AppText::caption(), t.text3, 1));
  col->addLayout(top);
  QStringList parts;
  if (const QString source = text(raw, "source"); !source.isEmpty()) parts << assistantSourceWord(source);
  const qint64 found = whole(raw, "found").value_or(0), important = whole(raw, "important").value_or(0);
  if (kind == QLatin1String("check") || found > 0)
    parts << QStringLiteral("найдено ") + QString::number(found) + QStringLiteral(", важных ") + QString::number(important);
  if (const QString model = text(raw, "model"); !model.isEmpty())
    parts << shortLabel(_session.models ? _session.models() : Json::array(), model);
  // Bounded before use: a duration of 1e300 ms reads as none.
  const qint64 ms = std::clamp<qint64>(whole(raw, "ms").value_or(0), 0, qint64(1) << 50);
  if (ms > 0) parts << QLocale(QLocale::Russian).toString(double(ms) / 1000.0, 'f', 1) + QStringLiteral(" с");
  if (!parts.isEmpty()) col->addWidget(new KitLabel(parts.join(QStringLiteral(" · ")), AppText::caption(), t.text3, 0));
  if (!error.isEmpty()) col->addWidget(new KitLabel(error, AppText::caption(), t.red, 0));
  return box;
}

}  // namespace assistant_settings
