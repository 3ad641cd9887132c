#include "integrations/integrations_phone.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "api/api.h"
#include "api/phone_access.h"
#include "api/phone_api.h"
#include "api/tools_texts.h"
#include "core/failure_kind.h"
#include "core/js_text.h"
#include "settings_kit/page_stack.h"
#include "settings_kit/tools_common.h"
#include "state/page_cache.h"
#include "ui/kit/buttons.h"
#include "ui/kit/field.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/lucide.h"
#include "ui/kit/progress_bar.h"
#include "ui/kit/sheet.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace settings {

namespace {

constexpr int kPollMs = 3000;
const QString kExampleDomain = QStringLiteral("pbx.example-tel.ru");

void clearBox(QVBoxLayout* box) {
  while (QLayoutItem* it = box->takeAt(0)) {
    // Off the page at once; deleted once the event that redraws is over.
    auto drop = [](QWidget* w) {
      w->hide();
      w->setParent(nullptr);
      w->deleteLater();
    };
    if (QWidget* w = it->widget()) drop(w);
    if (QLayout* l = it->layout()) {
      while (QLayoutItem* inner = l->takeAt(0)) {
        if (inner->widget()) drop(inner->widget());
        delete inner;
      }
    }
    delete it;
  }
}

QString digitsOnly(const QString& text) {
  QString out;
  for (QChar c : text)
    if (c >= u'0' && c <= u'9') out += c;
  return out;
}

KitLabel* named(KitLabel* l, const char* key) {
  l->setObjectName(QString::fromLatin1(key));
  return l;
}

// The default picker: a sheet of the four voice models.
QCoro::Task<std::optional<QString>> pickVoiceSheet(QWidget* context, QString current) {
  AppSheetOptions sheet;
  sheet.title = QStringLiteral("Голосовая модель");
  sheet.closable = true;
  AppModalBuilder build = [current](AppModalHost* host) -> QWidget* {
    QList<QWidget*> rows;
    const QStringList values = phoneVoiceProviders();
    for (int i = 0; i < values.size(); ++i) {
      AppRow::Options o;
      o.title = phoneVoiceProviderLabel(values[i]);
      o.subtitle = phoneVoiceProviderNote(values[i]);
      if (values[i] == current) o.icon = QStringLiteral("check");
      QPointer<AppModalHost> h(host);
      o.onTap = [h, i] {
        if (h) h->close(QVariant(i));
      };
      auto* row = new AppRow(o);
      row->setObjectName(QStringLiteral("pick-%1").arg(i));
      rows << row;
    }
    return new AppGroup(rows, QMargins());
  };
  auto shown = showAppSheet<int>(context, std::move(build), sheet);
  const std::optional<int> at = co_await std::move(shown);
  const QStringList values = phoneVoiceProviders();
  if (!at || *at < 0 || *at >= values.size()) co_return std::nullopt;
  co_return values[*at];
}

// "Письмо с доступами": the letter typed or pasted by hand.
QCoro::Task<std::optional<QString>> askLetter(QWidget* context) {
  AppModalBuilder build = [](AppModalHost* host) -> QWidget* {
    AppTextField::Options fo;
    fo.hint = QStringLiteral("Адрес WebSocket: wss://…");
    fo.maxLines = 6;
    fo.autofocus = true;
    auto* input = new AppTextField(fo);
    input->setObjectName(QStringLiteral("phone-paste-input"));
    QPointer<AppModalHost> h(host);
    auto* cancel = new AppButton(QStringLiteral("Отмена"), [h] {
      if (h) h->close(QVariant());
    });
    cancel->setKind(AppButtonKind::text);
    QPointer<AppTextField> field(input);
    auto* ok = new AppButton(QStringLiteral("Разобрать"), [h, field] {
      if (h) h->close(QVariant(field ? field->text() : QString()));
    });
    ok->setObjectName(QStringLiteral("phone-paste-ok"));
    AppDialog::Options d;
    d.title = QStringLiteral("Письмо с доступами");
    d.message = QStringLiteral("В буфере обмена нет настроек АТС. Вставьте сюда текст письма.");
    d.content = input;
    d.actions = {cancel, ok};
    d.width = 400;
    return new AppDialog(d);
  };
  auto shown = showAppDialog<QString>(context, std::move(build));
  const std::optional<QString> text = co_await std::move(shown);
  co_return text;
}

QString systemClipboard() {
  const QClipboard* c = QGuiApplication::clipboard();
  return c ? c->text() : QString();
}

}  // namespace

