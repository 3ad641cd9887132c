#include "integrations/integrations_telegram.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "api/api.h"
#include "api/tools_texts.h"
#include "core/failure_kind.h"
#include "core/failures.h"
#include "core/js_text.h"
#include "core/url_path.h"
#include "platform/hand_out.h"
#include "settings_kit/tools_common.h"
#include "state/page_cache.h"
#include "ui/kit/brand_logo.h"
#include "ui/kit/buttons.h"
#include "ui/kit/field.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/progress_bar.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

VELMORA_LOG_AREA("velmora.prefs.telegram")

namespace settings {

namespace {

const QString kTelegram = QStringLiteral("/v1/telegram");
const QString kIntegrations = QStringLiteral("/v1/integrations");
// A bot token's form: the bot's nine-digit id, a colon and the secret.
const QString kTokenSample = QStringLiteral("123456789:AAF…");
// The longest a link may be waited for, whatever the server says.
constexpr qint64 kMaxMinutes = 7 * 24 * 60;

struct Send {
  const char* title;
  const char* subtitle;
  const char* icon;
};

const Send kSends[] = {
    {"Напоминания", "Когда сработало то, что вы просили: «напомни…», слежение за страницей. Есть кнопка «Открыть чат»",
     "bell"},
    {"Агент закончил", "Работал в чате полчаса и дольше, или выполнил задание напоминания. Только название чата и время",
     "circle-check"},
    {"Ждёт вашего ответа", "Агент остановился с вопросом, а вы не пришли за 3 минуты", "message-circle"},
    {"Нужно ваше решение", "Карточка с разрешением ждёт вас 3 минуты", "shield"},
    {"Файлы от агента", "Когда вы просите прислать файл в Telegram", "paperclip"},
    {"Низкий баланс", "Featherless, OrcaRouter и OpenRouter: когда осталось меньше вашего порога или ничего",
     "triangle-alert"},
    {"Списание подписки", "Напоминание о ближайшей оплате в «Расходе»", "calendar"},
};

AppButton* button(const QString& label, const QString& key, AppButtonKind kind, AppButtonSize size,
                  std::function<void()> action, const QString& icon = {}) {
  auto* b = new AppButton(label, std::move(action), kind, size);
  b->setObjectName(key);
  if (!icon.isEmpty()) b->setIcon(icon);
  return b;
}

}  // namespace

QString telegramLink(const QString& user) { return QStringLiteral("https://t.me/") + pathSegment(user); }

TelegramPage::TelegramPage(SessionFace session, QWidget* parent, core::Clock& clock)
    : SubScreen(QStringLiteral("Telegram"), new PageFill, {}, nullptr, parent),
      _session(std::move(session)),
      _clock(&clock) {
  setObjectName(QStringLiteral("telegram-page"));
  _open = [](const QString& url) { return openUrl(url); };
  _column = scrollColumn(body(), 0);

  // The connect form.
  QWidget* host = _column->parentWidget();
  _form = new QWidget(host);
  auto* f = new QVBoxLayout(_form);
  f->setContentsMargins(0, 0, 0, 0);
  f->setSpacing(0);
  f->addWidget(appSectionTitle(QStringLiteral("Как подключить"), _form));
  auto openFather = [this] { _open(telegramLink(QStringLiteral("BotFather"))); };
  auto* father = new AppRow({.title = QStringLiteral("1. Создайте бота"),
                             .subtitle = QStringLiteral("Откройте @BotFather, отправьте /newbot и придумайте имя"),
                             .icon = QStringLiteral("external-link"),
                             .onTap = openFather,
                             .chevron = true,
                             .maxLines = 3});
  father->setObjectName(QStringLiteral("telegram-botfather"));
  auto* tokenRow = new AppRow({.title = QStringLiteral("2. Вставьте токен"),
                            .subtitle = QStringLiteral("BotFather пришлёт его в ответ, он выглядит как ") + kTokenSample,
                            .icon = QStringLiteral("bot"),
                            .maxLines = 3});
  auto* start = new AppRow({.title = QStringLiteral("3. Нажмите Start у бота"),
                            .subtitle = QStringLiteral("Так Velmora узнает, что писать нужно именно вам"),
                            .icon = QStringLiteral("send"),
                            .maxLines = 3});
  f->addWidget(new AppGroup({father, tokenRow, start}, QMargins()));
  f->addSpacing(12);
  f->addWidget(button(QStringLiteral("Открыть @BotFather"), QStringLiteral("telegram-open-botfather"),
                      AppButtonKind::secondary, AppButtonSize::md, openFather, QStringLiteral("external-link")),
               0, Qt::AlignLeft);
  f->addWidget(appSectionTitle(QStringLiteral("Токен бота"), _form));
  auto* eye = new AppIconButton(QStringLiteral("eye"), {}, QStringLiteral("Показать токен"));
  eye->setObjectName(QStringLiteral("telegram-show"));
  QPointer<AppIconButton> eyeRef(eye);
  eye->setOnPressed([this, eyeRef] {
    QLineEdit* line = _token->lineEdit();
    if (!line || !eyeRef) return;
    const bool show = line->echoMode() != QLineEdit::Normal;
    line->setEchoMode(show ? QLineEdit::Normal : QLineEdit::Password);
    eyeRef->setIcon(show ? QStringLiteral("eye-off") : QStringLiteral("eye"));
    eyeRef->setTooltip(show ? QStringLiteral("Скрыть токен") : QStringLiteral("Показать токен"));
  });
  _token = new AppTextField({.hint = kTokenSample,
                             .obscure = true,
                             .mono = true,
                             .trailing = eye,
                             .onChanged =
                                 [this](const QString&) {
                                   if (!_error) return;
                                   _error.reset();
                                   _syncForm();
                                 },
                             .onSubmitted =
                                 [this](const QString&) {
                                   if (!_busy) _tasks.start([this] { return connectToken(); });
                                 }});
  _token->setObjectName(QStringLiteral("telegram-token"));
  f->addWidget(_token);
  f->addSpacing(8);
  auto* under = new QHBoxLayout;
  under->setSpacing(12);
  under->addWidget(button(QStringLiteral("Вставить"), QStringLiteral("telegram-paste"), AppButtonKind::secondary,
                          AppButtonSize::md, [this] { paste(); }));
  under->addWidget(new KitLabel(QStringLiteral("Токен сохранится в «Ключах и паролях» под именем telegram_bot"),
                                AppText::caption(), AppTokens::of(this).text3, 0),
                   1);
  f->addLayout(under);
  f->addSpacing(16);
  _connect = button(QStringLiteral("Подключить"), QStringLiteral("telegram-connect"), AppButtonKind::primary,
                    AppButtonSize::lg, {}, QStringLiteral("plug"));
  _connect->setExpand(true);
  f->addWidget(_connect);
  _form->hide();

  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
    if (s == Qt::ApplicationActive) _tasks.start([this] { return load(); });
  });
  if (auto cached = PageCache::peek(_session.api().get(), kTelegram); cached && cached->is_object())
    _telegram = *cached;
  _rebuild();
  _tasks.start([this] { return load(); });
  if (jsonTrue(_telegram, "waiting") && !jsonTrue(_telegram, "linked")) _startPoll();
}

