#include "integrations/integrations_card.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QTimeZone>
#include <QUrl>
#include <QVBoxLayout>

#include "api/api.h"
#include "api/api_error.h"
#include "api/tools_texts.h"
#include "codehost/code_host_kit.h"
#include "core/failure_kind.h"
#include "core/js_text.h"
#include "integrations/integrations_apple.h"
#include "integrations/integrations_page.h"
#include "platform/hand_out.h"
#include "settings_kit/key_picker.h"
#include "state/page_cache.h"
#include "ui/kit/buttons.h"
#include "ui/kit/controls.h"
#include "ui/kit/field.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/progress_bar.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace integrations {

namespace {

constexpr int kPollMs = 3000;
constexpr qint64 kPollForMs = 300000;
constexpr int kEventsShown = 10;
constexpr int kDefaultLimit = 20;

const QString kDone = QStringLiteral("Не вышло. ");

QString failureText(std::exception_ptr error) { return toolsError(error); }

bool isTrue(const Json& record, const char* key) { return jsonTrue(record, key); }

// `granted` false only when the server says so.
bool refused(const Json& record, const char* key) {
  const Json* v = jsonFind(record, key);
  return v && v->is_boolean() && !v->get<bool>();
}

qint64 dailyLimit(const Json& record) {
  const std::optional<qint64> v = jsonInteger(record, "daily_limit");
  return v ? *v : kDefaultLimit;
}

KitLabel* text(const QString& s, const TextStyle& style, const QColor& color, QWidget* parent, int lines = 0) {
  return new KitLabel(s, style, color, lines, parent);
}

// The rounded card-coloured square behind mail's letter.
class LetterTile : public QWidget {
 public:
  explicit LetterTile(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("gmail-tile"));
    setFixedSize(56, 56);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const AppTokens& t = AppTokens::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(t.divider, 1));
    p.setBrush(t.card);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
  }
};

AppRow* row(AppRow::Options o, const QString& key) {
  auto* r = new AppRow(std::move(o));
  if (!key.isEmpty()) r->setObjectName(key);
  return r;
}

}  // namespace

std::optional<QString> logTime(const QString& at) {
  if (at.isEmpty()) return std::nullopt;
  QDateTime t = QDateTime::fromString(at, Qt::ISODateWithMs);
  if (!t.isValid()) t = QDateTime::fromString(at, Qt::ISODate);
  if (!t.isValid()) return std::nullopt;
  const QDateTime local = t.toLocalTime();
  const QDate d = local.date();
  const QTime c = local.time();
  return settings::two(d.day()) + u'.' + settings::two(d.month()) + u' ' + settings::two(c.hour()) + u':' +
         settings::two(c.minute());
}

bool webAddress(const QString& url) {
  const QUrl u(url, QUrl::StrictMode);
  if (!u.isValid()) return false;
  const QString scheme = u.scheme().toLower();
  return (scheme == QLatin1String("https") || scheme == QLatin1String("http")) && !u.host().isEmpty();
}

QString journalAction(const QString& tool) {
  static const std::pair<const char*, const char*> words[] = {
      {"gmail.search", "Поиск писем"},        {"gmail.read", "Чтение письма"},
      {"gmail.draft", "Черновик письма"},     {"gmail.send", "Отправка письма"},
      {"gmail.label", "Ярлык письма"},        {"calendar.list", "Просмотр событий"},
      {"calendar.create", "Новое событие"},   {"calendar.update", "Изменение события"},
      {"calendar.delete", "Удаление события"}, {"docs.read", "Чтение документа"},
  };
  for (const auto& [id, text] : words)
    if (tool == QLatin1String(id)) return QString::fromUtf8(text);
  return tool;
}

QString journalFailure(const QString& code) {
  static const std::pair<const char*, const char*> words[] = {
      {"rate_limited", "Слишком много запросов"}, {"needs_confirm", "Ждёт подтверждения"},
      {"reauth", "Нужен вход заново"},            {"unauthorized", "Нужен вход заново"},
      {"forbidden", "Нет доступа"},               {"not_found", "Не найдено"},
      {"timeout", "Сервис не ответил"},           {"limit", "Дневной лимит исчерпан"},
  };
  for (const auto& [id, text] : words)
    if (code == QLatin1String(id)) return QString::fromUtf8(text);
  return QStringLiteral("Ошибка");
}

std::optional<int> parseLimit(const QString& typed) {
  const QString t = jsTrim(typed);
  bool ok = false;
  const int n = t.toInt(&ok);
  if (!ok || n < 1 || n > 500) return std::nullopt;
  return n;
}