PhoneStatus phoneStatusOf(const Json& s) {
  if (!s.is_object() || !jsonTrue(s, "configured")) return {QStringLiteral("Не настроено"), Tone::neutral, std::nullopt};
  const Json* ok = jsonFind(s, "check_ok");
  const bool disabled = [&] {
    const Json* e = jsonFind(s, "enabled");
    return e && e->is_boolean() && !e->get<bool>();
  }();
  if (ok && ok->is_boolean() && ok->get<bool>())
    return {disabled ? QStringLiteral("Подключено, звонки выключены") : QStringLiteral("Подключено"), Tone::ok,
            QStringLiteral("АТС приняла регистрацию")};
  if (ok && ok->is_boolean())
    return {QStringLiteral("Ошибка проверки"), Tone::danger,
            phoneCheckText(jsonMemberText(s, "check_code"), jsonMemberText(s, "check_text"))};
  return {QStringLiteral("Не проверено"), Tone::warn, std::nullopt};
}

std::optional<QString> phoneLogTime(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  QDateTime at = QDateTime::fromString(jsonQString(value), Qt::ISODateWithMs);
  if (!at.isValid()) at = QDateTime::fromString(jsonQString(value), Qt::ISODate);
  if (!at.isValid()) return std::nullopt;
  return at.toLocalTime().toString(QStringLiteral("dd.MM HH:mm"));
}

QString phoneCallSubtitle(const Json& call) {
  QStringList parts;
  if (auto when = phoneLogTime(call.value("started_at", Json()))) parts << *when;
  const Json* d = jsonFind(call, "duration_s");
  const bool talked = jsonPresent(call, "answered_at") || (d && d->is_number() && d->get<double>() > 0);
  if (talked) parts << phoneDuration(d ? *d : Json());
  parts << phoneEndCauseText(jsonText(call, "end_cause"), jsonText(call, "status"));
  parts << phoneCallProviderLabel(call.value("provider", Json()));
  parts << jsTrim(jsonText(call, "summary"));
  parts.removeAll(QString());
  return parts.join(QStringLiteral(" · "));
}

QString phoneCallCaption(const Json& call) {
  QStringList parts;
  if (auto when = phoneLogTime(call.value("started_at", Json()))) parts << *when;
  if (jsonPresent(call, "answered_at")) parts << phoneDuration(call.value("duration_s", Json()));
  parts << phoneEndCauseText(jsonText(call, "end_cause"), jsonText(call, "status"));
  parts << phoneCallProviderLabel(call.value("provider", Json()));
  parts.removeAll(QString());
  return parts.join(QStringLiteral(" · "));
}

// ---- the call sheet ----------------------------------------------------------

namespace {

class CallSheet : public QWidget {
 public:
  CallSheet(SessionFace session, Json call, QString id) : _session(std::move(session)), _call(std::move(call)), _id(id) {
    setObjectName(QStringLiteral("phone-call-sheet"));
    _box = new QVBoxLayout(this);
    _box->setContentsMargins(16, 0, 16, 16);
    _box->setSpacing(8);
    _redraw();
    _tasks.start([this] { return _load(); });
  }

 private:
  QCoro::Task<> _load() {
    QPointer<CallSheet> self(this);
    try {
      auto get = PhoneApi(_session.api()).phoneCall(_id);
      Json detail = co_await std::move(get);
      if (!self) co_return;
      _detail = std::move(detail);
      _error.reset();
    } catch (const std::exception&) {
      if (!self) co_return;
      _error = failureLine(FailureKind::loadFailed, toolsError(std::current_exception()));
    }
    _redraw();
  }

