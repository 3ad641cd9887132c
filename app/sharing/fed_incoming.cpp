#include "sharing/fed_incoming.h"

#include <algorithm>
#include <QHBoxLayout>
#include <QUrl>
#include <QVBoxLayout>

#include "core/failures.h"
#include "core/js_text.h"
#include "platform/async.h"
#include "sharing/fed_captions.h"
#include "sharing/share_avatar.h"
#include "sharing/share_parts.h"
#include "state/federation_face.h"
#include "ui/kit/buttons.h"
#include "ui/kit/field.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/progress_bar.h"
#include "ui/kit/sheet.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace sharing {

namespace {

bool isProjectInvite(const FedIncoming& in) { return in.kind == QLatin1String("project"); }

}  // namespace

FedIncomingList::FedIncomingList(FederationFace state, OpenChat onOpen, QWidget* parent)
    : QWidget(parent), _state(state), _onOpen(std::move(onOpen)) {
  setObjectName(QStringLiteral("fed-incoming"));
  _column = new QVBoxLayout(this);
  _column->setContentsMargins(0, 0, 0, 0);
  _rebuild();
  _tasks.start([this] { return load(); });
}

QCoro::Task<> FedIncomingList::load() {
  if (!_state) co_return;
  QPointer<FedIncomingList> self(this);
  try {
    auto reading = FedApi::of(_state.api()).incoming();
    std::vector<FedIncoming> got = co_await std::move(reading);
    if (!self) co_return;
    _items = std::move(got);
  } catch (...) {
    const QString text = fedError(std::current_exception());
    if (!self) co_return;
    _error = text;
  }
  _rebuild();
}

QCoro::Task<> FedIncomingList::accept(FedIncoming in) {
  if (!_state || _busy.contains(in.id)) co_return;
  QPointer<FedIncomingList> self(this);
  FederationFace st = _state;
  _busy.insert(in.id);
  _error.reset();
  _rebuild();
  try {
    auto accepting = FedApi::of(st.api()).accept(in.id);
    const QString chatId = co_await std::move(accepting);
    if (!st) co_return;
    co_await st.refreshLists();
    if (!self) co_return;
    if (!isProjectInvite(in) && !chatId.isEmpty()) {
      OpenChat open = _onOpen;
      if (open) co_await open(chatId);
      co_return;
    }
    co_await load();
    if (!self) co_return;
  } catch (...) {
    const QString text = fedError(std::current_exception(), isProjectInvite(in));
    if (!self) co_return;
    _error = text;
  }
  _busy.remove(in.id);
  _rebuild();
}

QCoro::Task<> FedIncomingList::decline(FedIncoming in) {
  if (!_state || _busy.contains(in.id)) co_return;
  QPointer<FedIncomingList> self(this);
  FederationFace st = _state;
  _busy.insert(in.id);
  _error.reset();
  _rebuild();
  try {
    auto declining = FedApi::of(st.api()).decline(in.id);
    co_await std::move(declining);
    if (!self) co_return;
    if (_items)
      std::erase_if(*_items, [&](const FedIncoming& i) { return i.id == in.id; });
    if (st) st.setIncomingCount(st.incomingCount() - 1);
  } catch (...) {
    const QString text = fedError(std::current_exception());
    if (!self) co_return;
    _error = text;
  }
  _busy.remove(in.id);
  _rebuild();
}

