#include "sharing/fed_share_panel.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "core/failures.h"
#include "core/js_text.h"
#include "platform/async.h"
#include "sharing/fed_captions.h"
#include "sharing/fed_sponsor_block.h"
#include "sharing/share_avatar.h"
#include "sharing/share_link.h"
#include "sharing/share_parts.h"
#include "state/federation_face.h"
#include "ui/kit/buttons.h"
#include "ui/kit/controls.h"
#include "ui/kit/field.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/progress_bar.h"
#include "ui/kit/sheet.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace sharing {

namespace {

// The request without its answer.
QCoro::Task<> done(QCoro::Task<FedOutShare> request) { co_await std::move(request); }

QList<AppSegment> roles() {
  return {{QStringLiteral("editor"), QStringLiteral("Редактор")}, {QStringLiteral("viewer"), QStringLiteral("Просмотр")}};
}

}  // namespace

FedSharePanel::FedSharePanel(FederationFace state, QString threadId, std::optional<QString> projectId, QWidget* parent)
    : QWidget(parent), _state(state), _threadId(std::move(threadId)), _projectId(std::move(projectId)) {
  setObjectName(QStringLiteral("fed-share-panel"));
  const AppTokens& t = AppTokens::of(this);
  _column = new QVBoxLayout(this);
  _column->setContentsMargins(0, 0, 0, 0);
  _column->setSpacing(10);
  // The handle row lives outside the rebuilt part, so typing keeps its focus.
  _top = new QWidget(this);
  auto* top = new QVBoxLayout(_top);
  top->setContentsMargins(0, 0, 0, 0);
  top->setSpacing(6);
  top->addWidget(label(QStringLiteral("Адрес: логин@сервер"), AppText::label(), t.text2, _top));
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  _handle = new AppTextField({.hint = QStringLiteral("anna@example.org"),
                              .onChanged = [this](const QString&) { _edited(); },
                              .onSubmitted = [this](const QString&) { _tasks.start([this] { return find(); }); }},
                             _top);
  _handle->setObjectName(QStringLiteral("fed-handle"));
  row->addWidget(_handle, 1);
  auto* findButton = new AppButton(QStringLiteral("Найти"), [this] { _tasks.start([this] { return find(); }); }, AppButtonKind::tonal,
                                   AppButtonSize::md, _top);
  findButton->setObjectName(QStringLiteral("fed-find"));
  row->addWidget(findButton);
  top->addLayout(row);
  _column->addWidget(_top);
  _rebuild();
  _tasks.start([this] { return load(); });
}

QString FedSharePanel::_errorOf(std::exception_ptr e) const { return fedError(std::move(e), isProject()); }

void FedSharePanel::_edited() {
  if (!_found && !_findError) return;
  _found.reset();
  _findError.reset();
  _rebuild();
}

QCoro::Task<> FedSharePanel::load() {
  if (!_state) co_return;
  QPointer<FedSharePanel> self(this);
  FedApi& api = FedApi::of(_state.api());
  try {
    auto sharesCall = api.shares(targetId(), isProject());
    std::optional<QCoro::Task<std::vector<FedInvite>>> invitesCall;
    if (!isProject()) invitesCall.emplace(api.invites(targetId()));
    std::vector<FedOutShare> shares = co_await std::move(sharesCall);
    std::vector<FedInvite> invites;
    if (invitesCall) invites = co_await std::move(*invitesCall);
    if (!self) co_return;
    _shares = std::move(shares);
    _invites = std::move(invites);
  } catch (...) {
    const QString text = _errorOf(std::current_exception());
    if (!self) co_return;
    _error = text;
  }
  _loading = false;
  _rebuild();
}

QCoro::Task<> FedSharePanel::find() {
  const QString handle = jsTrim(_handle->text());
  if (handle.isEmpty() || !_state || _busy) co_return;
  QPointer<FedSharePanel> self(this);
  _busy = true;
  _findError.reset();
  _found.reset();
  _rebuild();
  try {
    auto resolving = FedApi::of(_state.api()).resolve(handle);
    auto [profile, accepts] = co_await std::move(resolving);
    if (!self) co_return;
    _found = profile;
    _acceptsInvites = accepts;
  } catch (...) {
    const QString text = fedError(std::current_exception());
    if (!self) co_return;
    _findError = text;
  }
  _busy = false;
  _rebuild();
}