  void _redraw() {
    clearBox(_box);
    const AppTokens& t = AppTokens::of(this);
    const Json& shown = _detail.is_object() ? _detail : _call;
    Json head = shown;
    if (!jsonPresent(head, "provider") && jsonPresent(_call, "provider")) head["provider"] = _call["provider"];
    _box->addWidget(named(new KitLabel(phoneCallCaption(head), AppText::caption(), t.text3, 0), "phone-call-caption"));
    const QString task = jsTrim(jsonText(shown, "task"));
    if (!task.isEmpty())
      _box->addWidget(named(new KitLabel(QStringLiteral("Задача: ") + task, AppText::body(), t.text, 0), "phone-call-task"));
    const QString summary = jsTrim(jsonText(shown, "summary"));
    if (!summary.isEmpty())
      _box->addWidget(
          named(new KitLabel(QStringLiteral("Итог: ") + summary, AppText::body(), t.text, 0), "phone-call-summary"));
    _box->addSpacing(8);
    if (_error) {
      _box->addWidget(new LoadError(*_error, [this] { _tasks.start([this] { return _load(); }); }));
      return;
    }
    if (!_detail.is_object()) {
      _box->addWidget(new CircleSpinner(20, 2), 0, Qt::AlignLeft);
      return;
    }
    int entries = 0;
    if (const Json* tr = jsonFind(_detail, "transcript"); tr && tr->is_array())
      for (const Json& e : *tr) {
        if (!e.is_object()) continue;
        const bool agent = jsonText(e, "role") == QLatin1String("agent");
        auto* who = new KitLabel(agent ? QStringLiteral("Агент") : QStringLiteral("Собеседник"),
                                 AppText::weight(AppText::caption(), 600), agent ? t.accent : t.text3, 1);
        who->setObjectName(QStringLiteral("phone-line-%1").arg(entries));
        _box->addWidget(who);
        _box->addWidget(new KitLabel(jsonMemberText(e, "text"), AppText::body(), t.text, 0));
        ++entries;
      }
    if (entries == 0)
      _box->addWidget(named(new KitLabel(QStringLiteral("Расшифровки нет"), AppText::body(), t.text3, 0),
                            "phone-no-transcript"));
  }

  SessionFace _session;
  Json _call, _detail;
  QString _id;
  std::optional<QString> _error;
  QVBoxLayout* _box;
  platform::TaskSet _tasks;
};

}  // namespace

// ---- PhonePage ----------------------------------------------------------------

PhonePage::PhonePage(SessionFace session, QWidget* parent, core::Clock& clock)
    : QWidget(parent), _session(std::move(session)), _clock(clock) {
  setObjectName(QStringLiteral("phone-page"));
  confirm = toolsConfirm();
  pickVoice = &pickVoiceSheet;
  askText = &askLetter;
  clipboardText = &systemClipboard;
  const AppTokens& t = AppTokens::of(this);

  auto* body = new PageFill;
  QVBoxLayout* outer = scrollColumn(body, 0);
  _waitBox = new QWidget;
  new QVBoxLayout(_waitBox);
  outer->addWidget(_waitBox);
  _content = new QWidget;
  auto* c = new QVBoxLayout(_content);
  c->setContentsMargins(0, 0, 0, 24);
  c->setSpacing(10);
  outer->addWidget(_content);
  outer->addStretch();

  _head = new QVBoxLayout;
  _head->setSpacing(6);
  c->addLayout(_head);

  _pasteButton = new AppButton(QStringLiteral("Вставить из письма с доступами"), [this] {
    if (!_saving) _tasks.start([this] { return paste(); });
  });
  _pasteButton->setObjectName(QStringLiteral("phone-paste"));
  _pasteButton->setKind(AppButtonKind::secondary);
  _pasteButton->setSize(AppButtonSize::md);
  _pasteButton->setIcon(QStringLiteral("clipboard-paste"));
  c->addWidget(_pasteButton, 0, Qt::AlignLeft);

  auto makeField = [this](const char* key, const char* bodyKey, const QString& label, const QString& hint,
                          std::optional<QString> helper, bool mono, bool obscure) {
    AppTextField::Options o;
    o.label = label;
    o.hint = hint;
    o.helper = helper;
    o.mono = mono;
    o.obscure = obscure;
    auto* f = new AppTextField(o);
    f->setObjectName(QString::fromLatin1(key));
    _fields << qMakePair(QString::fromLatin1(bodyKey), f);
    return f;
  };
  c->addWidget(makeField("phone-ws", "ws_url", QStringLiteral("Адрес WebSocket"),
                         QStringLiteral("wss://") + kExampleDomain + QStringLiteral(":7443/ws"), {}, true, false));
  c->addWidget(makeField("phone-domain", "domain", QStringLiteral("SIP-домен"), kExampleDomain, {}, true, false));
  c->addWidget(makeField("phone-login", "login", QStringLiteral("Логин (внутренний номер)"), QStringLiteral("201"), {},
                         true, false));
  c->addWidget(makeField("phone-password", "password", QStringLiteral("Пароль"), {}, {}, true, true));
  _advancedRow = nullptr;
  auto* advBox = new QWidget;
  advBox->setObjectName(QStringLiteral("phone-advanced-box"));
  new QVBoxLayout(advBox);
  advBox->layout()->setContentsMargins(0, 0, 0, 0);
  c->addWidget(advBox);
  _authBox = new QWidget;
  auto* authLay = new QVBoxLayout(_authBox);
  authLay->setContentsMargins(0, 0, 0, 0);
  authLay->addWidget(makeField("phone-auth-user", "auth_user", QStringLiteral("Логин авторизации (необязательно)"), {},
                               QStringLiteral("Если АТС просит другой логин, чем внутренний номер"), true, false));
  c->addWidget(_authBox);
  c->addWidget(makeField("phone-caller", "caller_number", QStringLiteral("Номер, который видят клиенты"),
                         QStringLiteral("79250000000"), {}, true, false));
  c->addWidget(makeField("phone-stun", "stun", QStringLiteral("STUN-сервер"),
                         QStringLiteral("stun:") + kExampleDomain + QStringLiteral(":3478"), {}, true, false));
  AppTextField* minutes = makeField("phone-minutes", "max_minutes", QStringLiteral("Максимальная длительность звонка, мин"),
                                    {}, QStringLiteral("От 1 до 30 минут"), false, false);
  minutes->setText(QStringLiteral("5"));
  if (QLineEdit* e = minutes->lineEdit())
    e->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), e));
  c->addWidget(minutes);
  auto* optsBox = new QWidget;
  optsBox->setObjectName(QStringLiteral("phone-options-box"));
  new QVBoxLayout(optsBox);
  optsBox->layout()->setContentsMargins(0, 0, 0, 0);
  c->addWidget(optsBox);

  _errorLine = named(new KitLabel(QString(), AppText::body(), t.red, 0), "phone-error");
  _noticeLine = named(new KitLabel(QString(), AppText::body(), t.text2, 0), "phone-notice");
  c->addWidget(_errorLine);
  c->addWidget(_noticeLine);
  _saveButton = new AppButton(QStringLiteral("Сохранить и проверить"), [this] { _tasks.start([this] { return save(); }); });
  _saveButton->setObjectName(QStringLiteral("phone-save"));
  _saveButton->setKind(AppButtonKind::primary);
  _saveButton->setSize(AppButtonSize::lg);
  _saveButton->setExpand(true);
  c->addWidget(_saveButton);
  _tail = new QVBoxLayout;
  _tail->setSpacing(10);
  c->addLayout(_tail);
  c->addWidget(named(new KitLabel(QStringLiteral("Агент звонит только по России (мобильные, городские, 8-800), один "
                                                 "звонок одновременно; каждый звонок вы подтверждаете карточкой в "
                                                 "чате. АТС может записывать разговоры."),
                                  AppText::caption(), t.text3, 0),
                     "phone-help"));

  _screen = new SubScreen(QStringLiteral("Телефония (SIP)"), body);
  // The stack holds this page, not its screen: back pops the page.
  if (auto* back = qobject_cast<AppIconButton*>(_screen->backButton()))
    back->setOnPressed([this] {
      if (PageStack* stack = PageStack::of(this)) {
        auto going = stack->popPage(this);
        Q_UNUSED(going);
      }
    });
  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->addWidget(_screen);
  _redraw();
  _loading = _tasks.startCompletion([this] { return load(true); });
}

