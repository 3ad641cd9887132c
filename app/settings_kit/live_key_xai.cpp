// The xAI key box, its device-code sign-in and its row.

#include "settings_kit/live_key_xai.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QScopeGuard>
#include <QVBoxLayout>
#include <cmath>

#include "api/api.h"
#include "api/api_error.h"
#include "api/human_error.h"
#include "core/failure_kind.h"
#include "core/js_text.h"
#include "platform/hand_out.h"
#include "settings_kit/tools_common.h"
#include "ui/kit/buttons.h"
#include "ui/kit/field.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/progress_bar.h"
#include "ui/kit/sheet.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace settings {

namespace {

const QString kPath = QStringLiteral("/v1/integrations/xai");
const QString kSubPath = QStringLiteral("/v1/integrations/xai/subscription");
const QString kConsole = QStringLiteral("https://console.x.ai");

QString key(const char* suffix) { return QStringLiteral("xai-") + QLatin1String(suffix); }

KitLabel* note(const QString& text, QWidget* context, std::optional<QColor> color = std::nullopt,
               const QString& name = {}) {
  auto* l = new KitLabel(text, AppText::caption(), color.value_or(AppTokens::of(context).text2), 0);
  if (!name.isEmpty()) l->setObjectName(name);
  return l;
}

AppGroup* oneRow(AppRow* row) { return new AppGroup({row}, QMargins(0, 0, 0, 0)); }

}  // namespace

Json xaiSub(const Json& state) {
  const Json* sub = jsonFind(state, "subscription");
  return sub && sub->is_object() ? *sub : Json::object();
}

int xaiPollSeconds(const Json* interval) {
  double seconds = 5;
  if (interval && interval->is_number()) {
    const double v = interval->get<double>();
    seconds = std::isfinite(v) ? std::trunc(v) : 60;
  }
  return int(std::clamp(seconds, 3.0, 60.0));
}

// ---- The box ----

XaiBox::XaiBox(ApiSource api, QWidget* parent, core::Clock* clock)
    : QWidget(parent),
      _key(new OwnKey(this, std::move(api), kPath, {QStringLiteral("Ключ API xAI"), QStringLiteral("xai-…"), key("key")},
                      [this] { save(); }, [this] { _render(); })),
      _clock(clock ? clock : &core::systemClock()) {
  confirm = [](QWidget* context, QString message, QString title) {
    return AppDialog::confirm(context, message, QStringLiteral("Отключить"), title, QStringLiteral("Отмена"), true);
  };
  _render();
  _key->load(_tasks);
}

XaiBox::~XaiBox() = default;

void XaiBox::save() { _key->save(_tasks); }

QCoro::Task<> XaiBox::_remove(QPointer<XaiBox> self, bool subscription) {
  if (!self || self->_key->model().busy) co_return;
  const QString message =
      subscription ? QStringLiteral("Вход по подписке SuperGrok забудется на сервере. Живой голос пойдёт по ключу "
                                    "API, если он есть.")
                   : QStringLiteral("Ключ удалится с сервера, живой голос перестанет работать — разговор пойдёт "
                                    "обычным голосом.");
  const QString title = subscription ? QStringLiteral("Отключить подписку?") : QStringLiteral("Отключить xAI?");
  auto asking = self->confirm(self, message, title);
  const bool yes = co_await std::move(asking);
  if (!yes || !self) co_return;
  self->_key->model().busy = true;
  self->_render();
  bool reload = false;
  try {
    std::shared_ptr<Api> api = keys::apiOf(self->_key->api());
    const Json previousSub = xaiSub(self->_key->model().state.value_or(Json::object()));
    auto call = api->call(QStringLiteral("DELETE"), subscription ? kSubPath : kPath);
    const Json answer = co_await std::move(call);
    if (!self) co_return;
    if (answer.is_object())
      self->_key->model().state = geminiKeyState(answer);
    else if (subscription)
      reload = true;
    else
      self->_key->model().state = geminiKeyState(Json{{"connected", false}, {"subscription", previousSub}});
    self->_key->model().error.reset();
  } catch (const std::exception& e) {
    if (!self) co_return;
    self->_key->model().error = QStringLiteral("Не вышло. ") + humanError(e);
  }
  if (!self) co_return;
  self->_key->model().busy = false;
  self->_render();
  if (reload) self->_key->load(self->_tasks);
}

