#include "integrations/integrations_legacy.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QTimer>
#include <QVBoxLayout>

#include "api/api.h"
#include "api/human_error.h"
#include "api/tools_texts.h"
#include "core/failure_kind.h"
#include "core/failures.h"
#include "core/js_text.h"
#include "core/url_path.h"
#include "integrations/integrations_docs.h"
#include "integrations/integrations_telegram.h"
#include "platform/async.h"
#include "platform/hand_out.h"
#include "settings/section_helpers.h"
#include "settings_kit/page_stack.h"
#include "settings_kit/tools_common.h"
#include "ui/kit/brand_logo.h"
#include "ui/kit/buttons.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/progress_bar.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

VELMORA_LOG_AREA("velmora.prefs")

namespace settings {

TelegramRow telegramRow(const Json& a) {
  TelegramRow t;
  t.linked = jsonTrue(a, "linked");
  t.bot = jsonTrue(a, "bot");
  if (const Json* names = jsonFind(a, "tokens"); names && names->is_array())
    for (const Json& n : *names)
      if (!n.is_null()) t.names << jsonTextForm(n);
  const QString chat = jsTrim(lib::textOf(a, "chat_name"));
  if (t.linked) {
    if (!chat.isEmpty()) t.subtitle = chat;
  } else if (t.bot) {
    const QString token = jsonFind(a, "token_name") && !jsonFind(a, "token_name")->is_null()
                              ? lib::textOf(a, "token_name")
                              : QStringLiteral("telegram_bot");
    t.subtitle = QStringLiteral("Токен бота — запись «") + token + QStringLiteral("»");
  } else if (!t.names.isEmpty()) {
    t.subtitle = QStringLiteral(
        "Выберите запись в Ключах с токеном бота от @BotFather, затем нажмите «Start» в Telegram.");
  } else {
    t.subtitle = QStringLiteral(
        "Создайте бота у @BotFather в Telegram и сохраните его токен в Ключах (вид «токен», имя "
        "любое) — или попросите в любом чате «подключи напоминания в Telegram».");
  }
  t.actionable = t.linked || t.bot || !t.names.isEmpty();
  return t;
}

// ---- LegacyIntegrations ---------------------------------------------------------

LegacyIntegrations::LegacyIntegrations(SessionFace session, QWidget* parent)
    : QWidget(parent), _session(std::move(session)) {
  setObjectName(QStringLiteral("settings-legacy-integrations"));
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  _box = new QVBoxLayout;
  v->addWidget(lib::leadLine(
      this, QStringLiteral("Сервисы, с которыми работает Velmora: подключите нужные один раз.")));
  v->addLayout(_box);
  auto* foot = lib::captionLine(
      this, QStringLiteral("Сюда приходит то же, что на телефон: задача готова, нужно ваше "
                           "решение, ваши напоминания."));
  foot->setContentsMargins(4, 6, 4, 0);
  v->addWidget(foot);
  v->addSpacing(24);
  AppRow::Options g;
  g.title = QStringLiteral("Google Документы и Таблицы");
  g.subtitle = QStringLiteral("Документы и Таблицы по просьбе в чате");
  g.leading = new BrandLogo(Brand::googleDrive, 34);
  g.chevron = true;
  g.onTap = [this] { _push(makeGoogleDocsPage(_session)); };
  auto* google = new AppRow(g);
  google->setObjectName(QStringLiteral("google-row-open"));
  v->addWidget(new AppGroup({google}, QMargins()));
  v->addStretch();
  _rebuild();
  reload();
}

void LegacyIntegrations::reload() {
  _work = _tasks.startCompletion([this] { return _load(); });
}

QCoro::Task<> LegacyIntegrations::_load() {
  QPointer<LegacyIntegrations> self(this);
  std::shared_ptr<Api> api = _session.api();
  if (!api) co_return;
  std::optional<QString> failed;
  try {
    auto get = api->call(QStringLiteral("GET"), QStringLiteral("/v1/telegram"));
    Json answer = co_await std::move(get);
    if (!self) co_return;
    if (answer.is_object())
      _telegram = std::move(answer);
    else
      logDropped(lcArea(), "a Telegram answer that is not an object");
  } catch (const std::exception& e) {
    if (!self) co_return;
    failed = humanError(e);
  }
  _error =
      failed ? std::optional<QString>(failureLine(FailureKind::loadFailed, *failed)) : std::nullopt;
  _rebuild();
}

void LegacyIntegrations::_push(QWidget* page) {
  PageStack::over(window())->push(page);
  QPointer<LegacyIntegrations> self(this);
  _tasks.start([&] { return [](QPointer<LegacyIntegrations> self, QWidget* page) -> QCoro::Task<> {
    co_await untilPopped(page);
    if (self) self->reload();
  }(self, page); });
}

QCoro::Task<> LegacyIntegrations::connectBot(std::optional<QString> name) {
  QPointer<LegacyIntegrations> self(this);
  std::shared_ptr<Api> api = _session.api();
  if (!api) co_return;
  _busy = true;
  _rebuild();
  QString path = QStringLiteral("/v1/telegram/link");
  if (name) path += QStringLiteral("?token_name=") + queryComponent(*name);
  try {
    auto post = api->call(QStringLiteral("POST"), path);
    const Json a = co_await std::move(post);
    if (!self) co_return;
    _link = QStringLiteral("Откройте бота @") + lib::textOf(a, "bot") +
            QStringLiteral(" и нажмите «Start» (ссылка действует ") + lib::textOf(a, "minutes") +
            QStringLiteral(" мин). Если Telegram не открылся: ") + lib::textOf(a, "url");
    _open(lib::textOf(a, "url"));
  } catch (const std::exception& e) {
    if (!self) co_return;
    _link = QStringLiteral("Не вышло. ") + humanError(e);
  }
  if (name) {
    auto again = _load();
    co_await std::move(again);
    if (!self) co_return;
  }
  _busy = false;
  _rebuild();
}

QCoro::Task<> LegacyIntegrations::unlink() {
  QPointer<LegacyIntegrations> self(this);
  std::shared_ptr<Api> api = _session.api();
  if (!api) co_return;
  try {
    auto del = api->call(QStringLiteral("DELETE"), QStringLiteral("/v1/telegram"));
    co_await std::move(del);
  } catch (const std::exception& e) {
    if (self) _session.say(QStringLiteral("Не получилось отключить. ") + humanError(e), std::current_exception());
  }
  if (!self) co_return;
  _link.reset();
  auto again = _load();
  co_await std::move(again);
}

void LegacyIntegrations::_rebuild() {
  lib::clearBox(_box);
  if (_telegram.is_null()) return;
  const TelegramRow t = telegramRow(_telegram);
  AppRow::Options o;
  o.title = QStringLiteral("Telegram");
  o.subtitle = t.subtitle;
  o.maxLines = 6;
  o.leading = new BrandLogo(Brand::telegram, 34);
  // The pill keeps its own width under the texts.
  auto* pillBox = new QWidget;
  auto* pillRow = new QHBoxLayout(pillBox);
  pillRow->setContentsMargins(0, 0, 0, 0);
  pillRow->addWidget(
      new StatusPill(t.linked ? QStringLiteral("Подключено") : QStringLiteral("Не подключено"),
                     t.linked ? Tone::ok : Tone::neutral, true));
  pillRow->addStretch();
  o.below = pillBox;
  o.chevron = true;
  o.onTap = [this] {
    if (!_busy) _push(makeTelegramPage(_session));
  };
  auto* rowPtr = new AppRow(o);
  rowPtr->setObjectName(QStringLiteral("telegram-row"));
  rowPtr->setProperty("rowSubtitle", t.subtitle.value_or(QString()));
  _box->addWidget(new AppGroup({rowPtr}, QMargins()));
  if (_link) {
    _box->addSpacing(6);
    auto* msg = lib::captionLine(this, *_link);
    msg->setObjectName(QStringLiteral("telegram-link-message"));
    _box->addWidget(msg);
    _box->addWidget(lib::link(QStringLiteral("Проверить"), [this] { reload(); }), 0, Qt::AlignLeft);
  }
}

// ---- GoogleBox ------------------------------------------------------------------

GoogleBox::GoogleBox(SessionFace session, QWidget* parent, bool titled)
    : QWidget(parent), _session(std::move(session)) {
  setObjectName(QStringLiteral("google-box"));
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  _box = new QVBoxLayout;
  if (!titled) v->addLayout(_box);
  // The title block.
  const AppTokens& t = AppTokens::of(this);
  auto* title = new QWidget;
  auto* h = new QHBoxLayout(title);
  h->setContentsMargins(4, 0, 4, 12);
  h->setSpacing(12);
  auto* logo = new BrandLogo(Brand::googleDrive, 28);
  logo->setContentsMargins(0, 1, 0, 0);
  h->addWidget(logo, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  texts->addWidget(
      new KitLabel(QStringLiteral("Google Документы и Таблицы"), AppText::body(), t.text, 0));
  texts->addWidget(new KitLabel(
      QStringLiteral("Velmora создаёт и правит ваши Google Документы и Таблицы по просьбе в чате. "
                     "Доступ только к файлам, которые Velmora создал сам или которые вы выбрали."),
      AppText::caption(), t.text3, 0));
  h->addLayout(texts, 1);
  if (titled) {
    v->addWidget(title);
    v->addLayout(_box);
  } else {
    delete title;
  }
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
    if (s == Qt::ApplicationActive) start([this] { return load(); });
  });
  _rebuild();
  start([this] { return load(); });
}