PhonePage::~PhonePage() {
  ++_pollGen;
  _tasks.clear();
}

AppTextField* PhonePage::field(const QString& bodyKey) const {
  for (const auto& [key, f] : _fields)
    if (key == bodyKey) return f;
  return nullptr;
}

bool PhonePage::_configured() const { return jsonTrue(_state, "configured"); }

Json PhonePage::_active() const {
  const Json* a = jsonFind(_state, "active_call");
  return a && a->is_object() ? *a : Json();
}

QCoro::Task<> PhonePage::load(bool fill) {
  QPointer<PhonePage> self(this);
  const Json before = _active();
  const QString beforeId = before.is_object() ? jsonMemberText(before, "id") : QString();
  const bool hadBefore = before.is_object();
  try {
    auto get = PhoneApi(_session.api()).phoneState();
    Json s = co_await std::move(get);
    if (!self) co_return;
    _state = std::move(s);
    _loadError.reset();
    if (fill) _fill();
    const Json now = _active();
    const bool same = hadBefore == now.is_object() && (!hadBefore || beforeId == jsonMemberText(now, "id"));
    if (_configured() && !(_loadedOnce && same)) {
      auto calls = _loadCalls();
      co_await std::move(calls);
      if (!self) co_return;
    }
  } catch (const std::exception&) {
    if (!self) co_return;
    if (_state.is_null())
      _loadError = failureLine(FailureKind::loadFailed, toolsError(std::current_exception()));
  }
  _loadedOnce = true;
  _schedule();
  _redraw();
}

QCoro::Task<> PhonePage::_loadCalls() {
  QPointer<PhonePage> self(this);
  try {
    auto get = PhoneApi(_session.api()).phoneCalls();
    QList<Json> calls = co_await std::move(get);
    if (!self) co_return;
    _calls = std::move(calls);
  } catch (const std::exception&) {
    // The list stays as it was; the page says nothing of it.
  }
}