QString filterTitle(const QString& mode, const QString& label) {
  if (mode == QLatin1String("inbox")) return QStringLiteral("Только входящие");
  if (mode == QLatin1String("without_label") && !label.isEmpty())
    return QStringLiteral("Без ярлыка «") + label + QStringLiteral("»");
  return QStringLiteral("Все письма");
}

IntegrationPage::IntegrationPage(SessionFace session, QString id, QString title, core::Clock& clock, QWidget* parent)
    : settings::SubScreen(id == QLatin1String("gmail") ? QString() : title, new settings::PageFill, {}, nullptr,
                          parent),
      _session(std::move(session)),
      _id(std::move(id)),
      _title(std::move(title)),
      _clock(clock) {
  setObjectName(QStringLiteral("integration-page"));
  ask = codehost::askDanger;
  newKey = settings::newKeyDialog;
  limitSheet = [](QWidget* context, int current) -> QCoro::Task<std::optional<int>> {
    std::function<QWidget*(QWidget*, std::function<void(int)>)> build =
        [current](QWidget* host, std::function<void(int)> done) -> QWidget* {
          auto* box = new settings::FooterForm(host);
          QVBoxLayout* col = box->fields();
          AppTextField::Options o;
          o.hint = QStringLiteral("Например, 20");
          auto* field = new AppTextField(o, box);
          field->setObjectName(QStringLiteral("limit-field"));
          field->setText(QString::number(current));
          col->addWidget(field);
          auto save = [field, done] {
            if (const auto n = parseLimit(field->text())) {
              done(*n);
              return;
            }
            // The reason under the field, and the field keeps the typing.
            field->setError(QStringLiteral("От 1 до 500"));
            field->focusSelected();
          };
          if (QLineEdit* line = field->lineEdit()) QObject::connect(line, &QLineEdit::returnPressed, field, save);
          auto* b = new AppButton(QStringLiteral("Сохранить"), save, AppButtonKind::primary, AppButtonSize::lg, box);
          b->setExpand(true);
          box->footer()->addWidget(b);
          return box;
        };
    auto task = settings::showToolsForm<int>(context, std::move(build), QStringLiteral("Писем в сутки"));
    co_return co_await std::move(task);
  };
  filterSheet = [](QWidget* context, Filter current) -> QCoro::Task<std::optional<Filter>> {
    std::function<QWidget*(QWidget*, std::function<void(Filter)>)> build =
        [current](QWidget* host, std::function<void(Filter)> done) -> QWidget* {
          auto* box = new settings::FooterForm(host);
          QVBoxLayout* col = box->fields();
          auto mode = std::make_shared<QString>(current.mode);
          AppTextField::Options o;
          o.hint = QStringLiteral("Название ярлыка");
          auto* label = new AppTextField(o, box);
          label->setObjectName(QStringLiteral("filter-label"));
          label->setText(current.label);
          label->setVisible(*mode == QLatin1String("without_label"));
          auto* seg = new AppSegmented({{QStringLiteral("all"), QStringLiteral("Все")},
                                        {QStringLiteral("inbox"), QStringLiteral("Входящие")},
                                        {QStringLiteral("without_label"), QStringLiteral("Без ярлыка")}},
                                       current.mode, {}, box);
          seg->setObjectName(QStringLiteral("filter-mode"));
          seg->setOnChanged([seg, mode, label](const QVariant& v) {
            *mode = v.toString();
            seg->setValue(v);
            label->setVisible(*mode == QLatin1String("without_label"));
          });
          col->addWidget(seg);
          col->addSpacing(12);
          col->addWidget(label);
          auto save = [mode, label, done] {
            const QString typed = jsTrim(label->text());
            if (*mode == QLatin1String("without_label") && typed.isEmpty()) {
              label->setError(QStringLiteral("Введите название ярлыка"));
              return;
            }
            done(Filter{*mode, typed});
          };
          auto* b = new AppButton(QStringLiteral("Сохранить"), save, AppButtonKind::primary, AppButtonSize::lg, box);
          b->setExpand(true);
          box->footer()->addWidget(b);
          return box;
        };
    auto task = settings::showToolsForm<Filter>(context, std::move(build), QStringLiteral("Какие письма видит агент"));
    co_return co_await std::move(task);
  };
  _list = settings::scrollColumn(body(), 0);
  _list->setContentsMargins(0, 8, 0, 24);
  _list->addStretch(1);
  if (_mail()) {
    // The bottom bar sits in the body's column below the list.
    auto* bar = new AppButton(QStringLiteral("Отключить аккаунт"), [this] { disconnect(); }, AppButtonKind::danger,
                              AppButtonSize::lg, body());
    bar->setObjectName(QStringLiteral("integration-disconnect"));
    bar->setExpand(true);
    auto* holder = new QWidget(body());
    auto* lay = new QHBoxLayout(holder);
    lay->setContentsMargins(16, 8, 16, 12);
    lay->addWidget(bar);
    if (auto* outer = qobject_cast<QVBoxLayout*>(body()->layout())) outer->addWidget(holder);
    holder->hide();
    _bottom = holder;
  }
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
    if (s == Qt::ApplicationActive) reload();
  });
  _redraw();
  reload();
}

