#include "sharing/collab_share.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

#include "api/api.h"
#include "api/human_error.h"
#include "api/rich_api.h"
#include "core/failures.h"
#include "core/js_text.h"
#include "core/url_path.h"
#include "platform/async.h"
#include "sharing/fed_captions.h"
#include "sharing/fed_share_panel.h"
#include "sharing/share_avatar.h"
#include "sharing/share_link.h"
#include "sharing/share_parts.h"
#include "state/project_tree.h"
#include "state/sharing_face.h"
#include "ui/kit/after_layout.h"
#include "ui/kit/badge.h"
#include "ui/kit/buttons.h"
#include "ui/kit/controls.h"
#include "ui/kit/field.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/lucide.h"
#include "ui/kit/progress_bar.h"
#include "ui/kit/sheet.h"
#include "ui/kit/wrap_layout.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace sharing {

namespace {

QString displayName(const Json& entry) {
  const QString name = jsTrim(jsonText(entry, "display_name"));
  return name.isEmpty() ? jsonText(entry, "username") : name;
}

bool isAdmin(const Json& entry) { return jsonString(entry, "role") == QLatin1String("admin"); }

QWidget* sectionLine(const QString& icon, const QString& text, QWidget* right, QWidget* parent) {
  const AppTokens& t = AppTokens::of(parent);
  auto* line = new QWidget(parent);
  auto* row = new QHBoxLayout(line);
  row->setContentsMargins(0, 4, 0, 0);
  row->setSpacing(8);
  if (!icon.isEmpty()) {
    auto* i = new LucideIcon(icon, 16, line);
    i->setColor(t.text3);
    row->addWidget(i);
  }
  row->addWidget(new KitLabel(text, AppText::label(), t.text2, 1, line), 1);
  if (right) row->addWidget(right);
  return line;
}

}  // namespace

CollabShareBody::CollabShareBody(SharingFace sharing, QString kind, QString targetId, QString title,
                                 bool owner, int initialTab, QWidget* parent)
    : QWidget(parent),
      _sharing(std::move(sharing)),
      _kind(std::move(kind)),
      _targetId(std::move(targetId)),
      _title(std::move(title)),
      _owner(owner) {
  setObjectName(QStringLiteral("collab-share"));
  if (_owner && !_project() && initialTab == 1)
    _tab = 1;
  else if (_owner && initialTab == 2 && fedAvailable())
    _tab = 2;
  _column = new QVBoxLayout(this);
  _column->setContentsMargins(0, 0, 0, 0);
  _searchField = new AppSearchField(QStringLiteral("Поиск по имени или логину"),
                                    [this](const QString& text) { setSearch(text); }, true, this);
  _searchField->setObjectName(QStringLiteral("collab-search"));
  _searchField->hide();
  QPointer<CollabShareBody> self(this);
  connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
    if (s == Qt::ApplicationActive && _owner && !_loading && !_busy && !_refreshing) _tasks.start([this] { return load(true); });
  });
  _rebuild();
  _tasks.start([this] { return load(); });
}

bool CollabShareBody::fedAvailable() const {
  if (!_sharing) return false;
  const FedStatus& s = _sharing.status();
  return s.enabled && s.canShareOut && s.hasPeers;
}

void CollabShareBody::setTab(int tab) {
  if (tab == _tab) return;
  _tab = tab;
  _rebuild();
}

void CollabShareBody::setSearch(const QString& text) {
  if (text == _search) return;
  _search = text;
  // The field stays: only the list below it changes, so the field keeps the focus.
  const std::size_t all = _addableCount();
  if (_offeredView && _offeredView->isVisibleTo(this) && _searchField->isVisibleTo(this) &&
      (all > 3 || !_search.isEmpty())) {
    QWidget* tab = _offeredView->parentWidget();
    QWidget* fresh = _offeredList(all, tab);
    delete tab->layout()->replaceWidget(_offeredView, fresh);
    _offeredView->hide();
    _offeredView->deleteLater();
    _offeredView = fresh;
    fresh->show();
    return;
  }
  _rebuild();
}

