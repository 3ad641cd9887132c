#include "sharing/federation_page.h"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <cmath>

#include "core/failure_kind.h"
#include "core/failures.h"
#include "core/js_text.h"
#include "platform/async.h"
#include "sharing/fed_captions.h"
#include "sharing/pairing.h"
#include "sharing/share_parts.h"
#include "state/federation_face.h"
#include "ui/kit/badge.h"
#include "ui/kit/buttons.h"
#include "ui/kit/controls.h"
#include "ui/kit/field.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/progress_bar.h"
#include "ui/kit/sheet.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace sharing {

namespace {

QString shownName(const FedPeer& peer) { return peer.name.isEmpty() ? peer.server : peer.name; }

std::optional<qint64> wholeAtLeastOne(const QString& text) {
  bool ok = false;
  const qint64 n = jsTrim(text).toLongLong(&ok);
  if (!ok || n < 1) return std::nullopt;
  return n;
}

}  // namespace

QString _when(const std::optional<QDateTime>& when) {
  if (!when) return QStringLiteral("ещё не было");
  return when->toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm"));
}

FedPolicy _readPolicy(const FedPolicy& policy, const QString& mb, const QString& shadows) {
  FedPolicy::Changes c;
  if (const auto n = wholeAtLeastOne(mb); n && *n <= std::numeric_limits<qint64>::max() / 1048576)
    c.fileBytes = *n * 1048576;
  if (const auto n = wholeAtLeastOne(shadows)) c.maxShadows = *n;
  return policy.copyWith(c);
}

QString fedMebibytes(qint64 bytes) {
  return QString::number(static_cast<qint64>(std::round(static_cast<double>(bytes) / 1048576.0)));
}

PeerStatus _status(const FedPeer& peer) {
  if (peer.suspended())
    return {peer.suspendedBy == QLatin1String("them") ? QStringLiteral("Приостановлена другим сервером")
                                                      : QStringLiteral("Приостановлена"),
            PeerStatus::Tone::warn};
  if (peer.status == QLatin1String("degraded")) return {QStringLiteral("Нет связи"), PeerStatus::Tone::danger};
  return {QStringLiteral("Работает"), PeerStatus::Tone::ok};
}

FingerprintText::FingerprintText(const QString& fingerprint, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("fp-text"));
  const AppTokens& t = AppTokens::of(this);
  const qsizetype cut = std::max<qsizetype>(0, fingerprint.size() - 8);
  _head = fingerprint.left(cut);
  _tail = fingerprint.mid(cut);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  TextStyle mono = AppText::code();
  mono.size = AppText::caption().size;
  mono.height = 1.4;
  if (!_head.isEmpty()) row->addWidget(label(_head, mono, t.text2, this, {}, 1));
  auto* marked = new QWidget(this);
  marked->setAutoFillBackground(true);
  QPalette p = marked->palette();
  p.setColor(QPalette::Window, t.accentTint);
  marked->setPalette(p);
  auto* ml = new QHBoxLayout(marked);
  ml->setContentsMargins(2, 0, 2, 0);
  ml->addWidget(label(_tail, AppText::weight(mono, 600), t.accentText, marked, QStringLiteral("fp-tail"), 1));
  row->addWidget(marked);
  row->addStretch(1);
}