IntegrationPage::~IntegrationPage() { _stop(); }

// While the sign-in page is open in the browser: what the page waits for.
QWidget* IntegrationPage::_waitingLine(QWidget* parent) {
  const AppTokens& t = AppTokens::of(this);
  auto* line = new QWidget(parent);
  line->setObjectName(QStringLiteral("integration-waiting"));
  auto* row = new QHBoxLayout(line);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  row->addWidget(new CircleSpinner(14, 2, line), 0, Qt::AlignVCenter);
  row->addWidget(text(QStringLiteral("Ждём входа в браузере: разрешите доступ там, и страница обновится сама. "
                                     "Закрыли окно — нажмите «Подключить» ещё раз."),
                      AppText::body(), t.text2, line),
                 1, Qt::AlignVCenter);
  return line;
}

QString IntegrationPage::_status() const { return jsonMemberText(_record, "status"); }

bool IntegrationPage::_linked() const {
  const QString s = _status();
  return s == QLatin1String("connected") || s == QLatin1String("reauth") || s == QLatin1String("off");
}

void IntegrationPage::_run(std::function<QCoro::Task<>()> make) { _work = _tasks.startCompletion(std::move(make)); }

void IntegrationPage::reload() {
  _run([this, self = QPointer(this)]() -> QCoro::Task<> {
    if (self) co_await _load();
  });
}

QCoro::Task<> IntegrationPage::_load() {
  std::shared_ptr<Api> api = _session.api();
  if (!api) co_return;
  QPointer<IntegrationPage> self(this);
  const quint64 changes = _changes;
  const quint64 load = ++_loads;
  const QString id = _id;
  // A newer load answers for this one: an older answer must not land after it.
  auto superseded = [&] { return !self || self->_loads != load; };
  Json card;
  try {
    card = co_await IntegrationsApi::integrationCard(api, id);
  } catch (...) {
    if (superseded() || self->_changes != changes) co_return;
    _loadError = failureLine(FailureKind::loadFailed, failureText(std::current_exception()));
    _redraw();
    co_return;
  }
  if (superseded() || self->_changes != changes) co_return;
  _record = std::move(card);
  _loadError.reset();
  const QString status = _status();
  if (status == QLatin1String("connected")) _stop();
  if (_apple()) {
    if (status == QLatin1String("connected") || status == QLatin1String("off")) {
      try {
        Json calendars = co_await IntegrationsApi::appleCalendarCalendars(api);
        if (superseded()) co_return;
        _calendars = std::move(calendars);
        _calendarsError.reset();
      } catch (...) {
        if (superseded()) co_return;
        _calendarsError = failureText(std::current_exception());
      }
    } else {
      _calendars = Json::array();
      _calendarsError.reset();
    }
  }
  try {
    Json events = co_await IntegrationsApi::integrationEvents(api, id);
    if (superseded()) co_return;
    if (self->_changes == changes) _events = std::move(events);
  } catch (...) {
    // A failed journal keeps the events shown.
    platform::logDropped(std::current_exception());
    if (superseded()) co_return;
  }
  _redraw();
}

void IntegrationPage::_signIn(const QString& url) {
  if (!webAddress(url)) throw ApiError(422, QStringLiteral("url"));
  openUrl(url, _session.desktop());
  _startPoll();
}

void IntegrationPage::_startPoll() {
  _stop();
  _pollDeadline = _clock.monotonicMs() + kPollForMs;
  _pollGen = ++_pollSerial;
  const quint64 gen = _pollGen;
  _clock.later(kPollMs, this, [this, gen] { _tick(gen); });
}

void IntegrationPage::_stop() { _pollGen = 0; }

void IntegrationPage::_tick(quint64 gen) {
  if (gen != _pollGen) return;
  if (!isVisible() || _clock.monotonicMs() > _pollDeadline) {
    _stop();
    _redraw();
    return;
  }
  reload();
  _clock.later(kPollMs, this, [this, gen] { _tick(gen); });
}