GoogleBox::~GoogleBox() { _stopPoll(); }

void GoogleBox::setDraw(Draw draw) {
  _draw = std::move(draw);
  _rebuild();
}

void GoogleBox::start(std::function<QCoro::Task<>()> make) { _work = _tasks.startCompletion(std::move(make)); }

QCoro::Task<> GoogleBox::load() {
  QPointer<GoogleBox> self(this);
  std::shared_ptr<Api> api = _session.api();
  if (!api) co_return;
  try {
    auto get = api->call(QStringLiteral("GET"), QStringLiteral("/v1/google"));
    Json a = co_await std::move(get);
    if (!self) co_return;
    if (!a.is_object()) throw std::runtime_error("a Google status that is not an object");
    _status = std::move(a);
    _loadError.reset();
    const Json* folder = jsonFind(_status, "folder");
    std::optional<QString> id;
    if (folder && folder->is_object())
      if (const Json* fid = jsonFind(*folder, "id"); fid && !fid->is_null())
        id = jsonTextForm(*fid);
    if (!_waitFolder && jsonTrue(_status, "connected")) _stopPoll();
    if (_waitFolder && id && id != _folderSeen) {
      _waitFolder = false;
      _stopPoll();
    }
  } catch (const std::exception&) {
    if (!self) co_return;
    _loadError = failureLine(FailureKind::loadFailed, toolsError(std::current_exception()));
  }
  _rebuild();
}