// Before the search narrows the list.
std::size_t CollabShareBody::_addableCount() const { return _matching(QString()).size(); }

QString CollabShareBody::badgeText() const {
  if (!_shares.empty()) return QStringLiteral("Общий · ") + QString::number(_shares.size());
  return _owner ? QStringLiteral("Личный") : QStringLiteral("Общий");
}

std::vector<Json> CollabShareBody::candidates() const { return _matching(_search); }

std::vector<Json> CollabShareBody::_matching(const QString& search) const {
  QSet<QString> taken;
  for (const Json& s : _shares) taken.insert(jsonText(s, "recipient_id"));
  const QString needle = jsTrim(search).toLower();
  std::vector<Json> out;
  for (const Json& d : _directory) {
    if (taken.contains(jsonText(d, "id"))) continue;
    const Json* enabled = jsonFind(d, "velmora_enabled");
    if (enabled && enabled->is_boolean() && !enabled->get<bool>()) continue;
    if (!needle.isEmpty() &&
        !(jsonText(d, "display_name") + u' ' + jsonText(d, "username")).toLower().contains(needle))
      continue;
    out.push_back(d);
  }
  return out;
}

QCoro::Task<> CollabShareBody::load(bool quiet) {
  if (!_sharing) co_return;
  QPointer<CollabShareBody> self(this);
  if (!quiet) {
    _loading = true;
    _error.reset();
    _rebuild();
  }
  std::shared_ptr<Api> api = _sharing.api();
  if (!api) co_return;
  const QString query = QStringLiteral("?kind=") + formComponent(_kind) + QStringLiteral("&target_id=") +
                        formComponent(_targetId);
  try {
    auto sharesCall = api->call(QStringLiteral("GET"), QStringLiteral("/v1/collab/shares") + query);
    std::optional<QCoro::Task<Json>> dirCall;
    if (_owner) dirCall.emplace(api->call(QStringLiteral("GET"), QStringLiteral("/v1/users/directory")));
    const Json answer = co_await std::move(sharesCall);
    std::optional<Json> dir;
    if (dirCall) dir = co_await std::move(*dirCall);
    if (!self) co_return;
    if (!answer.is_object()) throw FormatError("shares");
    if (dir && !dir->is_array()) throw FormatError("directory");
    const Json* owner = jsonFind(answer, "owner");
    _ownerEntry = owner && owner->is_object() ? *owner : Json();
    _shares.clear();
    if (const Json* list = jsonFind(answer, "shares"); list && list->is_array())
      for (const Json& s : *list)
        if (s.is_object()) _shares.push_back(s);
    if (dir) {
      _directory.clear();
      for (const Json& d : *dir)
        if (d.is_object()) _directory.push_back(d);
    }
    _error.reset();
  } catch (...) {
    const QString text = humanError(std::current_exception());
    if (!self) co_return;
    if (!quiet || _directory.empty()) _error = text;
  }
  _loading = false;
  _rebuild();
  // Tab stops are known once the new rows are laid out.
  if (!quiet) afterLayout(this, [this] { _focusFirstAction(); });
}

// The field that finds a person to add, else the first person's button to add, else the first
// row's own button; on the other tabs their panel's first control.
QWidget* CollabShareBody::_firstAction() const {
  if (!_content) return nullptr;
  for (QWidget* panel : {_linkPanel.data(), _fedPanel.data()})
    if (panel && panel->isVisibleTo(this)) {
      const QList<QWidget*> stops = tabStopsIn(panel);
      return stops.isEmpty() ? nullptr : stops.first();
    }
  if (_searchField->isVisibleTo(this)) return _searchField->lineEdit();
  const QList<QWidget*> stops = tabStopsIn(_content);
  for (const QString& prefix : {QStringLiteral("collab-add-"), QStringLiteral("collab-remove-"), QStringLiteral("collab-leave")})
    for (QWidget* w : stops)
      if (w->objectName().startsWith(prefix)) return w;
  return nullptr;
}