void IntegrationPage::connectService() {
  if (_busy) return;
  _run([this, self = QPointer(this)]() -> QCoro::Task<> {
    if (self) co_await _connect();
  });
}

QCoro::Task<> IntegrationPage::_connect() {
  std::shared_ptr<Api> api = _session.api();
  if (!api) co_return;
  QPointer<IntegrationPage> self(this);
  _busy = true;
  _actionError.reset();
  _redraw();
  try {
    Json answer = co_await IntegrationsApi::integrationConnect(api, _id);
    if (!self) co_return;
    const Json* url = jsonFind(answer, "url");
    if (url && url->is_string() && !url->get_ref<const std::string&>().empty()) {
      _signIn(jsonQString(*url));
    } else {
      _record = std::move(answer);
      ++_changes;
    }
  } catch (...) {
    if (!self) co_return;
    _actionError = kDone + failureText(std::current_exception());
  }
  _busy = false;
  _redraw();
  const QString status = _status();
  if (status == QLatin1String("connected") || status == QLatin1String("needs_key")) co_await _load();
  if (self) PageCache::forget(QStringLiteral("/v1/integrations"));
}

void IntegrationPage::addKey() {
  _run([this, self = QPointer(this)]() -> QCoro::Task<> {
    if (self) co_await _newKey();
  });
}

QCoro::Task<> IntegrationPage::_newKey() {
  QPointer<IntegrationPage> self(this);
  auto dialog = newKey;
  std::shared_ptr<Api> api = _session.api();
  auto form = dialog(this, std::move(api), QStringLiteral("tinyfish"));
  const std::optional<QString> name = co_await std::move(form);
  if (!self || !name) co_return;
  co_await _connect();
  if (self) co_await _load();
}

void IntegrationPage::disconnect() {
  _run([this, self = QPointer(this)]() -> QCoro::Task<> {
    if (self) co_await _disconnect();
  });
}

QCoro::Task<> IntegrationPage::_disconnect() {
  QPointer<IntegrationPage> self(this);
  QString message;
  if (_apple())
    message = QStringLiteral("Velmora забудет пароль приложения и перестанет видеть ваш календарь iCloud. Пароль можно "
                             "ещё и отозвать на ") +
              QString::fromLatin1(kAppleIdSite) + u'.';
  else if (_id == QLatin1String("tinyfish"))
    message = QStringLiteral("Ключ останется в «Ключах и паролях».");
  else
    message = QStringLiteral("Velmora больше не сможет этим пользоваться. Подключить снова можно в любой момент.");
  auto question = ask;
  const QString title = QStringLiteral("Отключить «") + _title + QStringLiteral("»?");
  auto asked = question(this, title, message, QStringLiteral("Отключить"));
  const bool sure = co_await std::move(asked);
  if (!self || !sure) co_return;
  std::shared_ptr<Api> api = _session.api();
  if (!api) co_return;
  try {
    co_await IntegrationsApi::integrationDisconnect(api, _id);
    if (!self) co_return;
    _calendars = Json::array();
    _calendarsError.reset();
    _actionError.reset();
    ++_changes;
    PageCache::forget(QStringLiteral("/v1/integrations"));
  } catch (...) {
    if (!self) co_return;
    _actionError = kDone + failureText(std::current_exception());
  }
  co_await _load();
}

void IntegrationPage::patch(IntegrationsApi::Changes changes) {
  _run([this, self = QPointer(this), changes]() -> QCoro::Task<> {
    if (self) co_await _patch(changes);
  });
}

QCoro::Task<> IntegrationPage::_patch(IntegrationsApi::Changes changes) {
  std::shared_ptr<Api> api = _session.api();
  if (!api) co_return;
  QPointer<IntegrationPage> self(this);
  try {
    Json answer = co_await IntegrationsApi::integrationPatch(api, _id, changes);
    if (!self) co_return;
    _record = std::move(answer);
    _actionError.reset();
    ++_changes;
  } catch (...) {
    if (!self) co_return;
    _actionError = failureText(std::current_exception());
  }
  _redraw();
}

void IntegrationPage::setExtra(const QString& kind, bool value) {
  _run([this, self = QPointer(this), kind, value]() -> QCoro::Task<> {
    if (self) co_await _extra(kind, value);
  });
}