QCoro::Task<> FedSharePanel::invite() {
  if (!_found || !_state || _busy) co_return;
  QPointer<FedSharePanel> self(this);
  FederationFace st = _state;
  _busy = true;
  _error.reset();
  _rebuild();
  const QString handle = _found->handle.isEmpty() ? _handle->text() : _found->handle;
  try {
    auto sending = FedApi::of(st.api()).invite(targetId(), handle, _days, isProject(), _role);
    co_await std::move(sending);
    if (!self) co_return;
    _found.reset();
    _handle->setText(QString());
    _findError.reset();
    co_await load();
    if (st) platform::outliving([&] { return st.refreshLists(); });
  } catch (...) {
    const QString text = _errorOf(std::current_exception());
    if (self) _error = text;
  }
  if (!self) co_return;
  _busy = false;
  _rebuild();
}

QCoro::Task<> FedSharePanel::makeLink() {
  if (!_state || _busy) co_return;
  QPointer<FedSharePanel> self(this);
  _busy = true;
  _error.reset();
  _copied = false;
  _rebuild();
  try {
    auto making = FedApi::of(_state.api()).createInvite(targetId(), _days, _linkRole);
    FedInvite made = co_await std::move(making);
    if (!self) co_return;
    _link = std::move(made);
    co_await load();
  } catch (...) {
    const QString text = _errorOf(std::current_exception());
    if (self) _error = text;
  }
  if (!self) co_return;
  _busy = false;
  _rebuild();
}

QCoro::Task<bool> FedSharePanel::_act(QCoro::Task<> request) {
  QPointer<FedSharePanel> self(this);
  _busy = true;
  _error.reset();
  _rebuild();
  bool ok = true;
  try {
    co_await std::move(request);
    if (!self) co_return false;
    co_await load();
  } catch (...) {
    ok = false;
    const QString text = _errorOf(std::current_exception());
    if (self) _error = text;
  }
  if (!self) co_return ok;
  _busy = false;
  _rebuild();
  co_return ok;
}

QCoro::Task<> FedSharePanel::revokeLink(QString inviteId) {
  if (!_state || _busy) co_return;
  QPointer<FedSharePanel> self(this);
  const bool ok = co_await _act(FedApi::of(_state.api()).revokeInvite(inviteId));
  if (ok && self && _link && _link->id == inviteId) {
    _link.reset();
    _rebuild();
  }
}

QCoro::Task<> FedSharePanel::close(FedOutShare share) {
  if (!_state || _busy) co_return;
  QPointer<FedSharePanel> self(this);
  FederationFace st = _state;
  auto ask = AppDialog::confirm(this,
                                share.recipient.display() + QStringLiteral(" (") + share.recipient.serverName +
                                    QStringLiteral(") потеряет доступ к ") +
                                    (isProject() ? QStringLiteral("этому проекту") : QStringLiteral("этому чату")) + u'.',
                                QStringLiteral("Закрыть доступ"), QStringLiteral("Закрыть доступ?"),
                                QStringLiteral("Отмена"), true);
  const bool yes = co_await std::move(ask);
  if (!yes || !self || !st) co_return;
  co_await _act(FedApi::of(st.api()).revokeShare(share.id));
  if (st) platform::outliving([&] { return st.refreshLists(); });
}

QCoro::Task<> FedSharePanel::changeRole(FedOutShare share) {
  if (!_state || _busy) co_return;
  QPointer<FedSharePanel> self(this);
  auto picked = std::make_shared<QString>(share.role == QLatin1String("viewer") ? share.role : QStringLiteral("editor"));
  const QString name = share.recipient.display();
  AppModalBuilder make = [picked, name](AppModalHost* host) -> QWidget* {
    auto* seg = new AppSegmented(roles(), *picked, [picked](const QVariant& v) { *picked = v.toString(); });
    seg->setObjectName(QStringLiteral("fed-role-pick"));
    auto* cancel = new AppButton(QStringLiteral("Отмена"), [host] { host->close(false); }, AppButtonKind::text);
    auto* save = new AppButton(QStringLiteral("Сохранить"), [host] { host->close(true); });
    save->setObjectName(QStringLiteral("fed-role-save"));
    AppDialog::Options o;
    o.title = QStringLiteral("Изменить роль");
    o.message = name;
    o.content = seg;
    o.actions = {cancel, save};
    o.width = 400;
    return new AppDialog(std::move(o), host);
  };
  auto shown = showAppDialog<bool>(this, std::move(make));
  const std::optional<bool> yes = co_await std::move(shown);
  if (!yes.value_or(false) || !self || !_state || *picked == share.role) co_return;
  co_await _act(done(FedApi::of(_state.api()).setRole(share.id, *picked)));
}