TelegramPage::~TelegramPage() { _stop(); }

bool TelegramPage::linked() const { return jsonTrue(_telegram, "linked"); }

bool TelegramPage::waiting() const {
  if (linked() || _changing) return false;
  return _link.is_object() || jsonTrue(_telegram, "waiting");
}

QString TelegramPage::bot() const {
  if (auto b = jsonNonEmpty(_link, "bot")) return *b;
  return jsonText(_telegram, "bot_username");
}

QCoro::Task<> TelegramPage::load() {
  QPointer<TelegramPage> self(this);
  std::shared_ptr<Api> api = _session.api();
  if (!api) co_return;
  try {
    auto get = PageCache::get(api.get(), kTelegram);
    Json a = co_await std::move(get);
    if (!self) co_return;
    if (a.is_object()) {
      _telegram = std::move(a);
      _loadError.reset();
      if (linked()) {
        _stop();
        _link = Json();
      }
    } else {
      logDropped(lcArea(), "a Telegram state that is not an object");
    }
  } catch (const std::exception&) {
    if (!self) co_return;
    if (_telegram.is_null())
      _loadError = failureLine(FailureKind::loadFailed, toolsError(std::current_exception()));
  }
  _rebuild();
}

void TelegramPage::_startPoll() {
  _stop();
  std::optional<qint64> minutes = jsonWhole(_link, "minutes");
  if (!minutes) minutes = jsonWhole(_telegram, "minutes_left");
  const qint64 m = std::clamp<qint64>(minutes.value_or(30), 1, kMaxMinutes);
  _deadline = _clock->now().addSecs(m * 60);
  _timer = new QTimer(this);
  _timer->setInterval(2000);
  connect(_timer, &QTimer::timeout, this, [this] { tick(); });
  _timer->start();
}

void TelegramPage::_stop() {
  if (!_timer) return;
  _timer->stop();
  _timer->deleteLater();
  _timer = nullptr;
}