QCoro::Task<> IntegrationPage::_extra(QString kind, bool value) {
  QPointer<IntegrationPage> self(this);
  const bool drafts = kind == QLatin1String("drafts");
  IntegrationsApi::Changes c;
  (drafts ? c.drafts : c.labels) = value;
  co_await _patch(c);
  if (!self || !value || _actionError) co_return;
  if (!refused(_record, drafts ? "drafts_granted" : "labels_granted")) co_return;
  std::shared_ptr<Api> api = _session.api();
  if (!api) co_return;
  try {
    const QString right = drafts ? QStringLiteral("gmail_drafts") : QStringLiteral("gmail_labels");
    auto call = IntegrationsApi::integrationConnect(api, right);
    const Json answer = co_await std::move(call);
    if (!self) co_return;
    const Json* url = jsonFind(answer, "url");
    if (!url || !url->is_string()) co_return;
    _signIn(jsonQString(*url));
  } catch (...) {
    if (!self) co_return;
    _actionError = kDone + failureText(std::current_exception());
  }
  _redraw();
}

void IntegrationPage::editLimit() {
  _run([this, self = QPointer(this)]() -> QCoro::Task<> {
    auto sheet = limitSheet;
    auto shown = sheet(this, int(std::clamp<qint64>(dailyLimit(_record), -1, 100000)));
    const std::optional<int> n = co_await std::move(shown);
    if (!self || !n) co_return;
    IntegrationsApi::Changes c;
    c.dailyLimit = *n;
    co_await _patch(c);
  });
}

void IntegrationPage::editFilter() {
  _run([this, self = QPointer(this)]() -> QCoro::Task<> {
    Filter current{jsonMemberText(_record, "mail_filter"), jsonMemberText(_record, "filter_label")};
    if (current.mode.isEmpty()) current.mode = QStringLiteral("all");
    auto sheet = filterSheet;
    auto shown = sheet(this, current);
    const std::optional<Filter> chosen = co_await std::move(shown);
    if (!self || !chosen) co_return;
    IntegrationsApi::Changes c;
    c.mailFilter = chosen->mode;
    c.filterLabel = chosen->mode == QLatin1String("without_label") ? chosen->label : QString();
    co_await _patch(c);
  });
}

QCoro::Task<bool> IntegrationPage::connectApple(QString appleId, QString password) {
  std::shared_ptr<Api> api = _session.api();
  if (!api) co_return false;
  QPointer<IntegrationPage> self(this);
  _busy = true;
  _actionError.reset();
  _redraw();
  bool ok = false;
  try {
    const Json answer = co_await IntegrationsApi::appleCalendarConnect(api, appleId, password);
    if (!self) co_return false;
    _calendars = IntegrationsApi::_mapsOf(answer.value("calendars", Json()));
    _calendarsError.reset();
    ++_changes;
    ok = true;
  } catch (...) {
    if (!self) co_return false;
    _actionError = kDone + failureText(std::current_exception());
  }
  _busy = false;
  _redraw();
  if (ok) {
    PageCache::forget(QStringLiteral("/v1/integrations"));
    co_await _load();
  }
  co_return ok;
}

QWidget* IntegrationPage::_rights(QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* col = new QVBoxLayout(box);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  col->addWidget(appSectionTitle(QStringLiteral("Права"), box));
  QString read = QStringLiteral("ask");
  if (jsonIsMap(_record, "permissions") && jsonMemberText(_record["permissions"], "read") == QLatin1String("always"))
    read = QStringLiteral("always");
  auto* seg = new AppSegmented({{QStringLiteral("always"), QStringLiteral("Читать всегда")},
                                {QStringLiteral("ask"), QStringLiteral("Спрашивать")}},
                               read, [this](const QVariant& v) {
                                 IntegrationsApi::Changes c;
                                 c.read = v.toString();
                                 patch(c);
                               },
                               box);
  seg->setObjectName(QStringLiteral("integration-read"));
  auto* segRow = new QWidget(box);
  auto* segLay = new QHBoxLayout(segRow);
  segLay->setContentsMargins(16, 0, 16, 0);
  segLay->addWidget(seg);
  col->addWidget(segRow);
  col->addSpacing(12);
  const bool events = _id == QLatin1String("calendar") || _apple();
  AppRow::Options write;
  write.title = events ? QStringLiteral("События") : QStringLiteral("Отправка");
  const QString note = jsonMemberText(_record, "write_note");
  write.subtitle = note.isEmpty() ? QStringLiteral("Всегда с вашим подтверждением") : note;
  write.icon = QStringLiteral("lock");
  write.maxLines = 3;
  AppRow::Options enabled;
  enabled.title = QStringLiteral("Включено");
  enabled.switchValue = _status() != QLatin1String("off");
  enabled.onSwitch = [this](bool on) {
    IntegrationsApi::Changes c;
    c.enabled = on;
    patch(c);
  };
  col->addWidget(new AppGroup({row(write, QStringLiteral("integration-write")),
                               row(enabled, QStringLiteral("integration-enabled"))},
                              QMargins(16, 0, 16, 0), false, 14, box));
  return box;
}