void PhonePage::_fill() {
  if (!_state.is_object()) return;
  if (const Json* v = jsonFind(_state, "voice_provider")) _voice = normalizePhoneVoiceProvider(*v);
  else if (_configured()) _voice = QStringLiteral("xai");
  if (!_configured()) return;
  for (const char* key : {"ws_url", "domain", "login", "auth_user", "caller_number", "stun"})
    field(QString::fromLatin1(key))->setText(jsonText(_state, key));
  const std::optional<qint64> minutes = jsonWhole(_state, "max_minutes");
  field(QStringLiteral("max_minutes"))->setText(QString::number(minutes.value_or(5)));
  const Json* e = jsonFind(_state, "enabled");
  _enabled = !(e && e->is_boolean() && !e->get<bool>());
  _advanced = !field(QStringLiteral("auth_user"))->text().isEmpty();
  field(QStringLiteral("password"))->setText(QString());
}

void PhonePage::_schedule() {
  if (!_active().is_object()) {
    if (_polling) ++_pollGen;
    _polling = false;
    return;
  }
  if (_polling) return;
  _polling = true;
  const int gen = ++_pollGen;
  QPointer<PhonePage> self(this);
  _clock.later(kPollMs, this, [self, gen] {
    if (self && self->_pollGen == gen) self->_tick();
  });
}

void PhonePage::_tick() {
  // The next tick is set first: a late answer never stops the poll.
  _polling = false;
  const int gen = ++_pollGen;
  _polling = true;
  QPointer<PhonePage> self(this);
  _clock.later(kPollMs, this, [self, gen] {
    if (self && self->_pollGen == gen) self->_tick();
  });
  if (isVisible()) _tasks.start([this] { return load(false); });
}

std::optional<int> PhonePage::_minutes() const {
  const QString text = jsTrim(field(QStringLiteral("max_minutes"))->text());
  bool ok = false;
  const int v = text.toInt(&ok);
  if (!ok || v < 1 || v > 30) return std::nullopt;
  return v;
}

QCoro::Task<> PhonePage::save() {
  if (_saving) co_return;
  QPointer<PhonePage> self(this);
  auto text = [this](const char* key) { return field(QString::fromLatin1(key))->text(); };
  std::optional<QString> refused;
  if (jsTrim(text("ws_url")).isEmpty()) refused = QStringLiteral("Укажите адрес WebSocket (wss://…)");
  else if (jsTrim(text("domain")).isEmpty()) refused = QStringLiteral("Укажите SIP-домен");
  else if (jsTrim(text("login")).isEmpty()) refused = QStringLiteral("Укажите логин (внутренний номер)");
  else if (!_configured() && text("password").isEmpty()) refused = QStringLiteral("Укажите пароль");
  else if (!_minutes()) refused = QStringLiteral("Длительность звонка — от 1 до 30 минут");
  if (refused) {
    _error = refused;
    _notice.reset();
    _redraw();
    co_return;
  }
  _saving = true;
  _error.reset();
  _notice.reset();
  _fieldKey.reset();
  _fieldText.reset();
  _redraw();
  PhoneSettings s;
  s.wsUrl = jsTrim(text("ws_url"));
  s.domain = jsTrim(text("domain"));
  s.login = jsTrim(text("login"));
  s.authUser = jsTrim(text("auth_user"));
  s.stun = jsTrim(text("stun"));
  s.password = text("password");
  s.callerNumber = digitsOnly(text("caller_number"));
  s.enabled = _enabled;
  s.maxMinutes = *_minutes();
  s.voiceProvider = _voice;
  try {
    auto put = PhoneApi(_session.api()).phoneSave(s);
    Json answer = co_await std::move(put);
    if (!self) co_return;
    Json result;
    if (auto it = answer.find("check_result"); it != answer.end()) {
      result = *it;
      answer.erase(it);
    }
    _state = std::move(answer);
    PageCache::forget(QStringLiteral("/v1/integrations"));  // the catalogue shows the new state
    _fill();
    if (result.is_object()) {
      if (jsonTrue(result, "ok")) _notice = QStringLiteral("АТС приняла регистрацию");
      else _error = phoneCheckText(jsonMemberText(result, "code"), jsonMemberText(result, "text"));
    }
    auto calls = _loadCalls();
    co_await std::move(calls);
    if (!self) co_return;
    _schedule();
  } catch (const std::exception&) {
    if (!self) co_return;
    if (auto f = phoneFieldError(std::current_exception())) {
      _fieldKey = f->key;
      _fieldText = f->text;
      _error = f->text;
      if (f->key == QLatin1String("auth_user")) _advanced = true;
    } else {
      _error = toolsError(std::current_exception());
    }
  }
  _saving = false;
  _redraw();
}