QCoro::Task<> XaiBox::_login(QPointer<XaiBox> self) {
  if (!self || self->_key->model().busy) co_return;
  auto received = std::make_shared<std::optional<Json>>();
  ApiSource api = self->_key->api();
  core::Clock* clock = self->_clock;
  AppModalBuilder build = [api, clock, received](AppModalHost* host) -> QWidget* {
    QPointer<AppModalHost> h(host);
    // The dialog's own block scrolls what does not fit.
    auto* login = new XaiLoginBox(
        api, [received](Json state) { *received = std::move(state); },
        [h] {
          if (h) h->close(QVariant(true));
        },
        clock);
    login->setObjectName(key("login"));
    auto* close = new AppButton(QStringLiteral("Закрыть"), [h] { if (h) h->close(QVariant(false)); },
                                AppButtonKind::text, AppButtonSize::lg);
    close->setObjectName(key("login-close"));
    AppDialog::Options d;
    d.title = QStringLiteral("Вход по подписке");
    d.content = login;
    d.actions = {close};
    d.width = 400;
    return new AppDialog(std::move(d), host);
  };
  auto shown = showAppDialog<bool>(self, std::move(build));
  co_await std::move(shown);
  if (!self) co_return;
  if (*received) {
    self->_key->model().state = geminiKeyState(**received);
    self->_key->model().error.reset();
    // A key refused before the sign-in is no longer the news.
    self->_key->model().fieldError.reset();
    self->_render();
  } else {
    self->_key->load(self->_tasks);
  }
}

QWidget* XaiBox::_subscription() {
  auto* box = new QWidget;
  auto* col = new QVBoxLayout(box);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(8);
  col->addWidget(appSectionTitle(QStringLiteral("Подписка SuperGrok / X Premium+")));
  const OwnKeyState& m = _key->model();
  const Json sub = xaiSub(*m.state);
  QPointer<XaiBox> self(this);
  if (jsonTrue(sub, "connected")) {
    const QString hint = jsTrim(jsonText(sub, "hint"));
    auto* off = new AppButton(QStringLiteral("Отключить"), [self] {
      if (self) self->_tasks.start([self] { return _remove(self, true); });
    }, AppButtonKind::text, AppButtonSize::sm);
    off->setObjectName(key("sub-remove"));
    off->setEnabled(!m.busy);
    AppRow::Options o;
    o.title = hint.isEmpty() ? QStringLiteral("Подписка подключена") : QStringLiteral("Подписка подключена · ") + hint;
    o.trailing = off;
    auto* row = new AppRow(std::move(o));
    row->setObjectName(key("sub-connected"));
    col->addWidget(oneRow(row));
    col->addWidget(note(QStringLiteral("Включите «Живой голос (Grok)» в настройках помощника. Минуты идут из вашей "
                                       "подписки, не с ключа."),
                        this));
  } else {
    col->addWidget(note(QStringLiteral("Войдите аккаунтом xAI, где есть SuperGrok или X Premium+: живой голос пойдёт "
                                       "по подписке, без ключа API."),
                        this));
    auto* login = new AppButton(QStringLiteral("Войти по подписке"), [self] {
      if (self) self->_tasks.start([self] { return _login(self); });
    }, AppButtonKind::primary, AppButtonSize::lg);
    login->setObjectName(key("sub-login"));
    login->setExpand(true);
    login->setEnabled(!m.busy);
    col->addWidget(login);
  }
  if (jsonTrue(sub, "denied"))
    col->addWidget(note(QStringLiteral("xAI не пускает этот тариф в API — живой голос пойдёт по ключу, если он есть."),
                        this, AppTokens::of(this).red, key("sub-denied")));
  return box;
}