QWidget* IntegrationPage::_gmailHeader(QWidget* parent) {
  const AppTokens& t = AppTokens::of(this);
  auto* box = new QWidget(parent);
  box->setObjectName(QStringLiteral("gmail-header"));
  auto* lay = new QHBoxLayout(box);
  lay->setContentsMargins(16, 8, 16, 8);
  lay->setSpacing(14);
  auto* tile = new LetterTile(box);
  auto* letter = text(QStringLiteral("G"), AppText::display(), t.accent, tile, 1);
  letter->setAlignment(Qt::AlignCenter);
  letter->setGeometry(0, 0, 56, 56);
  lay->addWidget(tile);
  auto* names = new QVBoxLayout;
  names->addWidget(text(QStringLiteral("Google Почта"), AppText::titleL(), t.text, box, 1));
  const QString account = jsonMemberText(_record, "account");
  if (!account.isEmpty()) names->addWidget(text(account, AppText::label(), t.text3, box, 1));
  lay->addLayout(names, 1);
  return box;
}

QWidget* IntegrationPage::_gmailRights(QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* col = new QVBoxLayout(box);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  const QMargins m(16, 0, 16, 0);
  const bool readAlways = !jsonIsMap(_record, "permissions") || !jsonPresent(_record["permissions"], "read") ||
                          jsonMemberText(_record["permissions"], "read") == QLatin1String("always");
  const bool drafts = isTrue(_record, "drafts");
  const bool labels = isTrue(_record, "labels");
  const bool enabledOn = _status() != QLatin1String("off");
  const QString ask = QStringLiteral("Нужно разрешение Google: подтвердите вход");

  AppRow::Options read;
  read.title = QStringLiteral("Читать письма");
  if (!readAlways) read.subtitle = QStringLiteral("Агент спросит перед чтением");
  read.switchValue = readAlways;
  read.onSwitch = [this](bool on) {
    IntegrationsApi::Changes c;
    c.read = on ? QStringLiteral("always") : QStringLiteral("ask");
    patch(c);
  };
  AppRow::Options draft;
  draft.title = QStringLiteral("Писать черновики");
  draft.subtitle = drafts && refused(_record, "drafts_granted")
                       ? ask
                       : QStringLiteral("Агент сохраняет черновик, вы отправляете сами");
  draft.switchValue = drafts;
  draft.onSwitch = [this](bool on) { setExtra(QStringLiteral("drafts"), on); };
  AppRow::Options send;
  send.title = QStringLiteral("Отправлять письма");
  send.subtitle = QStringLiteral("Только после вашего ОК в карточке");
  send.switchValue = enabledOn;
  AppRow::Options confirm;
  confirm.title = QStringLiteral("Спрашивать перед отправкой");
  confirm.subtitle = QStringLiteral("Покажет письмо и ждёт вашего ОК");
  confirm.switchValue = true;
  col->addWidget(appSectionTitle(QStringLiteral("Что можно агенту"), box));
  col->addWidget(new AppGroup({row(read, QStringLiteral("gmail-read")), row(draft, QStringLiteral("gmail-drafts")),
                               row(send, QStringLiteral("gmail-send")), row(confirm, QStringLiteral("gmail-confirm"))},
                              m, false, 14, box));

  AppRow::Options label;
  label.title = QStringLiteral("Ставить ярлыки");
  label.subtitle = labels && refused(_record, "labels_granted")
                       ? ask
                       : QStringLiteral("Агент помечает письма, ярлык можно снять");
  label.switchValue = labels;
  label.onSwitch = [this](bool on) { setExtra(QStringLiteral("labels"), on); };
  AppRow::Options which;
  which.title = QStringLiteral("Какие письма видит агент");
  which.value = filterTitle(jsonMemberText(_record, "mail_filter"), jsonMemberText(_record, "filter_label"));
  which.chevron = true;
  which.onTap = [this] { editFilter(); };
  col->addWidget(appSectionTitle(QStringLiteral("Ярлыки"), box));
  col->addWidget(new AppGroup({row(label, QStringLiteral("gmail-label-set")), row(which, QStringLiteral("gmail-labels"))},
                              m, false, 14, box));

  AppRow::Options limit;
  limit.title = QStringLiteral("Писем в сутки");
  const std::optional<qint64> sent = jsonInteger(_record, "sent_today");
  limit.subtitle = QStringLiteral("Сегодня отправлено: ") + QString::number(sent.value_or(0));
  limit.value = QString::number(dailyLimit(_record));
  limit.chevron = true;
  limit.onTap = [this] { editLimit(); };
  AppRow::Options enabled;
  enabled.title = QStringLiteral("Включено");
  enabled.switchValue = enabledOn;
  enabled.onSwitch = [this](bool on) {
    IntegrationsApi::Changes c;
    c.enabled = on;
    patch(c);
  };
  col->addWidget(appSectionTitle(QStringLiteral("Лимит и доступ"), box));
  col->addWidget(new AppGroup({row(limit, QStringLiteral("daily-limit")), row(enabled, QStringLiteral("gmail-enabled"))},
                              m, false, 14, box));
  return box;
}

