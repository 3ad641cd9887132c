// The linked bot of the Telegram page: its rows, the two-way bot's switches,
// pulse, test message and disconnecting.

#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

#include "api/api.h"
#include "api/human_error.h"
#include "api/tools_texts.h"
#include "api/transfer_types.h"
#include "core/js_text.h"
#include "core/server_time.h"
#include "integrations/integrations_telegram.h"
#include "settings_kit/tools_common.h"
#include "state/page_cache.h"
#include "ui/kit/brand_logo.h"
#include "ui/kit/buttons.h"
#include "ui/kit/controls.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/progress_bar.h"
#include "ui/kit/sheet.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace settings {

namespace {

const QString kTelegram = QStringLiteral("/v1/telegram");

struct Toggle {
  const char* key;
  const char* title;
  const char* subtitle;
  const char* icon;
};

const Toggle kToggles[] = {
    {"approve", "Подтверждать в Telegram",
     "Карточки приходят с кнопками «Разрешить» и «Отклонить» и их текстом. Опасные — двумя нажатиями", "shield"},
    {"chat", "Писать из Telegram",
     "Сообщение боту уходит в чат Velmora: ответ на сообщение — в тот же чат, остальное — в чат «Telegram». Голосовые "
     "распознаются, ответ агента идёт обратно с кнопкой «Стоп», в «готово» — начало ответа",
     "message-circle"},
    {"topics", "Темы по чатам", "У каждого чата своя тема в Telegram", "message-circle"},
    {"guest", "Гостевой режим",
     "Бот отвечает вам, когда вы зовёте его @именем в других чатах (включите и в @BotFather → Guest Mode). Ответ видят "
     "участники того чата, каждый ответ — запрос к модели",
     "bot"},
};

// Day, month, hours and minutes of a local time, two digits each.
QString linkedTime(const QDateTime& at) { return at.toLocalTime().toString(QStringLiteral("dd.MM HH:mm")); }

QWidget* spinner() { return new CircleSpinner(16, 2); }

// The disconnect question with its "forget the token" box.
QCoro::Task<std::optional<bool>> askUnlink(QWidget* context) {
  AppModalBuilder build = [](AppModalHost* host) -> QWidget* {
    QPointer<AppModalHost> h(host);
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 8, 0, 0);
    row->setSpacing(8);
    auto* box = new AppCheckbox(false);
    box->setOnChanged([box](bool on) { box->setValue(on); });
    box->setObjectName(QStringLiteral("telegram-forget"));
    box->setSemanticLabel(QStringLiteral("Удалить токен бота"));
    row->addWidget(box, 0, Qt::AlignVCenter);
    row->addWidget(new KitLabel(QStringLiteral("Удалить токен бота из «Ключей»"), AppText::body(),
                                AppTokens::of(host).text, 0),
                   1, Qt::AlignVCenter);
    QPointer<AppCheckbox> tick(box);
    auto* cancel = new AppButton(QStringLiteral("Отмена"), [h] {
      if (h) h->close(QVariant(0));
    }, AppButtonKind::text, AppButtonSize::md);
    auto* go = new AppButton(QStringLiteral("Отключить"), [h, tick] {
      if (h) h->close(QVariant(tick && tick->value() ? 2 : 1));
    }, AppButtonKind::dangerFill, AppButtonSize::md);
    go->setObjectName(QStringLiteral("telegram-unlink-confirm"));
    return new AppDialog({.title = QStringLiteral("Отключить Telegram?"),
                          .message = QStringLiteral("Напоминания, «готово» и файлы перестанут приходить в Telegram. "
                                                    "Подключить снова можно в любой момент."),
                          .content = content,
                          .actions = {cancel, go},
                          .width = 400});
  };
  auto shown = showAppDialog<int>(context, std::move(build), true, QStringLiteral("telegram-unlink"));
  const std::optional<int> answer = co_await std::move(shown);
  if (!answer || *answer == 0) co_return std::nullopt;
  co_return *answer == 2;
}

}  // namespace