void XaiBox::_render() {
  // The field stays in place between the parts above and below it, so a
  // redraw never takes its focus.
  const auto [above, below] = _key->remake();
  QVBoxLayout* col = above;
  QVBoxLayout* tail = below;
  bool form = false;
  const auto done = qScopeGuard([&] { _key->showForm(form); });
  const OwnKeyState& m = _key->model();
  const AppTokens& t = AppTokens::of(this);
  QPointer<XaiBox> self(this);
  const bool available = m.state && !(jsonPresent(*m.state, "available") && (*m.state)["available"] == false);
  if (!m.absent && m.state && available) {
    col->addWidget(_subscription());
    col->addWidget(appSectionTitle(QStringLiteral("Или ключ API xAI (оплата по минутам)")));
  }
  if (m.absent) {
    AppRow::Options o;
    o.title = QStringLiteral("Сервер ещё не умеет живой голос");
    o.subtitle = QStringLiteral("Обновите сервер Velmora");
    auto* row = new AppRow(std::move(o));
    row->setObjectName(key("unsupported"));
    col->addWidget(oneRow(row));
  } else if (!m.state) {
    if (!m.error) col->addWidget(new LinearProgress(_key->body()));
  } else if (!available) {
    AppRow::Options o;
    o.title = QStringLiteral("Недоступно на этом сервере");
    o.subtitle = QStringLiteral("Серверу негде надёжно хранить ключи — сообщите администратору");
    auto* row = new AppRow(std::move(o));
    row->setObjectName(key("unavailable"));
    col->addWidget(oneRow(row));
  } else if (jsonTrue(*m.state, "connected") && !m.editing) {
    const bool shared = jsonTrue(*m.state, "shared");
    AppRow::Options o;
    o.maxLines = 3;
    if (shared) {
      o.title = QStringLiteral("Общий ключ сервера");
      o.subtitle = QStringLiteral("Его задал администратор: ваш личный ключ, если подключить, будет использоваться "
                                  "вместо него");
    } else {
      o.title = QStringLiteral("Ключ ") + jsonText(*m.state, "key_hint") + QStringLiteral(" · подключён");
      auto* replace = new AppButton(QStringLiteral("Заменить"), [self] {
        if (!self) return;
        self->_key->model().editing = true;
        self->_render();
      }, AppButtonKind::text, AppButtonSize::sm);
      replace->setObjectName(key("replace"));
      replace->setEnabled(!m.busy);
      o.trailing = replace;
    }
    auto* row = new AppRow(std::move(o));
    row->setObjectName(key("connected"));
    col->addWidget(oneRow(row));
    col->addWidget(note(QStringLiteral("Включите «Живой голос (Grok)» в настройках помощника."), this));
    AppButton* action;
    if (shared) {
      action = new AppButton(QStringLiteral("Подключить личный ключ"), [self] {
        if (!self) return;
        self->_key->model().editing = true;
        self->_render();
      }, AppButtonKind::secondary, AppButtonSize::lg);
      action->setObjectName(key("own"));
    } else {
      action = new AppButton(QStringLiteral("Отключить"), [self] {
        if (self) self->_tasks.start([self] { return _remove(self, false); });
      }, AppButtonKind::secondary, AppButtonSize::lg);
      action->setObjectName(key("remove"));
    }
    action->setEnabled(!m.busy);
    col->addWidget(action);
  } else {
    col->addWidget(note(QStringLiteral("Живой голос помощника работает на Grok Voice от xAI. Нужен ваш ключ с ") +
                            kConsole + QStringLiteral("; оплата — с вашего аккаунта xAI. Голос и текст разговора "
                                                      "уходят в xAI."),
                        this));
    form = true;
    col = tail;
    auto* saveButton = new AppButton(m.busy ? QStringLiteral("Проверяю…") : QStringLiteral("Проверить и сохранить"),
                                     [self] {
                                       if (self) self->save();
                                     },
                                     AppButtonKind::primary, AppButtonSize::lg);
    saveButton->setObjectName(key("save"));
    saveButton->setBusy(m.busy);
    saveButton->setEnabled(!m.busy);
    saveButton->setExpand(true);
    col->addWidget(saveButton);
    if (m.editing) {
      auto* cancel = new AppButton(QStringLiteral("Отмена"), [self] {
        if (!self) return;
        self->_key->model().editing = false;
        self->_render();
      }, AppButtonKind::text, AppButtonSize::lg);
      cancel->setObjectName(key("cancel"));
      cancel->setEnabled(!m.busy);
      cancel->setExpand(true);
      col->addWidget(cancel);
    }
    auto* where = new AppButton(QStringLiteral("Где взять ключ"), [] { openUrl(kConsole); }, AppButtonKind::text,
                                AppButtonSize::sm);
    where->setObjectName(key("where"));
    col->addWidget(where, 0, Qt::AlignHCenter);
  }
  if (m.error) col->addWidget(note(*m.error, this, t.red, key("error")));
}