// The dialog opens while the lists load, with the focus on «Готово»; once they are in, the focus
// goes to what the user acts on, unless the user has moved it since.
void CollabShareBody::_focusFirstAction() {
  if (_focusPlaced) return;
  _focusPlaced = true;
  AppModalHost* host = AppModalHost::of(this);
  QWidget* focus = QApplication::focusWidget();
  const bool untouched = !focus || focus == host ||
                         (host && host->isAncestorOf(focus) && focus->objectName() == QLatin1String("collab-done"));
  if (!host || !untouched) return;
  if (QWidget* first = _firstAction()) first->setFocus(Qt::PopupFocusReason);
}

// After the server agreed to a change of the list.
enum class CollabShareBody::After { reload, reloadAndGo, reloadAndSay, leave };

QCoro::Task<> CollabShareBody::add(Json entry) {
  Json body = Json::object();
  body["kind"] = jsonValue(_kind);
  body["target_id"] = jsonValue(_targetId);
  body["recipient_id"] = jsonValue(jsonText(entry, "id"));
  body["role"] = "editor";
  auto change = _change(QStringLiteral("POST"), QStringLiteral("/v1/collab/shares"), std::move(body),
                        After::reloadAndGo);
  co_await std::move(change);
}

QCoro::Task<> CollabShareBody::remove(Json share) {
  auto change = _change(QStringLiteral("DELETE"), QStringLiteral("/v1/collab/shares/") + pathSegment(jsonText(share, "id")),
                        std::nullopt, After::reload);
  co_await std::move(change);
}

QCoro::Task<> CollabShareBody::leave(Json share) {
  if (!_sharing || _busy) co_return;
  QPointer<CollabShareBody> self(this);
  auto ask = AppDialog::confirm(this, QStringLiteral("Вы потеряете доступ к «") + _title + QStringLiteral("»."),
                                QStringLiteral("Покинуть"),
                                _project() ? QStringLiteral("Покинуть проект?") : QStringLiteral("Покинуть чат?"),
                                QStringLiteral("Отмена"), true);
  const bool yes = co_await std::move(ask);
  if (!yes || !self) co_return;
  auto change = _change(QStringLiteral("DELETE"), QStringLiteral("/v1/collab/shares/") + pathSegment(jsonText(share, "id")),
                        std::nullopt, After::leave);
  co_await std::move(change);
}

QCoro::Task<> CollabShareBody::revokeAll() {
  if (!_sharing || _busy) co_return;
  QPointer<CollabShareBody> self(this);
  auto ask = AppDialog::confirm(
      this,
      (_project() ? QStringLiteral("Все участники потеряют доступ к проекту «")
                  : QStringLiteral("Все участники потеряют доступ к чату «")) +
          _title + QStringLiteral("»."),
      QStringLiteral("Отключить всем"), QStringLiteral("Отключить общий доступ?"), QStringLiteral("Отмена"), true);
  const bool yes = co_await std::move(ask);
  if (!yes || !self) co_return;
  auto change = _change(QStringLiteral("DELETE"),
                        QStringLiteral("/v1/collab/shares?kind=") + formComponent(_kind) +
                            QStringLiteral("&target_id=") + formComponent(_targetId),
                        std::nullopt, After::reloadAndSay);
  co_await std::move(change);
}

// One change of the list at a time: busy while it runs, its failure shown.
QCoro::Task<> CollabShareBody::_change(QString method, QString path, std::optional<Json> body, After after) {
  if (!_sharing || _busy) co_return;
  QPointer<CollabShareBody> self(this);
  const SharingFace st = _sharing;
  _busy = true;
  _error.reset();
  _rebuild();
  try {
    auto call = st.api()->call(std::move(method), std::move(path), std::move(body));
    co_await std::move(call);
    if (!self) co_return;
    if (after == After::leave) {
      if (!st) co_return;
      if (_isOpenTarget()) st.newChat();
      co_await st.refreshLists();
      if (self && onLeft) onLeft();
      co_return;  // the dialog closes
    }
    co_await load(true);
    if (!self || !st) co_return;
    if (after == After::reloadAndGo) {
      co_await st.refreshLists();
      if (self && st && _isOpenTarget()) st.ensureThreadLive();
    } else {
      platform::outliving([&] { return st.refreshLists(); });
      if (after == After::reloadAndSay) st.say(QStringLiteral("Общий доступ отключён"));
    }
  } catch (...) {
    const QString text = humanError(std::current_exception());
    if (self) _error = text;
  }
  if (!self) co_return;
  _busy = false;
  _rebuild();
}

