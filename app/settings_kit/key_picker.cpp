#include "settings_kit/key_picker.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "api/tools_api.h"
#include "api/tools_texts.h"
#include "core/js_text.h"
#include "platform/async.h"
#include "settings_kit/tools_common.h"
#include "ui/kit/buttons.h"
#include "ui/kit/field.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/lucide.h"
#include "ui/kit/pressable.h"
#include "ui/kit/sheet.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace settings {

const QString KeyPicker::kNewKey = QString(QChar(0)) + QStringLiteral("new");

namespace {

QCoro::Task<std::optional<QString>> sheetOfKeys(QWidget* context, QStringList names, QString chosen) {
  AppModalBuilder build = [names, chosen](AppModalHost* host) -> QWidget* {
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(16, 0, 16, 16);
    QList<QWidget*> rows;
    auto row = [&](const QString& key, const QString& title, const QString& icon, std::optional<QString> value,
                   const QString& answer) {
      AppRow::Options o;
      o.title = title;
      o.icon = icon;
      o.value = value;
      o.onTap = [host, answer] { host->close(answer); };
      auto* r = new AppRow(o, body);
      r->setObjectName(key);
      rows << r;
    };
    row(QStringLiteral("key-none"), QStringLiteral("Без ключа"), QStringLiteral("lock"), std::nullopt, QString());
    for (const QString& n : names)
      row(QStringLiteral("key-") + n, n, QStringLiteral("key-round"),
          n == chosen ? std::optional(QStringLiteral("выбран")) : std::nullopt, n);
    column->addWidget(new AppGroup(rows, QMargins(0, 0, 0, 0), false, 14, body));
    column->addSpacing(12);
    auto* add = new AppButton(QStringLiteral("Новый ключ"), [host] { host->close(KeyPicker::kNewKey); },
                              AppButtonKind::secondary, AppButtonSize::md, body);
    add->setObjectName(QStringLiteral("key-new"));
    add->setIcon(QStringLiteral("plus"));
    add->setExpand(true);
    column->addWidget(add);
    return body;
  };
  AppSheetOptions options;
  options.title = QStringLiteral("Ключ из хранилища");
  auto shown = showAppSheet<QString>(context, std::move(build), options);
  std::optional<QString> out = co_await std::move(shown);
  co_return out;
}

}  // namespace

QStringList vaultKeyNames(const Json& list) {
  QStringList names;
  if (!list.is_array()) return names;
  for (const Json& e : list) {
    if (!e.is_object()) continue;
    const QString kind = jsonText(e, "kind");
    if (kind == QLatin1String("server") || kind == QLatin1String("ssh_key")) continue;
    const Json* name = jsonFind(e, "name");
    if (name && !name->is_null()) names << jsonTextForm(*name);
  }
  return names;
}

std::optional<QString> vaultNameError(const QString& name) {
  static const QRegularExpression kName(QStringLiteral("^[a-z][a-z0-9_]{0,39}$"));
  if (kName.match(name).hasMatch()) return std::nullopt;
  return QStringLiteral("Название: строчные латинские буквы, цифры и «_», с буквы");
}

// ---- NewKeyForm ----

NewKeyForm::NewKeyForm(std::shared_ptr<Api> api, QString suggested, std::function<void(QString)> done, QWidget* parent)
    : QWidget(parent), _api(std::move(api)), _done(std::move(done)) {
  setObjectName(QStringLiteral("new-key"));
  const AppTokens& t = AppTokens::of(this);
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  col->addWidget(new FieldLabel(QStringLiteral("Название")));
  _name = new AppTextField({.hint = QStringLiteral("gitlab"), .mono = true}, this);
  _name->setObjectName(QStringLiteral("new-key-name"));
  _name->setText(suggested);
  col->addWidget(_name);
  col->addWidget(new FieldLabel(QStringLiteral("Значение")));
  _value = new AppTextField({.helper = QStringLiteral("Хранится в «Ключах и паролях», агент его не видит"),
                             .obscure = true},
                            this);
  _value->setObjectName(QStringLiteral("new-key-value"));
  col->addWidget(_value);
  col->addWidget(new FieldLabel(QStringLiteral("Для чего")));
  _note = new AppTextField({}, this);
  _note->setObjectName(QStringLiteral("new-key-note"));
  col->addWidget(_note);
  _errorLine = new KitLabel({}, AppText::caption(), t.red, 0, this);
  col->addWidget(_errorLine);
  col->addSpacing(16);
  auto* button = new AppButton(QStringLiteral("Сохранить ключ"), {}, AppButtonKind::primary, AppButtonSize::lg, this);
  button->setObjectName(QStringLiteral("new-key-save"));
  button->setExpand(true);
  _button = button;
  col->addWidget(button);
  _sync();
}