PolicyForm::PolicyForm(FedPolicy policy, AppTextField* mb, AppTextField* shadows,
                         std::function<void(FedPolicy)> onChanged, QWidget* parent)
    : QWidget(parent) {
  const AppTokens& t = AppTokens::of(this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  auto current = std::make_shared<FedPolicy>(policy);
  auto choice = [&](const QString& title, const char* key, QList<AppSegment> segments, const QString& value,
                    std::function<FedPolicy(const FedPolicy&, const QString&)> set) {
    column->addWidget(label(title, AppText::label(), t.text2, this));
    auto* seg = new AppSegmented(segments, value, [current, set, onChanged](const QVariant& v) {
      *current = set(*current, v.toString());
      if (onChanged) onChanged(*current);
    }, this);
    seg->setObjectName(QString::fromLatin1(key));
    column->addWidget(seg, 0, Qt::AlignLeft);
  };
  choice(QStringLiteral("Кто делится чатами наружу"), "policy-share-out",
         {{QStringLiteral("admins"), QStringLiteral("Только администраторы")},
          {QStringLiteral("all"), QStringLiteral("Все")},
          {QStringLiteral("none"), QStringLiteral("Никто")}},
         policy.shareOut, [](const FedPolicy& p, const QString& v) { return p.copyWith({.shareOut = v}); });
  choice(QStringLiteral("Кто принимает приглашения"), "policy-accept",
         {{QStringLiteral("all"), QStringLiteral("Все")},
          {QStringLiteral("admins"), QStringLiteral("Администраторы")},
          {QStringLiteral("none"), QStringLiteral("Никто")}},
         policy.accept, [](const FedPolicy& p, const QString& v) { return p.copyWith({.accept = v}); });
  choice(QStringLiteral("Кто оплачивает ИИ гостям этого сервера"), "policy-sponsor",
         {{QStringLiteral("none"), QStringLiteral("Никто")}, {QStringLiteral("admins"), QStringLiteral("Администраторы")}},
         policy.sponsor, [](const FedPolicy& p, const QString& v) { return p.copyWith({.sponsor = v}); });
  mb->setParent(this);
  mb->setObjectName(QStringLiteral("policy-mb"));
  column->addWidget(mb);
  shadows->setParent(this);
  shadows->setObjectName(QStringLiteral("policy-shadows"));
  column->addWidget(shadows);
}

QCoro::Task<std::optional<FedPolicy>> showPolicyDialog(QPointer<QWidget> context, FedPeer peer) {
  if (!context) co_return std::nullopt;
  auto chosen = std::make_shared<std::optional<FedPolicy>>();
  AppModalBuilder make = [peer, chosen](AppModalHost* host) -> QWidget* {
    auto policy = std::make_shared<FedPolicy>(peer.policy);
    auto* mb = new AppTextField({.label = QStringLiteral("Размер файла, МБ")});
    mb->setText(fedMebibytes(peer.policy.fileBytes));
    auto* shadows = new AppTextField({.label = QStringLiteral("Лимит теней (участников с другого сервера)")});
    shadows->setText(QString::number(peer.policy.maxShadows));
    auto* form = new PolicyForm(*policy, mb, shadows, [policy](FedPolicy p) { *policy = std::move(p); });
    QPointer<AppTextField> m(mb), s(shadows);
    auto* cancel = new AppButton(QStringLiteral("Отмена"), [host] { host->close(false); }, AppButtonKind::text);
    auto* save = new AppButton(QStringLiteral("Сохранить"), [host, policy, chosen, m, s] {
      *chosen = _readPolicy(*policy, m ? m->text() : QString(), s ? s->text() : QString());
      host->close(true);
    });
    save->setObjectName(QStringLiteral("policy-save"));
    AppDialog::Options o;
    o.title = QStringLiteral("Политика связи");
    o.content = form;
    o.actions = {cancel, save};
    o.width = 520;
    return new AppDialog(std::move(o), host);
  };
  auto shown = showAppDialog<bool>(context, std::move(make));
  const std::optional<bool> yes = co_await std::move(shown);
  if (!yes.value_or(false)) co_return std::nullopt;
  co_return *chosen;
}

FederationPage::FederationPage(FederationFace state, QWidget* parent) : QWidget(parent), _state(state) {
  setObjectName(QStringLiteral("federation-page"));
  _column = new QVBoxLayout(this);
  _column->setContentsMargins(0, 0, 0, 0);
  _rebuild();
  if (_state.status().enabled && jsonString(_state.me(), "role") == QLatin1String("admin")) _tasks.start([this] { return load(); });
}

QCoro::Task<> FederationPage::load() {
  if (!_state) co_return;
  QPointer<FederationPage> self(this);
  try {
    auto reading = FedApi::of(_state.api()).peers();
    std::vector<FedPeer> got = co_await std::move(reading);
    if (!self) co_return;
    _peers = std::move(got);
    _error.reset();
  } catch (...) {
    const QString text = failureLine(FailureKind::loadFailed, fedError(std::current_exception()));
    if (!self) co_return;
    _error = text;
  }
  _rebuild();
}

void FederationPage::replace(const FedPeer& peer) {
  std::vector<FedPeer> list = _peers.value_or(std::vector<FedPeer>{});
  auto it = std::find_if(list.begin(), list.end(), [&](const FedPeer& p) { return p.id == peer.id; });
  if (it != list.end())
    *it = peer;
  else
    list.push_back(peer);
  _peers = std::move(list);
  _rebuild();
}

QCoro::Task<> FederationPage::run(QCoro::Task<FedPeer> action) {
  QPointer<FederationPage> self(this);
  _busy = true;
  _error.reset();
  _rebuild();
  try {
    FedPeer peer = co_await std::move(action);
    if (!self) co_return;
    replace(peer);
  } catch (...) {
    const QString text = fedError(std::current_exception());
    if (!self) co_return;
    _error = text;
  }
  _busy = false;
  _rebuild();
}

QCoro::Task<> FederationPage::remove(FedPeer peer) {
  if (!_state || _busy) co_return;
  QPointer<FederationPage> self(this);
  FederationFace st = _state;
  auto ask = AppDialog::confirm(this, QStringLiteral("Все приглашения будут отозваны, копии чатов удалены"),
                                QStringLiteral("Разорвать связь"), QStringLiteral("Разорвать связь?"),
                                QStringLiteral("Отмена"), true);
  const bool yes = co_await std::move(ask);
  if (!yes || !self || !st) co_return;
  _busy = true;
  _error.reset();
  _rebuild();
  try {
    auto removing = FedApi::of(st.api()).removePeer(peer.id);
    co_await std::move(removing);
    if (!self) co_return;
    if (_peers) std::erase_if(*_peers, [&](const FedPeer& p) { return p.id == peer.id; });
    if (st) {
      platform::outliving([&] { return st.reload(); });
      platform::outliving([&] { return st.refreshLists(); });
    }
  } catch (...) {
    const QString text = fedError(std::current_exception());
    if (!self) co_return;
    _error = text;
  }
  _busy = false;
  _rebuild();
}

QCoro::Task<> FederationPage::policy(FedPeer peer) {
  QPointer<FederationPage> self(this);
  auto asking = showPolicyDialog(this, peer);
  const std::optional<FedPolicy> chosen = co_await std::move(asking);
  if (!chosen || !self || !_state) co_return;
  co_await run(FedApi::of(_state.api()).setPolicy(peer.id, *chosen));
}

QCoro::Task<> FederationPage::_open(FedPeer peer) {
  QPointer<FederationPage> self(this);
  AppModalBuilder make = [peer](AppModalHost* host) -> QWidget* {
    const AppTokens& t = AppTokens::of(host);
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(16, 0, 16, 16);
    column->setSpacing(10);
    column->addWidget(label(peer.server, AppText::caption(), t.text3, body));
    column->addWidget(new FingerprintText(peer.fingerprint, body));
    auto button = [&](const QString& text, const QString& icon, const char* key, AppButtonKind kind) {
      const QString value = QString::fromLatin1(key);
      auto* b = new AppButton(text, [host, value] { host->close(value); }, kind, AppButtonSize::lg, body);
      b->setIcon(icon);
      b->setExpand(true);
      b->setObjectName(value);
      column->addWidget(b);
    };
    button(QStringLiteral("Изменить политику"), QStringLiteral("sliders-horizontal"), "peer-policy", AppButtonKind::secondary);
    if (peer.suspended())
      button(QStringLiteral("Возобновить"), QStringLiteral("play"), "peer-resume", AppButtonKind::secondary);
    else
      button(QStringLiteral("Приостановить связь"), QStringLiteral("pause"), "peer-suspend", AppButtonKind::secondary);
    button(QStringLiteral("Разорвать связь"), QStringLiteral("link-2-off"), "peer-remove", AppButtonKind::danger);
    return body;
  };
  auto shown = showAppSheet<QString>(this, std::move(make), AppSheetOptions{.title = shownName(peer), .closable = true});
  const std::optional<QString> picked = co_await std::move(shown);
  if (!picked || !self || !_state) co_return;
  FedApi& api = FedApi::of(_state.api());
  if (*picked == QLatin1String("peer-policy")) co_await policy(peer);
  if (*picked == QLatin1String("peer-resume")) co_await run(api.resume(peer.id));
  if (*picked == QLatin1String("peer-suspend")) co_await run(api.suspend(peer.id));
  if (*picked == QLatin1String("peer-remove")) co_await remove(peer);
}

void FederationPage::_rebuild() {
  const AppTokens& t = AppTokens::of(this);
  auto* column = freshColumn(this, _content, 12);
  const bool allowed = _state && _state.status().enabled && jsonString(_state.me(), "role") == QLatin1String("admin");
  if (!allowed) {
    column->addWidget(label(QStringLiteral("Этот раздел доступен только администратору."), AppText::body(), t.text2,
                            _content, QStringLiteral("fed-admin-only")));
    _column->addWidget(_content);
    return;
  }
  const FedStatus& status = _state.status();
  // The window or sheet around the page names it.
  column->addWidget(label(QStringLiteral("Связанные серверы: пользователи других серверов смогут участвовать в ваших "
                                         "чатах, а ваши — в чатах других. Этот сервер: ") +
                              (status.name.isEmpty() ? status.server : status.name) + u'.',
                          AppText::caption(), t.text2, _content, QStringLiteral("fed-page-subtitle")));
  QPointer<FederationPage> self(this);
  auto* link = new AppButton(QStringLiteral("Связать сервер"), _busy ? std::function<void()>() : [self] {
    if (self && self->_state) platform::outliving([&] { return linkServer(self, self->_state); });
  }, AppButtonKind::primary, AppButtonSize::md, _content);
  link->setIcon(QStringLiteral("link"));
  link->setObjectName(QStringLiteral("fed-link"));
  column->addWidget(link, 0, Qt::AlignLeft);
  if (!_peers) {
    if (_error) {
      column->addWidget(label(*_error, AppText::body(), t.red, _content, QStringLiteral("fed-load-error")));
      auto* again = new AppButton(QStringLiteral("Повторить"), [self] {
        if (self) self->_tasks.start([self] { return self->load(); });
      }, AppButtonKind::secondary, AppButtonSize::md, _content);
      again->setObjectName(QStringLiteral("fed-retry"));
      column->addWidget(again, 0, Qt::AlignLeft);
    } else {
      column->addWidget(new CircleSpinner(20, 2, _content), 0, Qt::AlignLeft);
    }
  } else if (_peers->empty()) {
    column->addWidget(label(QStringLiteral("Связанных серверов пока нет."), AppText::body(), t.text3, _content,
                            QStringLiteral("fed-empty")));
  } else {
    QList<QWidget*> rows;
    for (const FedPeer& peer : *_peers) {
      QStringList sub{peer.server, QStringLiteral("последняя доставка: ") + _when(peer.lastOkAt)};
      if (peer.lastError) sub << QStringLiteral("ошибка: ") + *peer.lastError;
      const PeerStatus st = _status(peer);
      BadgeOptions o;
      o.dot = true;
      o.color = st.tone == PeerStatus::Tone::ok ? t.green : st.tone == PeerStatus::Tone::warn ? t.amber : t.red;
      o.background = st.tone == PeerStatus::Tone::ok     ? t.greenTint
                     : st.tone == PeerStatus::Tone::warn ? t.amberTint
                                                         : t.redTint;
      auto* pill = new AppBadge(st.label, o);
      pill->setObjectName(QStringLiteral("peer-status-") + peer.id);
      auto* row = new AppRow({.title = shownName(peer),
                              .subtitle = sub.join(QStringLiteral(" · ")),
                              .icon = QStringLiteral("globe"),
                              .onTap = _busy ? std::function<void()>() : [self, peer] {
                                if (self) platform::outliving([&] { return self->_open(peer); });
                              },
                              .chevron = true,
                              .trailing = pill,
                              .maxLines = 4});
      row->setObjectName(QStringLiteral("peer-") + peer.id);
      rows << row;
    }
    column->addWidget(new AppGroup(rows, QMargins(), true, 14, _content));
    if (_error) column->addWidget(label(*_error, AppText::caption(), t.red, _content, QStringLiteral("fed-error")));
  }
  column->addStretch(1);
  _column->addWidget(_content);
  _content->show();
}

QWidget* makeFederationPage(FederationFace state, QWidget* parent) { return new FederationPage(state, parent); }

QCoro::Task<> showFederationSheet(QPointer<QWidget> context, FederationFace state) {
  if (!context) co_return;
  FederationFace st = state;
  AppModalBuilder make = [st](AppModalHost*) -> QWidget* {
    auto* wrap = new QWidget;
    auto* l = new QVBoxLayout(wrap);
    l->setContentsMargins(16, 0, 16, 16);
    if (st) l->addWidget(makeFederationPage(st, wrap));
    return wrap;
  };
  auto shown = showAppSheet<bool>(context, std::move(make), AppSheetOptions{.title = QStringLiteral("Федерация"), .closable = true});
  co_await std::move(shown);
}

}  // namespace sharing