void TelegramPage::tick() {
  if (!_timer) return;
  if (!isVisible() || _clock->now() > _deadline) {
    _stop();
    return;
  }
  _tasks.start([this] { return load(); });
}

QCoro::Task<> TelegramPage::connectToken() {
  QPointer<TelegramPage> self(this);
  const QString token = jsTrim(_token->text());
  if (token.isEmpty()) {
    _error = QStringLiteral("Вставьте токен бота из @BotFather");
    _syncForm();
    co_return;
  }
  std::shared_ptr<Api> api = _session.api();
  if (!api || _busy) co_return;
  _busy = true;
  _error.reset();
  _rebuild();
  try {
    const Json body = {{"token", token.toStdString()}};
    auto post = api->call(QStringLiteral("POST"), QStringLiteral("/v1/telegram/token"), body);
    Json a = co_await std::move(post);
    if (!self) co_return;
    if (!a.is_object()) throw std::runtime_error("a Telegram link that is not an object");
    _link = std::move(a);
    _changing = false;
    _token->setText({});
    PageCache::forget(kIntegrations);
    auto again = load();
    co_await std::move(again);
    if (!self) co_return;
    _startPoll();
    if (const QString url = jsonMemberText(_link, "url"); !url.isEmpty()) _open(url);
  } catch (const std::exception&) {
    if (!self) co_return;
    _error = toolsError(std::current_exception());
  }
  _busy = false;
  _rebuild();
}

void TelegramPage::paste() {
  const QString text = jsTrim(QGuiApplication::clipboard()->text());
  if (!text.isEmpty()) _token->setText(text);
}

QCoro::Task<> TelegramPage::reopen() {
  QPointer<TelegramPage> self(this);
  QString url = jsonMemberText(_link, "url");
  try {
    if (url.isEmpty()) {
      std::shared_ptr<Api> api = _session.api();
      if (!api) co_return;
      auto post = api->call(QStringLiteral("POST"), QStringLiteral("/v1/telegram/link"));
      Json a = co_await std::move(post);
      if (!self) co_return;
      if (!a.is_object()) throw std::runtime_error("a Telegram link that is not an object");
      _link = std::move(a);
      url = jsonMemberText(_link, "url");
      _startPoll();
    }
    if (!url.isEmpty()) _open(url);
  } catch (const std::exception&) {
    if (!self) co_return;
    _error = toolsError(std::current_exception());
  }
  _rebuild();
}

void TelegramPage::setChanging(bool on) {
  _changing = on;
  if (!on) _error.reset();
  _rebuild();
}

void TelegramPage::_syncForm() {
  _token->setError(_error);
  _connect->setBusy(_busy);
  _connect->setOnPressed([this] {
    if (!_busy) _tasks.start([this] { return connectToken(); });
  });
}

void TelegramPage::_rebuild() {
  while (QLayoutItem* item = _column->takeAt(0)) {
    if (QWidget* w = item->widget(); w && w != _form) {
      w->hide();
      w->setParent(nullptr);
      w->deleteLater();
    }
    delete item;
  }
  _form->hide();
  const AppTokens& t = AppTokens::of(this);
  if (_telegram.is_null()) {
    if (_loadError)
      _column->addWidget(new LoadError(*_loadError, [this] { _tasks.start([this] { return load(); }); }));
    else
      _column->addWidget(new ListSkeleton(4));
    _column->addStretch();
    return;
  }
  _head(_column);
  if (_changing) {
    auto* note = new QWidget;
    auto* h = new QHBoxLayout(note);
    h->setContentsMargins(4, 12, 4, 0);
    h->addWidget(new KitLabel(QStringLiteral("Новый бот заменит нынешнего: чат придётся подключить заново."),
                              AppText::caption(), t.text3, 0),
                 1);
    h->addWidget(button(QStringLiteral("Отмена"), QStringLiteral("telegram-cancel"), AppButtonKind::text,
                        AppButtonSize::sm, [this] { setChanging(false); }));
    note->setObjectName(QStringLiteral("telegram-replacing"));
    _column->addWidget(note);
  }
  if (!linked() || _changing) {
    if (waiting()) {
      _waitingView(_column);
    } else {
      _syncForm();
      _column->addWidget(_form);
      _form->show();
    }
  } else {
    _connectedView(_column);
  }
  _sends(_column);
  _column->addStretch();
}