void IntegrationPage::_redraw() {
  // The Apple form keeps what was typed across redraws.
  if (_appleForm) _appleForm->setParent(nullptr);
  if (_content) {
    _content->hide();
    _content->deleteLater();
  }
  const AppTokens& t = AppTokens::of(this);
  auto* box = new QWidget(body());
  auto* col = new QVBoxLayout(box);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(8);
  _content = box;
  _list->insertWidget(0, box);
  const QString status = _status();
  const bool linked = _linked();
  const bool removable = linked || status == QLatin1String("needs_key");
  if (_bottom) _bottom->setVisible(_record.is_object() && removable);
  if (!_record.is_object()) {
    if (_appleForm) _appleForm->deleteLater();
    if (_loadError)
      col->addWidget(new settings::LoadError(*_loadError, [this] { reload(); }, box));
    else
      col->addWidget(new settings::ListSkeleton(4, box));
    return;
  }
  const QMargins side(16, 0, 16, 0);
  auto padded = [&](QWidget* w) {
    auto* inset = new QWidget(box);
    auto* lay = new QHBoxLayout(inset);
    lay->setContentsMargins(side);
    lay->addWidget(w);
    col->addWidget(inset);
  };
  if (_mail()) col->addWidget(_gmailHeader(box));
  auto* line = new QWidget(box);
  auto* lineLay = new QHBoxLayout(line);
  lineLay->setContentsMargins(16, 0, 16, 0);
  const StatusLabel shown = integrationStatus(status);
  auto* pill = new settings::StatusPill(shown.label, shown.tone, true, line);
  pill->setObjectName(QStringLiteral("integration-status"));
  lineLay->addWidget(pill);
  const QString account = jsonMemberText(_record, "account");
  if (!_mail() && !account.isEmpty())
    lineLay->addWidget(text(account, AppText::caption(), t.text3, line, 1), 0, Qt::AlignVCenter);
  lineLay->addStretch(1);
  col->addWidget(line);
  if (_apple())
    padded(text(QStringLiteral("Агент сможет смотреть события вашего календаря iCloud, создавать, менять и удалять их. "
                               "Создание, изменение и удаление — всегда с карточкой подтверждения в чате."),
                AppText::body(), t.text3, box));
  if (status == QLatin1String("reauth"))
    padded(text(_apple() ? QStringLiteral("Apple не принял вход: проверьте Apple ID и пароль приложения и подключите "
                                          "снова.")
                         : QStringLiteral("Доступ отозван: подключите снова."),
                AppText::body(), t.red, box));
  if (status == QLatin1String("unconfigured"))
    padded(text(_apple() ? QStringLiteral("Apple Календарь на этом сервере не настроен (нет ключа хранилища).")
                         : QStringLiteral("Google на сервере не настроен."),
                AppText::body(), t.text3, box));
  if (_actionError) {
    auto* e = text(*_actionError, AppText::body(), t.red, box);
    e->setObjectName(QStringLiteral("integration-error"));
    padded(e);
  }
  // The connect area.
  const bool appleForm = _apple() && status != QLatin1String("connected") && status != QLatin1String("off") &&
                         status != QLatin1String("unconfigured");
  QString knownId = jsonMemberText(_record, "apple_id");
  if (knownId.isEmpty()) knownId = account;
  if (appleForm) {
    if (_appleForm)
      _appleForm->update(_busy, knownId, status == QLatin1String("reauth"));
    else
      _appleForm = new AppleConnectForm(_busy, knownId, status == QLatin1String("reauth"),
                                        [this](QString a, QString p) { return connectApple(a, p); });
    _appleForm->setParent(box);
    col->addWidget(_appleForm);
    _appleForm->show();
  } else {
    if (_appleForm) _appleForm->deleteLater();
    if (status == QLatin1String("needs_key")) {
      const QString hint = jsonMemberText(_record, "hint");
      auto* h = text(hint.isEmpty() ? QStringLiteral("Добавьте ключ tinyfish в «Ключи и пароли».") : hint,
                     AppText::body(), t.text2, box);
      h->setObjectName(QStringLiteral("integration-hint"));
      padded(h);
      auto* b = new AppButton(QStringLiteral("Новый ключ"), [this] { addKey(); }, AppButtonKind::primary,
                              AppButtonSize::lg, box);
      b->setObjectName(QStringLiteral("integration-new-key"));
      b->setIcon(QStringLiteral("plus"));
      b->setExpand(true);
      padded(b);
    } else if (!linked && status != QLatin1String("unconfigured")) {
      if (polling()) padded(_waitingLine(box));
      auto* b = new AppButton(QStringLiteral("Подключить"), [this] { connectService(); }, AppButtonKind::primary,
                              AppButtonSize::lg, box);
      b->setObjectName(QStringLiteral("integration-connect"));
      b->setIcon(QStringLiteral("plug"));
      b->setExpand(true);
      b->setBusy(_busy);
      padded(b);
    }
  }
  if (status == QLatin1String("reauth") && !_apple()) {
    auto* b = new AppButton(QStringLiteral("Подключить снова"), [this] { connectService(); }, AppButtonKind::primary,
                            AppButtonSize::lg, box);
    b->setObjectName(QStringLiteral("integration-reconnect"));
    b->setExpand(true);
    b->setBusy(_busy);
    padded(b);
  }
  if (_apple() && linked && status != QLatin1String("reauth"))
    col->addWidget(new AppleCalendarsSection(_calendars, _calendarsError, box));
  if (linked) {
    if (_mail())
      col->addWidget(_gmailRights(box));
    else if (_id != QLatin1String("tinyfish"))
      col->addWidget(_rights(box));
  }
  if (_apple() && linked)
    col->addWidget(appGroupFooter(
        QStringLiteral("Повторяющиеся события менять и удалять нельзя, гостей и приглашений пока нет."), box));
  if (_id == QLatin1String("tinyfish") && (linked || status == QLatin1String("needs_key")))
    col->addWidget(appGroupFooter(QStringLiteral("Облачный браузер подключается к агенту через MCP."), box));
  _tail(box, col, removable);
}

