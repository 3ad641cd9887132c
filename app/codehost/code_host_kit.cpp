#include "codehost/code_host_kit.h"

#include <QDesktopServices>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

#include "api/api.h"
#include "api/human_error.h"
#include "core/wiring.h"
#include "platform/async.h"
#include "platform/hand_out.h"
#include "ui/kit/buttons.h"
#include "ui/kit/field.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/sheet.h"
#include "settings_kit/page_stack.h"
#include "settings_kit/tools_common.h"
#include "state/session_face.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace codehost {

void openOutside(const SessionFace& session, const QString& url) {
  if (const auto& open = core::faceOf<CodeHostLinks>(session.wiring().get()).openOutside) open(url);
}

QCoro::Task<bool> askDanger(QWidget* context, QString title, QString message, QString action) {
  co_return co_await AppDialog::confirm(context, std::move(message), std::move(action), std::move(title),
                                        QStringLiteral("Отмена"), true);
}

void pushPage(QWidget* w, QWidget* page) { settings::PageStack::over(w->window())->push(page); }

QVBoxLayout* scrollColumn(QWidget* body, int spacing) {
  auto* frame = new QVBoxLayout(body);
  frame->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(body);
  frame->addWidget(scroll);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* content = new QWidget(scroll);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(16, 8, 16, 24);
  column->setSpacing(spacing);
  scroll->setWidget(content);
  return column;
}

QWidget* emptyHint(const QString& key, const QString& title, const QString& text, QWidget* button, QWidget* parent) {
  auto* box = new settings::EmptyHint(title, text, button, parent);
  box->setObjectName(key);
  return box;
}

QStringList vaultKeyNames(const Json& list) {
  QStringList names;
  if (!list.is_array()) return names;
  for (const Json& e : list) {
    if (!e.is_object()) continue;
    const QString kind = jsonText(e, "kind");
    if (kind == QLatin1String("server") || kind == QLatin1String("ssh_key") || kind == QLatin1String("ssh")) continue;
    if (auto n = jsonString(e, "name"); n && !n->isEmpty() && !names.contains(*n)) names << *n;
    if (names.size() >= 500) break;
  }
  return names;
}

namespace {

QCoro::Task<std::optional<QString>> sheetOfKeys(QWidget* context, QStringList names) {
  AppModalBuilder build = [names](AppModalHost* host) -> QWidget* {
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    QList<QWidget*> rows;
    auto row = [&](const QString& key, const QString& title, const QString& icon, const QString& value) {
      AppRow::Options o;
      o.title = title;
      o.icon = icon;
      o.onTap = [host, value] { host->close(value); };
      auto* r = new AppRow(o, body);
      r->setObjectName(key);
      rows << r;
    };
    for (const QString& n : names) row(QStringLiteral("key-") + n, n, QStringLiteral("key-round"), n);
    row(QStringLiteral("key-none"), QStringLiteral("Без ключа"), QStringLiteral("ban"), QString());
    // A value no entry can have: the name of a new one follows.
    row(QStringLiteral("key-new"), QStringLiteral("Новый ключ"), QStringLiteral("plus"), QStringLiteral("\n"));
    column->addWidget(new AppGroup(rows, QMargins(16, 0, 16, 0), false, 14, body));
    column->addSpacing(16);
    return body;
  };
  AppSheetOptions options;
  options.title = QStringLiteral("Ключ из хранилища");
  co_return co_await showAppSheet<QString>(context, std::move(build), options);
}

QCoro::Task<std::optional<std::pair<QString, QString>>> newKeyDialog(QWidget* context, QString suggested) {
  AppModalBuilder build = [suggested](AppModalHost* host) -> QWidget* {
    auto* content = new QWidget;
    auto* col = new QVBoxLayout(content);
    col->setContentsMargins(0, 0, 0, 0);
    auto* name = new AppTextField({.label = QStringLiteral("Название"), .hint = suggested, .mono = true}, content);
    name->setText(suggested);
    auto* value = new AppTextField({.label = QStringLiteral("Значение"), .obscure = true, .mono = true, .autofocus = true},
                                   content);
    col->addWidget(name);
    col->addWidget(value);
    QPointer<AppTextField> n(name), v(value);
    auto* save = new AppButton(QStringLiteral("Сохранить"), [host, n, v] {
      if (!n || !v || n->text().trimmed().isEmpty() || v->text().isEmpty()) return;
      host->close(QStringList{n->text().trimmed(), v->text()});
    }, AppButtonKind::primary, AppButtonSize::md);
    auto* cancel = new AppButton(QStringLiteral("Отмена"), [host] { host->dismiss(); }, AppButtonKind::secondary,
                                 AppButtonSize::md);
    return new AppDialog({.title = QStringLiteral("Новый ключ"), .content = content, .actions = {cancel, save}});
  };
  const auto got = co_await showAppDialog<QStringList>(context, std::move(build));
  if (!got || got->size() != 2) co_return std::nullopt;
  co_return std::make_pair(got->at(0), got->at(1));
}

}  // namespace

KeyPicker::KeyPicker(std::shared_ptr<Api> api, std::optional<QString> chosen, std::function<void(const QString&)> onChange,
                     QString suggested, QWidget* parent)
    : QWidget(parent), _api(std::move(api)), _onChange(std::move(onChange)), _suggested(std::move(suggested)) {
  setObjectName(QStringLiteral("key-picker"));
  setCursor(Qt::PointingHandCursor);
  const AppTokens& t = AppTokens::of(this);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 10, 12, 10);
  const bool has = chosen && !chosen->isEmpty();
  _label = new KitLabel(has ? QStringLiteral("Ключ: ") + *chosen : QStringLiteral("Не выбран"), AppText::body(),
                        has ? t.text : t.text3, 1, this);
  row->addWidget(_label, 1);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, t.fill);
  setPalette(pal);
}

void KeyPicker::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) platform::quietly(pick());
}

QCoro::Task<> KeyPicker::pick() {
  if (_busy) co_return;
  _busy = true;
  QPointer<KeyPicker> self(this);
  std::shared_ptr<Api> api = _api;
  QStringList names;
  try {
    names = vaultKeyNames(co_await api->call(QStringLiteral("GET"), QStringLiteral("/v1/vault")));
  } catch (...) {
    // An unreadable vault still offers "Без ключа" and a new key.
    platform::logDropped(std::current_exception());
  }
  if (!self) co_return;
  auto chooser = choose ? choose : sheetOfKeys;
  std::optional<QString> chosen = co_await chooser(this, names);
  if (!self) co_return;
  if (chosen && *chosen == QLatin1String("\n")) {
    auto asker = askNew ? askNew : newKeyDialog;
    const auto made = co_await asker(this, _suggested);
    if (!self) co_return;
    chosen.reset();
    if (made) {
      try {
        Json body{{"name", made->first.toStdString()}, {"kind", "token"}, {"value", made->second.toStdString()}};
        co_await api->call(QStringLiteral("POST"), QStringLiteral("/v1/vault"), std::move(body));
        chosen = made->first;
      } catch (...) {
        const QString why = toolsError(std::current_exception());
        if (self) self->_label->setText(QStringLiteral("Не сохранилось: ") + why);
      }
    }
  }
  if (!self) co_return;
  _busy = false;
  if (chosen && _onChange) _onChange(*chosen);
}

}  // namespace codehost