QCoro::Task<> CollabShareBody::refresh() {
  if (_loading || _refreshing || _busy) co_return;
  QPointer<CollabShareBody> self(this);
  _refreshing = true;
  _rebuild();
  co_await load(true);
  if (!self) co_return;
  _refreshing = false;
  _rebuild();
}

bool CollabShareBody::_isOpenTarget() const {
  const Json& open = _sharing.openChat();
  if (!open.is_object()) return false;
  if (!_project()) return jsonString(open, "id") == _targetId;
  const auto project = jsonString(open, "project_id");
  if (!project) return false;
  if (*project == _targetId) return true;
  std::vector<Json> all;
  if (_sharing.projects().is_array())
    for (const Json& p : _sharing.projects()) all.push_back(p);
  return project_tree::descendantsOf(all, _targetId).contains(*project);
}

void CollabShareBody::_rebuild() {
  // Kept across rebuilds: the search box keeps its focus, the panels their state.
  for (QWidget* kept : {static_cast<QWidget*>(_searchField), _linkPanel.data(), _fedPanel.data()})
    if (kept) {
      kept->hide();
      kept->setParent(this);
    }
  if (_content) _content->deleteLater();
  if (_content) _content->hide();
  _content = new QWidget(this);
  auto* column = new QVBoxLayout(_content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  column->addWidget(_header());
  const bool tabs = _owner && (!_project() || fedAvailable());
  if (tabs) {
    QList<AppSegment> segments{{0, QStringLiteral("С пользователями"), QStringLiteral("users")}};
    if (!_project()) segments.append({1, QStringLiteral("По ссылке"), QStringLiteral("link")});
    if (fedAvailable()) segments.append({2, QStringLiteral("Другой сервер"), QStringLiteral("globe")});
    auto* seg = new AppSegmented(segments, _tab, [this](const QVariant& v) {
      const int tab = v.toInt();
      QMetaObject::invokeMethod(this, [this, tab] { setTab(tab); }, Qt::QueuedConnection);
    }, _content);
    seg->setObjectName(QStringLiteral("collab-tabs"));
    column->addWidget(seg, 0, Qt::AlignLeft);
  }
  if (_tab == 2 && fedAvailable() && _sharing) {
    if (!_fedPanel)
      _fedPanel =
          new FedSharePanel(_sharing, _project() ? QString() : _targetId,
                            _project() ? std::optional<QString>(_targetId) : std::nullopt, this);
    _fedPanel->setParent(_content);
    column->addWidget(_fedPanel);
    _fedPanel->show();
  } else if (_tab == 1 && tabs && !_project() && _sharing) {
    const SharingFace st = _sharing;
    if (!_linkPanel)
      _linkPanel = new ShareLinkPanel(
          RichApi::of(_sharing.api()), _targetId, [st](const QString& text) { st.say(text); },
          this);
    _linkPanel->setParent(_content);
    column->addWidget(_linkPanel);
    _linkPanel->show();
  } else {
    column->addWidget(_usersTab());
  }
  _column->addWidget(_content);
  _content->show();
  updateGeometry();
}

QWidget* CollabShareBody::_header() {
  const AppTokens& t = AppTokens::of(this);
  const bool shared = !_shares.empty() || !_owner;
  auto* card = new RoundedBox(t.card, t.divider, _content);
  auto* row = new QHBoxLayout(card);
  row->setContentsMargins(12, 10, 12, 10);
  row->setSpacing(12);
  auto* tile = new RoundedBox(shared ? t.accentTint : t.bg, shared ? QColor() : t.border, card);
  tile->setFixedSize(36, 36);
  auto* tileRow = new QHBoxLayout(tile);
  tileRow->setContentsMargins(0, 0, 0, 0);
  auto* icon = new LucideIcon(shared ? QStringLiteral("users")
                                     : (_project() ? QStringLiteral("folder") : QStringLiteral("message-square")),
                              18, tile);
  icon->setColor(shared ? t.accentText : t.text2);
  tileRow->addWidget(icon, 0, Qt::AlignCenter);
  row->addWidget(tile);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  const QString title = jsTrim(_title).isEmpty() ? (_project() ? QStringLiteral("Проект") : QStringLiteral("Чат"))
                                                 : jsTrim(_title);
  auto* name = new KitLabel(title, AppText::weight(AppText::body(), 600), t.text, 2, card);
  name->setObjectName(QStringLiteral("collab-title"));
  texts->addWidget(name);
  QString subtitle;
  if (_tab == 2 && fedAvailable())
    subtitle = QStringLiteral("Участники другого сервера");
  else if (_tab == 1)
    subtitle = QStringLiteral("Публичная ссылка на копию чата");
  else
    subtitle = _project() ? QStringLiteral("Проект, подпроекты, чаты и файлы в /work")
                          : QStringLiteral("Совместный чат в реальном времени");
  auto* sub = new KitLabel(subtitle, AppText::caption(), t.text3, 1, card);
  sub->setObjectName(QStringLiteral("collab-subtitle"));
  texts->addWidget(sub);
  row->addLayout(texts, 1);
  BadgeOptions o;
  o.outline = _shares.empty() && _owner;
  auto* badge = new AppBadge(badgeText(), o, card);
  badge->setObjectName(QStringLiteral("collab-badge"));
  row->addWidget(badge, 0, Qt::AlignVCenter);
  return card;
}

QWidget* CollabShareBody::_memberRow(const Json& entry, QWidget* right, bool boldName, QList<QWidget*> badges) {
  const AppTokens& t = AppTokens::of(this);
  auto* line = new QWidget;
  auto* row = new QHBoxLayout(line);
  row->setContentsMargins(12, 8, 12, 8);
  row->setSpacing(12);
  const QString name = displayName(entry);
  row->addWidget(new ShareAvatar(name, isAdmin(entry), line), 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  texts->addWidget(new KitLabel(name, AppText::weight(AppText::body(), boldName ? 600 : 500), t.text, 1, line));
  const QString username = jsonText(entry, "username");
  if (!username.isEmpty()) texts->addWidget(new KitLabel(u'@' + username, AppText::caption(), t.text3, 1, line));
  if (const Json* unread = jsonFind(entry, "unread"))
    if (const auto read = readCaption(*unread)) {
      auto* r = new KitLabel(*read, AppText::caption(), t.text3, 1, line);
      r->setObjectName(QStringLiteral("collab-read-") + jsonText(entry, "id"));
      texts->addWidget(r);
    }
  const QString server = jsTrim(jsonText(entry, "server_name"));
  if (!server.isEmpty()) badges << serverBadge(server);
  if (!badges.isEmpty()) {
    auto* wrap = new QWidget(line);
    auto* flow = new WrapLayout(wrap, 6, 6);
    for (QWidget* b : badges) flow->addWidget(b);
    texts->addWidget(wrap);
  }
  row->addLayout(texts, 1);
  if (right) row->addWidget(right, 0, Qt::AlignVCenter);
  return line;
}

// Who has access: the owner, each share with its button, or the line that only the user has.
QWidget* CollabShareBody::_membersList(QWidget* tab) {
  const AppTokens& t = AppTokens::of(this);
  QPointer<CollabShareBody> self(this);
  auto* members = new RoundedBox(QColor(), t.divider, tab);
  auto* list = new QVBoxLayout(members);
  list->setContentsMargins(0, 4, 0, 4);
  list->setSpacing(0);
  if (_ownerEntry.is_object()) {
    BadgeOptions green;
    green.color = t.green;
    green.background = t.greenTint;
    auto* owner = new AppBadge(QStringLiteral("Владелец"), green);
    list->addWidget(_memberRow(_ownerEntry, owner, true, {}));
  }
  const QString me = jsonText(_sharing.me(), "id");
  for (const Json& share : _shares) {
    AppButton* right = nullptr;
    const QString id = jsonText(share, "id");
    if (_owner) {
      right = new AppButton(QStringLiteral("Отключить"), _busy ? std::function<void()>() : [self, share] {
        if (self) platform::outliving([&] { return self->remove(share); });
      }, AppButtonKind::tonal, AppButtonSize::sm);
      right->setIcon(QStringLiteral("user-x"));
      right->setReadWith(displayName(share));
      right->setObjectName(QStringLiteral("collab-remove-") + id);
    } else if (!me.isEmpty() && jsonText(share, "recipient_id") == me) {
      right = new AppButton(QStringLiteral("Покинуть"), _busy ? std::function<void()>() : [self, share] {
        if (self) platform::outliving([&] { return self->leave(share); });
      }, AppButtonKind::danger, AppButtonSize::sm);
      right->setIcon(QStringLiteral("log-out"));
      right->setObjectName(QStringLiteral("collab-leave"));
    }
    list->addWidget(_memberRow(share, right, false, {}));
  }
  if (_shares.empty()) {
    auto* only = new QWidget;
    auto* row = new QHBoxLayout(only);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(12);
    auto* circle = new RoundedBox(t.fill, QColor(), only);
    circle->setFixedSize(34, 34);
    auto* cl = new QHBoxLayout(circle);
    cl->setContentsMargins(0, 0, 0, 0);
    auto* lock = new LucideIcon(QStringLiteral("lock"), 16, circle);
    lock->setColor(t.text3);
    cl->addWidget(lock, 0, Qt::AlignCenter);
    row->addWidget(circle);
    row->addWidget(new KitLabel(QStringLiteral("Доступ есть только у вас"), AppText::body(), t.text2, 1, only), 1);
    list->addWidget(only);
  }
  return members;
}

QWidget* CollabShareBody::_usersTab() {
  const AppTokens& t = AppTokens::of(this);
  auto* tab = new QWidget(_content);
  auto* column = new QVBoxLayout(tab);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  if (_loading) {
    column->addWidget(new CircleSpinner(20, 2, tab), 0, Qt::AlignHCenter);
    return tab;
  }
  if (_error) {
    auto* box = new RoundedBox(t.redTint, QColor(), tab);
    auto* l = new QVBoxLayout(box);
    l->setContentsMargins(12, 10, 12, 10);
    auto* text = new KitLabel(*_error, AppText::caption(), t.red, 0, box);
    text->setObjectName(QStringLiteral("collab-error"));
    l->addWidget(text);
    column->addWidget(box);
  }
  QPointer<CollabShareBody> self(this);
  AppButton* revokeAll = nullptr;
  if (_owner && !_shares.empty()) {
    revokeAll = new AppButton(QStringLiteral("Отключить всем"), _busy ? std::function<void()>() : [self] {
      if (self) platform::outliving([&] { return self->revokeAll(); });
    }, AppButtonKind::danger, AppButtonSize::sm);
    revokeAll->setIcon(QStringLiteral("user-x"));
    revokeAll->setObjectName(QStringLiteral("collab-revoke-all"));
  }
  column->addWidget(sectionLine(QStringLiteral("users"), QStringLiteral("У кого есть доступ"), revokeAll, tab));
  column->addWidget(_membersList(tab));
  if (!_owner) return tab;

  QWidget* refreshRight = nullptr;
  if (_refreshing) {
    refreshRight = new CircleSpinner(16, 2);
  } else {
    auto* again = new AppButton(QString(), _busy ? std::function<void()>() : [self] {
      if (self) self->_tasks.start([self] { return self->refresh(); });
    }, AppButtonKind::text, AppButtonSize::sm);
    again->setIcon(QStringLiteral("refresh-cw"));
    again->setToolTip(QStringLiteral("Обновить список пользователей"));
    again->setObjectName(QStringLiteral("collab-refresh"));
    refreshRight = again;
  }
  column->addWidget(sectionLine(QString(), QStringLiteral("Поделиться с пользователем"), refreshRight, tab));
  if (!isAdmin(_sharing.me())) {
    auto* note = new QWidget(tab);
    auto* row = new QHBoxLayout(note);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto* shield = new LucideIcon(QStringLiteral("shield"), 16, note);
    shield->setColor(t.text3);
    row->addWidget(shield, 0, Qt::AlignTop);
    auto* text = new KitLabel(_project() ? QStringLiteral("Обычный пользователь может поделиться проектом только с администратором")
                                         : QStringLiteral("Обычный пользователь может поделиться чатом только с администратором"),
                              AppText::caption(), t.text3, 0, note);
    text->setObjectName(QStringLiteral("collab-admin-note"));
    row->addWidget(text, 1);
    column->addWidget(note);
  }
  const std::size_t all = _addableCount();
  if (all > 3 || !_search.isEmpty()) {
    _searchField->setParent(tab);
    column->addWidget(_searchField);
    _searchField->show();
  }
  _offeredView = _offeredList(all, tab);
  column->addWidget(_offeredView);
  return tab;
}

// The people that may be added, after the search; or why there are none.
QWidget* CollabShareBody::_offeredList(std::size_t all, QWidget* tab) {
  const AppTokens& t = AppTokens::of(this);
  QPointer<CollabShareBody> self(this);
  const std::vector<Json> offered = candidates();
  if (all == 0)
    return new KitLabel(QStringLiteral("Нет других активных пользователей для добавления."), AppText::caption(),
                        t.text3, 0, tab);
  if (offered.empty())
    return new KitLabel(QStringLiteral("Пользователи не найдены."), AppText::caption(), t.text3, 0, tab);
  auto* box = new RoundedBox(QColor(), t.divider, tab);
  auto* rows = new QVBoxLayout(box);
  rows->setContentsMargins(0, 4, 0, 4);
  rows->setSpacing(0);
  for (const Json& entry : offered) {
    auto* share = new AppButton(QStringLiteral("Поделиться"), _busy ? std::function<void()>() : [self, entry] {
      if (self) platform::outliving([&] { return self->add(entry); });
    }, AppButtonKind::primary, AppButtonSize::sm);
    share->setIcon(QStringLiteral("user-plus"));
    share->setReadWith(displayName(entry));
    share->setObjectName(QStringLiteral("collab-add-") + jsonText(entry, "id"));
    QList<QWidget*> badges;
    if (isAdmin(entry)) {
      BadgeOptions o;
      o.compact = true;
      badges << new AppBadge(QStringLiteral("Админ"), o);
    }
    rows->addWidget(_memberRow(entry, share, false, badges));
  }
  return box;
}

QCoro::Task<> showCollabShareDialog(QPointer<QWidget> context, SharingFace sharing, bool owner,
                                    QString kind, QString targetId, QString title, int initialTab) {
  if (!context) co_return;
  const bool project = kind == QLatin1String("project");
  AppModalBuilder make = [sharing, owner, kind, targetId, title, initialTab,
                          project](AppModalHost* host) -> QWidget* {
    auto* body = new CollabShareBody(sharing, kind, targetId, title, owner, initialTab);
    QPointer<AppModalHost> h(host);
    body->onLeft = [h] {
      if (h) h->close(true);
    };
    auto* done = new AppButton(QStringLiteral("Готово"), [host] { host->close(true); }, AppButtonKind::secondary);
    done->setObjectName(QStringLiteral("collab-done"));
    AppDialog::Options o;
    o.title = owner ? QStringLiteral("Поделиться и доступ")
                    : (project ? QStringLiteral("Доступ к проекту") : QStringLiteral("Доступ к чату"));
    o.content = body;
    o.actions = {done};
    o.width = 500;
    return new AppDialog(std::move(o), host);
  };
  if (!sharing) co_return;
  auto shown = showAppDialog<bool>(context, std::move(make));
  co_await std::move(shown);
}

}  // namespace sharing
