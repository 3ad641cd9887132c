#include "settings/settings_integrations.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "api/api.h"
#include "api/human_error.h"
#include "api/tools_texts.h"
#include "core/failure_kind.h"
#include "core/failures.h"
#include "core/js_text.h"
#include "core/url_path.h"
#include "platform/async.h"
#include "platform/hand_out.h"
#include "settings/integrations_docs.h"
#include "settings/integrations_telegram.h"
#include "settings/section_helpers.h"
#include "settings_kit/page_stack.h"
#include "settings_kit/tools_common.h"
#include "state/page_cache.h"
#include "ui/kit/brand_logo.h"
#include "ui/kit/buttons.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/progress_bar.h"
#include "ui/kit/sheet.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

VELMORA_LOG_AREA("velmora.prefs")

namespace settings {

namespace {

const QString kReminders = QStringLiteral("/v1/reminders");

QString textOf(const Json& j, const char* key) {
  const Json* v = jsonFind(j, key);
  return v && !v->is_null() ? jsonTextForm(*v) : QString();
}

void clear(QVBoxLayout* box) {
  while (QLayoutItem* it = box->takeAt(0)) {
    if (QWidget* w = it->widget()) {
      w->hide();
      w->deleteLater();
    }
    if (QLayout* l = it->layout()) {
      while (QLayoutItem* inner = l->takeAt(0)) {
        if (inner->widget()) inner->widget()->deleteLater();
        delete inner;
      }
    }
    delete it;
  }
}

KitLabel* note(QWidget* w, const QString& text, QColor colour = {}) {
  auto* l = new KitLabel(text, AppText::caption(), colour.isValid() ? colour : AppTokens::of(w).text3, 0);
  return l;
}

QWidget* heading(QWidget* w, const QString& text) {
  auto* l = new KitLabel(text, AppText::body(), AppTokens::of(w).text3, 0);
  l->setContentsMargins(4, 0, 4, 16);
  return l;
}

AppButton* link(const QString& label, std::function<void()> action) {
  auto* b = new AppButton(label, std::move(action));
  b->setKind(AppButtonKind::text);
  b->setSize(AppButtonSize::sm);
  return b;
}

AppButton* small(const QString& label, AppButtonKind kind, std::function<void()> action, bool enabled) {
  auto* b = new AppButton(label, std::move(action));
  b->setKind(kind);
  b->setSize(AppButtonSize::sm);
  b->setEnabled(enabled);
  return b;
}

AppRow* infoRow(const QString& key, const QString& title, const QString& sub, QList<QWidget*> trailing) {
  AppRow::Options o;
  o.title = title;
  if (!sub.isEmpty()) o.subtitle = sub;
  o.maxLines = 6;
  if (!trailing.isEmpty()) {
    auto* box = new QWidget;
    auto* h = new QHBoxLayout(box);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(4);
    for (QWidget* t : trailing) h->addWidget(t);
    o.trailing = box;
  }
  auto* r = new AppRow(o);
  r->setObjectName(key);
  r->setProperty("rowTitle", title);
  r->setProperty("rowSubtitle", sub);
  return r;
}

}  // namespace

bool openInBrowser(const QString& url) { return openUrl(url); }

QCoro::Task<bool> askSure(QWidget* context, QString title, QString message, QString action) {
  auto c = AppDialog::confirm(context, message, action, title, QStringLiteral("Отмена"), true);
  co_return co_await std::move(c);
}

QString reminderSubtitle(const Json& r) {
  QStringList parts;
  const QString when = textOf(r, "when");
  if (!when.isEmpty()) parts << when;
  const QString chat = textOf(r, "thread_title");
  if (!chat.isEmpty()) parts << QStringLiteral("чат «") + chat + QStringLiteral("»");
  return parts.join(QStringLiteral(" · "));
}

TelegramRow telegramRow(const Json& a) {
  TelegramRow t;
  t.linked = jsonTrue(a, "linked");
  t.bot = jsonTrue(a, "bot");
  if (const Json* names = jsonFind(a, "tokens"); names && names->is_array())
    for (const Json& n : *names)
      if (!n.is_null()) t.names << jsonTextForm(n);
  const QString chat = jsTrim(textOf(a, "chat_name"));
  if (t.linked) {
    if (!chat.isEmpty()) t.subtitle = chat;
  } else if (t.bot) {
    const QString token = jsonFind(a, "token_name") && !jsonFind(a, "token_name")->is_null() ? textOf(a, "token_name")
                                                                                                 : QStringLiteral("telegram_bot");
    t.subtitle = QStringLiteral("Токен бота — запись «") + token + QStringLiteral("»");
  } else if (!t.names.isEmpty()) {
    t.subtitle = QStringLiteral("Выберите запись в Ключах с токеном бота от @BotFather, затем нажмите «Start» в Telegram.");
  } else {
    t.subtitle = QStringLiteral("Создайте бота у @BotFather в Telegram и сохраните его токен в Ключах (вид «токен», имя "
                                "любое) — или попросите в любом чате «подключи напоминания в Telegram».");
  }
  t.actionable = t.linked || t.bot || !t.names.isEmpty();
  return t;
}

// ---- RemindersPage ------------------------------------------------------------

RemindersPage::RemindersPage(AppState* state, RemPart part, QWidget* parent, QWidget* notifications)
    : QWidget(parent), _session(state), _part(part) {
  setObjectName(part == RemPart::notifications ? QStringLiteral("settings-notifications")
                                               : QStringLiteral("settings-legacy-integrations"));
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  _box = new QVBoxLayout;
  if (part == RemPart::notifications) {
    // Its section leaves the scrolling to the page: the whole column scrolls.
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("settings-scroll-notifications"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto* column = new QWidget;
    column->setAutoFillBackground(false);
    _column = column;
    auto* c = new QVBoxLayout(column);
    c->setContentsMargins(0, 0, 0, 24);
    c->setSpacing(0);
    QWidget* head = heading(this, QStringLiteral("Когда и куда приходят ответы агента, карточки и напоминания."));
    head->setContentsMargins(16, 0, 16, 16);
    c->addWidget(head);
    if (notifications) c->addWidget(notifications);
    _box->setContentsMargins(16, 0, 16, 0);
    c->addLayout(_box);
    c->addStretch();
    settings::lib::fitGroups(column);  // the column follows the window's width
    scroll->setWidget(column);
    v->addWidget(scroll);
  } else {
    v->addWidget(heading(this, QStringLiteral("Сервисы, с которыми работает Velmora: подключите нужные один раз.")));
    v->addLayout(_box);
  }
  if (part == RemPart::integrations) {
    auto* foot = note(this, QStringLiteral("Сюда приходит то же, что на телефон: задача готова, нужно ваше решение, ваши "
                                           "напоминания."));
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
  }
  if (auto cached = PageCache::peek(_session.api().get(), kReminders); cached && cached->is_array()) {
    QList<Json> list;
    for (const Json& r : *cached) list << r;
    _reminders = list;
  }
  _rebuild();
  reload();
}

void RemindersPage::reload() { _work = platform::Completion::start(_load()); }

QCoro::Task<> RemindersPage::_load() {
  QPointer<RemindersPage> self(this);
  std::shared_ptr<Api> api = _session.api();
  if (!api) co_return;
  QStringList failed;
  try {
    auto get = PageCache::get(api.get(), kReminders);
    const Json list = co_await std::move(get);
    if (!self) co_return;
    if (!list.is_array()) throw std::runtime_error("reminders that are no list");
    QList<Json> got;
    for (const Json& r : list)
      if (r.is_object()) got << r;
    _reminders = got;
  } catch (const std::exception& e) {
    if (!self) co_return;
    if (!_reminders) failed << humanError(e);
  }
  if (_part == RemPart::integrations) {
    try {
      auto get = api->call(QStringLiteral("GET"), QStringLiteral("/v1/telegram"));
      Json answer = co_await std::move(get);
      if (!self) co_return;
      if (answer.is_object()) _telegram = std::move(answer);
      else logDropped(lcArea(), "a Telegram answer that is not an object");
    } catch (const std::exception& e) {
      if (!self) co_return;
      failed << humanError(e);
    }
  }
  _error = failed.isEmpty()
               ? std::nullopt
               : std::optional<QString>(failureLine(FailureKind::loadFailed, failed.first()));
  _rebuild();
}

void RemindersPage::setLinkOpener(LinkOpener open) { _open = std::move(open); }

void RemindersPage::setSureAsk(SureAsk ask) { _sure = std::move(ask); }

void RemindersPage::_push(QWidget* page) {
  PageStack::over(window())->push(page);
  QPointer<RemindersPage> self(this);
  platform::quietly([](QPointer<RemindersPage> self, QWidget* page) -> QCoro::Task<> {
    co_await untilPopped(page);
    if (self) self->reload();
  }(self, page));
}

void RemindersPage::_say(const QString& text) { _session.say(text, true); }

QCoro::Task<> RemindersPage::connectBot(std::optional<QString> name) {
  QPointer<RemindersPage> self(this);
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
    _link = QStringLiteral("Откройте бота @") + textOf(a, "bot") + QStringLiteral(" и нажмите «Start» (ссылка действует ") +
            textOf(a, "minutes") + QStringLiteral(" мин). Если Telegram не открылся: ") + textOf(a, "url");
    _open(textOf(a, "url"));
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

QCoro::Task<> RemindersPage::unlink() {
  QPointer<RemindersPage> self(this);
  std::shared_ptr<Api> api = _session.api();
  if (!api) co_return;
  try {
    auto del = api->call(QStringLiteral("DELETE"), QStringLiteral("/v1/telegram"));
    co_await std::move(del);
  } catch (const std::exception& e) {
    if (self) _say(QStringLiteral("Не получилось отключить. ") + humanError(e));
  }
  if (!self) co_return;
  _link.reset();
  auto again = _load();
  co_await std::move(again);
}

QCoro::Task<> RemindersPage::cancel(Json reminder) {
  QPointer<RemindersPage> self(this);
  auto ask = _sure(this, QStringLiteral("Отменить напоминание?"),
                   QStringLiteral("«") + textOf(reminder, "text") + QStringLiteral("» не придёт."),
                   QStringLiteral("Отменить"));
  const bool yes = co_await std::move(ask);
  if (!yes || !self) co_return;
  std::shared_ptr<Api> api = _session.api();
  if (!api) co_return;
  try {
    auto del = api->call(QStringLiteral("DELETE"), kReminders + QLatin1Char('/') + pathSegment(textOf(reminder, "id")));
    co_await std::move(del);
  } catch (const std::exception& e) {
    if (self) _say(QStringLiteral("Не получилось отменить. ") + humanError(e));
  }
  if (!self) co_return;
  auto again = _load();
  co_await std::move(again);
}

void RemindersPage::_rebuild() {
  clear(_box);
  const AppTokens& tk = AppTokens::of(this);
  if (_part == RemPart::notifications) {
    _box->addSpacing(24);
    auto* title = new KitLabel(QStringLiteral("Напоминания"), AppText::caption(), tk.text3, 1);
    title->setHeading(true);
    _box->addWidget(title);
    _box->addSpacing(6);
    _box->addWidget(note(this, QStringLiteral("Попросите в любом чате: «напомни завтра в 10 позвонить», «напомни, когда CI "
                                              "закончит ветку». Сработав, напоминание приходит в тот чат, в Telegram.")));
    _box->addSpacing(10);
    if (_error) {
      auto* err = note(this, *_error, tk.red);
      err->setObjectName(QStringLiteral("reminders-error"));
      _box->addWidget(err);
    }
    if (!_reminders && !_error) _box->addWidget(new LinearProgress);
    if (_reminders && _reminders->isEmpty()) _box->addWidget(note(this, QStringLiteral("Ждущих напоминаний нет.")));
    if (_reminders && !_reminders->isEmpty()) {
      QList<QWidget*> rows;
      for (const Json& r : *_reminders) {
        auto* trash = new AppIconButton(QStringLiteral("trash-2"), [this, r] { platform::Completion::start(cancel(r)); },
                                        QStringLiteral("Отменить"));
        trash->setObjectName(QStringLiteral("reminder-cancel"));
        rows << infoRow(QStringLiteral("reminder-") + textOf(r, "id"), textOf(r, "text"), reminderSubtitle(r), {trash});
      }
      _box->addWidget(new AppGroup(rows, QMargins()));
    }
    if (_column) settings::lib::fitGroups(_column);
    return;
  }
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
  pillRow->addWidget(new settings::StatusPill(t.linked ? QStringLiteral("Подключено") : QStringLiteral("Не подключено"),
                                              t.linked ? settings::Tone::ok : settings::Tone::neutral, true));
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
    auto* msg = note(this, *_link);
    msg->setObjectName(QStringLiteral("telegram-link-message"));
    _box->addWidget(msg);
    _box->addWidget(link(QStringLiteral("Проверить"), [this] { reload(); }), 0, Qt::AlignLeft);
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
  texts->addWidget(new KitLabel(QStringLiteral("Google Документы и Таблицы"), AppText::body(), t.text, 0));
  texts->addWidget(new KitLabel(QStringLiteral("Velmora создаёт и правит ваши Google Документы и Таблицы по просьбе в чате. "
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
    if (s == Qt::ApplicationActive) _work = platform::Completion::start(load());
  });
  _rebuild();
  _work = platform::Completion::start(load());
}

GoogleBox::~GoogleBox() { _stopPoll(); }

void GoogleBox::setDraw(Draw draw) {
  _draw = std::move(draw);
  _rebuild();
}

void GoogleBox::start(QCoro::Task<> task) { _work = platform::Completion::start(std::move(task)); }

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
      if (const Json* fid = jsonFind(*folder, "id"); fid && !fid->is_null()) id = jsonTextForm(*fid);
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
  _work = platform::Completion::start(load());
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
    auto get = api->call(QStringLiteral("GET"), folder ? QStringLiteral("/v1/google/picker-link?mode=folder")
                                                       : QStringLiteral("/v1/google/picker-link"));
    const Json a = co_await std::move(get);
    if (!self) co_return;
    _open(jsonText(a, "url"));
    _error.reset();
    if (folder) {
      _folderSeen.reset();
      if (const Json* f = jsonFind(_status, "folder"); f && f->is_object())
        if (const Json* fid = jsonFind(*f, "id"); fid && !fid->is_null()) _folderSeen = jsonTextForm(*fid);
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
  auto ask = _sure(this, QStringLiteral("Отключить Google?"),
                   QStringLiteral("Velmora больше не сможет открывать и править ваши Google Документы и Таблицы."),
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
  clear(_box);
  if (_draw) {
    _draw(_box);
    return;
  }
  const AppTokens& t = AppTokens::of(this);
  if (const auto& shown = _error ? _error : _loadError) {
    auto* err = note(this, *shown, t.red);
    err->setObjectName(QStringLiteral("google-error"));
    _box->addWidget(err);
    _box->addSpacing(6);
  }
  if (_status.is_null()) {
    if (!_error && !_loadError) _box->addWidget(new LinearProgress);
    return;
  }
  QList<QWidget*> rows;
  auto start = [this](QCoro::Task<> task) { _work = platform::Completion::start(std::move(task)); };
  if (!jsonTrue(_status, "configured")) {
    rows << infoRow(QStringLiteral("google-row"), QStringLiteral("Не настроено на сервере"), {}, {});
  } else if (!jsonTrue(_status, "connected")) {
    rows << infoRow(QStringLiteral("google-row"), QStringLiteral("Google не подключён"), {},
                    {small(QStringLiteral("Подключить Google"), AppButtonKind::primary,
                           [this, start] { start(connectGoogle()); }, !_busy)});
  } else {
    const QString email = jsTrim(textOf(_status, "email"));
    rows << infoRow(QStringLiteral("google-row"),
                    email.isEmpty() ? QStringLiteral("Подключён") : QStringLiteral("Подключён: ") + email, {},
                    {link(QStringLiteral("Отключить"), [this, start] {
                      if (!_busy) start(disconnectGoogle());
                    })});
    const Json* folder = jsonFind(_status, "folder");
    const bool hasFolder = folder && folder->is_object();
    const bool picker = jsonTrue(_status, "picker");
    QList<QWidget*> trailing;
    if (hasFolder) {
      const QString url = textOf(*folder, "link");
      trailing << link(QStringLiteral("Открыть"), [this, url] { _open(url); });
    }
    if (picker)
      trailing << small(QStringLiteral("Выбрать папку…"), AppButtonKind::secondary, [this, start] { start(pick(true)); },
                        !_busy);
    rows << infoRow(QStringLiteral("google-folder"),
                    hasFolder ? QStringLiteral("Рабочая папка: «") + textOf(*folder, "name") + QStringLiteral("»")
                              : QStringLiteral("Рабочая папка: «Velmora»"),
                    hasFolder ? QStringLiteral("Новые файлы и подпапки Velmora кладёт сюда, удаляет — в корзину и только с "
                                               "вашего подтверждения")
                              : QStringLiteral("Создастся на Диске при первом файле. Новые файлы и подпапки Velmora кладёт "
                                               "сюда"),
                    trailing);
    if (picker)
      rows << infoRow(QStringLiteral("google-files"), QStringLiteral("Файлы с Google Диска"),
                      QStringLiteral("Выберите файлы, которые Velmora может открывать и править"),
                      {small(QStringLiteral("Выбрать файлы с Диска…"), AppButtonKind::secondary,
                             [this, start] { start(pick(false)); }, !_busy)});
  }
  _box->addWidget(new AppGroup(rows, QMargins()));
}

}  // namespace settings