QCoro::Task<> FedSharePanel::setAiOwn(QString shareId, bool value) {
  if (!_state || _busy) co_return;
  auto at = std::find_if(_shares.begin(), _shares.end(), [&](const FedOutShare& s) { return s.id == shareId; });
  if (at == _shares.end()) co_return;
  QPointer<FedSharePanel> self(this);
  const FedOutShare kept = *at;
  _busy = true;
  _error.reset();
  at->aiOwn = value;
  _rebuild();
  try {
    auto sending = FedApi::of(_state.api()).setRole(shareId, std::nullopt, value);
    co_await std::move(sending);
  } catch (...) {
    const QString text = _errorOf(std::current_exception());
    if (!self) co_return;
    for (FedOutShare& s : _shares)
      if (s.id == shareId) s = kept;
    _error = text;
  }
  if (!self) co_return;
  _busy = false;
  _rebuild();
}

void FedSharePanel::copyLink() {
  if (!_link || !_link->url) return;
  if (QClipboard* c = QGuiApplication::clipboard()) c->setText(*_link->url);
  _copied = true;
  if (_state) _state.say(QStringLiteral("Ссылка скопирована"));
  _rebuild();
}

void FedSharePanel::_rebuild() {
  const AppTokens& t = AppTokens::of(this);
  for (auto& [id, block] : _sponsors)
    if (block) {
      block->hide();
      block->setParent(this);
    }
  auto* column = freshColumn(this, _content, 10);
  QPointer<FedSharePanel> self(this);
  auto idle = [this](std::function<void()> f) { return _busy ? std::function<void()>() : std::move(f); };

  if (_findError) column->addWidget(label(*_findError, AppText::caption(), t.red, _content, "fed-find-error"));
  if (_found) {
    auto* card = new RoundedBox(t.card, t.divider, _content);
    auto* cl = new QVBoxLayout(card);
    cl->setContentsMargins(12, 10, 12, 10);
    cl->setSpacing(4);
    cl->addWidget(label(_found->display(), AppText::weight(AppText::body(), 600), t.text, card, "fed-found-name"));
    cl->addWidget(label(_found->handle, AppText::caption(), t.text3, card));
    QWidget* badge = serverBadge(_found->serverName, card);
    badge->setObjectName(QStringLiteral("fed-found-server"));
    cl->addWidget(badge, 0, Qt::AlignLeft);
    column->addWidget(card);
    column->addWidget(label(QStringLiteral("Роль"), AppText::label(), t.text2, _content));
    auto* role = new AppSegmented(roles(), _role, [self](const QVariant& v) {
      if (self) self->setRole(v.toString());
    }, _content);
    role->setObjectName(QStringLiteral("fed-role"));
    column->addWidget(role, 0, Qt::AlignLeft);
    column->addWidget(label(QStringLiteral("Срок приглашения"), AppText::label(), t.text2, _content));
    auto* days = new AppSegmented({{1, QStringLiteral("1 день")}, {7, QStringLiteral("7 дней")}, {30, QStringLiteral("30 дней")}},
                                  _days, [self](const QVariant& v) {
                                    if (self) self->setDays(v.toInt());
                                  },
                                  _content);
    days->setObjectName(QStringLiteral("fed-days"));
    column->addWidget(days, 0, Qt::AlignLeft);
    auto* warn = new RoundedBox(t.amberTint, QColor(), _content);
    auto* wl = new QVBoxLayout(warn);
    wl->setContentsMargins(12, 10, 12, 10);
    wl->addWidget(label(isProject() ? fedProjectShareWarning(_found->serverName) : fedShareWarning(_found->serverName),
                        AppText::caption(), t.text2, warn, "fed-warning"));
    column->addWidget(warn);
    if (!_acceptsInvites)
      column->addWidget(label(QStringLiteral("Этот сервер сейчас не принимает приглашения"), AppText::caption(), t.red,
                              _content, "fed-not-accepting"));
    auto* go = new AppButton(QStringLiteral("Пригласить"), _acceptsInvites ? idle([self] {
      if (self) platform::outliving([&] { return self->invite(); });
    }) : std::function<void()>(), AppButtonKind::primary, AppButtonSize::lg, _content);
    go->setIcon(QStringLiteral("user-plus"));
    go->setExpand(true);
    go->setBusy(_busy);
    go->setObjectName(QStringLiteral("fed-invite"));
    column->addWidget(go);
  }

  if (!isProject()) {
    column->addWidget(label(QStringLiteral("Ссылка-приглашение"), AppText::label(), t.text2, _content));
    column->addWidget(label(QStringLiteral("Одно использование. Тот, кто откроет ссылку на другом сервере, получит доступ к чату."),
                            AppText::caption(), t.text3, _content));
    auto* linkRole = new AppSegmented(roles(), _linkRole, [self](const QVariant& v) {
      if (self) self->setLinkRole(v.toString());
    }, _content);
    linkRole->setObjectName(QStringLiteral("fed-link-role"));
    column->addWidget(linkRole, 0, Qt::AlignLeft);
    if (_link && _link->url) {
      auto* box = new RoundedBox(QColor(), t.border, _content);
      auto* bl = new QVBoxLayout(box);
      bl->setContentsMargins(10, 8, 10, 8);
      auto* url = new QLabel(*_link->url, box);
      url->setObjectName(QStringLiteral("fed-link-url"));
      url->setFont(AppText::code().font());
      url->setWordWrap(true);
      url->setTextInteractionFlags(Qt::TextSelectableByMouse);
      bl->addWidget(url);
      column->addWidget(box);
      column->addWidget(label(QStringLiteral("Ссылка показывается один раз — скопируйте её сейчас."), AppText::caption(),
                              t.text3, _content));
      auto* copy = new AppButton(_copied ? QStringLiteral("Скопировано") : QStringLiteral("Копировать"), [self] {
        if (self) self->copyLink();
      }, AppButtonKind::tonal, AppButtonSize::md, _content);
      copy->setIcon(QStringLiteral("copy"));
      copy->setObjectName(QStringLiteral("fed-link-copy"));
      column->addWidget(copy, 0, Qt::AlignLeft);
    }
    auto* make = new AppButton(QStringLiteral("Создать ссылку"), idle([self] {
      if (self) platform::outliving([&] { return self->makeLink(); });
    }), AppButtonKind::secondary, AppButtonSize::lg, _content);
    make->setIcon(QStringLiteral("link"));
    make->setExpand(true);
    make->setObjectName(QStringLiteral("fed-link-make"));
    column->addWidget(make);
    if (!_invites.empty()) {
      column->addWidget(label(QStringLiteral("Активные ссылки"), AppText::label(), t.text2, _content));
      for (const FedInvite& inv : _invites) {
        auto* line = new QWidget(_content);
        line->setObjectName(QStringLiteral("fed-invite-") + inv.id);
        auto* ll = new QHBoxLayout(line);
        ll->setContentsMargins(0, 0, 0, 0);
        QString text = fedRoleName(inv.role);
        if (inv.expiresAt) text += QStringLiteral(" · до ") + shareDate(*inv.expiresAt);
        text += QStringLiteral(" · осталось использований: ") + QString::number(inv.usesLeft);
        ll->addWidget(label(text, AppText::caption(), t.text2, line), 1);
        const QString id = inv.id;
        auto* revoke = new AppButton(QStringLiteral("Отозвать"), idle([self, id] {
          if (self) platform::outliving([&] { return self->revokeLink(id); });
        }), AppButtonKind::text, AppButtonSize::sm, line);
        revoke->setObjectName(QStringLiteral("fed-invite-revoke-") + inv.id);
        ll->addWidget(revoke);
        column->addWidget(line);
      }
    }
  }

  if (_error) column->addWidget(label(*_error, AppText::caption(), t.red, _content, "fed-error"));
  column->addWidget(label(QStringLiteral("Приглашения"), AppText::label(), t.text2, _content));
  if (_loading) {
    column->addWidget(new CircleSpinner(18, 2, _content), 0, Qt::AlignLeft);
  } else if (_shares.empty()) {
    column->addWidget(label(QStringLiteral("Пока никого не приглашали."), AppText::caption(), t.text3, _content, "fed-no-shares"));
  } else {
    auto* box = new RoundedBox(QColor(), t.divider, _content);
    auto* bl = new QVBoxLayout(box);
    bl->setContentsMargins(12, 8, 12, 8);
    bl->setSpacing(12);
    for (const FedOutShare& share : _shares) {
      bl->addWidget(_shareRow(share, box));
    }
    column->addWidget(box);
  }
  _column->addWidget(_content);
  _content->show();
  updateGeometry();
}

