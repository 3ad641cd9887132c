#include "settings/settings_keys.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QRegularExpression>
#include <QScrollArea>
#include <QVBoxLayout>

#include "api/api.h"
#include "api/human_error.h"
#include "core/failures.h"
#include "core/js_text.h"
#include "core/url_path.h"
#include "dialogs/reveal_dialog.h"
#include "platform/async.h"
#include "platform/outliving.h"
#include "platform/platform_utils.h"
#include "settings/memory_logic.h"
#include "state/page_cache.h"
#include "ui/kit/buttons.h"
#include "ui/kit/controls.h"
#include "ui/kit/field.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/lucide.h"
#include "ui/kit/progress_bar.h"
#include "ui/kit/sheet.h"
#include "ui/kit/wrap_layout.h"
#include "settings_kit/tools_common.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

VELMORA_LOG_AREA("velmora.prefs")

namespace settings {

namespace {

const QString kVault = QStringLiteral("/v1/vault");

QString entryId(const Json& e) {
  const Json* v = jsonFind(e, "id");
  return v && !v->is_null() ? jsonTextForm(*v) : QString();
}

QString entryName(const Json& e) {
  const Json* v = jsonFind(e, "name");
  return v && !v->is_null() ? jsonTextForm(*v) : QString();
}

bool freshVault(Api* api) {
  const auto at = PageCache::at(api, kVault);
  return at && at->msecsTo(QDateTime::currentDateTimeUtc()) < 10'000;
}

}  // namespace

const QList<VaultKind>& vaultKinds() {
  static const QList<VaultKind> kinds = {
      {"token", "Токен", "key-round", true, false, true},
      {"password", "Пароль", "key-round", true, false, true},
      {"ssh_key", "SSH-ключ", "terminal", true, true, true},
      {"server", "Сервер (ssh)", "server", false, false, false},
      {"text", "Текст / файл", "key-round", true, true, true},
  };
  return kinds;
}

const VaultKind* vaultKind(const QString& kind) {
  for (const VaultKind& k : vaultKinds())
    if (kind == QLatin1String(k.kind)) return &k;
  return nullptr;
}

QStringList vaultOrigins(const QString& text) {
  static const QRegularExpression sep(QStringLiteral("[,;\\s]+"));
  QStringList out;
  for (const QString& piece : text.split(sep)) {
    const QString site = jsTrim(piece);
    if (!site.isEmpty()) out << site;
  }
  return out;
}

Json vaultBody(const VaultDraft& d) {
  Json body = Json::object();
  body["name"] = jsTrim(d.name).toStdString();
  body["kind"] = d.kind.toStdString();
  body["value"] = d.value.toStdString();
  body["note"] = jsTrim(d.note).toStdString();
  if (d.kind == QLatin1String("text") && d.totp) body["totp"] = true;
  const QStringList sites = vaultOrigins(d.origins);
  if (!sites.isEmpty()) {
    Json list = Json::array();
    for (const QString& s : sites) list.push_back(s.toStdString());
    body["origins"] = list;
  }
  return body;
}

QString vaultSubtitle(const Json& entry) {
  const Json* k = jsonFind(entry, "kind");
  const QString kind = k && !k->is_null() ? jsonTextForm(*k) : QString();
  const VaultKind* known = vaultKind(kind);
  QString out = (known ? QString::fromUtf8(known->label).toLower() : kind) + QStringLiteral(" · ");
  const Json* used = jsonFind(entry, "last_used_at");
  if (!used || used->is_null()) return out + QStringLiteral("не использовался");
  return out + QStringLiteral("использован ") + memoryDate(*used);
}

namespace {

QCoro::Task<bool> askInDialog(QWidget* context, QString title, QString message, QString action) {
  auto ask = AppDialog::confirm(context, message, action, title, QStringLiteral("Отмена"), true);
  co_return co_await std::move(ask);
}

}  // namespace

KeysPage::KeysPage(SessionFace session, QWidget* parent)
    : QWidget(parent), confirm(askInDialog), _session(std::move(session)) {
  setObjectName(QStringLiteral("settings-keys"));
  _column = new QVBoxLayout(this);
  _column->setContentsMargins(0, 0, 0, 0);
  _column->setSpacing(0);
  auto* head = new KitLabel(QStringLiteral("Токены и пароли, которые агент попросил в чатах. Он видит только "
                                           "названия; значение увидите лишь вы — после отпечатка, лица или пароля."),
                            AppText::body(), AppTokens::of(this).text3, 0);
  head->setContentsMargins(4, 0, 4, 16);
  _column->addWidget(head);
  _listBox = new QWidget;
  auto* lv = new QVBoxLayout(_listBox);
  lv->setContentsMargins(0, 0, 0, 0);
  _column->addWidget(_listBox, 1);
  _formBox = _form();
  _column->addWidget(_formBox);
  _formBox->hide();

  if (auto cached = PageCache::peek(_session.api().get(), kVault); cached && cached->is_array()) {
    QList<Json> list;
    for (const Json& e : *cached) list << e;
    _items = list;
  }
  _rebuild();
  if (!freshVault(_session.api().get())) _reload();
  else _work = platform::Completion::done();
}

KeysPage::~KeysPage() = default;

void KeysPage::_reload() {
  _work = _tasks.startCompletion([this] { return _load(); });
}

QCoro::Task<> KeysPage::_load() {
  QPointer<KeysPage> self(this);
  std::shared_ptr<Api> api = _session.api();
  if (!api) co_return;
  std::optional<QList<Json>> got;
  try {
    auto get = PageCache::get(api.get(), kVault);
    const Json answer = co_await std::move(get);
    if (answer.is_array()) {
      QList<Json> list;
      for (const Json& e : answer)
        if (e.is_object()) list << e;
        else logDropped(lcArea(), "a vault entry that is not an object");
      got = list;
    } else {
      logDropped(lcArea(), "a vault list that is not a list");
    }
  } catch (const std::exception&) {
    logDropped(lcArea(), "the vault list");
  }
  if (!self) co_return;
  if (got) _items = got;
  else if (!_items) _items = QList<Json>{};
  _rebuild();
}

QWidget* KeysPage::_form() {
  auto* box = new QWidget;
  box->setObjectName(QStringLiteral("vault-form"));
  auto* v = new QVBoxLayout(box);
  v->setContentsMargins(0, 12, 0, 0);
  v->setSpacing(0);
  AppTextField::Options name;
  name.label = QStringLiteral("Название");
  name.hint = QStringLiteral("github");
  name.helper = QStringLiteral("Латиницей, так его увидит агент");
  name.mono = true;
  _name = new AppTextField(name);
  // Every change of the name, typed or set, moves the save button.
  if (QLineEdit* edit = _name->lineEdit()) connect(edit, &QLineEdit::textChanged, this, [this] { _syncForm(); });
  _name->setObjectName(QStringLiteral("vault-name"));
  v->addWidget(_name);
  v->addSpacing(12);
  v->addWidget(new settings::FieldLabel(QStringLiteral("Вид")));
  auto* chips = new QWidget;
  auto* wrap = new WrapLayout(chips, 8, 8);
  for (const VaultKind& k : vaultKinds()) {
    if (!k.offered) continue;
    const QString kind = QString::fromLatin1(k.kind);
    auto* chip = new AppChip(QString::fromUtf8(k.label), kind == _kind, [this, kind] { chooseKind(kind); });
    chip->setObjectName(QStringLiteral("vault-kind-") + kind);
    chip->setProperty("kind", kind);
    wrap->addWidget(chip);
    _chips << chip;
  }
  v->addWidget(chips);
  v->addSpacing(16);
  AppTextField::Options plain;
  plain.label = QStringLiteral("Значение");
  plain.mono = true;
  plain.maxLines = 5;
  plain.minHeight = 96;
  _value = new AppTextField(plain);
  _value->setObjectName(QStringLiteral("vault-value"));
  AppTextField::Options hidden;
  hidden.label = QStringLiteral("Значение");
  hidden.mono = true;
  hidden.obscure = true;
  _valueHidden = new AppTextField(hidden);
  _valueHidden->setObjectName(QStringLiteral("vault-value-hidden"));
  v->addWidget(_value);
  v->addWidget(_valueHidden);
  v->addSpacing(16);
  AppRow::Options totp;
  totp.title = QStringLiteral("Это код двухфакторки (TOTP)");
  totp.subtitle = QStringLiteral("В значении — секрет base32 или ссылка otpauth://. Агент получает шестизначные "
                                 "коды, а не сам секрет");
  totp.maxLines = 3;
  totp.switchValue = false;
  totp.onSwitch = [this](bool on) { setTotp(on); };
  auto* totpRow = new AppRow(totp);
  totpRow->setObjectName(QStringLiteral("vault-totp"));
  _totpRow = new QWidget;
  auto* tv = new QVBoxLayout(_totpRow);
  tv->setContentsMargins(0, 0, 0, 16);
  tv->addWidget(new AppGroup({totpRow}, QMargins()));
  v->addWidget(_totpRow);
  AppTextField::Options origins;
  origins.label = QStringLiteral("Сайты, где можно вводить");
  origins.hint = QStringLiteral("github.com, gitlab.com");
  origins.helper = QStringLiteral("Через запятую. Пусто — без ограничения по сайтам");
  origins.mono = true;
  _origins = new AppTextField(origins);
  _origins->setObjectName(QStringLiteral("vault-origins"));
  v->addWidget(_origins);
  v->addSpacing(16);
  AppTextField::Options note;
  note.label = QStringLiteral("Для чего");
  note.hint = QStringLiteral("Необязательно");
  _note = new AppTextField(note);
  _note->setObjectName(QStringLiteral("vault-note"));
  v->addWidget(_note);
  v->addSpacing(20);
  _saveButton = new AppButton(QStringLiteral("Сохранить"), [this] { save(); });
  _saveButton->setObjectName(QStringLiteral("vault-save"));
  _saveButton->setExpand(true);
  v->addWidget(_saveButton);
  auto* cancel = new AppButton(QStringLiteral("Отмена"), [this] { cancelForm(); });
  cancel->setKind(AppButtonKind::text);
  cancel->setExpand(true);
  v->addWidget(cancel);
  return box;
}

void KeysPage::_syncForm() {
  const VaultKind* k = vaultKind(_kind);
  const bool hidden = !k || !k->multiLine || (_kind == QLatin1String("text") && _totp);
  AppTextField* show = hidden ? _valueHidden : _value;
  AppTextField* hide = hidden ? _value : _valueHidden;
  if (hide->isVisibleTo(_formBox) || !show->isVisibleTo(_formBox)) {
    if (!hide->text().isEmpty() || show->text().isEmpty()) show->setText(hide->text());
  }
  hide->hide();
  show->show();
  for (QWidget* chip : _chips)
    static_cast<AppChip*>(chip)->setSelected(chip->property("kind").toString() == _kind);
  _totpRow->setVisible(_kind == QLatin1String("text"));
  if (auto* row = _totpRow->findChild<AppRow*>(); row && row->rowSwitch()) row->rowSwitch()->setValue(_totp);
  _note->setError(_error);
  if (!_error) _note->setHelper(std::nullopt);
  _saveButton->setLabel(_saving ? QStringLiteral("Сохраняю…") : QStringLiteral("Сохранить"));
  _saveButton->setBusy(_saving);
  _saveButton->setEnabled(!_saving && !jsTrim(_name->text()).isEmpty());
}

void KeysPage::openForm() {
  _adding = true;
  _rebuild();
  _name->setFocus();
}

void KeysPage::cancelForm() {
  _adding = false;
  _rebuild();
}

void KeysPage::chooseKind(const QString& kind) {
  _kind = kind;
  _syncForm();
}

void KeysPage::setTotp(bool on) {
  _totp = on;
  _syncForm();
}

void KeysPage::save() {
  if (_saving || jsTrim(_name->text()).isEmpty()) return;
  _work = platform::outlivingCompletion([this] { return _saveEntry(); });
}

QCoro::Task<> KeysPage::_saveEntry() {
  QPointer<KeysPage> self(this);
  std::shared_ptr<Api> api = _session.api();
  if (!api) co_return;
  _saving = true;
  _error.reset();
  _syncForm();
  const VaultKind* k = vaultKind(_kind);
  const bool hidden = !k || !k->multiLine || (_kind == QLatin1String("text") && _totp);
  VaultDraft d{_name->text(), _kind, (hidden ? _valueHidden : _value)->text(), _note->text(), _origins->text(), _totp};
  try {
    auto post = api->call(QStringLiteral("POST"), kVault, vaultBody(d));
    co_await std::move(post);
    if (!self) co_return;
    for (AppTextField* f : {_name, _value, _valueHidden, _note, _origins}) f->setText({});
    _totp = false;
    _adding = false;
    _saving = false;
    _rebuild();
    auto reload = _load();
    co_await std::move(reload);
  } catch (const std::exception& e) {
    if (!self) co_return;
    _saving = false;
    _error = humanError(e);
    _syncForm();
  }
}

void KeysPage::_rebuild() {
  auto* lv = static_cast<QVBoxLayout*>(_listBox->layout());
  while (QLayoutItem* it = lv->takeAt(0)) {
    if (QWidget* w = it->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete it;
  }
  const bool narrowForm = _adding && isNarrow(this);
  _listBox->setVisible(!narrowForm);
  _formBox->setVisible(_adding);
  _syncForm();
  if (narrowForm) return;
  auto addButton = [this] {
    auto* b = new AppButton(QStringLiteral("Добавить ключ"), [this] { openForm(); });
    b->setObjectName(QStringLiteral("vault-add"));
    b->setKind(AppButtonKind::secondary);
    b->setSize(AppButtonSize::md);
    b->setIcon(QStringLiteral("plus"));
    return b;
  };
  if (!_items) {
    lv->addWidget(new LinearProgress);
    lv->addStretch();
    return;
  }
  if (_items->isEmpty() && !_adding) {
    const AppTokens& t = AppTokens::of(this);
    lv->addStretch();
    auto* icon = new LucideIcon(QStringLiteral("key-round"), 36);
    icon->setColor(t.text4);
    lv->addWidget(icon, 0, Qt::AlignHCenter);
    lv->addSpacing(10);
    lv->addWidget(new KitLabel(QStringLiteral("Ключей пока нет"), AppText::body(), t.text, 0), 0, Qt::AlignHCenter);
    lv->addSpacing(6);
    auto* cap = new KitLabel(QStringLiteral("Когда агенту понадобится, например, токен GitHub, он попросит его прямо в "
                                            "чате. Добавлять заранее не обязательно."),
                             AppText::caption(), t.text3, 0);
    cap->setAlignment(Qt::AlignHCenter);
    cap->setMaximumWidth(380);
    lv->addWidget(cap, 0, Qt::AlignHCenter);
    lv->addSpacing(6);
    lv->addWidget(addButton(), 0, Qt::AlignHCenter);
    lv->addStretch();
    return;
  }
  QList<QWidget*> rows;
  for (const Json& e : *_items) {
    AppRow::Options o;
    o.title = entryName(e);
    o.maxLines = 1;
    o.subtitle = vaultSubtitle(e);
    const Json* k = jsonFind(e, "kind");
    const VaultKind* known = vaultKind(k && !k->is_null() ? jsonTextForm(*k) : QString());
    o.icon = QString::fromLatin1(known ? known->icon : "key-round");
    o.chevron = true;
    o.onTap = [this, e] { _tasks.start([this, e] { return details(e); }); };
    auto* r = new AppRow(o);
    r->setObjectName(QStringLiteral("vault-") + entryId(e));
    r->setProperty("rowTitle", o.title);
    r->setProperty("rowSubtitle", *o.subtitle);
    r->setProperty("rowIcon", o.icon);
    rows << r;
  }
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidget(new AppGroup(rows, QMargins()));
  lv->addWidget(scroll, 1);
  lv->addSpacing(12);
  if (!_adding) lv->addWidget(addButton(), 0, Qt::AlignLeft);
}

QCoro::Task<bool> KeysPage::setAsk(Json entry, bool on) {
  QPointer<KeysPage> self(this);
  const QString name = entryName(entry);
  if (!on) {
    auto ask = confirm(this, QStringLiteral("Отключить вопрос?"),
                         QStringLiteral("Агент сможет использовать «") + name + QStringLiteral("» без вашего подтверждения."),
                         QStringLiteral("Отключить"));
    const bool yes = co_await std::move(ask);
    if (!yes || !self) co_return false;
  }
  const SessionFace session = _session;
  std::shared_ptr<Api> api = session.api();
  if (!api) co_return false;
  try {
    auto patch = api->call(QStringLiteral("PATCH"), kVault + QLatin1Char('/') + pathSegment(entryId(entry)),
                           Json{{"ask", on}});
    co_await std::move(patch);
  } catch (const std::exception& e) {
    // The switch keeps its place, and the refusal is said.
    session.say(QStringLiteral("Не получилось переключить. ") + humanError(e),
                std::current_exception());
    co_return false;
  }
  if (!self) co_return true;
  if (_items)
    for (Json& e : *_items)
      if (entryId(e) == entryId(entry)) e["ask"] = on;
  _reload();
  co_return true;
}

QCoro::Task<bool> KeysPage::remove(Json entry) {
  QPointer<KeysPage> self(this);
  const QString name = entryName(entry);
  auto ask = confirm(this, QStringLiteral("Удалить «") + name + QStringLiteral("»?"),
                       QStringLiteral("Агент больше не сможет им пользоваться, а значение не восстановить."),
                       QStringLiteral("Удалить"));
  const bool yes = co_await std::move(ask);
  if (!yes || !self) co_return false;
  const SessionFace session = _session;
  std::shared_ptr<Api> api = session.api();
  if (!api) co_return false;
  try {
    auto del = api->call(QStringLiteral("DELETE"), kVault + QLatin1Char('/') + pathSegment(entryId(entry)));
    co_await std::move(del);
  } catch (const std::exception& e) {
    session.say(QStringLiteral("Не получилось удалить. ") + humanError(e),
                std::current_exception());
    co_return false;
  }
  if (self) _reload();
  co_return true;
}

QCoro::Task<> KeysPage::details(Json entry) {
  QPointer<KeysPage> self(this);
  const QString id = entryId(entry);
  const Json* k = jsonFind(entry, "kind");
  const bool server = k && k->is_string() && k->get<std::string>() == "server";
  AppSheetOptions options;
  options.title = entryName(entry);
  options.closable = true;
  auto shown = showAppSheet<bool>(this, [self, entry, id, server](AppModalHost* host) -> QWidget* {
    auto* body = new QWidget;
    auto* v = new QVBoxLayout(body);
    QPointer<AppModalHost> h(host);
    QList<QWidget*> first;
    if (!server) {
      AppRow::Options show;
      show.title = QStringLiteral("Показать значение");
      show.chevron = true;
      show.onTap = [self, entry, id, body] {
        if (!self) return;
        auto run = [](QPointer<KeysPage> self, QPointer<QWidget> body, Json entry, QString id) -> QCoro::Task<> {
          if (!self || !body) co_return;
          std::shared_ptr<Api> api = self->_session.api();
          if (!api) co_return;
          auto reveal = revealVaultValue(body, std::move(api), id, entryName(entry));
          co_await std::move(reveal);
          if (self) self->_reload();
        };
        self->_tasks.start([&] { return run(self, body, entry, id); });
      };
      auto* r = new AppRow(show);
      r->setObjectName(QStringLiteral("vault-show-") + id);
      first << r;
    }
    AppRow::Options ask;
    ask.title = QStringLiteral("Спрашивать перед использованием");
    ask.subtitle = QStringLiteral("Агент ждёт вашего «да» каждый раз");
    ask.switchValue = jsonTrue(entry, "ask");
    auto* askRow = new AppRow(ask);
    askRow->setObjectName(QStringLiteral("vault-ask-") + id);
    QPointer<AppRow> askPtr(askRow);
    if (AppSwitch* sw = askRow->rowSwitch())
      sw->setOnChanged([self, entry, askPtr](bool v) {
        auto run = [](QPointer<KeysPage> self, QPointer<AppRow> row, Json entry, bool v) -> QCoro::Task<> {
          if (!self) co_return;
          auto set = self->setAsk(entry, v);
          const bool done = co_await std::move(set);
          if (done && row && row->rowSwitch()) row->rowSwitch()->setValue(v);
        };
        platform::outlivingCall(run, self, askPtr, entry, v);
      });
    first << askRow;
    v->addWidget(new AppGroup(first, QMargins()));
    v->addSpacing(16);
    AppRow::Options del;
    del.title = QStringLiteral("Удалить");
    del.danger = true;
    del.onTap = [self, entry, h] {
      auto run = [](QPointer<KeysPage> self, QPointer<AppModalHost> h, Json entry) -> QCoro::Task<> {
        if (!self) co_return;
        auto rm = self->remove(entry);
        const bool gone = co_await std::move(rm);
        if (gone && h) h->dismiss();
      };
      platform::outlivingCall(run, self, h, entry);
    };
    auto* delRow = new AppRow(del);
    delRow->setObjectName(QStringLiteral("vault-delete-") + id);
    v->addWidget(new AppGroup({delRow}, QMargins()));
    return body;
  }, options);
  co_await std::move(shown);
}

}  // namespace settings