// ---- The device-code sign-in ----

XaiLoginBox::XaiLoginBox(ApiSource api, std::function<void(Json)> done, std::function<void()> close,
                         core::Clock* clock, QWidget* parent)
    : QWidget(parent),
      _api(std::move(api)),
      _done(std::move(done)),
      _close(std::move(close)),
      _clock(clock ? clock : &core::systemClock()) {
  _column = new QVBoxLayout(this);
  _column->setContentsMargins(0, 0, 0, 0);
  retry();
}

XaiLoginBox::~XaiLoginBox() { ++_timerGen; }

void XaiLoginBox::retry() {
  ++_timerGen;
  _waiting.reset();
  _phase = QStringLiteral("starting");
  _errorText.clear();
  _copied = false;
  _render();
  _tasks.start([self = QPointer(this)] { return _start(self); });
}

QCoro::Task<> XaiLoginBox::_start(QPointer<XaiLoginBox> self) {
  try {
    std::shared_ptr<Api> api = keys::apiOf(self->_api);
    auto call = api->call(QStringLiteral("POST"), kSubPath);
    const Json answer = co_await std::move(call);
    if (!self) co_return;
    const Json* code = jsonFind(answer, "user_code");
    if (!answer.is_object() || !code || jsonTextForm(*code).isEmpty())
      throw ApiError(502, QStringLiteral("bad_answer"));
    self->_started = answer;
    self->_phase = QStringLiteral("pending");
    self->_schedule(jsonFind(self->_started, "interval"));
  } catch (const std::exception& e) {
    if (!self) co_return;
    self->_phase = QStringLiteral("error");
    self->_errorText = humanError(e);
  }
  if (self) self->_render();
}

void XaiLoginBox::_schedule(const Json* interval) {
  const int seconds = xaiPollSeconds(interval);
  const quint64 gen = ++_timerGen;
  _waiting = seconds;
  QPointer<XaiLoginBox> self(this);
  _clock->later(seconds * 1000, this, [self, gen] {
    if (!self || self->_timerGen != gen) return;
    self->_waiting.reset();
    self->_tasks.start([self] { return _poll(self); });
  });
}

QCoro::Task<> XaiLoginBox::_poll(QPointer<XaiLoginBox> self) {
  if (!self) co_return;
  try {
    std::shared_ptr<Api> api = keys::apiOf(self->_api);
    auto call = api->call(QStringLiteral("GET"), kSubPath);
    const Json answer = co_await std::move(call);
    if (!self) co_return;
    const QString state = answer.is_object() ? jsonText(answer, "state") : QString();
    if (state == QLatin1String("connected")) {
      const Json* status = jsonFind(answer, "status");
      Json result = status && status->is_object()
                        ? *status
                        : Json{{"connected", false}, {"subscription", Json{{"connected", true}}}};
      if (self->_done) self->_done(std::move(result));
      if (self && self->_close) self->_close();
      co_return;
    }
    if (state == QLatin1String("expired") || state == QLatin1String("idle")) {
      self->_phase = QStringLiteral("expired");
    } else if (state == QLatin1String("declined")) {
      self->_phase = QStringLiteral("declined");
    } else {
      const Json* interval = jsonFind(answer, "interval");
      self->_schedule(interval ? interval : jsonFind(self->_started, "interval"));
    }
  } catch (const std::exception&) {
    // A failed poll is tried again at the start's interval.
    if (!self) co_return;
    self->_schedule(jsonFind(self->_started, "interval"));
  }
  if (self) self->_render();
}

void XaiLoginBox::copyCode() {
  QGuiApplication::clipboard()->setText(jsonTextForm(_started.value("user_code", Json())));
  _copied = true;
  _render();
}