void FedIncomingList::_rebuild() {
  const AppTokens& t = AppTokens::of(this);
  auto* column = freshColumn(this, _content, 12);
  if (_error) column->addWidget(label(*_error, AppText::caption(), t.red, _content, QStringLiteral("fed-in-error")));
  if (!_items) {
    if (!_error) column->addWidget(new CircleSpinner(20, 2, _content), 0, Qt::AlignHCenter);
  } else if (_items->empty()) {
    column->addWidget(label(QStringLiteral("Приглашений нет."), AppText::body(), t.text3, _content,
                            QStringLiteral("fed-in-empty")));
  } else {
    std::vector<FedIncoming> ordered;
    for (const FedIncoming& in : *_items)
      if (in.open()) ordered.push_back(in);
    for (const FedIncoming& in : *_items)
      if (!in.open()) ordered.push_back(in);
    QPointer<FedIncomingList> self(this);
    for (const FedIncoming& in : ordered) {
      const bool project = isProjectInvite(in);
      auto* row = new QWidget(_content);
      row->setObjectName(QStringLiteral("fed-in-") + in.id);
      auto* rl = new QVBoxLayout(row);
      rl->setContentsMargins(0, 0, 0, 0);
      rl->setSpacing(4);
      const QString inviter = in.ownerName.isEmpty() ? in.ownerHandle : in.ownerName;
      if (project)
        rl->addWidget(label(QStringLiteral("Приглашение в проект с другого сервера"), AppText::caption(), t.text3, row,
                            QStringLiteral("fed-in-kind-") + in.id));
      auto* titleRow = new QHBoxLayout;
      titleRow->setSpacing(8);
      const QString title = in.title.isEmpty() ? (project ? QStringLiteral("Проект") : QStringLiteral("Чат")) : in.title;
      titleRow->addWidget(label(title, AppText::weight(AppText::body(), 600), t.text, row,
                                QStringLiteral("fed-in-title-") + in.id, 2),
                          1);
      titleRow->addWidget(serverBadge(in.serverName, row));
      rl->addLayout(titleRow);
      const QString line = project ? fedProjectInviteLine(inviter, in.serverName, in.title) + QStringLiteral(" · ") +
                                         fedRoleName(in.role)
                                   : QStringLiteral("от ") + inviter + QStringLiteral(" (") + in.serverName +
                                         QStringLiteral(") · ") + fedRoleName(in.role);
      rl->addWidget(label(line, AppText::caption(), t.text2, row, QStringLiteral("fed-in-line-") + in.id));
      if (in.open()) {
        const bool running = _busy.contains(in.id);
        auto* buttons = new QHBoxLayout;
        buttons->setSpacing(8);
        auto* yes = new AppButton(QStringLiteral("Принять"), running ? std::function<void()>() : [self, in] {
          if (self) platform::outliving([&] { return self->accept(in); });
        }, AppButtonKind::primary, AppButtonSize::md, row);
        yes->setBusy(running);
        yes->setObjectName(QStringLiteral("fed-accept-") + in.id);
        buttons->addWidget(yes);
        auto* no = new AppButton(QStringLiteral("Отклонить"), running ? std::function<void()>() : [self, in] {
          if (self) platform::outliving([&] { return self->decline(in); });
        }, AppButtonKind::secondary, AppButtonSize::md, row);
        no->setObjectName(QStringLiteral("fed-decline-") + in.id);
        buttons->addWidget(no);
        buttons->addStretch(1);
        rl->addLayout(buttons);
      } else {
        rl->addWidget(label(fedShareState(in.state), AppText::caption(), t.text3, row));
      }
      column->addWidget(row);
    }
  }
  _column->addWidget(_content);
  _content->show();
  updateGeometry();
}

