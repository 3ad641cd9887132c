#include "assistant_settings/assistant_trusted.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "api/assistant_api.h"
#include "api/human_error.h"
#include "assistant_settings/assistant_texts.h"
#include "assistant_settings/assistant_trusted_texts.h"
#include "assistant_settings/block_parts.h"
#include "core/failures.h"
#include "core/js_text.h"
#include "settings_kit/tools_common.h"
#include "ui/kit/buttons.h"
#include "ui/kit/controls.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/sheet.h"
#include "ui/kit/wrap_layout.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

VELMORA_LOG_AREA("velmora.assistant_settings")

namespace assistant_settings {

namespace {

KitLabel* captionLine(const QString& text, QWidget* parent, const QString& key = {}) {
  auto* l = new KitLabel(text, AppText::caption(), AppTokens::of(parent).text3, 0, parent);
  if (!key.isEmpty()) l->setObjectName(key);
  return l;
}

AppButton* addButton(const QString& label, const QString& key, std::function<void()> action, QWidget* parent) {
  auto* b = new AppButton(label, std::move(action), AppButtonKind::secondary, AppButtonSize::sm, parent);
  b->setIcon(QStringLiteral("plus"));
  b->setObjectName(key);
  return b;
}

AppButton* keyedButton(const QString& label, const QString& key, AppButtonKind kind, AppButtonSize size,
                       std::function<void()> action, QWidget* parent) {
  auto* b = new AppButton(label, std::move(action), kind, size, parent);
  b->setObjectName(key);
  return b;
}

QVBoxLayout* freshBody(QWidget*& body, QVBoxLayout* column, QWidget* owner, const QString& key) {
  if (body) {
    column->removeWidget(body);
    body->deleteLater();
  }
  body = new QWidget(owner);
  body->setObjectName(key);
  auto* col = bareColumn(body, 8);
  column->addWidget(body);
  return col;
}

std::shared_ptr<Api> apiOf(const TrustedSession& session) { return session.api ? session.api() : nullptr; }

QDateTime nowOf(const TrustedSession& session) {
  return session.now ? session.now() : QDateTime::currentDateTime();
}

// The rows in a group, or the caption that stands for none.
void addRowsOrEmpty(QVBoxLayout* col, QList<QWidget*> rows, const QString& empty, const QString& emptyKey,
                    QWidget* body) {
  if (rows.isEmpty())
    col->addWidget(captionLine(empty, body, emptyKey));
  else
    col->addWidget(rowsGroup(std::move(rows)));
}

// The foot of a block: its last error, then its add button.
void addFoot(QVBoxLayout* col, const std::optional<QString>& error, const QString& errorKey, const QString& label,
             const QString& key, std::function<void()> add, QWidget* body) {
  if (error) col->addWidget(captionLine(*error, body, errorKey));
  col->addWidget(addButton(label, key, std::move(add), body), 0, Qt::AlignLeft);
  col->addStretch(1);
}

// A record's "id" as the rows and paths use it.
QString idOf(const Json& record) { return jsonMemberText(record, "id"); }

// What a dialog with a name field keeps while it is open.
struct Asking {
  bool busy = false;
  std::optional<QString> error;
  Json made;
  QPointer<AppModalHost> host;
  QPointer<WithController> body;
  QPointer<AppButton> create;
  std::function<void()> submit;  // what the primary button and Enter do
  QString emptyError;            // said under the field when it is sent empty
};

void syncAsking(Asking& a) {
  if (!a.body || !a.create) return;
  a.create->setBusy(a.busy);
  // Enabled while empty too: a press says what is missing.
  a.create->setEnabled(!a.busy);
  a.body->field()->setError(a.error);
}

// Closes the asking dialog with what was made; false when it went before
// the answer came.
bool closeWithMade(Asking& a, Json made) {
  if (!a.host || a.host->closing()) return false;
  a.made = std::move(made);
  a.host->close(true);
  return true;
}

void failAsking(Asking& a, std::exception_ptr error) {
  a.busy = false;
  a.error = humanError(error);
  syncAsking(a);
}

AppDialog* dialogOf(AppDialog::Options o, const QString& key, AppModalHost* host) {
  auto* dialog = new AppDialog(std::move(o), host);
  dialog->setObjectName(key);
  return dialog;
}

// A dialog button that closes it as done.
AppButton* closingButton(const QString& label, const QString& key, AppButtonKind kind, AppModalHost* host) {
  QPointer<AppModalHost> modal(host);
  return keyedButton(label, key, kind, AppButtonSize::lg, [modal] {
    if (modal && !modal->closing()) modal->close(true);
  }, host);
}

AppButton* cancelButton(const QString& key, AppModalHost* host) {
  QPointer<AppModalHost> modal(host);
  return keyedButton(QStringLiteral("Отмена"), key, AppButtonKind::text, AppButtonSize::lg, [modal] {
    if (modal && !modal->closing()) modal->dismiss();
  }, host);
}

// The name field of an asking dialog, kept in `asking`; Enter does what its
// primary button does.
WithController* askingBody(const std::shared_ptr<Asking>& asking, AppModalHost* host, const QString& label,
                           const QString& hint, const QString& key, const QString& emptyError) {
  asking->host = host;
  asking->emptyError = emptyError;
  const std::weak_ptr<Asking> weak = asking;
  AppTextField::Options o;
  o.label = label;
  o.hint = hint;
  o.autofocus = true;
  o.onSubmitted = [weak](const QString&) {
    if (const auto a = weak.lock(); a && a->submit) a->submit();
  };
  auto* body = new WithController(std::move(o), host);
  body->field()->setObjectName(key);
  asking->body = body;
  return body;
}

// Hands the primary button its action; it follows the field from now on.
void armAsking(const std::shared_ptr<Asking>& asking, AppButton* create) {
  create->setOnPressed(asking->submit);
  asking->create = create;
  const std::weak_ptr<Asking> weak = asking;
  asking->body->setSync([weak](const QString& text) {
    const auto a = weak.lock();
    if (!a) return;
    if (a->error == a->emptyError && !jsTrim(text).isEmpty()) a->error.reset();
    syncAsking(*a);
  });
}

// Marks the dialog busy with the trimmed name; null when nothing is to be sent.
std::shared_ptr<Asking> beginAsking(const std::weak_ptr<Asking>& weak, QString& name) {
  const auto a = weak.lock();
  if (!a || a->busy || !a->body) return nullptr;
  name = jsTrim(a->body->text());
  if (name.isEmpty()) {
    a->error = a->emptyError;
    syncAsking(*a);
    a->body->field()->focusSelected();
    return nullptr;
  }
  a->busy = true;
  a->error.reset();
  syncAsking(*a);
  return a;
}

}  // namespace

void defaultCopy(const QString& text) {
  if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
}

// ---- Shared pieces ----

WithController::WithController(AppTextField::Options field, QWidget* parent) : QWidget(parent) {
  _column = bareColumn(this, 8);
  QPointer<WithController> self(this);
  field.onChanged = [self](const QString& text) {
    if (self && self->_sync) self->_sync(text);
  };
  _field = new AppTextField(std::move(field), this);
  _column->addWidget(_field);
}

QString WithController::text() const { return _field->text(); }

void WithController::setSync(std::function<void(const QString&)> sync) {
  _sync = std::move(sync);
  if (_sync) _sync(text());
}

SecretView::SecretView(const QString& label, const QString& value, const QString& keyBase,
                       std::function<void(const QString&)> copy, QWidget* parent)
    : QWidget(parent) {
  const AppTokens& t = AppTokens::of(this);
  setObjectName(keyBase);
  auto* col = bareColumn(this, 4);
  col->addWidget(new KitLabel(label, AppText::caption(), t.text3, 0, this));
  auto* shown = new QLabel(value, this);
  shown->setObjectName(keyBase + QStringLiteral("-value"));
  shown->setTextFormat(Qt::PlainText);
  shown->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  shown->setWordWrap(true);
  shown->setFont(AppText::code().font());
  QPalette pal = shown->palette();
  pal.setColor(QPalette::WindowText, t.text);
  shown->setPalette(pal);
  col->addWidget(shown);
  auto* button = new AppButton(QStringLiteral("Копировать"), {}, AppButtonKind::text, AppButtonSize::lg, this);
  button->setObjectName(keyBase + QStringLiteral("-copy"));
  button->setReadWith(label);
  button->setIcon(QStringLiteral("copy"));
  QPointer<AppButton> ref(button);
  button->setOnPressed([ref, value, copy = std::move(copy)] {
    if (copy) copy(value);
    if (!ref) return;
    ref->setLabel(QStringLiteral("Скопировано"));
    ref->setIcon(QStringLiteral("check"));
  });
  col->addWidget(button, 0, Qt::AlignLeft);
}

// ---- Trusted contacts ----

AssistantContacts::AssistantContacts(TrustedSession session, QWidget* parent)
    : QWidget(parent), _session(std::move(session)) {
  _column = bareColumn(this, 0);
  _rebuild();
  load();
}

void AssistantContacts::load() {
  _loads.start([self = QPointer(this)] { return _load(self); });
}

QCoro::Task<> AssistantContacts::_load(QPointer<AssistantContacts> self) {
  if (!self || self->_gone) co_return;
  std::shared_ptr<Api> api = apiOf(self->_session);
  if (!api) co_return;
  AssistantApi calls(api);
  std::optional<std::vector<Json>> contacts;
  try {
    auto asked = calls.contacts();
    contacts = co_await std::move(asked);
  } catch (const std::exception& e) {
    qCInfo(lcArea) << "contacts not read:" << e.what();
    if (self && !self->_contacts) {
      self->_contacts.emplace();
      self->_later();
    }
    co_return;
  }
  if (!self) co_return;
  if (!contacts) {
    // The server has no contacts feature: nothing is shown, for good.
    self->_gone = true;
    self->_contacts.reset();
    self->_later();
    co_return;
  }
  std::vector<Json> requests;
  try {
    auto asked = calls.contactRequests();
    requests = co_await std::move(asked);
  } catch (const std::exception& e) {
    qCInfo(lcArea) << "contact requests not read:" << e.what();
  }
  if (!self) co_return;
  self->_contacts = std::move(*contacts);
  self->_requests.clear();
  for (Json& r : requests)
    if (jsonText(r, "state") == QLatin1String("pending")) self->_requests.push_back(std::move(r));
  self->_later();
}

QCoro::Task<> AssistantContacts::_decide(QPointer<AssistantContacts> self, QString id, bool accept) {
  if (!self || self->_deciding.contains(id)) co_return;
  std::shared_ptr<Api> api = apiOf(self->_session);
  if (!api) co_return;
  self->_deciding.insert(id);
  self->_later();
  try {
    auto sent = AssistantApi(api).decideContactRequest(id, accept);
    co_await std::move(sent);
    if (self) self->_error.reset();
  } catch (...) {
    if (self) self->_error = humanError(std::current_exception());
  }
  if (!self) co_return;
  self->_deciding.remove(id);
  self->_later();
  self->load();
}

QCoro::Task<> AssistantContacts::_revoke(QPointer<AssistantContacts> self, QString id, QString name) {
  if (!self) co_return;
  auto asked = AppDialog::confirm(self, QStringLiteral("Человек больше не сможет писать помощнику. Чтобы вернуть доступ, "
                                                       "понадобится новый код."),
                                  QStringLiteral("Отозвать"), QStringLiteral("Отозвать «") + name + QStringLiteral("»?"),
                                  QStringLiteral("Отмена"), true);
  const bool yes = co_await std::move(asked);
  if (!yes || !self) co_return;
  std::shared_ptr<Api> api = apiOf(self->_session);
  if (!api) co_return;
  try {
    auto sent = AssistantApi(api).deleteContact(id);
    co_await std::move(sent);
  } catch (...) {
    if (self) {
      self->_error = humanError(std::current_exception());
      self->_later();
    }
  }
  if (self) self->load();
}

QCoro::Task<> AssistantContacts::_add(QPointer<AssistantContacts> self) {
  if (!self) co_return;
  auto asking = std::make_shared<Asking>();
  AppModalBuilder build = [asking, self](AppModalHost* host) -> QWidget* {
    const std::weak_ptr<Asking> weak = asking;
    auto* body = askingBody(asking, host, QStringLiteral("Имя"), QStringLiteral("Например, Жена"),
                            QStringLiteral("contact-name"), QStringLiteral("Введите имя"));
    auto* create = keyedButton(QStringLiteral("Создать код"), QStringLiteral("contact-create"), AppButtonKind::primary,
                               AppButtonSize::lg, {}, host);
    asking->submit = [weak, self] {
      if (!self) return;
      QString name;
      const auto a = beginAsking(weak, name);
      if (!a) return;
      // Sent by the block, so that a code that comes after the dialog went is still shown.
      self->_tasks.start([self, a, name]() -> QCoro::Task<> {
        std::shared_ptr<Api> api = self ? apiOf(self->_session) : nullptr;
        if (!api) co_return;
        try {
          auto sent = AssistantApi(api).createContact(name);
          Json made = co_await std::move(sent);
          if (!closeWithMade(*a, made) && self) co_await _reveal(self, std::move(made));
        } catch (...) {
          failAsking(*a, std::current_exception());
        }
      });
    };
    armAsking(asking, create);
    AppDialog::Options d;
    d.title = QStringLiteral("Новый доверенный контакт");
    d.message = QStringLiteral("Человек напишет вашему боту в Telegram по одноразовому коду. Помощник сможет сказать ему, "
                               "когда вы заняты, и передать просьбу — но решать будете вы.");
    d.content = body;
    d.actions = {cancelButton(QStringLiteral("contact-cancel"), host), create};
    return dialogOf(std::move(d), QStringLiteral("contact-add-dialog"), host);
  };
  auto shown = showAppDialog<bool>(self, std::move(build));
  const std::optional<bool> done = co_await std::move(shown);
  if (!done || !self) co_return;
  co_await _reveal(self, std::move(asking->made));
}

namespace {

// One value of a dialog shown once.
struct OnceValue {
  QString label, value, key;
};

// A secret shown once: its values to copy and «Готово»; the names are key + "-done" and key + "-dialog".
QCoro::Task<> showOnce(QWidget* owner, QString title, QString message, std::vector<OnceValue> values,
                       std::function<void(const QString&)> copy, QString key, int width) {
  AppModalBuilder build = [=](AppModalHost* host) -> QWidget* {
    QWidget* content = nullptr;
    if (!values.empty()) {
      content = new QWidget(host);
      auto* col = bareColumn(content, 12);
      for (const OnceValue& v : values) col->addWidget(new SecretView(v.label, v.value, v.key, copy, content));
    }
    AppDialog::Options d;
    d.title = title;
    d.message = message;
    d.content = content;
    d.actions = {closingButton(QStringLiteral("Готово"), key + QStringLiteral("-done"), AppButtonKind::primary, host)};
    d.width = width;
    return dialogOf(std::move(d), key + QStringLiteral("-dialog"), host);
  };
  auto shown = showAppDialog<bool>(owner, std::move(build));
  co_await std::move(shown);
}

}  // namespace

QCoro::Task<> AssistantContacts::_reveal(QPointer<AssistantContacts> self, Json made) {
  if (!self) co_return;
  // The code is shown at once; the list (the new contact waiting) follows behind it.
  self->load();
  const QString code = jsonText(made, "code"), link = jsonText(made, "link");
  const QString name = jsonText(made, "name");
  const QString command = jsonString(made, "command").value_or(QStringLiteral("/start"));
  std::vector<OnceValue> values;
  if (!link.isEmpty()) values.push_back({QStringLiteral("Ссылка для Telegram"), link, QStringLiteral("contact-link")});
  if (!code.isEmpty())
    values.push_back({QStringLiteral("Код (или команда ") + command + QStringLiteral(")"), code, QStringLiteral("contact-code")});
  auto shown = showOnce(self, QStringLiteral("Код для «") + name + QStringLiteral("»"),
                        QStringLiteral("Код показывается один раз — сохраните или отправьте его сейчас. Он действует 24 часа."),
                        std::move(values), self->_session.copy, QStringLiteral("contact-code"), 440);
  co_await std::move(shown);
}

void AssistantContacts::_later() {
  queueOnce(this, _queued, [this] { _rebuild(); });
}

void AssistantContacts::_rebuild() {
  _queued = false;
  QVBoxLayout* col = freshBody(_body, _column, this, QStringLiteral("assistant-contacts"));
  // Unknown (loading, or no such feature): no space at all.
  _body->setVisible(bool(_contacts));
  if (!_contacts) return;
  QPointer<AssistantContacts> self(this);
  col->addWidget(appSectionTitle(QStringLiteral("Доверенные контакты"), _body));
  QList<QWidget*> rows;
  for (const Json& c : *_contacts) rows << _contactRow(c);
  addRowsOrEmpty(col, rows,
                 QStringLiteral("Жена, помощник или партнёр могут написать вашему боту в Telegram: узнать, "
                                "когда вы свободны, предложить встречу или передать сообщение."),
                 QStringLiteral("contacts-empty"), _body);
  if (!_requests.empty()) {
    col->addWidget(appSectionTitle(QStringLiteral("Запросы контактов"), _body));
    QList<QWidget*> asks;
    for (const Json& r : _requests) asks << _requestRow(r);
    col->addWidget(rowsGroup(asks));
  }
  addFoot(col, _error, QStringLiteral("contacts-error"), QStringLiteral("Добавить"), QStringLiteral("contact-add"),
          [self] {
            if (self) self->_tasks.start([self] { return _add(self); });
          },
          _body);
}

QWidget* AssistantContacts::_contactRow(const Json& contact) {
  const QString id = idOf(contact), name = jsonText(contact, "name");
  QPointer<AssistantContacts> self(this);
  auto* revoke = new AppIconButton(QStringLiteral("trash-2"), [self, id, name] {
    if (self) self->_tasks.start([self, id, name] { return _revoke(self, id, name); });
  }, QStringLiteral("Отозвать"));
  revoke->setObjectName(QStringLiteral("contact-revoke-") + id);
  revoke->setSemanticLabel(QStringLiteral("Отозвать: ") + name);
  AppRow::Options o;
  o.title = name;
  o.subtitle = contactState(contact, nowOf(_session));
  o.icon = QStringLiteral("user");
  o.maxLines = 2;
  o.trailing = revoke;
  auto* row = new AppRow(std::move(o));
  row->setObjectName(QStringLiteral("contact-") + id);
  return row;
}

QWidget* AssistantContacts::_requestRow(const Json& request) {
  const QString id = idOf(request);
  const bool busy = _deciding.contains(id);
  QPointer<AssistantContacts> self(this);
  auto* buttons = new QWidget;
  auto* line = new QHBoxLayout(buttons);
  line->setContentsMargins(0, 4, 0, 0);
  line->setSpacing(8);
  for (const bool accept : {true, false}) {
    auto* b = keyedButton(accept ? QStringLiteral("Принять") : QStringLiteral("Отклонить"),
                          (accept ? QStringLiteral("contact-accept-") : QStringLiteral("contact-decline-")) + id,
                          accept ? AppButtonKind::primary : AppButtonKind::secondary, AppButtonSize::sm,
                          busy ? std::function<void()>() : [self, id, accept] {
                            if (self) self->_tasks.start([self, id, accept] { return _decide(self, id, accept); });
                          },
                          buttons);
    b->setEnabled(!busy);
    line->addWidget(b);
  }
  line->addStretch(1);
  AppRow::Options o;
  o.title = jsonText(request, "contact");
  QString what = contactRequestWhat(request);
  if (jsonTrue(request, "conflict")) what += QStringLiteral(" · пересекается с делами");
  o.subtitle = what;
  o.icon = QStringLiteral("message-square");
  o.maxLines = 4;
  o.below = buttons;
  auto* row = new AppRow(std::move(o));
  row->setObjectName(QStringLiteral("contact-request-") + id);
  return row;
}

// ---- Webhooks ----

AssistantHooks::AssistantHooks(TrustedSession session, QWidget* parent) : QWidget(parent), _session(std::move(session)) {
  _column = bareColumn(this, 0);
  _rebuild();
  load();
}

void AssistantHooks::load() {
  _tasks.start([self = QPointer(this)] { return _load(self); });
}

QCoro::Task<> AssistantHooks::_load(QPointer<AssistantHooks> self) {
  if (!self || self->_gone) co_return;
  std::shared_ptr<Api> api = apiOf(self->_session);
  if (!api) co_return;
  try {
    auto asked = AssistantApi(api).hooks();
    std::optional<std::vector<Json>> hooks = co_await std::move(asked);
    if (!self) co_return;
    if (!hooks) {
      self->_gone = true;
      self->_hooks.reset();
    } else {
      // A list never holds a secret, whatever the server sent.
      for (Json& h : *hooks)
        if (h.is_object()) h.erase("secret");
      self->_hooks = std::move(*hooks);
    }
  } catch (const std::exception& e) {
    qCInfo(lcArea) << "webhooks not read:" << e.what();
    if (!self) co_return;
    if (!self->_hooks) self->_hooks.emplace();
  }
  self->_later();
}

void AssistantHooks::toggle(const QString& id, bool enabled) {
  _switches.emplace_back(id, enabled);
  if (_switching) return;
  _switching = true;
  _tasks.start([self = QPointer(this)] { return _switch(self); });
}

QCoro::Task<> AssistantHooks::_switch(QPointer<AssistantHooks> self) {
  // One request at a time, so answers land in the order the server took them.
  while (self && !self->_switches.empty()) {
    const QString id = self->_switches.front().first;
    const bool enabled = self->_switches.front().second;
    self->_switches.pop_front();
    std::shared_ptr<Api> api = apiOf(self->_session);
    if (!api) break;
    try {
      auto sent = AssistantApi(api).updateHook(id, Json{{"enabled", enabled}});
      const Json answer = co_await std::move(sent);
      if (!self) co_return;
      self->_error.reset();
      if (self->_hooks)
        for (Json& h : *self->_hooks)
          if (idOf(h) == id) h = hookMerged(h, answer);
    } catch (...) {
      if (!self) co_return;
      self->_error = humanError(std::current_exception());
    }
    self->_later();
  }
  if (self) {
    self->_switching = false;
    self->_switches.clear();
  }
}

QCoro::Task<> AssistantHooks::_remove(QPointer<AssistantHooks> self, QString id, QString name) {
  if (!self) co_return;
  auto asked = AppDialog::confirm(self, QStringLiteral("Адрес вебхука перестанет принимать события."),
                                  QStringLiteral("Удалить"), QStringLiteral("Удалить «") + name + QStringLiteral("»?"),
                                  QStringLiteral("Отмена"), true);
  const bool yes = co_await std::move(asked);
  if (!yes || !self) co_return;
  std::shared_ptr<Api> api = apiOf(self->_session);
  if (!api) co_return;
  try {
    auto sent = AssistantApi(api).deleteHook(id);
    co_await std::move(sent);
  } catch (...) {
    if (self) {
      self->_error = humanError(std::current_exception());
      self->_later();
    }
  }
  if (self) self->load();
}

QCoro::Task<> AssistantHooks::_rotate(QPointer<AssistantHooks> self, QString id) {
  if (!self) co_return;
  auto asked = AppDialog::confirm(self, QStringLiteral("Старый секрет сразу перестанет работать: сервис, который шлёт события, "
                                                       "придётся перенастроить."),
                                  QStringLiteral("Сменить"), QStringLiteral("Сменить секрет?"));
  const bool yes = co_await std::move(asked);
  if (!yes || !self) co_return;
  std::shared_ptr<Api> api = apiOf(self->_session);
  if (!api) co_return;
  Json old;
  if (self->_hooks)
    for (const Json& h : *self->_hooks)
      if (idOf(h) == id) old = h;
  Json answer;
  try {
    auto sent = AssistantApi(api).updateHook(id, Json{{"rotate_secret", true}});
    answer = co_await std::move(sent);
  } catch (...) {
    if (self) {
      self->_error = humanError(std::current_exception());
      self->_later();
    }
    co_return;
  }
  if (!self) co_return;
  co_await _showSecret(self, hookMerged(old, answer, true), true);
}

QCoro::Task<> AssistantHooks::_events(QPointer<AssistantHooks> self, QString id, QString name) {
  if (!self) co_return;
  std::shared_ptr<Api> api = apiOf(self->_session);
  if (!api) co_return;
  std::vector<Json> events;
  std::optional<QString> failed;
  try {
    auto asked = AssistantApi(api).hookEvents(id);
    events = co_await std::move(asked);
  } catch (...) {
    failed = humanError(std::current_exception());
  }
  if (!self) co_return;
  const QDateTime now = nowOf(self->_session);
  QStringList lines, keys;
  for (const Json& e : events) {
    QStringList parts;
    for (const QString& part : {whenText(jsonString(e, "at"), now), jsonText(e, "outcome"), jsonText(e, "summary")})
      if (!part.isEmpty()) parts << part;
    lines << parts.join(QStringLiteral(" · "));
    keys << QStringLiteral("hook-event-") + idOf(e);
  }
  AppModalBuilder build = [=](AppModalHost* host) -> QWidget* {
    const AppTokens& t = AppTokens::of(host);
    QWidget* content = nullptr;
    if (!lines.isEmpty()) {
      content = new QWidget(host);
      auto* col = bareColumn(content, 6);
      for (int i = 0; i < lines.size(); ++i) {
        auto* l = new KitLabel(lines[i], AppText::body(), t.text2, 0, content);
        l->setObjectName(keys[i]);
        col->addWidget(l);
      }
    }
    AppDialog::Options d;
    d.title = QStringLiteral("Журнал «") + name + QStringLiteral("»");
    if (failed) d.message = *failed;
    else if (lines.isEmpty()) d.message = QStringLiteral("Событий пока не было.");
    d.content = content;
    d.actions = {closingButton(QStringLiteral("Закрыть"), QStringLiteral("hook-events-close"), AppButtonKind::text, host)};
    d.width = 480;
    return dialogOf(std::move(d), QStringLiteral("hook-events-dialog"), host);
  };
  auto shown = showAppDialog<bool>(self, std::move(build));
  co_await std::move(shown);
}

QCoro::Task<> AssistantHooks::_add(QPointer<AssistantHooks> self) {
  if (!self) co_return;
  auto asking = std::make_shared<Asking>();
  // The chosen preset and mode, for as long as the dialog is open.
  auto chosen = std::make_shared<std::pair<QString, QString>>(QStringLiteral("generic"), QStringLiteral("wake"));
  AppModalBuilder build = [asking, chosen, self](AppModalHost* host) -> QWidget* {
    const std::weak_ptr<Asking> weak = asking;
    auto* body = askingBody(asking, host, QStringLiteral("Название"), QStringLiteral("GitLab CI"),
                            QStringLiteral("hook-name"), QStringLiteral("Введите название"));
    const auto chips = [&](const QString& title, const QList<std::pair<QString, QString>>& choices, bool preset) {
      body->column()->addWidget(new settings::FieldLabel(title, nullptr, body));
      auto* box = new QWidget(body);
      auto* flow = new WrapLayout(box, 6, 6);
      auto made = std::make_shared<QList<QPointer<AppChip>>>();
      for (const auto& [value, label] : choices) {
        const QString v = value;
        const bool on = (preset ? chosen->first : chosen->second) == v;
        auto* chip = new AppChip(label, on, [chosen, made, v, preset] {
          (preset ? chosen->first : chosen->second) = v;
          for (const QPointer<AppChip>& c : *made)
            if (c) c->setSelected(c->objectName().endsWith(QLatin1Char('-') + v));
        }, box);
        chip->setObjectName((preset ? QStringLiteral("hook-preset-") : QStringLiteral("hook-mode-")) + v);
        made->append(chip);
        flow->addWidget(chip);
      }
      body->column()->addWidget(box);
    };
    chips(QStringLiteral("Откуда"), hookPresets(), true);
    chips(QStringLiteral("Что делать с событием"), hookModes(), false);
    auto* create = keyedButton(QStringLiteral("Создать"), QStringLiteral("hook-create"), AppButtonKind::primary,
                               AppButtonSize::lg, {}, host);
    asking->submit = [weak, chosen, self] {
      if (!self) return;
      QString name;
      const auto a = beginAsking(weak, name);
      if (!a) return;
      Json fields{{"name", jsonValue(name)}, {"preset", jsonValue(chosen->first)}, {"mode", jsonValue(chosen->second)}};
      // Sent by the block, so that a secret that comes after the dialog went is still shown.
      self->_tasks.start([self, a, fields]() -> QCoro::Task<> {
        std::shared_ptr<Api> api = self ? apiOf(self->_session) : nullptr;
        if (!api) co_return;
        try {
          auto sent = AssistantApi(api).createHook(fields);
          Json made = co_await std::move(sent);
          if (!closeWithMade(*a, made) && self) co_await _showSecret(self, std::move(made), false);
        } catch (...) {
          failAsking(*a, std::current_exception());
        }
      });
    };
    armAsking(asking, create);
    AppDialog::Options d;
    d.title = QStringLiteral("Новый вебхук");
    d.content = body;
    d.actions = {cancelButton(QStringLiteral("hook-cancel"), host), create};
    d.width = 460;
    return dialogOf(std::move(d), QStringLiteral("hook-add-dialog"), host);
  };
  auto shown = showAppDialog<bool>(self, std::move(build));
  const std::optional<bool> done = co_await std::move(shown);
  if (!done || !self) co_return;
  co_await _showSecret(self, std::move(asking->made), false);
}

QCoro::Task<> AssistantHooks::_showSecret(QPointer<AssistantHooks> self, Json hook, bool rotated) {
  if (!self) co_return;
  // A new webhook's secret is shown at once; the list follows behind it.
  if (!rotated) self->load();
  const QString name = jsonText(hook, "name"), url = jsonText(hook, "url"), secret = jsonText(hook, "secret");
  const bool token = jsonText(hook, "sig_mode") == QLatin1String("token");
  hook = Json();  // the secret lives on only in the dialog
  std::vector<OnceValue> values{
      {QStringLiteral("Адрес (URL)"), url, QStringLiteral("hook-url")},
      {token ? QStringLiteral("Секрет (токен, заголовок X-Gitlab-Token / X-Webhook-Token)")
             : QStringLiteral("Секрет (подпись HMAC-SHA256)"),
       secret, QStringLiteral("hook-secret")}};
  const QString title = rotated ? QStringLiteral("Новый секрет") : QStringLiteral("Вебхук «") + name + QStringLiteral("» создан");
  auto shown = showOnce(self, title,
                        QStringLiteral("Секрет показывается один раз: потом его не посмотреть, только сменить. Вставьте "
                                       "адрес и секрет в сервис, который будет слать события."),
                        std::move(values), self->_session.copy, QStringLiteral("hook-secret"), 480);
  co_await std::move(shown);
}

void AssistantHooks::_later() {
  queueOnce(this, _queued, [this] { _rebuild(); });
}

void AssistantHooks::_rebuild() {
  _queued = false;
  QVBoxLayout* col = freshBody(_body, _column, this, QStringLiteral("assistant-hooks"));
  _body->setVisible(bool(_hooks));
  if (!_hooks) return;
  QPointer<AssistantHooks> self(this);
  col->addWidget(appSectionTitle(QStringLiteral("Вебхуки"), _body));
  QList<QWidget*> rows;
  for (const Json& h : *_hooks) rows << _row(h);
  addRowsOrEmpty(col, rows,
                 QStringLiteral("Внешние сервисы (GitLab, Home Assistant и другие) смогут будить помощника "
                                "или присылать вам уведомления."),
                 QStringLiteral("hooks-empty"), _body);
  addFoot(col, _error, QStringLiteral("hooks-error"), QStringLiteral("Создать"), QStringLiteral("hook-add"),
          [self] {
            if (self) self->_tasks.start([self] { return _add(self); });
          },
          _body);
}

QWidget* AssistantHooks::_row(const Json& hook) {
  const QString id = idOf(hook), name = jsonText(hook, "name");
  QPointer<AssistantHooks> self(this);
  auto* buttons = new QWidget;
  auto* flow = new WrapLayout(buttons, 4, 4);
  const auto small = [&](const QString& label, const QString& key, std::function<void()> action) {
    AppButton* b = keyedButton(label, key, AppButtonKind::text, AppButtonSize::sm, std::move(action), buttons);
    b->setReadWith(name);
    flow->addWidget(b);
  };
  small(QStringLiteral("Журнал"), QStringLiteral("hook-events-") + id, [self, id, name] {
    if (self) self->_tasks.start([self, id, name] { return _events(self, id, name); });
  });
  small(QStringLiteral("Сменить секрет"), QStringLiteral("hook-rotate-") + id, [self, id] {
    if (self) self->_tasks.start([self, id] { return _rotate(self, id); });
  });
  small(QStringLiteral("Удалить"), QStringLiteral("hook-delete-") + id, [self, id, name] {
    if (self) self->_tasks.start([self, id, name] { return _remove(self, id, name); });
  });
  AppRow::Options o;
  o.title = name;
  o.subtitle = hookSubtitle(hook, nowOf(_session));
  o.icon = QStringLiteral("zap");
  o.maxLines = 2;
  o.switchValue = jsonTrue(hook, "enabled");
  o.onSwitch = [self, id](bool on) {
    if (self) self->toggle(id, on);
  };
  o.below = buttons;
  auto* row = new AppRow(std::move(o));
  row->setObjectName(QStringLiteral("hook-") + id);
  return row;
}

}  // namespace assistant_settings