QCoro::Task<> PhonePage::check() {
  if (_checking) co_return;
  QPointer<PhonePage> self(this);
  _checking = true;
  _error.reset();
  _notice.reset();
  _redraw();
  try {
    auto post = PhoneApi(_session.api()).phoneCheck();
    const Json answer = co_await std::move(post);
    if (!self) co_return;
    if (const Json* st = jsonFind(answer, "state"); st && st->is_object()) _state = *st;
    if (jsonTrue(answer, "ok")) _notice = QStringLiteral("АТС приняла регистрацию");
    else _error = phoneCheckText(jsonMemberText(answer, "code"), jsonMemberText(answer, "text"));
    _schedule();
  } catch (const std::exception&) {
    if (!self) co_return;
    _error = toolsError(std::current_exception());
  }
  _checking = false;
  _redraw();
}

QCoro::Task<> PhonePage::disconnectPhone() {
  QPointer<PhonePage> self(this);
  auto ask = confirm(this, QStringLiteral("Отключить «Телефония (SIP)»?"),
                     QStringLiteral("Velmora забудет настройки и пароль АТС, агенты перестанут звонить. Подключить "
                                    "снова можно в любой момент."),
                     QStringLiteral("Отключить"));
  const bool yes = co_await std::move(ask);
  if (!yes || !self) co_return;
  _saving = true;
  _error.reset();
  _notice.reset();
  _redraw();
  try {
    auto del = PhoneApi(_session.api()).phoneDisconnect();
    Json s = co_await std::move(del);
    if (!self) co_return;
    _state = std::move(s);
    PageCache::forget(QStringLiteral("/v1/integrations"));
    for (const auto& [key, f] : _fields) f->setText(key == QLatin1String("max_minutes") ? QStringLiteral("5") : QString());
    _enabled = true;
    _advanced = false;
    _voice = QStringLiteral("xai");
    _calls.clear();
    _schedule();
  } catch (const std::exception&) {
    if (!self) co_return;
    _error = toolsError(std::current_exception());
  }
  _saving = false;
  _redraw();
}

QCoro::Task<> PhonePage::hangup() {
  const Json active = _active();
  const QString id = active.is_object() ? jsonMemberText(active, "id") : QString();
  if (id.isEmpty() || _hanging) co_return;
  QPointer<PhonePage> self(this);
  _hanging = true;
  _error.reset();
  _redraw();
  try {
    auto post = PhoneApi(_session.api()).phoneHangup(id);
    co_await std::move(post);
    if (!self) co_return;
    auto again = load(false);
    co_await std::move(again);
  } catch (const std::exception&) {
    if (!self) co_return;
    _error = toolsError(std::current_exception());
  }
  if (!self) co_return;
  _hanging = false;
  _redraw();
}

QCoro::Task<> PhonePage::pickVoiceProvider() {
  QPointer<PhonePage> self(this);
  auto pick = pickVoice(this, _voice);
  const std::optional<QString> picked = co_await std::move(pick);
  if (!self || !picked || *picked == _voice) co_return;
  _voice = *picked;
  _redraw();
}

QCoro::Task<> PhonePage::paste() {
  QPointer<PhonePage> self(this);
  PhoneAccess a = parsePhoneAccess(clipboardText ? clipboardText() : QString());
  if (a.isEmpty()) {
    auto ask = askText(this);
    const std::optional<QString> typed = co_await std::move(ask);
    if (!self || !typed) co_return;
    a = parsePhoneAccess(*typed);
  }
  if (a.isEmpty()) {
    _error = QStringLiteral("В тексте не нашлось настроек АТС. Нужны строки вида «Адрес WebSocket: wss://…», «Логин: "
                            "201», «Пароль: …»");
    _notice.reset();
    _redraw();
    co_return;
  }
  const std::pair<const char*, QString> values[] = {{"ws_url", a.ws},           {"domain", a.domain},
                                                    {"login", a.login},         {"auth_user", a.auth},
                                                    {"password", a.password},   {"caller_number", a.caller},
                                                    {"stun", a.stun}};
  for (const auto& [key, v] : values)
    if (!v.isEmpty()) field(QString::fromLatin1(key))->setText(v);
  if (!a.auth.isEmpty()) _advanced = true;
  _error.reset();
  _notice = QStringLiteral("Поля заполнены из письма. Проверьте и нажмите «Сохранить и проверить»");
  _redraw();
}

