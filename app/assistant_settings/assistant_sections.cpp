// The page's sections: power and pauses, name and persona, avatar, machine,
// sources, what matters, quiet hours, digests, timing, duty, monitors,
// weekly report, location, health and the two actions.

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>

#include "api/api.h"
#include "api/human_error.h"
#include "assistant/assistant_pages.h"
#include "assistant_settings/assistant_blocks.h"
#include "assistant_settings/assistant_journal.h"
#include "assistant_settings/assistant_learning.h"
#include "assistant_settings/assistant_page.h"
#include "assistant_settings/assistant_texts.h"
#include "assistant_settings/assistant_trusted.h"
#include "avatar/assistant_avatar.h"
#include "avatar/avatar_kinds.h"
#include "assistant_settings/pick_one.h"
#include "core/failures.h"
#include "core/js_text.h"
#include "settings_kit/tools_common.h"
#include "platform/async.h"
#include "settings_kit/page_stack.h"
#include "state/assistant_geo.h"
#include "state/assistant_hub.h"
#include "ui/kit/badge.h"
#include "ui/kit/buttons.h"
#include "ui/kit/controls.h"
#include "ui/kit/field.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/tokens/app_motion.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/pressable.h"
#include "ui/kit/wrap_layout.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

VELMORA_LOG_AREA("velmora.assistant_settings")

namespace assistant_settings {

namespace {

const QString kExample = QStringLiteral("Рейсы на сегодня и завтра; такси и поручения; активные мониторы; ближайшие встречи");

QString sig(const Json& parts) { return QString::fromStdString(parts.dump()); }

Json at(const Json& raw, const char* key) {
  const Json* v = jsonFind(raw, key);
  return v ? *v : Json();
}

QWidget* column(QWidget* parent, QList<QWidget*> items, int spacing = 8) {
  auto* box = new QWidget(parent);
  auto* col = new QVBoxLayout(box);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(spacing);
  for (QWidget* w : items)
    if (w) col->addWidget(w);
  return box;
}

AppRow* keyedRow(AppRow::Options o, const QString& key) {
  auto* row = new AppRow(std::move(o));
  row->setObjectName(key);
  return row;
}

// A group as tall as its rows at the width it is given (not capped at its first size).
AppGroup* group(QList<QWidget*> rows) {
  auto* g = new AppGroup(std::move(rows), QMargins(0, 0, 0, 0));
  g->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  return g;
}

KitLabel* caption(const QString& text, QWidget* context, std::optional<QColor> color = std::nullopt,
                  const QString& key = {}) {
  const AppTokens& t = AppTokens::of(context);
  auto* l = new KitLabel(text, AppText::caption(), color.value_or(t.text3), 0);
  if (!key.isEmpty()) l->setObjectName(key);
  return l;
}

QCoro::Task<> sendPosition(std::shared_ptr<Api> api) {
  auto sending = AssistantGeo::instance().send(std::move(api), false);
  co_await std::move(sending);
}

// A tile of one avatar kind: the idle character, 64 logical pixels, over its name.
class AvatarTile : public Pressable {
 public:
  // `was`: whether the kind was the current one before; the frame fades between the two.
  AvatarTile(const QString& kind, const QString& name, bool current, bool was, std::function<void()> onTap)
      : _name(name), _on(this, QVariant(was ? 1.0 : 0.0)) {
    _on.to(QVariant(current ? 1.0 : 0.0), AppMotion::d(this, std::chrono::milliseconds(150)), curves::easeOutQuint());
    setOnTap(std::move(onTap));
    setRadius(12);
    setSemanticLabel(name);
    // One choice of the set: a reader hears which one is chosen.
    setRadio(true);
    setSelected(current);
    setToggled(current);
    setFixedSize(88, 104);
    auto* face = new AssistantAvatar(64, this);
    face->setKind(kind);
    face->setMood(AvatarMood::idle);
    face->move(width() / 2 - 32, 8);
  }

 protected:
  void paintContent(QPainter& p) override {
    const AppTokens& t = AppTokens::of(this);
    const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
    if (const qreal on = std::clamp(_on.real(), 0.0, 1.0); on > 0) {
      QColor fill = t.accent, border = t.accent;
      fill.setAlphaF(0.1 * on);
      border.setAlphaF(on);
      p.setPen(QPen(border, 2));
      p.setBrush(fill);
      p.drawRoundedRect(r, 12, 12);
    }
    QFont small = font();
    small.setPixelSize(12);
    p.setFont(small);
    p.setPen(t.text2);
    const QRectF label(4, 76, width() - 8, 26);
    p.drawText(label, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
               QFontMetrics(small).elidedText(_name, Qt::ElideRight, int(label.width()) * 2));
  }