void TelegramPage::_connectedView(QVBoxLayout* column) {
  const AppTokens& t = AppTokens::of(this);
  const QString title = jsTrim(jsonText(_telegram, "bot_title"));
  const QString user = jsonText(_telegram, "bot_username");
  AppRow::Options b;
  b.title = !title.isEmpty() ? title : !user.isEmpty() ? QStringLiteral("@") + user : QStringLiteral("Ваш бот");
  if (!title.isEmpty() && !user.isEmpty()) b.subtitle = QStringLiteral("@") + user;
  b.leading = new BrandLogo(Brand::telegram, 34);
  auto* botRow = new AppRow(b);
  botRow->setObjectName(QStringLiteral("telegram-bot"));
  const QString chat = jsTrim(jsonText(_telegram, "chat_name"));
  auto* chatRow = new AppRow({.title = QStringLiteral("Чат"), .value = chat.isEmpty() ? QStringLiteral("личный") : chat});
  chatRow->setObjectName(QStringLiteral("telegram-chat"));
  chatRow->setProperty("rowValue", chat.isEmpty() ? QStringLiteral("личный") : chat);
  QList<QWidget*> rows{botRow, chatRow};
  if (const Json* at = jsonFind(_telegram, "linked_at"))
    if (const auto when = parseServerTime(*at)) {
      auto* r = new AppRow({.title = QStringLiteral("Подключено"), .value = linkedTime(*when)});
      r->setObjectName(QStringLiteral("telegram-linked-at"));
      r->setProperty("rowValue", linkedTime(*when));
      rows << r;
    }
  column->addSpacing(16);
  column->addWidget(new AppGroup(rows, QMargins()));
  if (_error) {
    auto* err = new KitLabel(*_error, AppText::body(), t.red, 0);
    err->setObjectName(QStringLiteral("integration-error"));
    err->setContentsMargins(4, 12, 4, 0);
    column->addWidget(err);
  }
  if (jsonTrue(_telegram, "two_way")) _twoWay(column);
  QList<QWidget*> actions;
  AppRow::Options test{.title = QStringLiteral("Отправить проверку"), .icon = QStringLiteral("send")};
  if (_testing)
    test.trailing = spinner();
  else
    test.onTap = [this] { _tasks.start([this] { return this->test(); }); };
  auto* testRow = new AppRow(test);
  testRow->setObjectName(QStringLiteral("telegram-test"));
  actions << testRow;
  if (!user.isEmpty()) {
    auto* open = new AppRow({.title = QStringLiteral("Открыть бота"),
                             .icon = QStringLiteral("external-link"),
                             .onTap = [this] { openBot(); }});
    open->setObjectName(QStringLiteral("telegram-open"));
    actions << open;
  }
  auto* change = new AppRow(
      {.title = QStringLiteral("Сменить бота"), .icon = QStringLiteral("refresh-cw"), .onTap = [this] { setChanging(true); }});
  change->setObjectName(QStringLiteral("telegram-change"));
  actions << change;
  column->addSpacing(18);
  column->addWidget(new AppGroup(actions, QMargins()));
  auto* off = new AppRow({.title = QStringLiteral("Отключить"),
                          .icon = QStringLiteral("circle-x"),
                          .onTap = [this] { _tasks.start([this] { return unlink(); }); },
                          .danger = true});
  off->setObjectName(QStringLiteral("integration-disconnect"));
  column->addSpacing(18);
  column->addWidget(new AppGroup({off}, QMargins()));
}

void TelegramPage::_twoWay(QVBoxLayout* column) {
  QWidget* host = _column->parentWidget();
  const AppTokens& t = AppTokens::of(this);
  column->addWidget(appSectionTitle(QStringLiteral("Двусторонний бот"), host));
  const Json* settings = jsonFind(_telegram, "settings");
  QList<QWidget*> rows;
  for (const Toggle& g : kToggles) {
    const QString key = QString::fromLatin1(g.key);
    AppRow::Options o{.title = QString::fromUtf8(g.title),
                      .subtitle = QString::fromUtf8(g.subtitle),
                      .icon = QString::fromUtf8(g.icon),
                      .switchValue = settings && jsonTrue(*settings, g.key),
                      .onSwitch = [this, key](bool on) { toggle(key, on); },
                      .maxLines = 4};
    if (key == QLatin1String("topics")) {
      const Json* topics = jsonFind(_telegram, "has_topics");
      if (topics && topics->is_boolean() && !topics->get<bool>()) {
        auto* hint = new KitLabel(QStringLiteral("Включите режим тем: @BotFather → ваш бот → Bot Settings → Threaded mode"),
                                  AppText::caption(), t.text3, 0);
        hint->setObjectName(QStringLiteral("telegram-topics-hint"));
        o.below = hint;
      }
    }
    auto* row = new AppRow(o);
    row->setObjectName(QStringLiteral("telegram-set-") + key);
    rows << row;
  }
  column->addWidget(new AppGroup(rows, QMargins()));
  AppRow::Options p{.title = QStringLiteral("Прислать пульс"), .icon = QStringLiteral("send")};
  if (_pulsing)
    p.trailing = spinner();
  else
    p.onTap = [this] { _tasks.start([this] { return pulse(); }); };
  auto* pulseRow = new AppRow(p);
  pulseRow->setObjectName(QStringLiteral("telegram-pulse"));
  column->addSpacing(18);
  column->addWidget(new AppGroup({pulseRow}, QMargins()));
  const bool admin = jsonText(_session.me(), "role") == QLatin1String("admin");
  column->addWidget(appGroupFooter(admin ? QStringLiteral("Команды бота: /pulse, /work, /ci, /usage, /new, /stop, /help")
                                         : QStringLiteral("Команды бота: /pulse, /work, /usage, /new, /stop, /help"),
                                   host));
  column->addWidget(appGroupFooter(
      QStringLiteral("С Telegram Premium боту можно дать второе имя на …ai или …agent — в @BotFather (Bot Settings → "
                     "Usernames)"),
      host));
}

void TelegramPage::_setSetting(const QString& key, std::optional<bool> value) {
  if (!_telegram.is_object()) return;
  const Json* present = jsonFind(_telegram, "settings");
  Json settings = present && present->is_object() ? *present : Json::object();
  if (value)
    settings[key.toStdString()] = *value;
  else
    settings.erase(key.toStdString());
  _telegram["settings"] = std::move(settings);
}