QCoro::Task<> PhonePage::openCall(Json call) {
  const QString id = jsonMemberText(call, "id");
  AppSheetOptions sheet;
  sheet.title = formatRuPhone(jsonText(call, "number"));
  sheet.closable = true;
  SessionFace session = _session;
  AppModalBuilder build = [session, call, id](AppModalHost*) -> QWidget* { return new CallSheet(session, call, id); };
  auto shown = showAppSheet<int>(this, std::move(build), sheet);
  co_await std::move(shown);
}

void PhonePage::setCallsEnabled(bool on) {
  _enabled = on;
  _redraw();
}

void PhonePage::setAdvancedOpen(bool open) {
  _advanced = open;
  _redraw();
}

AppRow* PhonePage::_callRow(const Json& call) {
  AppRow::Options o;
  o.title = formatRuPhone(jsonText(call, "number"));
  o.subtitle = phoneCallSubtitle(call);
  if (o.subtitle->isEmpty()) o.subtitle.reset();
  o.icon = QStringLiteral("phone");
  o.chevron = true;
  o.maxLines = 4;
  o.onTap = [this, call] { _tasks.start([this, call] { return openCall(call); }); };
  auto* row = new AppRow(o);
  row->setObjectName(QStringLiteral("phone-call-") + jsonMemberText(call, "id"));
  row->setProperty("rowSubtitle", o.subtitle.value_or(QString()));
  return row;
}

void PhonePage::_redraw() {
  if (!_redrawWait()) return;
  _redrawHead();
  _redrawForm();
  _redrawOptions();
  _redrawTail();
}

bool PhonePage::_redrawWait() {
  // Waiting for the first answer, or its failure.
  auto* wait = static_cast<QVBoxLayout*>(_waitBox->layout());
  clearBox(wait);
  const bool shown = _state.is_object();
  _waitBox->setVisible(!shown);
  _content->setVisible(shown);
  if (!shown) {
    if (_loadError) {
      auto* err = new LoadError(*_loadError, [this] { _tasks.start([this] { return load(true); }); });
      err->setObjectName(QStringLiteral("phone-load-error"));
      wait->addWidget(err);
    } else {
      wait->addWidget(new ListSkeleton(4));
    }
    return false;
  }
  return true;
}

void PhonePage::_redrawHead() {
  const AppTokens& t = AppTokens::of(this);
  clearBox(_head);
  const PhoneStatus status = phoneStatusOf(_state);
  auto* line = new QHBoxLayout;
  line->setSpacing(10);
  _pill = new StatusPill(status.label, status.tone, true);
  _pill->setObjectName(QStringLiteral("phone-status"));
  line->addWidget(_pill);
  if (auto when = phoneLogTime(_state.value("checked_at", Json())))
    line->addWidget(named(new KitLabel(QStringLiteral("Проверено ") + *when, AppText::caption(), t.text3, 1),
                          "phone-checked"));
  line->addStretch();
  _head->addLayout(line);
  if (status.text)
    _head->addWidget(named(new KitLabel(*status.text, AppText::caption(), status.tone == Tone::danger ? t.red : t.text3, 0),
                           "phone-status-text"));
  if (const Json active = _active(); active.is_object()) {
    auto* banner = new QWidget;
    banner->setObjectName(QStringLiteral("phone-active"));
    auto* h = new QHBoxLayout(banner);
    h->setContentsMargins(0, 6, 0, 6);
    h->setSpacing(10);
    auto* icon = new LucideIcon(QStringLiteral("phone-call"), 18);
    icon->setColor(t.accent);
    h->addWidget(icon);
    h->addWidget(new KitLabel(QStringLiteral("Идёт звонок: ") + formatRuPhone(jsonMemberText(active, "number")),
                              AppText::weight(AppText::body(), 600), t.text, 1),
                 1);
    auto* end = new AppButton(QStringLiteral("Завершить"), [this] {
      if (!_hanging) _tasks.start([this] { return hangup(); });
    });
    end->setObjectName(QStringLiteral("phone-hangup"));
    end->setKind(AppButtonKind::danger);
    end->setSize(AppButtonSize::sm);
    end->setBusy(_hanging);
    end->setEnabled(!_hanging);
    h->addWidget(end);
    _head->addWidget(banner);
  }
}