void XaiLoginBox::_render() {
  keys::dropBody(_body);
  _body = new QWidget(this);
  auto* col = new QVBoxLayout(_body);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(12);
  _column->addWidget(_body);
  const AppTokens& t = AppTokens::of(this);
  QPointer<XaiLoginBox> self(this);
  if (_phase == QLatin1String("starting")) {
    col->addWidget(new LinearProgress(_body));
    return;
  }
  if (_phase == QLatin1String("pending")) {
    TextStyle big = AppText::code();
    big.size = 34;
    big.letterSpacing = 4;
    auto* code = new KitLabel(jsonTextForm(_started.value("user_code", Json())), big, t.text, 1);
    code->setAlignment(Qt::AlignHCenter);
    code->setObjectName(key("sub-code"));
    col->addWidget(code);
    auto* copy = new AppButton(_copied ? QStringLiteral("Скопировано") : QStringLiteral("Скопировать код"), [self] {
      if (self) self->copyCode();
    }, AppButtonKind::text, AppButtonSize::sm);
    copy->setObjectName(key("sub-copy"));
    col->addWidget(copy, 0, Qt::AlignHCenter);
    QString link = jsonText(_started, "verification_uri_complete");
    if (link.isEmpty()) link = jsonText(_started, "verification_uri");
    auto* open = new AppButton(QStringLiteral("Открыть xAI"), [link] { openUrl(link); }, AppButtonKind::primary,
                               AppButtonSize::lg);
    open->setObjectName(key("sub-open"));
    open->setExpand(true);
    open->setEnabled(!link.isEmpty());
    col->addWidget(open);
    auto* caption = new KitLabel(QStringLiteral("Подтвердите вход на странице xAI — дальше всё само"),
                                 AppText::caption(), t.text2, 0);
    caption->setAlignment(Qt::AlignHCenter);
    col->addWidget(caption);
    col->addWidget(new CircleSpinner(18, 2, _body), 0, Qt::AlignHCenter);
    return;
  }
  QString text;
  if (_phase == QLatin1String("expired"))
    text = QStringLiteral("Код устарел. Получите новый и подтвердите вход на странице xAI.");
  else if (_phase == QLatin1String("declined"))
    text = QStringLiteral("Вход отклонён на странице xAI. Можно попробовать снова.");
  else
    text = jsTrim(QStringLiteral("Не вышло начать вход. ") + _errorText);
  auto* problem = new KitLabel(text, AppText::body(), t.text, 0);
  problem->setObjectName(key("sub-problem"));
  col->addWidget(problem);
  auto* again = new AppButton(QStringLiteral("Попробовать снова"), [self] {
    if (self) self->retry();
  }, AppButtonKind::primary, AppButtonSize::lg);
  again->setObjectName(key("sub-retry"));
  again->setExpand(true);
  col->addWidget(again);
}

// ---- The row ----

namespace {
StatusPill* xaiPill(const Json& state) {
  if (jsonTrue(xaiSub(state), "connected")) return new StatusPill(QStringLiteral("Подписка SuperGrok"), Tone::ok, true);
  if (jsonTrue(state, "connected") && jsonTrue(state, "shared"))
    return new StatusPill(QStringLiteral("Общий ключ сервера"), Tone::ok, true);
  if (jsonTrue(state, "connected")) return new StatusPill(QStringLiteral("Подключён"), Tone::ok, true);
  return new StatusPill(QStringLiteral("Не подключён"), Tone::neutral, true);
}
}  // namespace

XaiRow::XaiRow(ApiSource api, QWidget* parent)
    : OwnKeyRow(api, kPath,
                {QStringLiteral("xAI (живой голос)"), key("box-close"), key("pill"), key("entry"), false, xaiPill,
                 [api] {
                   auto* box = new XaiBox(api);
                   box->setObjectName(key("box"));
                   return box;
                 }},
                {}, parent) {}

XaiRow* makeXaiRow(ApiSource api) {
  auto* row = new XaiRow(std::move(api));
  row->setObjectName(QStringLiteral("xai-row"));
  return row;
}

}  // namespace settings