 private:
  QString _name;
  Tween _on;
};

}  // namespace

QList<AssistantMachine> AssistantPage::_offeredMachines(const AssistantInfo& info) const {
  QList<AssistantMachine> out(info.machines.begin(), info.machines.end());
  if (!out.isEmpty() || !_session.machines) return out;
  const Json list = _session.machines();
  if (!list.is_array()) return out;
  for (const Json& m : list) {
    if (!m.is_object()) continue;
    const QString id = jsonMemberText(m, "id");
    if (id.isEmpty()) continue;
    const QString name = jsonNonEmpty(m, "name").value_or(id);
    out.append({id, name, jsonTrue(m, "online")});
  }
  return out;
}

void AssistantPage::_pick(std::function<QCoro::Task<>(QPointer<AssistantPage>)> make) {
  QPointer<AssistantPage> self(this);
  _tasks.start([self, make = std::move(make)] { return make(self); });
}

QWidget* AssistantPage::_textBlock(TextKey key) {
  const QString keyText = key == TextKey::name      ? QStringLiteral("assistant-name")
                          : key == TextKey::persona ? QStringLiteral("assistant-persona")
                                                    : QStringLiteral("assistant-duty-checklist");
  return _block(keyText + QStringLiteral("-block"), QString(), [this, key, keyText]() -> QWidget* {
    AppTextField::Options o;
    if (key == TextKey::name) {
      o.label = QStringLiteral("Имя");
      o.hint = QStringLiteral("Помощник");
    } else if (key == TextKey::persona) {
      o.label = QStringLiteral("Характер и указания");
      o.hint = QStringLiteral("Например: отвечай коротко, на «ты», утром — только главное");
      o.maxLines = 5;
    } else {
      o.label = QStringLiteral("Что проверять");
      o.hint = QStringLiteral("Например: рейсы на сегодня и завтра; такси и поручения; мониторы; ближайшие встречи");
      o.maxLines = 6;
    }
    const int limit = key == TextKey::name ? 40 : 4000;
    o.onChanged = [this, key, limit](const QString& text) {
      if (text.size() > limit) {
        _text(key).box->setText(cutAtCodePoint(text, limit));
        return;
      }
      _typed(key, text);
    };
    auto* box = new AppTextField(std::move(o), this);
    box->setObjectName(keyText);
    if (box->lineEdit()) box->lineEdit()->setMaxLength(limit);
    // Tab moves on through the page rather than typing a tab.
    else if (auto* edit = qobject_cast<QPlainTextEdit*>(box->input())) edit->setTabChangesFocus(true);
    _filling = true;
    box->setText(_text(key).text);
    _filling = false;
    _text(key).box = box;
    auto* holder = column(this, {box});
    return holder;
  });
}

void AssistantPage::_buildShown(const AssistantInfo& info) {
  const AssistantSettings& s = info.settings;
  const AppTokens& t = AppTokens::of(this);
  const auto title = [this](const QString& text) {
    return _block(QStringLiteral("title-") + text, QString(), [this, text] { return appSectionTitle(text, this); });
  };
  if (_error)
    _block(QStringLiteral("assistant-error-line"), *_error, [&] {
      return column(this, {caption(*_error, this, t.red, QStringLiteral("assistant-error"))});
    });
  if (_noticesOff)
    _block(QStringLiteral("assistant-notices-off-block"), sig({_enabling}), [this] {
      QPointer<AssistantPage> self(this);
      auto* enable = new AppButton(QStringLiteral("Включить"), [self] {
        if (self) self->_tasks.start([self] { return _enableNotices(self); });
      }, AppButtonKind::secondary, AppButtonSize::sm);
      enable->setObjectName(QStringLiteral("assistant-notices-enable"));
      enable->setBusy(_enabling);
      enable->setEnabled(!_enabling);
      AppRow::Options o;
      o.icon = QStringLiteral("bell");
      o.title = QStringLiteral("Push-уведомления от помощника выключены");
      o.subtitle = QStringLiteral("Важные сообщения и напоминания не придут на экран, пока вы не включите их в уведомлениях");
      o.trailing = enable;
      auto* g = group({new AppRow(std::move(o))});
      g->setObjectName(QStringLiteral("assistant-notices-off"));
      return column(this, {g});
    });
  _power(info);
  title(QStringLiteral("Имя и характер"));
  _identity();
  title(QStringLiteral("Аватар"));
  _avatar(s);
  title(QStringLiteral("Где работает"));
  _where(info);
  title(QStringLiteral("Источники"));
  _sources(info);
  _tools(info);
  title(QStringLiteral("Что важно"));
  _important(s);
  title(QStringLiteral("Тихие часы"));
  _quiet(s);
  title(QStringLiteral("Сводки"));
  _digests(s);
  title(QStringLiteral("Встречи и проверки"));
  _timing(s);
  _learning(info);
  if (s.raw.contains("duty")) {
    title(QStringLiteral("Дежурство"));
    _duty(s);
  }
  if (_monitors) {
    title(QStringLiteral("Мониторы"));
    _monitorsSection();
  }
  if (s.weeklyReport()) {
    title(QStringLiteral("Отчёты"));
    _weekly(s);
  }
  if (s.raw.contains("geo_on")) {
    title(QStringLiteral("Где я"));
    _location(s);
  }
  _voice(info);
  _models(info);
  _block(QStringLiteral("assistant-contacts-block"), QString(), [this] {
    return new AssistantContacts(_trusted(), this);
  });
  _block(QStringLiteral("assistant-hooks-block"), QString(), [this] { return new AssistantHooks(_trusted(), this); });
  _routes();
  title(QStringLiteral("Здоровье"));
  _health();
  title(QStringLiteral("Журнал"));
  _block(QStringLiteral("assistant-journal"), QString(), [this] {
    AssistantJournal::Session js;
    js.api = _session.api;
    js.hub = _session.hub;
    js.say = _session.say;
    js.now = [clock = _clock] { return clock->now(); };
    js.models = _session.models;
    return new AssistantJournal(std::move(js), this);
  });
  _actions(s);
  if (const auto last = info.state.lastError(); last && !last->isEmpty())
    _block(QStringLiteral("assistant-last-error"), *last, [&] {
      return caption(QStringLiteral("Последняя ошибка: ") + *last, this, t.red);
    });
}

// ---- Power, name, avatar, machine ----

QWidget* AssistantPage::_power(const AssistantInfo& info) {
  const AssistantSettings& s = info.settings;
  const QDateTime now = _clock->now();
  const bool paused = info.state.paused();
  const bool open = pauseOpenEnded(s, info.state, now);
  const QString status = statusLine(s, info.state, now);
  return _block(QStringLiteral("assistant-power"), sig({s.enabled(), paused, open, status.toStdString()}), [=, this] {
    QPointer<AssistantPage> self(this);
    AppRow::Options o;
    o.icon = QStringLiteral("sparkles");
    o.title = QStringLiteral("Включён");
    o.subtitle = status;
    o.switchValue = s.enabled();
    o.onSwitch = [self](bool on) {
      if (self) self->put(Json{{"enabled", on}});
    };
    QList<QWidget*> rows{keyedRow(std::move(o), QStringLiteral("assistant-enabled"))};
    if (s.enabled()) {
      auto* chips = new QWidget;
      auto* line = new QHBoxLayout(chips);
      line->setContentsMargins(14, 6, 14, 10);
      line->setSpacing(8);
      auto* label = new KitLabel(QStringLiteral("Пауза"), AppText::label(), AppTokens::of(this).text2, 1);
      line->addWidget(label);
      // A reader hears each chip's label with what it does: the label alone does not say what pauses.
      const auto chip = [&](const QString& text, bool selected, const QString& key, const QString& what,
                            std::function<int()> minutes) {
        auto* c = new AppChip(text, selected, [self, minutes] {
          if (self) self->put(Json::object(), minutes());
        });
        c->setObjectName(key);
        c->setAccessibleDescription(what);
        line->addWidget(c);
        return c;
      };
      chip(QStringLiteral("1 час"), false, QStringLiteral("pause-60"),
           QStringLiteral("Поставить ассистента на паузу на час"), [] { return 60; });
      chip(QStringLiteral("До утра"), false, QStringLiteral("pause-morning"),
           QStringLiteral("Поставить ассистента на паузу до утра"), [self] {
             if (!self || !self->_hub() || !self->_hub()->info()) return 480;
             return minutesToMorning(self->_clock->now(), self->_hub()->info()->settings);
           });
      chip(QStringLiteral("Пока не включу"), open, QStringLiteral("pause-forever"),
           QStringLiteral("Поставить ассистента на паузу, пока не включите его снова"), [] { return -1; });
      if (paused) chip(QStringLiteral("Снять паузу"), true, QStringLiteral("pause-off"),
                       QStringLiteral("Снять ассистента с паузы"), [] { return 0; })
                      ->setIcon(QStringLiteral("play"));
      line->addStretch(1);
      rows << chips;
    }
    QList<QWidget*> items{group(rows)};
    if (s.enabled()) items << caption(QStringLiteral("На паузе сторож молчит, чат работает."), this);
    return column(this, items);
  });
}

QWidget* AssistantPage::_identity() {
  _textBlock(TextKey::name);
  return _textBlock(TextKey::persona);
}

QWidget* AssistantPage::_avatar(const AssistantSettings& s) {
  const QString current = s.avatar();
  const QString blockKey = QStringLiteral("assistant-avatars-block");
  const QString previous = _signatures.value(blockKey, current);
  return _block(blockKey, current, [this, current, previous] {
    auto* set = new QWidget;
    set->setObjectName(QStringLiteral("assistant-avatars"));
    auto* flow = new WrapLayout(set, 8, 8);
    QPointer<AssistantPage> self(this);
    for (const avatar::AvatarInfo& k : avatar::avatarKinds()) {
      const QString kind = QString::fromLatin1(k.kind);
      const bool on = kind == current;
      auto* tile = new AvatarTile(kind, QString::fromUtf8(k.displayName), on, kind == previous, [self, kind, on] {
        if (self && !on) self->put(Json{{"avatar", jsonValue(kind)}});
      });
      tile->setObjectName(QStringLiteral("assistant-avatar-") + kind);
      flow->addWidget(tile);
    }
    return column(this, {set});
  });
}

QWidget* AssistantPage::_where(const AssistantInfo& info) {
  const AssistantSettings& s = info.settings;
  const QList<AssistantMachine> machines = _offeredMachines(info);
  const std::optional<QString> executor = s.executorId();
  const QString label = machineLabel(executor, machines);
  const QString access = s.access();
  Json parts{label.toStdString(), executor ? Json(executor->toStdString()) : Json(), access.toStdString(),
             at(s.raw, "task_sandbox"), at(s.raw, "task_check"), at(s.raw, "fact_check"), at(s.raw, "guardian")};
  return _block(QStringLiteral("assistant-where"), sig(parts), [=, this] {
    QPointer<AssistantPage> self(this);
    const auto flag = [self](const char* key) {
      return [self, key](bool on) {
        if (self) self->put(Json{{key, on}});
      };
    };
    QList<QWidget*> rows;
    AppRow::Options m;
    m.title = QStringLiteral("Машина");
    m.subtitle = QStringLiteral("Там помощник запускает команды и работает с файлами");
    m.value = label;
    m.chevron = true;
    m.onTap = [self] {
      if (self) self->_pick([](QPointer<AssistantPage> p) { return _machine(p); });
    };
    rows << keyedRow(std::move(m), QStringLiteral("assistant-machine"));
    if (s.hasTaskSandbox() && executor) {
      AppRow::Options o;
      o.title = QStringLiteral("Песочница для команд на Mac");
      o.subtitle = QStringLiteral(
          "Команды поручений пишут файлы только в папку чата, /tmp и кэши сборки и не читают ключи (ssh, связку "
          "ключей, профили браузеров, .env). Нужен Mac с новым агентом; ssh и git по ключам из ~/.ssh в песочнице не "
          "работают");
      o.maxLines = 6;
      o.switchValue = s.taskSandbox();
      o.onSwitch = flag("task_sandbox");
      rows << keyedRow(std::move(o), QStringLiteral("assistant-task-sandbox"));
    }
    auto* accessBox = new QWidget;
    auto* accessCol = new QVBoxLayout(accessBox);
    accessCol->setContentsMargins(14, 10, 14, 10);
    accessCol->setSpacing(6);
    auto* seg = new AppSegmented(
        {{QStringLiteral("limited"), QStringLiteral("Ограниченный"), {}}, {QStringLiteral("full"), QStringLiteral("Полный"), {}}},
        access == QLatin1String("full") ? QStringLiteral("full") : QStringLiteral("limited"),
        [self](const QVariant& v) {
          if (self) self->put(Json{{"access", v.toString().toStdString()}});
        });
    seg->setObjectName(QStringLiteral("assistant-access"));
    accessCol->addWidget(seg);
    accessCol->addWidget(caption(access == QLatin1String("full")
                                     ? QStringLiteral("Полный доступ: обычные действия на машине помощник делает без "
                                                      "подтверждений. Включайте, только если доверяете ему.")
                                     : QStringLiteral("Ограниченный доступ: большинство действий — только с вашего "
                                                      "подтверждения."),
                                 this));
    accessCol->addWidget(caption(QStringLiteral("Опасные действия (удаление, отправка, оплата) помощник всегда спрашивает"),
                                 this, std::nullopt, QStringLiteral("assistant-brakes-note")));
    rows << accessBox;
    const auto check = [&](bool has, bool value, const char* key, const QString& title, const QString& sub,
                           const QString& elementKey) {
      if (!has) return;
      AppRow::Options o;
      o.title = title;
      o.subtitle = sub;
      o.maxLines = 4;
      o.switchValue = value;
      o.onSwitch = flag(key);
      rows << keyedRow(std::move(o), elementKey);
    };
    check(s.hasTaskCheck(), s.taskCheck(), "task_check", QStringLiteral("Проверять качество поручений"),
          QStringLiteral("Перед докладом быстрая модель сверяет итог с просьбой; если что-то не сделано — поручение доделывает"),
          QStringLiteral("assistant-task-check"));
    check(s.hasFactCheck(), s.factCheck(), "fact_check", QStringLiteral("Проверять факты в исследованиях"),
          QStringLiteral("Цифры и цитаты из отчёта сверяются с источниками; неподтверждённое помощник исправит или отметит"),
          QStringLiteral("assistant-fact-check"));
    check(s.hasGuardian(), s.guardian(), "guardian", QStringLiteral("Страж действий"),
          QStringLiteral("Если вы сами прямо попросили именно это действие, помощник не спрашивает «Разрешить». Оплаты, "
                         "секреты и sudo — всегда с вашего подтверждения"),
          QStringLiteral("assistant-guardian"));
    return column(this, {group(rows)});
  });
}

QCoro::Task<> AssistantPage::_machine(QPointer<AssistantPage> self) {
  if (!self || !self->_hub() || !self->_hub()->info()) co_return;
  const AssistantInfo info = *self->_hub()->info();
  QList<PickOption<std::optional<QString>>> options{{std::nullopt, QStringLiteral("Сервер Velmora"), std::nullopt}};
  for (const AssistantMachine& m : self->_offeredMachines(info))
    options.append({m.id, m.name, m.online ? QStringLiteral("в сети") : QStringLiteral("не в сети")});
  auto asked = pickOne<std::optional<QString>>(self, QStringLiteral("Где работает помощник"), info.settings.executorId(),
                                               options);
  const auto picked = co_await std::move(asked);
  if (!self || !picked || !picked->changed) co_return;
  self->put(Json{{"executor_id", picked->value ? jsonValue(*picked->value) : Json()}});
}

// ---- Sources and what matters ----

QWidget* AssistantPage::_sources(const AssistantInfo& info) {
  const AssistantSettings& s = info.settings;
  Json mcp = Json::array();
  for (const AssistantMcpSource& src : s.mcp()) mcp.push_back(src.toJson());
  // A Google connection that wants a new sign-in is not connected, as «Интеграции» shows it.
  const QString fix = info.state.googleFix().value_or(QString());
  const auto signInAgain = [&](const char* id) {
    return info.state.googleReauth() && (fix.isEmpty() || fix == QLatin1String(id));
  };
  const bool gmailOn = info.gmailConnected && !signInAgain("gmail");
  const bool calendarOn = info.calendarConnected && !signInAgain("calendar");
  Json parts{gmailOn, calendarOn, s.srcGmail(), s.srcCalendar(), mcp, !info.mcpServers.isEmpty()};
  return _block(QStringLiteral("assistant-sources"), sig(parts), [=, this] {
    QPointer<AssistantPage> self(this);
    const AppTokens& t = AppTokens::of(this);
    const auto badge = [&](bool on) {
      BadgeOptions b;
      b.dot = true;
      if (on) {
        b.color = t.green;
        b.background = t.greenTint;
      } else {
        b.color = t.text3;
        b.background = t.fill;
      }
      return new AppBadge(on ? QStringLiteral("Подключён") : QStringLiteral("Не подключён"), b);
    };
    QList<QWidget*> rows;
    const auto source = [&](const QString& title, const QString& icon, bool connected, const QString& onSub,
                            const QString& offSub, const QString& key, const QString& switchTitle, bool value,
                            const char* settingKey, const QString& switchKey) {
      AppRow::Options o;
      o.title = title;
      o.icon = icon;
      o.subtitle = connected ? onSub : offSub;
      o.trailing = badge(connected);
      rows << keyedRow(std::move(o), key);
      AppRow::Options sw;
      sw.title = switchTitle;
      sw.switchValue = value;
      if (connected)
        sw.onSwitch = [self, settingKey](bool on) {
          if (self) self->put(Json{{"sources", Json{{settingKey, on}}}});
        };
      auto* row = keyedRow(std::move(sw), switchKey);
      row->setEnabled(connected);
      rows << row;
    };
    source(QStringLiteral("Gmail"), QStringLiteral("mail"), gmailOn,
           QStringLiteral("Письма: важные сразу, остальные — в сводку"),
           QStringLiteral("Подключите Google: Настройки → Интеграции"), QStringLiteral("assistant-src-gmail"),
           QStringLiteral("Проверять Gmail"), s.srcGmail(), "gmail", QStringLiteral("assistant-gmail-switch"));
    source(QStringLiteral("Календарь"), QStringLiteral("calendar"), calendarOn,
           QStringLiteral("Встречи и приглашения"),
           QStringLiteral("Подключите Google или Apple Календарь: Настройки → Интеграции"),
           QStringLiteral("assistant-src-calendar"), QStringLiteral("Проверять Календарь"), s.srcCalendar(), "calendar",
           QStringLiteral("assistant-calendar-switch"));
    const bool servers = !info.mcpServers.isEmpty();
    for (int i = 0; i < int(mcp.size()); ++i) {
      const Json& src = mcp[i];
      const QString tool = jsonMemberText(src, "tool");
      const QString label = jsonMemberText(src, "label");
      QString sub = jsonMemberText(src, "server") + QStringLiteral(" · ") + tool;
      if (const Json* args = jsonFind(src, "args"); args && args->is_object() && !args->empty())
        sub += QStringLiteral(" · с параметрами");
      auto* trash = new AppIconButton(QStringLiteral("trash-2"), [self, mcp, i] {
        if (!self) return;
        Json rest = Json::array();
        for (int j = 0; j < int(mcp.size()); ++j)
          if (j != i) rest.push_back(mcp[j]);
        self->put(Json{{"sources", Json{{"mcp", rest}}}});
      }, QStringLiteral("Убрать источник"));
      trash->setObjectName(QStringLiteral("assistant-mcp-del-") + QString::number(i));
      AppRow::Options o;
      o.icon = QStringLiteral("plug");
      o.title = label.isEmpty() ? tool : label;
      o.subtitle = sub;
      o.trailing = trash;
      if (servers)
        o.onTap = [self, i] {
          if (self) self->_pick([i](QPointer<AssistantPage> p) { return _editSource(p, i); });
        };
      rows << keyedRow(std::move(o), QStringLiteral("assistant-mcp-") + QString::number(i));
    }
    AppRow::Options add;
    add.icon = QStringLiteral("plus");
    add.title = QStringLiteral("Добавить источник MCP");
    add.subtitle = servers ? QStringLiteral("SMS, мессенджеры — любой инструмент MCP, который отдаёт новые сообщения")
                           : QStringLiteral("Сначала добавьте MCP-сервер: Настройки → Инструменты");
    const bool canAdd = servers && mcp.size() < 10;
    if (canAdd)
      add.onTap = [self] {
        if (self) self->_pick([](QPointer<AssistantPage> p) { return _editSource(p, -1); });
      };
    auto* addRow = keyedRow(std::move(add), QStringLiteral("assistant-mcp-add"));
    addRow->setEnabled(canAdd);
    rows << addRow;
    return column(this, {group(rows)});
  });
}

QCoro::Task<> AssistantPage::_editSource(QPointer<AssistantPage> self, int at) {
  if (!self || !self->_hub() || !self->_hub()->info()) co_return;
  const AssistantInfo info = *self->_hub()->info();
  std::vector<AssistantMcpSource> list = info.settings.mcp();
  std::optional<AssistantMcpSource> initial;
  if (at >= 0 && at < int(list.size())) initial = list[at];
  auto asked = addSourceSheet(self, info.mcpServers, info.mcpTools, initial);
  const std::optional<AssistantMcpSource> made = co_await std::move(asked);
  if (!self || !made || !self->_hub() || !self->_hub()->info()) co_return;
  // The stored list as it is now, with the source added or put in its place.
  list = self->_hub()->info()->settings.mcp();
  if (initial && at < int(list.size())) list[at] = *made;
  else list.push_back(*made);
  Json whole = Json::array();
  for (const AssistantMcpSource& src : list) whole.push_back(src.toJson());
  self->put(Json{{"sources", Json{{"mcp", whole}}}});
}

QWidget* AssistantPage::_important(const AssistantSettings& s) {
  struct Rules {
    const char* key;
    QString title, hint;
    QStringList values;
  };
  const Rules lists[] = {
      {"vip", QStringLiteral("Всегда важно (VIP)"), QStringLiteral("Адрес или имя отправителя"), s.vip()},
      {"mute", QStringLiteral("Не показывать"), QStringLiteral("Отправитель или слово: noreply@"), s.mute()},
      {"keywords", QStringLiteral("Ключевые слова"), QStringLiteral("Например: срочно"), s.keywords()},
  };
  QPointer<AssistantPage> self(this);
  for (const Rules& r : lists) {
    const char* key = r.key;
    // Kept across rebuilds: its input may be the focused field.
    auto* editor = static_cast<ChipsEditor*>(_block(QStringLiteral("rules-") + key, QString(), [&]() -> QWidget* {
      return new ChipsEditor(QString::fromLatin1(key), r.title, r.hint, r.values, [self, key](QStringList next) {
        if (!self) return;
        Json list = Json::array();
        for (const QString& v : next) list.push_back(jsonValue(v));
        self->put(Json{{"rules", Json{{key, list}}}});
      }, this);
    }));
    editor->setValues(r.values);
  }
  const bool urgentOnly = s.notifyLevel() >= 3;
  const bool otp = s.otpShow();
  return _block(QStringLiteral("assistant-important"), sig({urgentOnly, otp}), [=, this] {
    QPointer<AssistantPage> self(this);
    auto* label = new KitLabel(QStringLiteral("Когда сообщать сразу"), AppText::label(), AppTokens::of(this).text2, 1);
    auto* seg = new AppSegmented({{2, QStringLiteral("Важное и срочное"), {}}, {3, QStringLiteral("Только срочное"), {}}},
                                 urgentOnly ? 3 : 2, [self](const QVariant& v) {
                                   if (self) self->put(Json{{"notify_level", v.toInt()}});
                                 });
    seg->setObjectName(QStringLiteral("assistant-notify-level"));
    AppRow::Options o;
    o.title = QStringLiteral("Показывать коды");
    o.subtitle = QStringLiteral("Коды подтверждения из писем и SMS — в уведомлении. Выключено: код скрыт");
    o.switchValue = otp;
    o.onSwitch = [self](bool on) {
      if (self) self->put(Json{{"otp_show", on}});
    };
    return column(this, {label, seg, group({keyedRow(std::move(o), QStringLiteral("assistant-otp"))})});
  });
}

// ---- Quiet hours, digests, timing, duty, weekly ----

QCoro::Task<> AssistantPage::_time(QPointer<AssistantPage> self, QString current, QString title, Json patchOf) {
  if (!self) co_return;
  const int minutes = clockMinutes(current).value_or(480);
  auto asked = self->_pickTime(self, QTime(minutes / 60, minutes % 60), title);
  const std::optional<QTime> chosen = co_await std::move(asked);
  if (!self || !chosen) co_return;
  // patchOf: {"outer": "inner"}; the time goes at that place.
  const std::string outer = patchOf.begin().key();
  const std::string inner = patchOf.begin()->get<std::string>();
  self->put(Json{{outer, Json{{inner, hhmm(chosen->hour(), chosen->minute()).toStdString()}}}});
}

QCoro::Task<> AssistantPage::_choose(QPointer<AssistantPage> self, QString title, qint64 current, QList<qint64> values,
                                     int labels, Json patchOf) {
  if (!self) co_return;
  QList<PickOption<qint64>> options;
  for (qint64 v : withCurrent(values, current)) {
    QString label = labels == 0   ? everyLabel(v)
                    : labels == 1 ? QStringLiteral("раз в ") + QString::number(v) + QStringLiteral(" мин")
                    : v == 0      ? QStringLiteral("Выключено")
                                  : QStringLiteral("за ") + QString::number(v) + QStringLiteral(" мин");
    options.append({v, label, std::nullopt});
  }
  auto asked = pickOne<qint64>(self, title, current, options);
  const auto picked = co_await std::move(asked);
  if (!self || !picked || !picked->changed) co_return;
  Json patch = patchOf;
  if (patch.begin()->is_string()) {
    const std::string inner = patch.begin()->get<std::string>();
    *patch.begin() = Json{{inner, picked->value}};
  } else {
    *patch.begin() = picked->value;
  }
  self->put(patch);
}

QWidget* AssistantPage::_quiet(const AssistantSettings& s) {
  const bool on = s.quietOn();
  const QString from = s.quietFrom(), to = s.quietTo();
  const bool urgent = s.urgentBreaks();
  return _block(QStringLiteral("assistant-quiet"), sig({on, from.toStdString(), to.toStdString(), urgent}), [=, this] {
    QPointer<AssistantPage> self(this);
    QList<QWidget*> rows;
    AppRow::Options o;
    o.title = QStringLiteral("Не беспокоить");
    o.subtitle = from + QStringLiteral("–") + to;
    o.switchValue = on;
    o.onSwitch = [self](bool v) {
      if (self) self->put(Json{{"quiet", Json{{"on", v}}}});
    };
    rows << keyedRow(std::move(o), QStringLiteral("assistant-quiet-on"));
    if (on) {
      const auto time = [&](const QString& title, const QString& value, const char* key, const QString& help,
                            const QString& elementKey) {
        AppRow::Options r;
        r.title = title;
        r.value = value;
        r.chevron = true;
        r.onTap = [self, value, key, help] {
          if (self)
            self->_pick([value, key, help](QPointer<AssistantPage> p) { return _time(p, value, help, Json{{"quiet", key}}); });
        };
        QWidget* row = keyedRow(std::move(r), elementKey);
        row->setAccessibleName(help);  // "С" alone says not of what
        rows << row;
      };
      time(QStringLiteral("С"), from, "from", QStringLiteral("Тихие часы: с"), QStringLiteral("assistant-quiet-from"));
      time(QStringLiteral("До"), to, "to", QStringLiteral("Тихие часы: до"), QStringLiteral("assistant-quiet-to"));
      AppRow::Options u;
      u.title = QStringLiteral("Срочное в тихие часы");
      u.subtitle = QStringLiteral("Показывать самое срочное на экране сразу, но без звука");
      u.switchValue = urgent;
      u.onSwitch = [self](bool v) {
        if (self) self->put(Json{{"quiet", Json{{"urgent_breaks", v}}}});
      };
      rows << keyedRow(std::move(u), QStringLiteral("assistant-urgent"));
    }
    // The notifications page has quiet hours of its own: say which is which.
    return column(this, {group(rows), caption(QStringLiteral("Здесь — когда молчит сам помощник: он не пишет первым и не "
                                                             "будит. Звук уведомлений на компьютере — в разделе «Уведомления»."),
                                              this, std::nullopt, QStringLiteral("assistant-quiet-note"))});
  });
}

QWidget* AssistantPage::_digests(const AssistantSettings& s) {
  const std::optional<QString> morning = s.digestMorning(), evening = s.digestEvening();
  const bool empty = s.digestEmpty();
  const bool hasPodcast = s.hasPodcastDigest(), podcast = s.podcastDigest();
  const auto text = [](const std::optional<QString>& v) { return v ? Json(v->toStdString()) : Json(); };
  return _block(QStringLiteral("assistant-digests"), sig({text(morning), text(evening), empty, hasPodcast, podcast}),
                [=, this] {
    QPointer<AssistantPage> self(this);
    QList<QWidget*> rows;
    const auto digest = [&](const char* kind, const QString& title, const std::optional<QString>& value,
                            const char* fallback) {
      const QString key = QStringLiteral("assistant-digest-") + QString::fromLatin1(kind);
      AppRow::Options o;
      o.title = title;
      o.subtitle = value ? *value : QStringLiteral("Выключена");
      o.switchValue = bool(value);
      o.onSwitch = [self, kind, fallback](bool on) {
        if (self) self->put(Json{{"digest", Json{{kind, on ? Json(fallback) : Json()}}}});
      };
      rows << keyedRow(std::move(o), key);
      if (!value) return;
      AppRow::Options r;
      r.title = QStringLiteral("Время");
      r.value = *value;
      r.chevron = true;
      const QString current = *value;
      r.onTap = [self, kind, title, current] {
        if (self)
          self->_pick([kind, title, current](QPointer<AssistantPage> p) {
            return _time(p, current, title, Json{{"digest", kind}});
          });
      };
      rows << keyedRow(std::move(r), key + QStringLiteral("-time"));
    };
    digest("morning", QStringLiteral("Утренняя сводка"), morning, "08:00");
    digest("evening", QStringLiteral("Вечерняя сводка"), evening, "20:00");
    AppRow::Options e;
    e.title = QStringLiteral("Присылать пустую");
    e.subtitle = QStringLiteral("Даже когда ничего важного не было");
    e.switchValue = empty;
    e.onSwitch = [self](bool v) {
      if (self) self->put(Json{{"digest", Json{{"empty", v}}}});
    };
    rows << keyedRow(std::move(e), QStringLiteral("assistant-digest-empty"));
    if (hasPodcast) {
      AppRow::Options p;
      p.title = QStringLiteral("Подкаст к утренней сводке");
      p.subtitle = QStringLiteral(
          "После сводки помощник сделает из неё аудио-подкаст на два голоса и пришлёт в чат; в тихие часы не будит. "
          "Озвучка может быть платной — тогда придёт карточка");
      p.maxLines = 4;
      p.switchValue = podcast;
      p.onSwitch = [self](bool v) {
        if (self) self->put(Json{{"podcast_digest", v}});
      };
      rows << keyedRow(std::move(p), QStringLiteral("assistant-podcast-digest"));
    }
    return column(this, {group(rows)});
  });
}

QWidget* AssistantPage::_timing(const AssistantSettings& s) {
  const qint64 lead = s.meetingLeadMin(), every = s.checkEveryMin();
  return _block(QStringLiteral("assistant-timing"), sig({lead, every}), [=, this] {
    QPointer<AssistantPage> self(this);
    AppRow::Options l;
    l.title = QStringLiteral("Напоминать о встрече");
    l.subtitle = QStringLiteral("Уведомление перед событием календаря");
    l.value = lead == 0 ? QStringLiteral("Выключено") : QStringLiteral("за ") + QString::number(lead) + QStringLiteral(" мин");
    l.chevron = true;
    l.onTap = [self, lead] {
      if (self)
        self->_pick([lead](QPointer<AssistantPage> p) {
          return _choose(p, QStringLiteral("Напоминать о встрече"), lead, {0, 5, 10, 15, 30, 60}, 2,
                         Json{{"meeting_lead_min", nullptr}});
        });
    };
    AppRow::Options e;
    e.title = QStringLiteral("Частота проверок");
    e.subtitle = QStringLiteral("От 1 до 120 минут");
    e.value = QStringLiteral("раз в ") + QString::number(every) + QStringLiteral(" мин");
    e.chevron = true;
    e.onTap = [self, every] {
      if (self)
        self->_pick([every](QPointer<AssistantPage> p) {
          return _choose(p, QStringLiteral("Как часто проверять"), every, {1, 2, 5, 10, 15, 30, 60, 120}, 1,
                         Json{{"check_every_min", nullptr}});
        });
    };
    return column(this, {group({keyedRow(std::move(l), QStringLiteral("assistant-lead")),
                                keyedRow(std::move(e), QStringLiteral("assistant-every"))})});
  });
}

QWidget* AssistantPage::_duty(const AssistantSettings& s) {
  const bool on = s.dutyOn();
  const qint64 every = s.dutyEveryMin();
  _block(QStringLiteral("assistant-duty-block"), sig({on, every}), [=, this] {
    QPointer<AssistantPage> self(this);
    AppRow::Options o;
    o.title = QStringLiteral("Проверять дела сам");
    o.subtitle = QStringLiteral("Помощник сам обходит чек-лист и пишет, только если есть что сказать");
    o.switchValue = on;
    o.onSwitch = [self](bool v) {
      if (self) self->put(Json{{"duty", Json{{"on", v}}}});
    };
    QList<QWidget*> rows{keyedRow(std::move(o), QStringLiteral("assistant-duty"))};
    if (on) {
      AppRow::Options r;
      r.title = QStringLiteral("Как часто");
      r.subtitle = QStringLiteral("В тихие часы не беспокоит");
      r.value = everyLabel(every);
      r.chevron = true;
      r.onTap = [self, every] {
        if (self)
          self->_pick([every](QPointer<AssistantPage> p) {
            return _choose(p, QStringLiteral("Как часто проверять дела"), every, {10, 15, 30, 60, 120, 240}, 0,
                           Json{{"duty", "every_min"}});
          });
      };
      rows << keyedRow(std::move(r), QStringLiteral("assistant-duty-every"));
    }
    return column(this, {group(rows)});
  });
  if (!on) return nullptr;
  QWidget* field = _textBlock(TextKey::checklist);
  if (jsTrim(_checklist.text).isEmpty())
    _block(QStringLiteral("assistant-duty-example-block"), QString(), [this] {
      QPointer<AssistantPage> self(this);
      auto* b = new AppButton(QStringLiteral("Вставить пример"), [self] {
        if (!self) return;
        Text& t = self->_checklist;
        ++t.gen;
        t.pending = false;
        t.text = kExample;
        if (t.box) {
          self->_filling = true;
          t.box->setText(kExample);
          self->_filling = false;
        }
        self->_saveText(TextKey::checklist);
      }, AppButtonKind::secondary, AppButtonSize::sm);
      b->setObjectName(QStringLiteral("assistant-duty-example"));
      auto* holder = new QWidget(this);
      auto* line = new QHBoxLayout(holder);
      line->setContentsMargins(0, 0, 0, 0);
      line->addWidget(b);
      line->addStretch(1);
      return holder;
    });
  return field;
}

QWidget* AssistantPage::_weekly(const AssistantSettings& s) {
  const bool on = s.weeklyReport().value_or(false);
  return _block(QStringLiteral("assistant-weekly-block"), sig({on}), [=, this] {
    QPointer<AssistantPage> self(this);
    AppRow::Options o;
    o.title = QStringLiteral("Недельный отчёт");
    o.subtitle = QStringLiteral("В воскресенье вечером помощник коротко пишет, что делал за неделю; если ничего не было — молчит");
    o.switchValue = on;
    o.onSwitch = [self](bool v) {
      if (self) self->put(Json{{"weekly_report", v}});
    };
    return column(this, {group({keyedRow(std::move(o), QStringLiteral("assistant-weekly"))})});
  });
}

// ---- Monitors, location ----

QWidget* AssistantPage::_monitorsSection() {
  Json parts = Json::array();
  for (const AssistantMonitor& m : *_monitors) parts.push_back(m.raw);
  return _block(QStringLiteral("assistant-monitors"), sig(parts), [this, parts] {
    if (parts.empty())
      return static_cast<QWidget*>(
          caption(QStringLiteral("Активных мониторов нет. Попросите помощника следить за событием в чате."), this));
    QPointer<AssistantPage> self(this);
    QList<QWidget*> rows;
    for (const Json& m : parts) {
      const QString id = jsonMemberText(m, "id");
      QString title = jsonNonEmpty(m, "title").value_or(jsonMemberText(m, "query"));
      if (title.isEmpty()) title = QStringLiteral("Монитор");
      QStringList sub;
      const qint64 every = jsonWhole(m, "every_min").value_or(0);
      if (every > 0) sub << QStringLiteral("каждые ") + QString::number(every) + QStringLiteral(" мин");
      if (jsonTrue(m, "paused")) sub << QStringLiteral("На паузе");
      else if (const auto e = jsonNonEmpty(m, "last_error")) sub << *e;
      else sub << QStringLiteral("Активен");
      auto* stop = new AppIconButton(QStringLiteral("square"), [self, id] {
        if (self) self->_tasks.start([self, id] { return _stopMonitor(self, id); });
      }, QStringLiteral("Остановить монитор"));
      stop->setObjectName(QStringLiteral("assistant-monitor-stop-") + id);
      stop->setSemanticLabel(QStringLiteral("Остановить монитор: ") + title);
      AppRow::Options o;
      o.icon = QStringLiteral("bell");
      o.title = title;
      o.subtitle = sub.join(QStringLiteral(" · "));
      o.trailing = stop;
      rows << keyedRow(std::move(o), QStringLiteral("assistant-monitor-") + id);
    }
    return column(this, {group(rows)});
  });
}

QWidget* AssistantPage::_location(const AssistantSettings& s) {
  const bool on = s.geoOn();
  return _block(QStringLiteral("assistant-geo-block"), sig({on, _geoBusy}), [=, this] {
    QPointer<AssistantPage> self(this);
    AppRow::Options o;
    o.title = QStringLiteral("Помощник знает, где я");
    o.subtitle = QStringLiteral("Чтобы подсказать время выезда и найти места рядом. Точка отправляется, пока приложение открыто");
    o.switchValue = on;
    o.onSwitch = [self](bool v) {
      if (self) self->_tasks.start([self, v] { return _setGeo(self, v); });
    };
    auto* row = keyedRow(std::move(o), QStringLiteral("assistant-geo"));
    row->setEnabled(!_geoBusy);
    return column(this, {group({row})});
  });
}

QWidget* AssistantPage::_learning(const AssistantInfo& info) {
  const AssistantSettings& s = info.settings;
  QWidget* block = _block(QStringLiteral("assistant-learning"), QString(), [this, &s] {
    LearningSession ls;
    ls.api = _session.api;
    ls.say = _session.say;
    ls.now = [clock = _clock] { return clock->now(); };
    QPointer<AssistantPage> self(this);
    return new AssistantLearning(std::move(ls), s, [self](Json patch) {
      if (self) self->put(std::move(patch));
    }, s.enabled(), this);
  });
  // Kept across builds (its loads run once); the controls follow the settings.
  if (auto* learning = qobject_cast<AssistantLearning*>(block)) learning->setSettings(s, s.enabled());
  return block;
}

TrustedSession AssistantPage::_trusted() const {
  TrustedSession ts;
  ts.api = _session.api;
  ts.now = [clock = _clock] { return clock->now(); };
  return ts;
}

QWidget* AssistantPage::_health() {
  return _block(QStringLiteral("assistant-health"), QString(), [this] {
    QPointer<AssistantPage> self(this);
    const auto push = [self](bool doctor) {
      if (!self) return;
      AssistantHub* hub = self->_hub();
      std::shared_ptr<Api> api = self->_session.api ? self->_session.api() : nullptr;
      if (!hub || !api) return;
      const auto alive = hub->lifetime();
      QWidget* next = doctor ? static_cast<QWidget*>(assistant::makeDoctorPage(api, hub->name(), [hub, alive] {
                                 if (*alive) platform::outliving([&] { return hub->load(); });
                               }))
                             : static_cast<QWidget*>(assistant::makeActivityPage(api, hub->name()));
      settings::PageStack::over(self->window())->push(next);
    };
    AppRow::Options d;
    d.icon = QStringLiteral("heart-pulse");
    d.title = QStringLiteral("Проверить здоровье");
    d.subtitle = QStringLiteral(
        "Модели, машина, почта, уведомления, зависшие поручения — одним нажатием; безопасное починим сами");
    d.maxLines = 3;
    d.chevron = true;
    d.onTap = [push] { push(true); };
    AppRow::Options a;
    a.icon = QStringLiteral("list-checks");
    a.title = QStringLiteral("Что делал помощник");
    a.subtitle = QStringLiteral("Проверки, сводки и поручения по дням");
    a.chevron = true;
    a.onTap = [push] { push(false); };
    return column(this, {group({keyedRow(std::move(d), QStringLiteral("assistant-doctor")),
                                keyedRow(std::move(a), QStringLiteral("assistant-activity"))})});
  });
}

QWidget* AssistantPage::_actions(const AssistantSettings& s) {
  const bool on = s.enabled();
  return _block(QStringLiteral("assistant-actions"), sig({on, _checking, _digesting}), [=, this] {
    QPointer<AssistantPage> self(this);
    auto* row = new QWidget(this);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 8, 0, 0);
    line->setSpacing(10);
    const auto button = [&](const QString& label, const QString& icon, bool busy, bool check, const QString& key) {
      auto* b = new AppButton(label, [self, check] {
        if (self) self->_tasks.start([self, check] { return _run(self, check); });
      }, AppButtonKind::tonal, AppButtonSize::lg, row);
      b->setIcon(icon);
      b->setObjectName(key);
      b->setBusy(busy);
      b->setEnabled(on && !busy);
      line->addWidget(b, 1);
    };
    button(QStringLiteral("Проверить сейчас"), QStringLiteral("refresh-cw"), _checking, true,
           QStringLiteral("assistant-check"));
    button(QStringLiteral("Сводка сейчас"), QStringLiteral("list-checks"), _digesting, false,
           QStringLiteral("assistant-digest"));
    return row;
  });
}