void PhonePage::_redrawForm() {
  _pasteButton->setEnabled(!_saving);
  for (const auto& [key, f] : _fields) {
    f->setEnabled(!_saving);
    f->setError(_fieldKey == key ? _fieldText : std::nullopt);
  }
  field(QStringLiteral("password"))
      ->setHelper(jsonTrue(_state, "password_set")
                      ? std::optional<QString>(QStringLiteral("Сохранён, оставьте пустым, чтобы не менять"))
                      : std::nullopt);
  _authBox->setVisible(_advanced);
  _errorLine->setText(_error.value_or(QString()));
  _errorLine->setVisible(_error.has_value());
  _noticeLine->setText(_notice.value_or(QString()));
  _noticeLine->setVisible(_notice.has_value());
  _saveButton->setLabel(_saving ? QStringLiteral("Сохраняю…")
                                : QStringLiteral("Сохранить и проверить"));
  _saveButton->setBusy(_saving);
  _saveButton->setEnabled(!_saving);
}

void PhonePage::_redrawOptions() {
  auto* adv = findChild<QWidget*>(QStringLiteral("phone-advanced-box"));
  clearBox(static_cast<QVBoxLayout*>(adv->layout()));
  AppRow::Options ao;
  ao.title = QStringLiteral("Дополнительно");
  ao.icon = _advanced ? QStringLiteral("chevron-up") : QStringLiteral("chevron-down");
  ao.onTap = [this] { setAdvancedOpen(!_advanced); };
  _advancedRow = new AppRow(ao);
  _advancedRow->setObjectName(QStringLiteral("phone-advanced"));
  adv->layout()->addWidget(new AppGroup({_advancedRow}, QMargins()));

  auto* opts = findChild<QWidget*>(QStringLiteral("phone-options-box"));
  clearBox(static_cast<QVBoxLayout*>(opts->layout()));
  AppRow::Options vo;
  vo.title = QStringLiteral("Голосовая модель");
  vo.icon = QStringLiteral("audio-lines");
  vo.value = phoneVoiceProviderLabel(_voice);
  vo.chevron = true;
  if (!_saving) vo.onTap = [this] { _tasks.start([this] { return pickVoiceProvider(); }); };
  _voiceRow = new AppRow(vo);
  _voiceRow->setObjectName(QStringLiteral("phone-voice-provider"));
  _voiceRow->setProperty("rowValue", *vo.value);
  AppRow::Options eo;
  eo.title = QStringLiteral("Агенты могут звонить");
  eo.icon = QStringLiteral("phone");
  eo.switchValue = _enabled;
  eo.onSwitch = [this](bool on) {
    if (!_saving) setCallsEnabled(on);
  };
  _enabledRow = new AppRow(eo);
  _enabledRow->setObjectName(QStringLiteral("phone-enabled"));
  _enabledRow->setEnabled(!_saving);
  _voiceRow->setEnabled(!_saving);
  opts->layout()->addWidget(new AppGroup({_voiceRow, _enabledRow}, QMargins()));
}

void PhonePage::_redrawTail() {
  const AppTokens& t = AppTokens::of(this);
  clearBox(_tail);
  if (!_configured()) return;
  auto* checkButton = new AppButton(_checking ? QStringLiteral("Проверяю…") : QStringLiteral("Проверить подключение"),
                                    [this] {
                                      if (!_checking && !_saving) _tasks.start([this] { return check(); });
                                    });
  checkButton->setObjectName(QStringLiteral("phone-check"));
  checkButton->setKind(AppButtonKind::secondary);
  checkButton->setSize(AppButtonSize::lg);
  checkButton->setExpand(true);
  checkButton->setBusy(_checking);
  checkButton->setEnabled(!_checking && !_saving);
  _tail->addWidget(checkButton);
  AppRow::Options dO;
  dO.title = QStringLiteral("Отключить");
  dO.icon = QStringLiteral("circle-x");
  dO.danger = true;
  if (!_saving) dO.onTap = [this] { _tasks.start([this] { return disconnectPhone(); }); };
  auto* off = new AppRow(dO);
  off->setObjectName(QStringLiteral("phone-disconnect"));
  off->setEnabled(!_saving);
  _tail->addWidget(new AppGroup({off}, QMargins()));
  _tail->addWidget(appSectionTitle(QStringLiteral("Последние звонки")));
  if (_calls.isEmpty()) {
    _tail->addWidget(named(new KitLabel(QStringLiteral("Звонков пока не было"), AppText::body(), t.text3, 0),
                           "phone-no-calls"));
  } else {
    QList<QWidget*> rows;
    for (const Json& call : _calls) rows << _callRow(call);
    _tail->addWidget(new AppGroup(rows, QMargins()));
  }
}

QWidget* makePhonePage(SessionFace session, QWidget* parent) {
  return new PhonePage(std::move(session), parent);
}

}  // namespace settings