void TelegramPage::_head(QVBoxLayout* column) {
  const AppTokens& t = AppTokens::of(this);
  auto* head = new QWidget;
  head->setObjectName(QStringLiteral("telegram-head"));
  auto* h = new QHBoxLayout(head);
  h->setContentsMargins(4, 0, 4, 0);
  h->setSpacing(14);
  h->addWidget(new BrandLogo(Brand::telegram, 56), 0, Qt::AlignVCenter);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(6);
  texts->addWidget(new KitLabel(QStringLiteral("Telegram"), AppText::title(), t.text, 1));
  const bool on = linked(), wait = !on && waiting();
  auto* pill = new StatusPill(on     ? QStringLiteral("Подключено")
                              : wait ? QStringLiteral("Ждём Start")
                                     : QStringLiteral("Не подключено"),
                              on ? Tone::ok : wait ? Tone::warn : Tone::neutral, true);
  pill->setObjectName(QStringLiteral("telegram-pill"));
  texts->addWidget(pill, 0, Qt::AlignLeft);
  h->addLayout(texts, 1);
  column->addWidget(head);
}

void TelegramPage::_waitingView(QVBoxLayout* column) {
  const AppTokens& t = AppTokens::of(this);
  const QString name = bot();
  QString title = jsonNonEmpty(_link, "bot_title").value_or(jsonText(_telegram, "bot_title"));
  AppRow::Options found{.title = QStringLiteral("Бот @") + name + QStringLiteral(" найден"), .leading = nullptr};
  if (!title.isEmpty() && title != name) found.subtitle = title;
  found.leading = new BrandLogo(Brand::telegram, 34);
  auto* row = new AppRow(found);
  row->setObjectName(QStringLiteral("telegram-found"));
  column->addSpacing(16);
  column->addWidget(new AppGroup({row}, QMargins()));
  auto* line = new QWidget;
  line->setObjectName(QStringLiteral("telegram-waiting"));
  auto* h = new QHBoxLayout(line);
  h->setContentsMargins(4, 14, 4, 4);
  h->setSpacing(8);
  h->addWidget(new CircleSpinner(14, 2));
  h->addWidget(new KitLabel(QStringLiteral("Ждём, когда вы нажмёте Start в Telegram…"), AppText::body(), t.text, 0), 1);
  column->addWidget(line);
  auto* caption = new KitLabel(QStringLiteral("Откройте бота и нажмите кнопку Start внизу. Здесь всё подключится само."),
                               AppText::caption(), t.text3, 0);
  caption->setContentsMargins(4, 0, 4, 12);
  column->addWidget(caption);
  if (_error) {
    auto* err = new KitLabel(*_error, AppText::body(), t.red, 0);
    err->setObjectName(QStringLiteral("integration-error"));
    err->setContentsMargins(4, 0, 4, 12);
    column->addWidget(err);
  }
  auto* again = button(QStringLiteral("Открыть @") + name + QStringLiteral(" ещё раз"), QStringLiteral("telegram-reopen"),
                       AppButtonKind::primary, AppButtonSize::lg,
                       [this] { _tasks.start([this] { return reopen(); }); }, QStringLiteral("send"));
  again->setExpand(true);
  column->addWidget(again);
  column->addSpacing(8);
  auto* change = button(QStringLiteral("Сменить бота"), QStringLiteral("telegram-change"), AppButtonKind::text,
                        AppButtonSize::lg, [this] { setChanging(true); });
  change->setExpand(true);
  column->addWidget(change);
}

void TelegramPage::_sends(QVBoxLayout* column) {
  QWidget* host = _column->parentWidget();
  column->addWidget(appSectionTitle(QStringLiteral("Что приходит в Telegram"), host));
  QList<QWidget*> rows;
  for (const Send& s : kSends)
    rows << new AppRow({.title = QString::fromUtf8(s.title),
                        .subtitle = QString::fromUtf8(s.subtitle),
                        .icon = QString::fromUtf8(s.icon),
                        .maxLines = 4});
  if (jsonText(_session.me(), "role") == QLatin1String("admin"))
    rows << new AppRow({.title = QStringLiteral("Безопасность (администратору)"),
                        .subtitle = QStringLiteral("Входы, подбор пароля, SSH и sudo на сервере"),
                        .icon = QStringLiteral("shield-alert"),
                        .maxLines = 4});
  auto* group = new AppGroup(rows, QMargins());
  group->setObjectName(QStringLiteral("telegram-sends"));
  column->addWidget(group);
  column->addWidget(appGroupFooter(
      jsonTrue(_telegram, "two_way")
          ? QStringLiteral("Выбрать, что присылать, пока нельзя — приходит всё перечисленное.")
          : QStringLiteral("Бот только пишет вам: команды и сообщения он не читает. Выбрать, что присылать, пока нельзя — "
                           "приходит всё перечисленное."),
      host));
}

QWidget* makeTelegramPage(SessionFace session, QWidget* parent) { return new TelegramPage(std::move(session), parent); }

}  // namespace settings