void IntegrationPage::_tail(QWidget* box, QVBoxLayout* col, bool removable) {
  const QMargins side(16, 0, 16, 0);
  const Json* features = jsonFind(_record, "features");
  if (features && features->is_array()) {
    QList<QWidget*> rows;
    for (const Json& f : *features) {
      if (!f.is_object()) continue;
      AppRow::Options o;
      o.title = jsonMemberText(f, "text");
      o.icon = jsonTrue(f, "granted") ? QStringLiteral("check") : QStringLiteral("minus");
      o.maxLines = 3;
      rows.append(row(o, QStringLiteral("integration-feature-") + QString::number(rows.size())));
    }
    if (!rows.isEmpty()) {
      col->addWidget(appSectionTitle(QStringLiteral("Что выдано"), box));
      col->addWidget(new AppGroup(rows, side, false, 14, box));
    }
  }
  if (_events.is_array() && !_events.empty()) {
    QList<QWidget*> rows;
    for (const Json& e : _events) {
      if (rows.size() >= kEventsShown) break;
      if (!e.is_object()) continue;
      AppRow::Options o;
      o.title = journalAction(jsonMemberText(e, "tool"));
      o.subtitle = logTime(jsonText(e, "at"));
      o.value = jsonTrue(e, "ok") ? QStringLiteral("Ок") : journalFailure(jsonMemberText(e, "error_code"));
      rows.append(row(o, QStringLiteral("integration-event-") + QString::number(rows.size())));
    }
    col->addWidget(appSectionTitle(QStringLiteral("Журнал"), box));
    col->addWidget(new AppGroup(rows, side, false, 14, box));
  }
  if (removable && !_mail()) {
    col->addSpacing(18);
    AppRow::Options off;
    off.title = QStringLiteral("Отключить");
    off.icon = QStringLiteral("circle-x");
    off.danger = true;
    off.onTap = [this] { disconnect(); };
    col->addWidget(new AppGroup({row(off, QStringLiteral("integration-disconnect"))}, side, false, 14, box));
  }
}

}  // namespace integrations