void GoogleBox::_startPoll() {
  _stopPoll();
  _deadline = _clock->now().toUTC().addSecs(300);
  _timer = new QTimer(this);
  _timer->setInterval(3000);
  connect(_timer, &QTimer::timeout, this, [this] { tick(); });
  _timer->start();
}

void GoogleBox::_stopPoll() {
  if (!_timer) return;
  _timer->stop();
  _timer->deleteLater();
  _timer = nullptr;
}

void GoogleBox::tick() {
  if (!_timer) return;
  if (!isVisible() || _clock->now() > _deadline) {
    _stopPoll();
    return;
  }
  start([this] { return load(); });
}

QCoro::Task<> GoogleBox::connectGoogle() {
  QPointer<GoogleBox> self(this);
  std::shared_ptr<Api> api = _session.api();
  if (!api) co_return;
  _busy = true;
  _rebuild();
  try {
    auto post = api->call(QStringLiteral("POST"), QStringLiteral("/v1/google/connect"));
    const Json a = co_await std::move(post);
    if (!self) co_return;
    _open(jsonText(a, "url"));
    _error.reset();
    _startPoll();
  } catch (const std::exception&) {
    if (!self) co_return;
    _error = QStringLiteral("Не вышло. ") + toolsError(std::current_exception());
  }
  _busy = false;
  _rebuild();
}

QCoro::Task<> GoogleBox::pick(bool folder) {
  QPointer<GoogleBox> self(this);
  std::shared_ptr<Api> api = _session.api();
  if (!api) co_return;
  _busy = true;
  _rebuild();
  try {
    auto get = api->call(QStringLiteral("GET"),
                         folder ? QStringLiteral("/v1/google/picker-link?mode=folder")
                                : QStringLiteral("/v1/google/picker-link"));
    const Json a = co_await std::move(get);
    if (!self) co_return;
    _open(jsonText(a, "url"));
    _error.reset();
    if (folder) {
      _folderSeen.reset();
      if (const Json* f = jsonFind(_status, "folder"); f && f->is_object())
        if (const Json* fid = jsonFind(*f, "id"); fid && !fid->is_null())
          _folderSeen = jsonTextForm(*fid);
      _waitFolder = true;
      _startPoll();
    }
  } catch (const std::exception&) {
    if (!self) co_return;
    _error = QStringLiteral("Не вышло. ") + toolsError(std::current_exception());
  }
  _busy = false;
  _rebuild();
}