// ---- Direct calls ----

QCoro::Task<> AssistantPage::_loadNotices(QPointer<AssistantPage> self) {
  if (!self || !self->_session.api) co_return;
  std::shared_ptr<Api> api = self->_session.api();
  if (!api) co_return;
  try {
    auto asked = api->call(QStringLiteral("GET"), QStringLiteral("/v1/notices/prefs"));
    const Json prefs = co_await std::move(asked);
    if (!self) co_return;
    if (const Json* v = jsonFind(prefs, "assistant"); v && v->is_boolean() && !v->get<bool>()) {
      self->_noticesOff = true;
      self->_scheduleRebuild();
    }
  } catch (const std::exception& e) {
    qCInfo(lcArea) << "notice preferences not read:" << e.what();
  }
}

QCoro::Task<> AssistantPage::_enableNotices(QPointer<AssistantPage> self) {
  if (!self || self->_enabling || !self->_session.api) co_return;
  std::shared_ptr<Api> api = self->_session.api();
  if (!api) co_return;
  self->_enabling = true;
  self->_scheduleRebuild();
  try {
    auto sent = api->call(QStringLiteral("PUT"), QStringLiteral("/v1/notices/prefs"), Json{{"assistant", true}});
    co_await std::move(sent);
    if (self) self->_noticesOff = false;
  } catch (...) {
    if (self) self->_say(assistantError(std::current_exception()), failureKind(std::current_exception()));
  }
  if (!self) co_return;
  self->_enabling = false;
  self->_scheduleRebuild();
}

