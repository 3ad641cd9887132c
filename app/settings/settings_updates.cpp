#include "settings/settings_updates.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <QCoroTimer>

#include "api/api.h"
#include "api/approval_signer.h"
#include "api/human_error.h"
#include "core/failures.h"
#include "core/js_text.h"
#include "core/ru_plural.h"
#include "core/url_path.h"
#include "core/wiring.h"
#include "platform/async.h"
#include "platform/outliving.h"
#include "settings/memory_logic.h"
#include "settings/page_blocks.h"
#include "settings/settings_reminders.h"
#include "settings/settings_shell.h"
#include "state/page_cache.h"
#include "ui/kit/buttons.h"
#include "ui/kit/field.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/progress_bar.h"
#include "ui/kit/sheet.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

VELMORA_LOG_AREA("velmora.prefs")

namespace settings {

namespace {

const QString kCi = QStringLiteral("/v1/admin/ci");
const QString kUpdates = QStringLiteral("/v1/admin/updates");
// A line break inside one label.
const QChar kBreak(QChar::LineSeparator);

QString textOf(const Json& j, const char* key) {
  const Json* v = jsonFind(j, key);
  return v && !v->is_null() ? jsonTextForm(*v) : QString();
}

bool present(const Json& j, const char* key) {
  const Json* v = jsonFind(j, key);
  return v && !v->is_null();
}

QList<Json> listAt(const Json& j, const char* key) {
  QList<Json> out;
  if (const Json* v = jsonFind(j, key); v && v->is_array())
    for (const Json& e : *v) out << e;
  return out;
}

void clear(QVBoxLayout* box) {
  while (QLayoutItem* it = box->takeAt(0)) {
    if (QWidget* w = it->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete it;
  }
}

KitLabel* note(QWidget* w, const QString& text, QColor colour = {}, const QString& key = {}) {
  auto* l = new KitLabel(text, AppText::caption(), colour.isValid() ? colour : AppTokens::of(w).text3, 0);
  if (!key.isEmpty()) l->setObjectName(key);
  return l;
}

KitLabel* title(QWidget* w, const QString& text) {
  auto* l = new KitLabel(text, AppText::caption(), AppTokens::of(w).text3, 1);
  l->setHeading(true);
  return l;
}

AppButton* button(const QString& label, AppButtonKind kind, std::function<void()> action, bool enabled = true) {
  auto* b = new AppButton(label, std::move(action));
  b->setKind(kind);
  b->setSize(AppButtonSize::sm);
  b->setEnabled(enabled);
  return b;
}

QWidget* hbox(QList<QWidget*> items) {
  auto* w = new QWidget;
  auto* h = new QHBoxLayout(w);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(8);
  for (QWidget* i : items) h->addWidget(i);
  h->addStretch();
  return w;
}

// Fetched less than 10 seconds ago.
bool fresh(Api* api, const QString& path) { return settings::freshAnswer(api, path).has_value(); }

}  // namespace

bool isAdmin(const SessionFace& session) { return jsonText(session.me(), "role") == QLatin1String("admin"); }

CiBrief ciBrief(const Json& run) {
  CiBrief b;
  const Json* review = jsonFind(run, "review");
  if (!review || !review->is_object()) return b;
  if (const Json* f = jsonFind(*review, "feature"); f && f->is_string())
    b.feature = jsTrim(QString::fromStdString(f->get<std::string>()));
  if (const Json* a = jsonFind(*review, "affects"); a && a->is_array())
    for (const Json& item : *a)
      if (item.is_string())
        if (const QString t = jsTrim(QString::fromStdString(item.get<std::string>())); !t.isEmpty()) b.areas << t;
  return b;
}

QString short7(const QString& text) { return text.size() >= 8 ? text.left(7) : text; }

bool updatesUnknown(const Json& a) {
  return a.is_object() && jsonTrue(a, "checking") && !present(a, "checked_at");
}

QString changesWord(qint64 n) {
  return ruPlural(n, QStringLiteral("изменение"), QStringLiteral("изменения"), QStringLiteral("изменений"));
}

QString ciFilesLine(const Json& run) {
  QStringList files;
  for (const Json& f : listAt(run, "files")) files << jsonTextForm(f);
  if (files.isEmpty()) return {};
  QString out = QStringLiteral("Файлы (") + QString::number(files.size()) + QStringLiteral("): ") +
                files.mid(0, 12).join(QStringLiteral(", "));
  if (files.size() > 12) out += QStringLiteral("…");
  return out;
}

QStringList lastLogLines(const QString& log, int n) {
  const QStringList lines = jsTrim(log).split(QLatin1Char('\n'));
  return lines.mid(std::max<qsizetype>(0, lines.size() - n));
}

std::optional<QString> githubCompare(const Json& run) {
  const Json* u = jsonFind(run, "compare_url");
  if (!u || !u->is_string()) return std::nullopt;
  const QString url = QString::fromStdString(u->get<std::string>());
  if (!url.startsWith(QLatin1String("https://github.com/"))) return std::nullopt;
  return url;
}

CiLists ciLists(const Json& answer) {
  CiLists l;
  for (const Json& run : listAt(answer, "runs")) {
    const QString status = textOf(run, "status");
    if (status == QLatin1String("owner") || status == QLatin1String("ready")) {
      l.waiting << run;
    } else if (status != QLatin1String("superseded") && l.recent.size() < 5) {
      l.recent << run;
      if (status == QLatin1String("error")) l.error = true;
    }
  }
  return l;
}

QString decisionNotice(bool allow, const Json& answer) {
  if (!allow) return QStringLiteral("Отклонено — агент узнает");
  const QString status = textOf(answer, "status");
  if (status == QLatin1String("merged")) return QStringLiteral("Вливается и выкатывается");
  if (status == QLatin1String("ready")) return QStringLiteral("Идёт другой деплой — выкатится следом");
  return QStringLiteral("main изменился — ветка проверяется заново и вольётся сама, если всё чисто");
}

// ---- ApprovalDevices -----------------------------------------------------------

namespace {

// The password, asked in a dialog; none when the dialog was closed.
QCoro::Task<std::optional<QString>> askPassword(QWidget* context, QString title, QString message) {
  auto shown = showAppDialog<QString>(context, [title, message](AppModalHost* host) -> QWidget* {
    AppTextField::Options o;
    o.label = QStringLiteral("Пароль");
    o.obscure = true;
    o.autofocus = true;
    auto* field = new AppTextField(o);
    QPointer<AppModalHost> h(host);
    auto go = [h, field] {
      if (h && !field->text().isEmpty()) h->close(QVariant(field->text()));
    };
    auto* cancel = new AppButton(QStringLiteral("Отмена"), [h] {
      if (h) h->dismiss();
    });
    cancel->setKind(AppButtonKind::text);
    auto* next = new AppButton(QStringLiteral("Дальше"), go);
    AppDialog::Options d;
    d.title = title;
    d.message = message;
    d.content = field;
    d.actions = {cancel, next};
    return new AppDialog(d);
  });
  co_return co_await std::move(shown);
}

}  // namespace

ApprovalDevices::ApprovalDevices(SessionFace session, std::shared_ptr<ApprovalSigner> signer, QWidget* parent)
    : QWidget(parent), _session(std::move(session)), _signer(std::move(signer)) {
  setObjectName(QStringLiteral("approval-devices"));
  _box = new QVBoxLayout(this);
  _box->setContentsMargins(0, 0, 0, 12);
  _rebuild();
  _work = _tasks.startCompletion([this] { return load(); });
}

QCoro::Task<> ApprovalDevices::load() {
  QPointer<ApprovalDevices> self(this);
  std::shared_ptr<Api> api = _session.api();
  if (!api) co_return;
  std::shared_ptr<ApprovalSigner> signer = _signer;
  try {
    auto get = api->call(QStringLiteral("GET"), QStringLiteral("/v1/approvals/keys"));
    const Json a = co_await std::move(get);
    if (!a.is_array()) throw std::runtime_error("approval keys that are no list");
    QList<Json> keys;
    for (const Json& k : a) {
      if (!k.is_object()) throw std::runtime_error("an approval key that is no map");
      keys << k;
    }
    auto id = signer->keyId();
    std::optional<QString> keyId = co_await std::move(id);
    if (keyId && std::none_of(keys.begin(), keys.end(), [&](const Json& k) { return textOf(k, "id") == *keyId; })) {
      auto forget = signer->forgetHere();
      co_await std::move(forget);
      keyId.reset();
    }
    if (!self) co_return;
    _keys = keys;
    _keyId = keyId;
    _canSign = signer->available();
  } catch (const std::exception&) {
    logDropped(lcArea(), "the approval keys");
    if (!self) co_return;
    _keys.reset();
  }
  _rebuild();
}

void ApprovalDevices::_rebuild() {
  clear(_box);
  if (!_keys) return;
  _box->addWidget(title(this, QStringLiteral("Подтверждение отпечатком")));
  _box->addWidget(note(this, _keys->isEmpty()
                                 ? QStringLiteral("Пока ветки с чувствительным кодом вливаются по одной кнопке. Добавьте "
                                                  "устройство — и влить их можно будет только касанием пальца: телефон или "
                                                  "Mac подписывает именно эту ветку и эти коммиты ключом из своего "
                                                  "защищённого чипа. Ни агент, ни украденный вход в Velmora подписать не "
                                                  "смогут.")
                                 : QStringLiteral("Ветки с чувствительным кодом вливаются только с подписью одного из этих "
                                                  "устройств.")));
  if (!_keys->isEmpty()) {
    QList<QWidget*> rows;
    for (const Json& k : *_keys) {
      const QString id = textOf(k, "id"), device = textOf(k, "device");
      AppRow::Options o;
      o.title = device + (_keyId && *_keyId == id ? QStringLiteral(" (это устройство)") : QString());
      o.trailing = button(QStringLiteral("Убрать"), AppButtonKind::danger, [this, id, device] {
        auto run = [](QPointer<ApprovalDevices> self, QString id, QString device) -> QCoro::Task<> {
          if (!self) co_return;
          auto ask = askPassword(self, QStringLiteral("Убрать «") + device + QStringLiteral("»"),
                                 QStringLiteral("Введите пароль от Velmora. Это устройство больше не сможет подтверждать."));
          const std::optional<QString> password = co_await std::move(ask);
          if (!self) co_return;
          if (password) {
            std::shared_ptr<ApprovalSigner> signer = self->_signer;
            const SessionFace session = self->_session;
            try {
              auto rm = signer->remove(*password, id);
              co_await std::move(rm);
              session.say(QStringLiteral("Устройство убрано"));
            } catch (const std::exception&) {
              session.say(approvalError(std::current_exception()), failureKind(std::current_exception()));
            }
          }
          if (!self) co_return;
          auto again = self->load();
          co_await std::move(again);
        };
        platform::outlivingCall(run, this, id, device);
      });
      auto* r = new AppRow(o);
      r->setProperty("rowTitle", o.title);
      rows << r;
    }
    _box->addWidget(new AppGroup(rows, QMargins()));
  }
  if (!_keyId && !_canSign)
    _box->addWidget(note(this, QStringLiteral("На этом устройстве нет подходящего датчика (нужен Touch ID на Mac или "
                                              "отпечаток на Android)."),
                         {}, QStringLiteral("approval-no-sensor")));
}

// ---- CiRuns ---------------------------------------------------------------------

CiRuns::CiRuns(SessionFace session, QWidget* parent) : QWidget(parent), _session(std::move(session)) {
  setObjectName(QStringLiteral("ci-runs"));
  _box = new QVBoxLayout(this);
  _box->setContentsMargins(0, 0, 0, 24);
  std::shared_ptr<Api> api = _session.api();
  _signer = std::make_shared<ApprovalSigner>(api, jsonText(_session.me(), "id"));
  if (auto cached = PageCache::peek(api.get(), kCi); cached && cached->is_object()) _answer = *cached;
  _rebuild();
  if (!fresh(api.get(), kCi)) _work = _tasks.startCompletion([this] { return load(); });
  else _work = platform::Completion::done();
}

QCoro::Task<> CiRuns::load() {
  QPointer<CiRuns> self(this);
  std::shared_ptr<Api> api = _session.api();
  if (!api) co_return;
  try {
    auto get = PageCache::get(api.get(), kCi);
    const Json a = co_await std::move(get);
    if (!self) co_return;
    if (a.is_object()) _answer = a;
  } catch (const std::exception&) {
    logDropped(lcArea(), "the CI runs");
  }
  if (self) _rebuild();
}

QCoro::Task<> CiRuns::decide(Json run, bool allow) {
  QPointer<CiRuns> self(this);
  const SessionFace session = _session;
  std::shared_ptr<Api> api = session.api();
  if (!api) co_return;
  const QString id = textOf(run, "id");
  _deciding = id;
  _rebuild();
  std::shared_ptr<ApprovalSigner> signer = _signer;
  try {
    Json body = Json::object();
    body["allow"] = allow;
    const bool sign = allow && textOf(run, "status") == QLatin1String("owner") && !listAt(run, "sensitive").isEmpty();
    if (sign) {
      auto approve = signer->approve(kCi + QLatin1Char('/') + pathSegment(id) + QStringLiteral("/challenge"),
                                     QStringLiteral("Влить ") + textOf(run, "branch") + QStringLiteral(" в main"));
      const std::optional<Json> approval = co_await std::move(approve);
      if (approval) body["approval"] = *approval;
    }
    auto post = api->call(QStringLiteral("POST"), kCi + QLatin1Char('/') + pathSegment(id) + QStringLiteral("/decision"),
                          body);
    const Json answer = co_await std::move(post);
    session.say(decisionNotice(allow, answer));
  } catch (const std::exception&) {
    session.say(approvalError(std::current_exception()), failureKind(std::current_exception()));
  }
  if (!self) co_return;
  _deciding.reset();
  _rebuild();
  auto again = load();
  co_await std::move(again);
}

void CiRuns::_rebuild() {
  // The devices block keeps its state across rebuilds.
  if (_devices) _box->removeWidget(_devices);
  clear(_box);
  if (!_answer.is_object() || !jsonTrue(_answer, "enabled")) {
    setVisible(false);
    return;
  }
  setVisible(true);
  const AppTokens& t = AppTokens::of(this);
  const CiLists lists = ciLists(_answer);
  _box->addWidget(title(this, QStringLiteral("Проверка веток агентов (CI)")));
  _box->addWidget(note(this, jsonText(_answer, "auto") == QLatin1String("all")
                                 ? QStringLiteral("Ветку агента сервер сам проверяет (все тесты + независимый проверяющий), "
                                                  "вливает и выкатывает. Вас спрашивает только про изменения в "
                                                  "чувствительных местах.")
                                 : QStringLiteral("Ветку агента сервер сам проверяет (все тесты + независимый проверяющий) и "
                                                  "возвращает агенту замечания. Документы вливает сам; код — после вашего "
                                                  "«Влить и выкатить».")));
  _box->addSpacing(8);
  if (!_devices) _devices = new ApprovalDevices(_session, _signer);
  _box->addWidget(_devices);
  for (const Json& run : lists.waiting) {
    const bool ready = textOf(run, "status") == QLatin1String("ready");
    auto* card = new QWidget;
    card->setObjectName(QStringLiteral("ci-card-") + textOf(run, "id"));
    card->setAutoFillBackground(true);
    QPalette pal = card->palette();
    pal.setColor(QPalette::Window, t.amberTint);
    card->setPalette(pal);
    auto* v = new QVBoxLayout(card);
    v->setContentsMargins(10, 10, 10, 10);
    QStringList lines;
    auto add = [&](QWidget* w) {
      v->addWidget(w);
      if (auto* l = qobject_cast<KitLabel*>(w)) lines << l->text();
    };
    add(new KitLabel(textOf(run, "branch") + (ready ? QStringLiteral(" — проверено, выкатится само (ждёт простоя агентов)")
                                                    : QStringLiteral(" — ждёт вашего решения")),
                     AppText::body(), t.text, 0));
    const CiBrief brief = ciBrief(run);
    if (!brief.feature.isEmpty()) add(note(this, QStringLiteral("Что это: ") + brief.feature, t.text2));
    if (!brief.areas.isEmpty()) {
      QStringList bullets;
      for (const QString& a : brief.areas) bullets << QStringLiteral("• ") + a;
      add(note(this, QStringLiteral("Может задеть, если что-то не так:") + kBreak + bullets.join(kBreak), t.text2));
    }
    if (present(run, "note"))
      add(note(this, (ready ? QString() : QStringLiteral("Почему спрашиваем вас: ")) + textOf(run, "note")));
    if (jsonTrue(run, "reviewed")) {
      QString line = QStringLiteral("Тесты прошли · проверяющий: можно вливать");
      if (const Json* r = jsonFind(run, "review"); r && r->is_object() && present(*r, "summary"))
        line += QStringLiteral(" — ") + textOf(*r, "summary");
      add(note(this, line, t.text2));
    } else {
      add(note(this, present(run, "merge_sha")
                         ? QStringLiteral("Тесты прошли, но проверяющий НЕ ответил — изменения не проверены")
                         : QStringLiteral("Ещё не проверено — «Влить» сначала запустит проверку"),
               t.red));
    }
    QStringList sensitive;
    for (const Json& s : listAt(run, "sensitive")) sensitive << jsonTextForm(s);
    if (!sensitive.isEmpty()) add(note(this, QStringLiteral("Чувствительные места: ") + sensitive.join(QStringLiteral(", ")), t.red));
    if (const QString files = ciFilesLine(run); !files.isEmpty()) add(note(this, files));
    if (present(run, "merge_sha")) {
      const QString sha = textOf(run, "merge_sha");
      add(note(this, QStringLiteral("коммит ") + sha.left(7)));
    }
    add(note(this, QStringLiteral("Отчёт агента: ") + textOf(run, "summary")));
    card->setProperty("lines", lines);
    QList<QWidget*> controls;
    auto* yes = button(ready ? QStringLiteral("Выкатить сейчас") : QStringLiteral("Влить и выкатить"),
                       AppButtonKind::primary, [this, run] { _work = platform::outlivingCompletion([&] { return decide(run, true); }); },
                       !_deciding);
    yes->setObjectName(QStringLiteral("ci-allow"));
    auto* no = button(QStringLiteral("Отклонить"), AppButtonKind::secondary,
                      [this, run] { _work = platform::outlivingCompletion([&] { return decide(run, false); }); }, !_deciding);
    controls << yes << no;
    if (auto url = githubCompare(run)) {
      auto* gh = button(QStringLiteral("Изменения на GitHub"), AppButtonKind::text, [u = *url] { openInBrowser(u); });
      gh->setObjectName(QStringLiteral("ci-github"));
      controls << gh;
    }
    v->addWidget(hbox(controls));
    _box->addWidget(card);
    _box->addSpacing(8);
  }
  if (!lists.recent.isEmpty()) {
    QList<QWidget*> rows;
    for (const Json& run : lists.recent) {
      AppRow::Options o;
      o.title = textOf(run, "branch") + QStringLiteral(" · ") + textOf(run, "status_text");
      const Json* at = jsonFind(run, "updated_at");
      QString sub = memoryDate(at ? *at : Json());
      if (present(run, "note")) sub += QStringLiteral(" · ") + textOf(run, "note");
      o.subtitle = sub;
      o.maxLines = 6;
      rows << new AppRow(o);
    }
    _box->addWidget(new AppGroup(rows, QMargins()));
  }
  if (listAt(_answer, "runs").isEmpty()) _box->addWidget(note(this, QStringLiteral("Пока ничего не отправляли.")));
  if (lists.error)
    _box->addWidget(note(this, QStringLiteral("Была ошибка CI — см. журнал сервера"), t.red, QStringLiteral("ci-error")));
  _box->addWidget(hbox({button(QStringLiteral("Обновить"), AppButtonKind::text,
                               [this] { _work = _tasks.startCompletion([this] { return load(); }); })}));
}

// ---- ServerUpdates ----------------------------------------------------------------

ServerUpdates::ServerUpdates(SessionFace session, QWidget* parent) : QWidget(parent), _session(std::move(session)) {
  setObjectName(QStringLiteral("server-updates"));
  _box = new QVBoxLayout(this);
  _box->setContentsMargins(0, 0, 0, 0);
  Api* api = _session.api().get();
  if (auto cached = PageCache::peek(api, kUpdates); cached && cached->is_object()) _answer = *cached;
  _rebuild();
  if (fresh(api, kUpdates) && !updatesUnknown(_answer)) _work = platform::Completion::done();
  else _work = _tasks.startCompletion([this] { return load(); });
}

ServerUpdates::~ServerUpdates() {
  if (_reload) _reload->stop();
}

bool ServerUpdates::reloadPending() const { return _reload && _reload->isActive(); }

void ServerUpdates::fireReload() {
  if (!reloadPending()) return;
  _reload->stop();
  _work = _tasks.startCompletion([this] { return load(); });
}

QCoro::Task<> ServerUpdates::load() {
  QPointer<ServerUpdates> self(this);
  std::shared_ptr<Api> api = _session.api();
  if (!api) co_return;
  try {
    auto get = PageCache::get(api.get(), kUpdates);
    const Json a = co_await std::move(get);
    if (!self) co_return;
    if (a.is_object()) _answer = a;
  } catch (const std::exception& e) {
    if (!self) co_return;
    if (!_answer.is_object() || present(_answer, "error"))
      _answer = Json{{"error", humanError(e).toStdString()}, {"pending", Json::array()}};
  }
  if (_reload) _reload->stop();
  if (updatesUnknown(_answer)) {
    if (!_reload) {
      _reload = new QTimer(this);
      _reload->setSingleShot(true);
      connect(_reload, &QTimer::timeout, this, [this] { _work = _tasks.startCompletion([this] { return load(); }); });
    }
    _reload->start(3000);
  }
  _rebuild();
}

QCoro::Task<> ServerUpdates::deploy() {
  QPointer<ServerUpdates> self(this);
  const SessionFace session = _session;
  core::Clock& clock = *_clock;
  std::shared_ptr<Api> api = session.api();
  if (!api) co_return;
  _deploying = true;
  _rebuild();
  try {
    Json body = Json::object();
    body["sha"] = _answer.is_object() && _answer.contains("target") ? _answer["target"] : Json(nullptr);
    auto post = api->call(QStringLiteral("POST"), QStringLiteral("/v1/admin/deploy"), body);
    co_await std::move(post);
    session.say(QStringLiteral("Выкатка началась — через пару минут сервер перезапустится"));
  } catch (const std::exception& e) {
    session.say(humanError(e), std::current_exception());
  }
  auto wait = clock.sleep(std::chrono::milliseconds(3000));
  co_await std::move(wait);
  if (!self) co_return;
  _deploying = false;
  _rebuild();
  auto again = load();
  co_await std::move(again);
}

void ServerUpdates::_rebuild() {
  clear(_box);
  const AppTokens& t = AppTokens::of(this);
  const bool held = _answer.is_object();
  const QList<Json> pending = listAt(_answer, "pending");
  const Json* deployAt = jsonFind(_answer, "deploy");
  const Json deploy = deployAt && deployAt->is_object() ? *deployAt : Json();
  const bool activating = textOf(deploy, "state") == QLatin1String("activating");
  const bool gitlab = textOf(_answer, "managed") == QLatin1String("gitlab");
  const bool unknown = updatesUnknown(_answer);
  const bool error = present(_answer, "error");
  // "more": a whole number within reason, 0 otherwise.
  qint64 more = 0;
  if (auto m = jsonWhole(_answer, "more"); m && *m > 0 && *m < 1'000'000'000) more = *m;
  _box->addWidget(title(this, QStringLiteral("Обновления сервера")));
  _box->addWidget(note(this, gitlab ? QStringLiteral("Сервер и приложения обновляются через GitLab (задача release-production "
                                                     "конвейера main): выкатка сервера, сборки приложений с версией и «что "
                                                     "нового», выпуск в GitLab.")
                                    : QStringLiteral("Изменения в main (в том числе сделанные агентом) попадают на сервер и в "
                                                     "приложения только после «Выкатить». Сервер дождётся идущих ответов и "
                                                     "перезапустится."),
                       {}, QStringLiteral("server-updates-text")));
  _box->addSpacing(8);
  if (!held) _box->addWidget(new LinearProgress);
  if (error) _box->addWidget(note(this, textOf(_answer, "error"), t.red, QStringLiteral("server-updates-error")));
  if (gitlab && jsonFind(_answer, "version") && _answer["version"].is_string())
    _box->addWidget(note(this, QStringLiteral("На сервере: версия ") + textOf(_answer, "version")));
  if (unknown) {
    _box->addWidget(note(this, QStringLiteral("Сервер проверяет, что нового в main…"), {},
                         QStringLiteral("server-updates-checking")));
  } else if (gitlab && !error) {
    const qint64 n = more + pending.size();
    _box->addWidget(note(this, n == 0 ? QStringLiteral("Всё из main уже выпущено.")
                                      : QStringLiteral("Ещё не выкачено: ") + QString::number(n) + QLatin1Char(' ') +
                                            changesWord(n),
                         {}, QStringLiteral("server-updates-waiting")));
  }
  if (!unknown && !gitlab && held && pending.isEmpty() && !error) {
    const QString deployed = jsonText(_answer, "deployed");
    _box->addWidget(note(this, deployed.isEmpty() ? QStringLiteral("Запущена последняя версия.")
                                                  : QStringLiteral("Запущена последняя версия (") + short7(deployed) +
                                                        QStringLiteral(").")));
  }
  if (!pending.isEmpty()) {
    QList<QWidget*> rows;
    for (const Json& c : pending) {
      AppRow::Options o;
      o.title = textOf(c, "subject");
      const Json* date = jsonFind(c, "date");
      o.subtitle = short7(textOf(c, "sha")) + QStringLiteral(" · ") + textOf(c, "author") + QStringLiteral(" · ") +
                   memoryDate(date ? *date : Json());
      o.maxLines = 6;
      rows << new AppRow(o);
    }
    if (more > 0) {
      AppRow::Options o;
      o.title = QStringLiteral("и ещё ") + QString::number(more) + QStringLiteral(" изменений раньше");
      rows << new AppRow(o);
    }
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setMaximumHeight(260);
    scroll->setWidget(new AppGroup(rows, QMargins()));
    _box->addWidget(scroll);
  }
  _box->addSpacing(8);
  QList<QWidget*> controls;
  if (!pending.isEmpty() && !gitlab) {
    auto* go = button(activating ? QStringLiteral("Выкатывается…")
                                 : QStringLiteral("Выкатить (") + QString::number(pending.size()) + QLatin1Char(')'),
                      AppButtonKind::primary, [this] { _work = platform::outlivingCompletion([this] { return this->deploy(); }); },
                      !_deploying && !activating);
    go->setObjectName(QStringLiteral("server-deploy"));
    controls << go;
  }
  if (gitlab && jsonFind(_answer, "releases_url") && _answer["releases_url"].is_string()) {
    const QString url = textOf(_answer, "releases_url");
    controls << button(QStringLiteral("Открыть выпуски в GitLab"), AppButtonKind::text, [url] { openInBrowser(url); });
  }
  controls << button(QStringLiteral("Проверить снова"), AppButtonKind::text,
                     [this] { _work = _tasks.startCompletion([this] { return load(); }); });
  const bool failed = present(deploy, "result") && textOf(deploy, "result") != QLatin1String("success");
  if (failed && !activating) controls << note(this, QStringLiteral("прошлая выкатка не удалась"), t.red);
  _box->addWidget(hbox(controls));
  if (failed && !jsonText(deploy, "log").isEmpty()) {
    auto* log = new KitLabel(lastLogLines(jsonText(deploy, "log")).join(kBreak), AppText::caption(), t.text2, 0);
    log->setObjectName(QStringLiteral("server-deploy-log"));
    _box->addSpacing(8);
    _box->addWidget(log);
  }
}

// ---- UpdatesPage ----------------------------------------------------------------

UpdatesPage::UpdatesPage(SessionFace session, SessionUpdater* updater, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("settings-updates"));
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  auto* head = new KitLabel(QStringLiteral("Какая версия стоит и есть ли новее."), AppText::body(), AppTokens::of(this).text3, 0);
  head->setContentsMargins(4, 0, 4, 16);
  v->addWidget(head);
  const bool admin = isAdmin(session);
  project::UpdaterLink link;
  // The versions block reaches the session's updater; no way to, or no updater: a block that
  // only shows the app's version.
  const auto* blocks = core::findFace<PageBlocks>(session.wiring().get());
  if (updater && blocks && blocks->updaterLink) link = blocks->updaterLink(updater);
  if (!link.view) {
    const QString version = QCoreApplication::applicationVersion();
    link.view = [version] {
      project::UpdateView view;
      view.versionLabel = version.isEmpty() ? QStringLiteral("собрано вручную") : QStringLiteral("версия ") + version;
      view.handBuilt = version.isEmpty();
      return view;
    };
  }
  _version = new project::VersionInfo(session.api(), std::move(link), admin);
  v->addWidget(_version);
  if (!admin) {
    v->addStretch();
    return;
  }
  v->addSpacing(28);
  _ci = new CiRuns(session);
  v->addWidget(_ci);
  _updates = new ServerUpdates(session);
  v->addWidget(_updates);
  v->addStretch();
}

}  // namespace settings