QCoro::Task<> GoogleBox::disconnectGoogle() {
  QPointer<GoogleBox> self(this);
  auto ask =
      _sure(this, QStringLiteral("Отключить Google?"),
            QStringLiteral(
                "Velmora больше не сможет открывать и править ваши Google Документы и Таблицы."),
            QStringLiteral("Отключить"));
  const bool yes = co_await std::move(ask);
  if (!yes || !self) co_return;
  std::shared_ptr<Api> api = _session.api();
  if (!api) co_return;
  std::optional<QString> failed;
  try {
    auto del = api->call(QStringLiteral("DELETE"), QStringLiteral("/v1/google"));
    co_await std::move(del);
  } catch (const std::exception&) {
    failed = QStringLiteral("Не вышло. ") + toolsError(std::current_exception());
  }
  if (!self) co_return;
  _error = failed;
  auto again = load();
  co_await std::move(again);
}

void GoogleBox::_rebuild() {
  lib::clearBox(_box);
  if (_draw) {
    _draw(_box);
    return;
  }
  const AppTokens& t = AppTokens::of(this);
  if (const auto& shown = _error ? _error : _loadError) {
    auto* err = lib::captionLine(this, *shown, t.red);
    err->setObjectName(QStringLiteral("google-error"));
    _box->addWidget(err);
    _box->addSpacing(6);
  }
  if (_status.is_null()) {
    if (!_error && !_loadError) _box->addWidget(new LinearProgress);
    return;
  }
  QList<QWidget*> rows;
  if (!jsonTrue(_status, "configured")) {
    rows << lib::keyedRow(QStringLiteral("google-row"), QStringLiteral("Не настроено на сервере"),
                          {}, {});
  } else if (!jsonTrue(_status, "connected")) {
    rows << lib::keyedRow(QStringLiteral("google-row"), QStringLiteral("Google не подключён"), {},
                          {lib::smallButton(
                              QStringLiteral("Подключить Google"), AppButtonKind::primary,
                              [this] { start([this] { return connectGoogle(); }); }, !_busy)});
  } else {
    const QString email = jsTrim(lib::textOf(_status, "email"));
    rows << lib::keyedRow(
        QStringLiteral("google-row"),
        email.isEmpty() ? QStringLiteral("Подключён") : QStringLiteral("Подключён: ") + email, {},
        {lib::link(QStringLiteral("Отключить"), [this] {
          if (!_busy) start([this] { return disconnectGoogle(); });
        })});
    const Json* folder = jsonFind(_status, "folder");
    const bool hasFolder = folder && folder->is_object();
    const bool picker = jsonTrue(_status, "picker");
    QList<QWidget*> trailing;
    if (hasFolder) {
      const QString url = lib::textOf(*folder, "link");
      trailing << lib::link(QStringLiteral("Открыть"), [this, url] { _open(url); });
    }
    if (picker)
      trailing << lib::smallButton(
          QStringLiteral("Выбрать папку…"), AppButtonKind::secondary,
          [this] { start([this] { return pick(true); }); }, !_busy);
    rows << lib::keyedRow(
        QStringLiteral("google-folder"),
        hasFolder ? QStringLiteral("Рабочая папка: «") + lib::textOf(*folder, "name") +
                        QStringLiteral("»")
                  : QStringLiteral("Рабочая папка: «Velmora»"),
        hasFolder
            ? QStringLiteral(
                  "Новые файлы и подпапки Velmora кладёт сюда, удаляет — в корзину и только с "
                  "вашего подтверждения")
            : QStringLiteral(
                  "Создастся на Диске при первом файле. Новые файлы и подпапки Velmora кладёт "
                  "сюда"),
        trailing);
    if (picker)
      rows << lib::keyedRow(
          QStringLiteral("google-files"), QStringLiteral("Файлы с Google Диска"),
          QStringLiteral("Выберите файлы, которые Velmora может открывать и править"),
          {lib::smallButton(
              QStringLiteral("Выбрать файлы с Диска…"), AppButtonKind::secondary,
              [this] { start([this] { return pick(false); }); }, !_busy)});
  }
  _box->addWidget(new AppGroup(rows, QMargins()));
}

}  // namespace settings