QCoro::Task<> AssistantPage::_loadMonitors(QPointer<AssistantPage> self) {
  if (!self || !self->_session.api) co_return;
  std::shared_ptr<Api> api = self->_session.api();
  if (!api) co_return;
  try {
    auto asked = AssistantApi(api).monitors();
    auto list = co_await std::move(asked);
    if (!self) co_return;
    self->_monitors = std::move(list);
    self->_scheduleRebuild();
  } catch (const std::exception& e) {
    qCInfo(lcArea) << "monitors not read:" << e.what();
  }
}

QCoro::Task<> AssistantPage::_stopMonitor(QPointer<AssistantPage> self, QString id) {
  if (!self || !self->_session.api) co_return;
  std::shared_ptr<Api> api = self->_session.api();
  if (!api) co_return;
  try {
    auto sent = AssistantApi(api).deleteMonitor(id);
    co_await std::move(sent);
    if (!self || !self->_monitors) co_return;
    std::erase_if(*self->_monitors, [&](const AssistantMonitor& m) { return m.id() == id; });
    self->_scheduleRebuild();
  } catch (...) {
    if (self) self->_say(assistantError(std::current_exception()), failureKind(std::current_exception()));
  }
}

QCoro::Task<> AssistantPage::_run(QPointer<AssistantPage> self, bool check) {
  if (!self || !self->_session.api) co_return;
  bool& busy = check ? self->_checking : self->_digesting;
  if (busy) co_return;
  std::shared_ptr<Api> api = self->_session.api();
  if (!api) co_return;
  busy = true;
  self->_scheduleRebuild();
  try {
    AssistantApi client(api);
    auto sent = check ? client.check() : client.digest();
    co_await std::move(sent);
    if (self) {
      self->_say(check ? QStringLiteral("Проверка началась. Новое появится в журнале и в чате помощника")
                       : QStringLiteral("Сводка собирается. Она придёт в чат помощника"));
      if (check)
        if (AssistantHub* hub = self->_hub()) hub->reloadIn(4000);
    }
  } catch (...) {
    if (self) self->_say(assistantError(std::current_exception()), failureKind(std::current_exception()));
  }
  if (!self) co_return;
  (check ? self->_checking : self->_digesting) = false;
  self->_scheduleRebuild();
}