QCoro::Task<> NewKeyForm::save() {
  QPointer<NewKeyForm> self(this);
  if (_busy) co_return;
  const QString name = jsTrim(_name->text());
  if (auto e = vaultNameError(name)) {
    _error = e;
    _sync();
    co_return;
  }
  const QString value = _value->text();
  if (value.isEmpty()) {
    _error = QStringLiteral("Вставьте значение ключа");
    _sync();
    co_return;
  }
  _busy = true;
  _error.reset();
  _sync();
  try {
    auto add = ToolsApi::vaultAddToken(_api, name, value, jsTrim(_note->text()));
    co_await std::move(add);
    if (!self) co_return;
    _value->setText(QString());
    if (_done) _done(name);
  } catch (const std::exception&) {
    if (!self) co_return;
    _busy = false;
    _error = toolsError(std::current_exception());
    _sync();
  }
}

void NewKeyForm::_sync() {
  _errorLine->setText(_error.value_or(QString()));
  _errorLine->setVisible(_error.has_value());
  auto* button = static_cast<AppButton*>(_button);
  button->setBusy(_busy);
  button->setOnPressed(_busy ? std::function<void()>() : [this] { _tasks.start([this] { return save(); }); });
}

QCoro::Task<std::optional<QString>> newKeyDialog(QWidget* context, std::shared_ptr<Api> api, QString suggested) {
  std::function<QWidget*(QWidget*, std::function<void(QString)>)> build =
      [api, suggested](QWidget* host, std::function<void(QString)> done) -> QWidget* {
    return new NewKeyForm(api, suggested, std::move(done), host);
  };
  auto shown = showToolsForm<QString>(context, std::move(build), QStringLiteral("Новый ключ"));
  std::optional<QString> out = co_await std::move(shown);
  co_return out;
}

// ---- KeyPicker ----

KeyPicker::KeyPicker(std::shared_ptr<Api> api, std::optional<QString> chosen,
                     std::function<void(std::optional<QString>)> onKey, QString suggested, QWidget* parent)
    : QWidget(parent),
      _api(std::move(api)),
      _chosen(chosen && !chosen->isEmpty() ? chosen : std::nullopt),
      _onKey(std::move(onKey)),
      _suggested(std::move(suggested)) {
  setObjectName(QStringLiteral("key-picker"));
  setCursor(Qt::PointingHandCursor);
  setAccessibleName(QStringLiteral("Ключ: ") + _chosen.value_or(QStringLiteral("не выбран")));
  const AppTokens& t = AppTokens::of(this);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 10, 12, 10);
  row->setSpacing(8);
  row->addWidget(new LucideIcon(QStringLiteral("key-round"), 16, this));
  row->addWidget(new KitLabel(_chosen.value_or(QStringLiteral("Не выбран")), AppText::body(), _chosen ? t.text : t.text4,
                              1, this),
                 1);
  row->addWidget(new LucideIcon(QStringLiteral("chevron-down"), 16, this));
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, t.fill);
  setPalette(pal);
}

void KeyPicker::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  if (_loadStarted) return;
  _loadStarted = true;
  _tasks.start([this] { return load(); });
}

QCoro::Task<> KeyPicker::load() {
  QPointer<KeyPicker> self(this);
  try {
    auto names = ToolsApi::vaultNames(_api);
    const Json list = co_await std::move(names);
    if (!self) co_return;
    _names = vaultKeyNames(list);
  } catch (const std::exception&) {
    if (!self) co_return;
    // An unreadable vault still offers "Без ключа" and a new key.
    if (!_names) _names = QStringList();
  }
}

void KeyPicker::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && _names)
    _tasks.start([this] { return open(); });
}

QCoro::Task<> KeyPicker::open() {
  QPointer<KeyPicker> self(this);
  if (!_names) co_return;
  Choose chooser = choose ? choose : Choose(sheetOfKeys);
  auto shown = chooser(this, *_names, _chosen.value_or(QString()));
  const std::optional<QString> picked = co_await std::move(shown);
  if (!self || !picked) co_return;
  if (*picked != kNewKey) {
    if (_onKey) _onKey(picked->isEmpty() ? std::nullopt : picked);
    co_return;
  }
  MakeKey maker = makeKey ? makeKey : MakeKey(newKeyDialog);
  auto made = maker(this, _api, _suggested);
  const std::optional<QString> name = co_await std::move(made);
  if (!self || !name) co_return;
  auto again = load();
  co_await std::move(again);
  if (!self) co_return;
  if (_onKey) _onKey(name);
}

