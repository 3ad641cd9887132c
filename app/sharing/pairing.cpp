#include "sharing/pairing.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "core/failures.h"
#include "core/js_text.h"
#include "platform/async.h"
#include "api/api_error.h"
#include "sharing/fed_captions.h"
#include "sharing/federation_page.h"
#include "sharing/share_parts.h"
#include "state/federation_face.h"
#include "ui/kit/buttons.h"
#include "ui/kit/field.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/progress_bar.h"
#include "ui/kit/sheet.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace sharing {

namespace {

QString previewName(const FedPreview& p) { return p.name.isEmpty() ? p.server : p.name; }

}  // namespace

QString codeTimerText(std::chrono::milliseconds left) {
  if (left.count() <= 0) return QStringLiteral("Срок действия кода истёк");
  const qint64 seconds = left.count() / 1000;
  return QStringLiteral("Код действует ещё ") + QString::number(seconds / 60) + u':' +
         QStringLiteral("%1").arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

CodeDialogBody::CodeDialogBody(FedApi& api, Clock now, QWidget* parent)
    : QWidget(parent), _api(&api), _now(now ? std::move(now) : Clock([] { return QDateTime::currentDateTime(); })) {
  setObjectName(QStringLiteral("code-dialog"));
  _column = new QVBoxLayout(this);
  _column->setContentsMargins(0, 0, 0, 0);
  _ticker.setInterval(1000);
  connect(&_ticker, &QTimer::timeout, this, &CodeDialogBody::tick);
  _rebuild();
  _tasks.start([this] { return make(); });
}

QCoro::Task<> CodeDialogBody::make() {
  QPointer<CodeDialogBody> self(this);
  try {
    auto making = _api->createCode();
    auto [code, expires] = co_await std::move(making);
    if (!self) co_return;
    _expiresAt = expires.value_or(_now().addSecs(900));
    _code = code;
    _left = std::chrono::milliseconds(_now().msecsTo(*_expiresAt));
    _ticker.start();
  } catch (...) {
    const QString text = fedError(std::current_exception());
    if (!self) co_return;
    _error = text;
  }
  _rebuild();
}

void CodeDialogBody::tick() {
  if (!_expiresAt) return;
  _left = std::chrono::milliseconds(_now().msecsTo(*_expiresAt));
  _rebuild();
}

void CodeDialogBody::copy() {
  if (!_code || expired()) return;
  if (QClipboard* c = QGuiApplication::clipboard()) c->setText(*_code);
  _copied = true;
  _rebuild();
}

void CodeDialogBody::_rebuild() {
  const AppTokens& t = AppTokens::of(this);
  auto* column = freshColumn(this, _content, 10);
  if (_error) {
    column->addWidget(label(*_error, AppText::body(), t.red, _content, QStringLiteral("code-error")));
  } else if (!_code) {
    column->addWidget(new CircleSpinner(20, 2, _content), 0, Qt::AlignHCenter);
  } else {
    column->addWidget(label(QStringLiteral("Передайте код администратору другого сервера. Он показывается один раз — "
                                           "закроете окно, и увидеть его снова будет нельзя."),
                            AppText::caption(), t.text2, _content));
    auto* code = new QLabel(*_code, _content);
    code->setObjectName(QStringLiteral("fed-code"));
    code->setFont(AppText::code().font());
    code->setTextInteractionFlags(Qt::TextSelectableByMouse);
    code->setFrameShape(QFrame::Box);
    code->setMargin(8);
    code->setWordWrap(true);
    column->addWidget(code);
    column->addWidget(label(codeTimerText(_left), AppText::caption(), expired() ? t.red : t.text3, _content,
                            QStringLiteral("fed-code-timer")));
    QPointer<CodeDialogBody> self(this);
    auto* copy = new AppButton(_copied ? QStringLiteral("Скопировано") : QStringLiteral("Копировать"),
                               expired() ? std::function<void()>() : [self] {
                                 if (self) self->copy();
                               },
                               AppButtonKind::tonal, AppButtonSize::md, _content);
    copy->setIcon(QStringLiteral("copy"));
    copy->setObjectName(QStringLiteral("fed-code-copy"));
    column->addWidget(copy, 0, Qt::AlignLeft);
  }
  _column->addWidget(_content);
  _content->show();
}

PairDialogBody::PairDialogBody(FedApi& api, QWidget* parent) : QWidget(parent), _api(&api) {
  setObjectName(QStringLiteral("pair-dialog"));
  _column = new QVBoxLayout(this);
  _column->setContentsMargins(0, 0, 0, 0);
  _code = new AppTextField({.hint = QStringLiteral("kfed1:…"), .maxLines = 3, .mono = true, .autofocus = true}, this);
  _code->setObjectName(QStringLiteral("pair-code"));
  _mb = new AppTextField({.label = QStringLiteral("Размер файла, МБ")}, this);
  _mb->setText(QStringLiteral("20"));
  _shadows = new AppTextField({.label = QStringLiteral("Лимит теней (участников с другого сервера)")}, this);
  _shadows->setText(QStringLiteral("1000"));
  _rebuild();
}

QCoro::Task<> PairDialogBody::check() {
  if (jsTrim(_code->text()).isEmpty() || _busy) co_return;
  QPointer<PairDialogBody> self(this);
  _busy = true;
  _error.reset();
  _rebuild();
  try {
    auto pairing = _api->pair(_code->text());
    FedPreview got = co_await std::move(pairing);
    if (!self) co_return;
    _preview = std::move(got);
  } catch (...) {
    const QString text = fedError(std::current_exception());
    if (!self) co_return;
    _error = text;
  }
  _busy = false;
  _rebuild();
}

QCoro::Task<> PairDialogBody::link() {
  if (!_preview || _busy) co_return;
  QPointer<PairDialogBody> self(this);
  _busy = true;
  _error.reset();
  _rebuild();
  try {
    auto confirming = _api->confirm(_preview->pendingId, _readPolicy(_policy, _mb->text(), _shadows->text()));
    FedPeer peer = co_await std::move(confirming);
    if (!self) co_return;
    if (done) done(std::move(peer));
    co_return;
  } catch (...) {
    const auto error = std::current_exception();
    const QString text = fedError(error);
    if (!self) co_return;
    _error = text;
    if (const auto api = failureAs<ApiError>(error);
        api && (api->message == QLatin1String("expired") || api->message == QLatin1String("bad_proof")))
      _preview.reset();
  }
  _busy = false;
  _rebuild();
}

void PairDialogBody::_rebuild() {
  const AppTokens& t = AppTokens::of(this);
  for (QWidget* kept : {static_cast<QWidget*>(_code), static_cast<QWidget*>(_mb), static_cast<QWidget*>(_shadows)}) {
    kept->hide();
    kept->setParent(this);
  }
  auto* column = freshColumn(this, _content, 8);
  if (!_preview) {
    _code->setParent(_content);
    column->addWidget(_code);
    _code->show();
  } else {
    const QString name = previewName(*_preview);
    column->addWidget(label(name, AppText::weight(AppText::body(), 600), t.text, _content, QStringLiteral("pair-name")));
    column->addWidget(label(_preview->server, AppText::caption(), t.text3, _content, QStringLiteral("pair-server")));
    if (!_preview->software.isEmpty())
      column->addWidget(label(QStringLiteral("ПО: ") + _preview->software, AppText::caption(), t.text3, _content,
                              QStringLiteral("pair-software")));
    column->addWidget(new FingerprintText(_preview->fingerprint, _content));
    if (_preview->prefixOk)
      column->addWidget(label(QStringLiteral("Начало совпадает с кодом ✓"), AppText::caption(), t.green, _content,
                              QStringLiteral("pair-prefix")));
    column->addWidget(label(QStringLiteral("Сверьте последние 8 символов голосом с администратором ") + name,
                            AppText::caption(), t.text2, _content, QStringLiteral("pair-voice")));
    QPointer<PairDialogBody> self(this);
    auto* form = new PolicyForm(_policy, _mb, _shadows, [self](FedPolicy p) {
      if (self) self->setPolicy(std::move(p));
    }, _content);
    _mb->show();
    _shadows->show();
    column->addWidget(form);
  }
  if (_error) column->addWidget(label(*_error, AppText::caption(), t.red, _content, QStringLiteral("pair-error")));
  _column->addWidget(_content);
  _content->show();
  if (onState) onState();
}

QCoro::Task<> showCodeDialog(QPointer<QWidget> context, FedApi& api) {
  if (!context) co_return;
  AppModalBuilder make = [&api](AppModalHost* host) -> QWidget* {
    auto* body = new CodeDialogBody(api);
    auto* done = new AppButton(QStringLiteral("Готово"), [host] { host->close(true); }, AppButtonKind::secondary);
    AppDialog::Options o;
    o.title = QStringLiteral("Код для связи");
    o.content = body;
    o.actions = {done};
    o.width = 480;
    return new AppDialog(std::move(o), host);
  };
  auto shown = showAppDialog<bool>(context, std::move(make));
  co_await std::move(shown);
}

QCoro::Task<std::optional<FedPeer>> showPairDialog(QPointer<QWidget> context, FedApi& api) {
  if (!context) co_return std::nullopt;
  auto linked = std::make_shared<std::optional<FedPeer>>();
  AppModalBuilder make = [&api, linked](AppModalHost* host) -> QWidget* {
    auto* body = new PairDialogBody(api);
    QPointer<AppModalHost> h(host);
    body->done = [h, linked](FedPeer peer) {
      *linked = std::move(peer);
      if (h) h->close(true);
    };
    QPointer<PairDialogBody> b(body);
    auto* cancel = new AppButton(QStringLiteral("Отмена"), [host] { host->close(false); }, AppButtonKind::text);
    auto* go = new AppButton(QStringLiteral("Проверить"), [b] {
      if (!b) return;
      platform::outliving([&] { return b->preview() ? b->link() : b->check(); });
    });
    go->setObjectName(QStringLiteral("pair-go"));
    AppDialog::Options o;
    o.title = QStringLiteral("Ввести код");
    o.content = body;
    o.actions = {cancel, go};
    o.width = 560;
    auto* dialog = new AppDialog(std::move(o), host);
    QPointer<AppButton> c(cancel), g(go);
    QPointer<AppDialog> d(dialog);
    body->onState = [b, c, g, d] {
      if (!b || !c || !g) return;
      const bool step2 = b->preview().has_value();
      g->setLabel(step2 ? QStringLiteral("Связать") : QStringLiteral("Проверить"));
      g->setObjectName(step2 ? QStringLiteral("pair-confirm") : QStringLiteral("pair-check"));
      g->setBusy(b->busy());
      c->setEnabled(!(step2 && b->busy()));
      if (d && d->titleLabel())
        d->titleLabel()->setText(step2 ? QStringLiteral("Связать с сервером") : QStringLiteral("Ввести код"));
    };
    body->onState();
    return dialog;
  };
  auto shown = showAppDialog<bool>(context, std::move(make));
  co_await std::move(shown);
  co_return *linked;
}

QCoro::Task<> linkServer(QWidget* pageWidget, FederationFace state) {
  QPointer<QWidget> page(pageWidget);
  FederationFace st = state;
  AppModalBuilder make = [](AppModalHost* host) -> QWidget* {
    auto* makeCode = new AppButton(QStringLiteral("Создать код"), [host] { host->close(QStringLiteral("make")); });
    makeCode->setIcon(QStringLiteral("key-round"));
    makeCode->setObjectName(QStringLiteral("fed-make-code"));
    auto* enter = new AppButton(QStringLiteral("Ввести код"), [host] { host->close(QStringLiteral("enter")); },
                                AppButtonKind::secondary);
    enter->setIcon(QStringLiteral("log-in"));
    enter->setObjectName(QStringLiteral("fed-enter-code"));
    auto* cancel = new AppButton(QStringLiteral("Отмена"), [host] { host->close(QVariant()); }, AppButtonKind::text);
    AppDialog::Options o;
    o.title = QStringLiteral("Связать сервер");
    o.message = QStringLiteral("Один администратор создаёт код, другой вводит его у себя. Код действует 15 минут.");
    o.actions = {makeCode, enter, cancel};
    o.stacked = true;
    o.width = 400;
    return new AppDialog(std::move(o), host);
  };
  auto chosen = showAppDialog<QString>(page, std::move(make));
  const std::optional<QString> pick = co_await std::move(chosen);
  if (!pick || !page || !st) co_return;
  FedApi& api = FedApi::of(st.api());
  auto* fedPage = qobject_cast<FederationPage*>(page.data());
  if (*pick == QLatin1String("make")) {
    co_await showCodeDialog(page, api);
    if (page && fedPage) co_await fedPage->load();
    co_return;
  }
  auto pairing = showPairDialog(page, api);
  const std::optional<FedPeer> peer = co_await std::move(pairing);
  if (!peer || !page || !st) co_return;
  if (fedPage) fedPage->replace(*peer);
  platform::outliving([&] { return st.reload(); });
  st.say(QStringLiteral("Сервер ") + (peer->name.isEmpty() ? peer->server : peer->name) + QStringLiteral(" связан"));
}

}  // namespace sharing