void TelegramPage::toggle(const QString& key, bool value) {
  if (_saving.contains(key) || !_telegram.is_object()) return;
  std::optional<bool> kept;
  if (const Json* s = jsonFind(_telegram, "settings"); s && s->is_object())
    if (const Json* v = jsonFind(*s, key.toUtf8().constData()); v && v->is_boolean()) kept = v->get<bool>();
  _saving.insert(key);
  _setSetting(key, value);
  _queue.push_back({key, value, kept});
  _rebuild();
  if (!_draining) _tasks.start([this] { return _saveAll(); });
}

// One save at a time, in the order the switches moved: each answer is the
// whole state, so a later one never lands under an earlier one.
QCoro::Task<> TelegramPage::_saveAll() {
  QPointer<TelegramPage> self(this);
  _draining = true;
  while (!_queue.empty()) {
    const Save s = _queue.front();
    _queue.pop_front();
    std::shared_ptr<Api> api = _session.api();
    if (!api) break;
    try {
      Json body = Json::object();
      body[s.key.toStdString()] = s.value;
      auto put = api->call(QStringLiteral("PUT"), QStringLiteral("/v1/telegram/settings"), body);
      Json a = co_await std::move(put);
      if (!self) co_return;
      if (a.is_object()) {
        _telegram = a;
        PageCache::put(api.get(), kTelegram, std::move(a));
        // Switches still waiting keep the place the user gave them.
        for (const Save& q : _queue) _setSetting(q.key, q.value);
      }
    } catch (const std::exception&) {
      if (!self || isRequestAborted(std::current_exception())) co_return;  // the page is going
      _setSetting(s.key, s.kept);
      _session.say(QStringLiteral("Не получилось сохранить. ") + toolsError(std::current_exception()), failureKind(std::current_exception()));
    }
    _saving.remove(s.key);
    _rebuild();
  }
  if (!self) co_return;
  for (const Save& q : _queue) _saving.remove(q.key);
  _queue.clear();
  _draining = false;
}

QCoro::Task<> TelegramPage::pulse() {
  QPointer<TelegramPage> self(this);
  std::shared_ptr<Api> api = _session.api();
  if (!api || _pulsing) co_return;
  _pulsing = true;
  _rebuild();
  try {
    auto post = api->call(QStringLiteral("POST"), QStringLiteral("/v1/telegram/pulse"));
    const Json a = co_await std::move(post);
    if (!self) co_return;
    const bool ok = a.is_object() && jsonTrue(a, "ok");
    const QString reason = jsTrim(jsonText(a, "reason"));
    if (ok)
      _session.say(QStringLiteral("Пульс закреплён в Telegram"));
    else
      _session.say(reason.isEmpty() ? QStringLiteral("Не получилось прислать пульс")
                                    : QStringLiteral("Пульс не отправлен: ") + reason, FailureKind::other);
  } catch (const std::exception&) {
    if (!self || isRequestAborted(std::current_exception())) co_return;
    _session.say(QStringLiteral("Не получилось прислать пульс. ") + toolsError(std::current_exception()), failureKind(std::current_exception()));
  }
  _pulsing = false;
  _rebuild();
}

QCoro::Task<> TelegramPage::test() {
  QPointer<TelegramPage> self(this);
  std::shared_ptr<Api> api = _session.api();
  if (!api || _testing) co_return;
  _testing = true;
  _error.reset();
  _rebuild();
  try {
    auto post = api->call(QStringLiteral("POST"), QStringLiteral("/v1/telegram/test"));
    co_await std::move(post);
    if (!self) co_return;
    _session.say(QStringLiteral("Проверка отправлена: посмотрите в Telegram"));
  } catch (const std::exception&) {
    if (!self) co_return;
    _error = toolsError(std::current_exception());
  }
  _testing = false;
  _rebuild();
}

void TelegramPage::openBot() {
  if (const QString name = bot(); !name.isEmpty()) _open(telegramLink(name));
}

QCoro::Task<> TelegramPage::unlink() {
  QPointer<TelegramPage> self(this);
  auto ask = _ask ? _ask(this) : askUnlink(this);
  const std::optional<bool> forget = co_await std::move(ask);
  if (!forget || !self || !isVisible()) co_return;
  std::shared_ptr<Api> api = _session.api();
  if (!api) co_return;
  try {
    auto del = api->call(QStringLiteral("DELETE"), *forget ? QStringLiteral("/v1/telegram?forget=1") : kTelegram);
    co_await std::move(del);
    if (!self) co_return;
    _error.reset();
    _link = Json();
    _stop();
    PageCache::forget(QStringLiteral("/v1/integrations"));
    PageCache::forget(kTelegram);
    _telegram = Json();
  } catch (const std::exception&) {
    if (!self) co_return;
    _error = QStringLiteral("Не вышло. ") + toolsError(std::current_exception());
  }
  auto again = load();
  co_await std::move(again);
}

}  // namespace settings