QCoro::Task<> AssistantPage::_setGeo(QPointer<AssistantPage> self, bool on) {
  if (!self) co_return;
  if (!on) {
    self->put(Json{{"geo_on", false}});
    co_return;
  }
  if (self->_geoBusy) co_return;
  self->_geoBusy = true;
  self->_scheduleRebuild();
  auto asking = AssistantGeo::instance().askPermission();
  const platform::GeoPerm perm = co_await std::move(asking);
  if (!self) co_return;
  if (perm == platform::GeoPerm::granted) {
    auto saving = self->put(Json{{"geo_on", true}});
    co_await saving->settle();
    if (!self) co_return;
    AssistantGeo::instance().reset();
    if (std::shared_ptr<Api> api = self->_session.api ? self->_session.api() : nullptr)
      platform::outliving([&] { return sendPosition(api); });
  } else {
    self->_say(perm == platform::GeoPerm::serviceOff
                   ? QStringLiteral("Геолокация выключена на устройстве. Включите её в настройках системы")
               : perm == platform::GeoPerm::deniedForever
                   ? QStringLiteral("Доступ к геолокации запрещён. Разрешите его для Velmora в настройках системы")
                   : QStringLiteral("Без доступа к геолокации помощник не узнает, где вы. Разрешите его в настройках системы"), FailureKind::other);
  }
  self->_geoBusy = false;
  self->_scheduleRebuild();
}

}  // namespace assistant_settings