// ---- TokenInput ----

TokenInput::TokenInput(Options options, QWidget* parent) : QWidget(parent), _o(std::move(options)) {
  setObjectName(QStringLiteral("token-input"));
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  _typed = new QWidget(this);
  auto* tc = new QVBoxLayout(_typed);
  tc->setContentsMargins(0, 0, 0, 0);
  tc->setSpacing(0);
  tc->addWidget(new FieldLabel(QStringLiteral("Токен"), new AccentLink(QStringLiteral("Вставить"), [this] { paste(); })));
  AppTextField::Options o;
  o.hint = QStringLiteral("Можно пусто для публичных");
  o.obscure = true;
  o.mono = true;
  o.onChanged = [this](const QString&) {
    if (_o.onChange) _o.onChange();
  };
  _field = new AppTextField(std::move(o), _typed);
  _field->setObjectName(QStringLiteral("token-value"));
  if (_field->lineEdit()) _field->lineEdit()->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
  tc->addWidget(_field);
  col->addWidget(_typed);
  _vaultBox = new QWidget(this);
  auto* vc = new QVBoxLayout(_vaultBox);
  vc->setContentsMargins(0, 0, 0, 0);
  vc->setSpacing(4);
  vc->addWidget(new FieldLabel(QStringLiteral("Токен")));
  _vaultError = new KitLabel({}, AppText::caption(), AppTokens::of(this).red, 0, _vaultBox);
  vc->addWidget(_vaultError);
  col->addWidget(_vaultBox);
  auto* mode = new Pressable(this);
  mode->setObjectName(QStringLiteral("token-mode"));
  auto* ml = new QHBoxLayout(mode);
  ml->setContentsMargins(0, 6, 0, 0);
  _modeLink = new KitLabel({}, AppText::caption(), AppTokens::of(this).accentText, 1, mode);
  _modeLink->setAttribute(Qt::WA_TransparentForMouseEvents);
  ml->addWidget(_modeLink);
  ml->addStretch();
  mode->setOnTap([this] { toggleMode(); });
  _mode = mode;
  col->addWidget(mode);
  _build();
}

void TokenInput::set(bool vault, std::optional<QString> key, std::optional<QString> error, const QString& help,
                     const QString& suggested) {
  const bool rebuildPicker = vault != _o.vault || key != _o.key;
  _o.vault = vault;
  _o.key = std::move(key);
  _o.error = std::move(error);
  _o.help = help;
  _o.suggested = suggested;
  if (rebuildPicker && _picker) {
    _picker->hide();
    _picker->setParent(nullptr);
    _picker->deleteLater();
    _picker = nullptr;
  }
  if (_picker) _picker->setSuggested(suggested);
  _build();
}

void TokenInput::_build() {
  _typed->setVisible(!_o.vault);
  _vaultBox->setVisible(_o.vault);
  _field->setError(_o.vault ? std::nullopt : _o.error);
  _field->setHelper(_o.help.isEmpty() ? std::nullopt : std::optional(_o.help));
  if (_o.vault && !_picker) {
    auto onKey = _o.onKey;
    _picker = new KeyPicker(_o.api, _o.key, [onKey](std::optional<QString> k) {
      if (onKey) onKey(std::move(k));
    }, _o.suggested, _vaultBox);
    static_cast<QVBoxLayout*>(_vaultBox->layout())->insertWidget(1, _picker);
  }
  _vaultError->setText(_o.error.value_or(QString()));
  _vaultError->setVisible(_o.vault && _o.error);
  _modeLink->setText(_o.vault ? QStringLiteral("или вставить токен")
                              : QStringLiteral("или выбрать из «Ключей и паролей»"));
  static_cast<Pressable*>(_mode)->setSemanticLabel(_o.vault ? QStringLiteral("Вставить токен")
                                                            : QStringLiteral("Выбрать из ключей"));
}

QString TokenInput::text() const { return _field->text(); }

void TokenInput::toggleMode() {
  if (_o.onMode) _o.onMode(!_o.vault);
}

void TokenInput::paste() {
  const QClipboard* clip = QGuiApplication::clipboard();
  const QString text = clip ? jsTrim(clip->text()) : QString();
  if (text.isEmpty()) return;
  _field->setText(text);
  if (_o.onChange) _o.onChange();
}

}  // namespace settings