// One invitation: who, where, its state and what it still lets the owner change.
QWidget* FedSharePanel::_shareRow(const FedOutShare& share, QWidget* box) {
  const AppTokens& t = AppTokens::of(this);
  QPointer<FedSharePanel> self(this);
  auto idle = [this](std::function<void()> f) { return _busy ? std::function<void()>() : std::move(f); };
  auto* row = new QWidget(box);
  row->setObjectName(QStringLiteral("fed-share-") + share.id);
  auto* rl = new QVBoxLayout(row);
  rl->setContentsMargins(0, 0, 0, 0);
  rl->setSpacing(3);
  rl->addWidget(label(share.recipient.display(), AppText::weight(AppText::body(), 500), t.text, row));
  rl->addWidget(label(share.recipient.handle, AppText::caption(), t.text3, row));
  rl->addWidget(serverBadge(share.recipient.serverName, row), 0, Qt::AlignLeft);
  rl->addWidget(label(share.stateText() + QStringLiteral(" · ") + fedRoleName(share.role), AppText::caption(), t.text2,
                      row, QStringLiteral("fed-share-state-") + share.id));
  const Json unread = share.unread ? Json(*share.unread) : Json();
  if (const auto read = readCaption(unread))
    rl->addWidget(label(*read, AppText::caption(), t.text3, row, QStringLiteral("fed-share-read-") + share.id));
  if (share.live()) {
    const QString id = share.id;
    if (share.role != QLatin1String("viewer")) {
      auto* sw = new QWidget(row);
      auto* sl = new QHBoxLayout(sw);
      sl->setContentsMargins(0, 0, 0, 0);
      sl->addWidget(label(QStringLiteral("Может отвечать своими моделями"), AppText::caption(), t.text2, sw), 1);
      auto* toggle = new AppSwitch(share.aiOwn, _busy ? std::function<void(bool)>() : [self, id](bool v) {
        if (self) platform::outliving([&] { return self->setAiOwn(id, v); });
      }, sw);
      toggle->setAccessibleName(QStringLiteral("Может отвечать своими моделями"));
      toggle->setObjectName(QStringLiteral("fed-ai-own-") + id);
      sl->addWidget(toggle);
      rl->addWidget(sw);
    }
    if (!isProject() && _state) {
      QPointer<QWidget>& kept = _sponsors[id];
      if (!kept)
        kept = new FedSponsorBlock(_state, share, [self]() -> QCoro::Task<> {
          if (self) co_await self->load();
        }, this);
      auto* block = static_cast<FedSponsorBlock*>(kept.data());
      block->setShare(share);
      block->setParent(row);
      rl->addWidget(block);
      block->show();
    }
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(4);
    auto* roleButton = new AppButton(QStringLiteral("Изменить роль"), idle([self, share] {
      if (self) platform::outliving([&] { return self->changeRole(share); });
    }), AppButtonKind::text, AppButtonSize::sm, row);
    roleButton->setObjectName(QStringLiteral("fed-role-") + id);
    buttons->addWidget(roleButton);
    auto* closeButton = new AppButton(QStringLiteral("Закрыть доступ"), idle([self, share] {
      if (self) platform::outliving([&] { return self->close(share); });
    }), AppButtonKind::text, AppButtonSize::sm, row);
    closeButton->setObjectName(QStringLiteral("fed-close-") + id);
    buttons->addWidget(closeButton);
    buttons->addStretch(1);
    rl->addLayout(buttons);
  }
  return row;
}

}  // namespace sharing