FedJoinDialog::FedJoinDialog(FederationFace state, OpenChat onOpen, QWidget* parent)
    : QWidget(parent), _state(state), _onOpen(std::move(onOpen)) {
  setObjectName(QStringLiteral("fed-join"));
  const AppTokens& t = AppTokens::of(this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  _field = new AppTextField({.hint = QStringLiteral("https://…/fed/join/…"),
                             .mono = true,
                             .autofocus = true,
                             .onSubmitted = [this](const QString&) { platform::outliving([&] { return join(); }); }},
                            this);
  _field->setObjectName(QStringLiteral("fed-join-url"));
  column->addWidget(_field);
  auto* error = new KitLabel(QString(), AppText::caption(), t.red, 0, this);
  error->setObjectName(QStringLiteral("fed-join-error"));
  _errorLabel = error;
  column->addWidget(error);
  _refresh();
}

QCoro::Task<> FedJoinDialog::join() {
  const QString url = jsTrim(_field->text());
  if (url.isEmpty() || !_state) co_return;
  QPointer<FedJoinDialog> self(this);
  FederationFace st = _state;
  _busy = true;
  _error.reset();
  _refresh();
  try {
    auto joining = FedApi::of(st.api()).join(url);
    const QString chatId = co_await std::move(joining);
    if (!st) co_return;
    co_await st.refreshLists();
    if (!self) co_return;
    OpenChat open = _onOpen;
    if (close) close();
    if (open) co_await open(chatId);
    co_return;
  } catch (...) {
    const QString text = fedError(std::current_exception());
    if (!self) co_return;
    _error = text;
  }
  _busy = false;
  _refresh();
}

void FedJoinDialog::_refresh() {
  auto* error = static_cast<KitLabel*>(_errorLabel);
  error->setText(_error.value_or(QString()));
  error->setVisible(_error.has_value());
  if (onState) onState();
}

QCoro::Task<> showFedMenu(QPointer<QWidget> context, FederationFace state, OpenChat onOpen) {
  if (!context) co_return;
  FederationFace st = state;
  const bool accepts = state.status().canAccept;
  const int count = state.incomingCount();
  AppModalBuilder make = [accepts, count](AppModalHost* host) -> QWidget* {
    QList<QWidget*> rows;
    auto* join = new AppRow({.title = QStringLiteral("Чат по ссылке"),
                             .subtitle = QStringLiteral("Вставьте ссылку-приглашение другого сервера"),
                             .icon = QStringLiteral("link"),
                             .onTap = [host] { host->close(QStringLiteral("join")); },
                             .chevron = true});
    join->setObjectName(QStringLiteral("fed-menu-join"));
    rows << join;
    if (accepts) {
      auto* incoming = new AppRow({.title = QStringLiteral("Приглашения с других серверов"),
                                   .icon = QStringLiteral("mail"),
                                   .value = count >= 1 ? std::optional<QString>(QString::number(count)) : std::nullopt,
                                   .onTap = [host] { host->close(QStringLiteral("incoming")); },
                                   .chevron = true});
      incoming->setObjectName(QStringLiteral("fed-menu-incoming"));
      rows << incoming;
    }
    return new AppGroup(rows, QMargins(16, 0, 16, 16), true);
  };
  auto shown = showAppSheet<QString>(context, std::move(make),
                                     AppSheetOptions{.title = QStringLiteral("Другие серверы"), .closable = true});
  const std::optional<QString> picked = co_await std::move(shown);
  if (!picked || !context || !st) co_return;
  if (*picked == QLatin1String("join")) co_await showFedJoin(context, st, onOpen);
  if (*picked == QLatin1String("incoming")) co_await showFedIncoming(context, st, onOpen);
}

QCoro::Task<> showFedIncoming(QPointer<QWidget> context, FederationFace state, OpenChat onOpen) {
  if (!context) co_return;
  state.setIncomingCount(0);
  FederationFace st = state;
  // The chat to open once the sheet is gone.
  auto opened = std::make_shared<std::optional<QString>>();
  AppModalBuilder make = [st, opened](AppModalHost* host) -> QWidget* {
    QPointer<AppModalHost> h(host);
    auto* list = new FedIncomingList(st, [h, opened](QString chatId) -> QCoro::Task<> {
      *opened = chatId;
      if (h) h->close(true);
      co_return;
    });
    auto* wrap = new QWidget;
    auto* l = new QVBoxLayout(wrap);
    l->setContentsMargins(16, 0, 16, 16);
    l->addWidget(list);
    return wrap;
  };
  auto shown = showAppSheet<bool>(context, std::move(make),
                                  AppSheetOptions{.title = QStringLiteral("Приглашения с других серверов"),
                                                  .closable = true});
  co_await std::move(shown);
  if (*opened && onOpen) co_await onOpen(**opened);
}

QCoro::Task<> showFedJoin(QPointer<QWidget> context, FederationFace state, OpenChat onOpen, QString link) {
  if (!context) co_return;
  FederationFace st = state;
  auto opened = std::make_shared<std::optional<QString>>();
  AppModalBuilder make = [st, opened, link](AppModalHost* host) -> QWidget* {
    QPointer<AppModalHost> h(host);
    auto* body = new FedJoinDialog(st, [opened](QString chatId) -> QCoro::Task<> {
      *opened = chatId;
      co_return;
    });
    if (!link.isEmpty()) body->field()->setText(link);
    body->close = [h] {
      if (h) h->close(true);
    };
    QPointer<FedJoinDialog> b(body);
    auto* cancel = new AppButton(QStringLiteral("Отмена"), [host] { host->close(false); }, AppButtonKind::text);
    auto* go = new AppButton(QStringLiteral("Открыть чат"), [b] {
      if (b) platform::outliving([&] { return b->join(); });
    });
    go->setObjectName(QStringLiteral("fed-join-go"));
    QPointer<AppButton> g(go);
    body->onState = [b, g] {
      if (!b || !g) return;
      g->setBusy(b->busy());
      g->setEnabled(!b->busy());
    };
    AppDialog::Options o;
    o.title = QStringLiteral("Чат по ссылке");
    o.content = body;
    o.actions = {cancel, go};
    o.width = 480;
    return new AppDialog(std::move(o), host);
  };
  auto shown = showAppDialog<bool>(context, std::move(make));
  co_await std::move(shown);
  // The join waits for the chat to open after the dialog closed.
  if (*opened && onOpen) co_await onOpen(**opened);
}

namespace {

bool isInviteTokenChar(QChar c) {
  const char16_t u = c.unicode();
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' || u == '_';
}

}  // namespace

std::optional<QString> fedJoinLinkOf(const QString& text) {
  constexpr int kMaxLink = 2048, kMaxToken = 128;
  if (text.size() > kMaxLink) return std::nullopt;
  QUrl url(text.trimmed(), QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
  if (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")) return std::nullopt;
  if (!url.userInfo().isEmpty() || url.hasQuery()) return std::nullopt;
  // Percent escapes stay as written: a token holds none.
  QString path = url.path(QUrl::FullyEncoded);
  if (path.endsWith(u'/')) path.chop(1);
  static const QString kJoin = QStringLiteral("/fed/join/");
  const qsizetype at = path.lastIndexOf(kJoin);
  if (at < 0) return std::nullopt;
  const QString token = path.mid(at + kJoin.size());
  if (token.isEmpty() || token.size() > kMaxToken || !std::all_of(token.begin(), token.end(), isInviteTokenChar))
    return std::nullopt;
  url.setFragment(QString());
  url.setPath(path, QUrl::StrictMode);
  return url.toString(QUrl::FullyEncoded | QUrl::RemoveFragment);
}

}  // namespace sharing
