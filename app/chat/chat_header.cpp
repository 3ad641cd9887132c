#include "chat/chat_header.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <cmath>

#include "api/human_error.h"
#include "chat/chat_hooks.h"
#include "chat/chat_pull.h"
#include "chat/chat_state.h"
#include "chat/composer_box.h"
#include "core/js_text.h"
#include "core/wiring.h"
#include "core/failures.h"
#include "model_picker/limit_chip.h"
#include "model_picker/model_choice.h"
#include "platform/async.h"
#include "platform/platform_utils.h"
#include "state/app_state.h"
#include "state/federation.h"
#include "state/live_face.h"
#include "state/project_tree.h"
#include "ui/kit/after_layout.h"
#include "ui/kit/buttons.h"
#include "ui/kit/controls.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/lucide.h"
#include "ui/kit/pressable.h"
#include "ui/kit/wrap_layout.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_text_scale.h"
#include "ui/tokens/app_tokens.h"

// A tap target holding child widgets: its size is its layout's, it can be
// filled (a pill) and shows the hover overlay.
class HeaderTap : public Pressable {
 public:
  explicit HeaderTap(QWidget* parent = nullptr) : Pressable(parent) {
    setAttribute(Qt::WA_Hover);
    setRadius(999);
  }
  void setMinHeight(int h) {
    _minH = h;
    setMinSize(QSize(0, h));
    setMinimumHeight(h);  // layouts of labels ask heights for widths
  }
  void setFill(const QColor& fill) {
    if (fill == _fill) return;
    _fill = fill;
    update();
  }
  // Runs the tap action as a click would.
  void press() { tap(); }
  QSize minimumSizeHint() const override {
    QSize s = layout() ? layout()->minimumSize() : QSize();
    return s.expandedTo(QSize(0, _minH));
  }

 protected:
  QSize contentSize() const override { return layout() ? layout()->sizeHint() : QSize(); }
  void paintContent(QPainter& p) override {
    const QRectF box = rect();
    const qreal r = std::min(radius(), box.height() / 2);
    if (_fill.isValid()) p.fillPath(roundedRect(box, r), _fill);
    if (active() && underMouse()) p.fillPath(roundedRect(box, r), AppTokens::of(this).hover);
  }

 private:
  QColor _fill;
  int _minH = 0;
};

// The wide title row: the project path, a chevron and the title; when both
// texts must shrink, the title gets three times the path's share.
class WideTitleRow : public QWidget {
 public:
  explicit WideTitleRow(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  }
  void set(KitLabel* path, LucideIcon* chevron, QWidget* title) {
    _path = path;
    _chevron = chevron;
    _title = title;
    updateGeometry();
  }
  QSize sizeHint() const override {
    if (!_title) return {};
    int w = _title->sizeHint().width();
    int h = _title->sizeHint().height();
    if (!_path->isHidden()) {
      w += _path->sizeHint().width() + kChevron;
      h = std::max(h, _path->sizeHint().height());
    }
    return {w, h};
  }
  QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

 protected:
  void resizeEvent(QResizeEvent*) override { place(); }
  bool event(QEvent* e) override {
    if (e->type() == QEvent::LayoutRequest) {
      updateGeometry();
      place();
    }
    return QWidget::event(e);
  }

 private:
  static constexpr int kChevron = 15 + 12;

  void place() {
    if (!_title) return;
    const int h = height();
    const int tw = _title->sizeHint().width();
    const int th = std::min(h, _title->sizeHint().height());
    if (_path->isHidden()) {
      _title->setGeometry(0, (h - th) / 2, std::min(tw, width()), th);
      return;
    }
    const int pw = _path->sizeHint().width();
    const int room = std::max(0, width() - kChevron);
    int p = pw, t = tw;
    if (pw + tw > room) {
      const int pathShare = room / 4;
      const int titleShare = room - pathShare;
      if (pw <= pathShare) {
        t = room - pw;
      } else if (tw <= titleShare) {
        p = room - tw;
      } else {
        p = pathShare;
        t = titleShare;
      }
    }
    const int ph = std::min(h, _path->sizeHint().height());
    _path->setGeometry(0, (h - ph) / 2, p, ph);
    _chevron->setGeometry(p + 6, (h - 15) / 2, 15, 15);
    _title->setGeometry(p + kChevron, (h - th) / 2, t, th);
  }

  KitLabel* _path = nullptr;
  LucideIcon* _chevron = nullptr;
  QWidget* _title = nullptr;
};

namespace {

// Line breaks become spaces; nothing past what a header could ever show.
QString oneLine(const QString& text) {
  QString out = text.left(400);
  for (QChar& c : out)
    if (c == u'\n' || c == u'\r' || c == QChar(0x2028) || c == QChar(0x2029) || c == u'\t') c = u' ';
  return out;
}

void setText(KitLabel* label, const QString& text) {
  if (label->text() != text) label->setText(text);
}
void setColor(KitLabel* label, const QColor& color) {
  if (label->color() != color) label->setColor(color);
}
void setIconColor(LucideIcon* icon, const QColor& color) {
  if (icon->color() != color) icon->setColor(color);
}
void visible(QWidget* w, bool on) {
  if (w->isHidden() != on) return;
  if (!on) {
    // Hidden with focus, Qt hands the focus on as if by Tab, and the next
    // button would show its keyboard ring.
    QWidget* f = QApplication::focusWidget();
    if (f && (f == w || w->isAncestorOf(f))) f->clearFocus();
  }
  w->setVisible(on);
}

TextStyle withHeight(TextStyle style, double height) {
  style.height = height;
  return style;
}

KitLabel* makeLabel(const TextStyle& style, const QColor& color, int lines, QWidget* parent) {
  auto* label = new KitLabel(QString(), style, color, lines, parent);
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  if (lines == 1) label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  return label;
}

LucideIcon* makeIcon(const QString& name, qreal size, const QColor& color, QWidget* parent) {
  auto* icon = new LucideIcon(name, size, parent);
  icon->setColor(color);
  icon->setFixedSize(int(size), int(size));
  icon->setAttribute(Qt::WA_TransparentForMouseEvents);
  return icon;
}

QHBoxLayout* hbox(QWidget* w, int spacing = 0) {
  auto* l = new QHBoxLayout(w);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(spacing);
  return l;
}
QVBoxLayout* vbox(QWidget* w, int spacing = 0) {
  auto* l = new QVBoxLayout(w);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(spacing);
  return l;
}

QWidget* gap(QWidget* parent, int width) {
  auto* g = new QWidget(parent);
  g->setFixedSize(width, 1);
  return g;
}

// The painted unread dot: accent with a ring of the background colour.
class MenuDot : public QWidget {
 public:
  explicit MenuDot(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("menu-unread-dot"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(9, 9);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const AppTokens& t = AppTokens::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(t.bg, 1.5));
    p.setBrush(t.accent);
    p.drawEllipse(QRectF(0.75, 0.75, 7.5, 7.5));
  }
};

// Sizes a shared button as a bar button (wide) or a 48 px icon button (narrow).
void sizeButton(AppIconButton* b, bool narrow, int square = 32) {
  if (narrow) {
    b->setSquareSize(32);
    b->setTapSize(48, 48);
    b->setRadius(999);
  } else {
    b->setSquareSize(square);
    b->setTapSize(36, 36);
    b->setRadius(8);
  }
}

void startQuietly(QCoro::Task<> task) {
  platform::outliving([&] { return std::move(task); });
}

}  // namespace

// ---- Derived values ----------------------------------------------------------

SharePill sharePillOf(const Json& chat) {
  SharePill pill;
  if (!chat.is_object()) return pill;
  const bool shared = jsonTrue(chat, "shared");
  qint64 count = 0;
  if (const Json* v = jsonFind(chat, "share_count"); v && v->is_number()) {
    // Counts past what a double holds exactly are not believable.
    const double d = v->get<double>();
    if (std::isfinite(d) && std::fabs(d) <= 9007199254740992.0) count = jsonWhole(*v).value_or(0);
  }
  pill.show = shared || count >= 1;
  if (!pill.show) return pill;
  if (shared) {
    const QString owner = jsTrim(jsonString(chat, "owner_name").value_or(QString()));
    pill.text = QStringLiteral("Общий · от ") + (owner.isEmpty() ? QStringLiteral("владельца") : owner);
  } else {
    pill.text = QStringLiteral("Доступ: ") + QString::number(count);
  }
  return pill;
}

BellLook bellLookOf(const QString& mode, const QWidget* context) {
  const AppTokens& t = AppTokens::of(context);
  if (mode == QLatin1String("off"))
    return {QStringLiteral("bell-off"), QStringLiteral("Уведомления: выключены"), t.text3};
  if (mode == QLatin1String("sound"))
    return {QStringLiteral("bell-ring"), QStringLiteral("Уведомления: со звуком"), t.accent};
  return {QStringLiteral("bell"), QStringLiteral("Уведомления: без звука"), QColor()};
}

QString fedMirrorHeader(const QString& server, const QString& owner) {
  return QStringLiteral("Чат на сервере ") + server + QStringLiteral(" · хозяин ") + owner;
}

QString fedUnavailableText(const QString& server) {
  return QStringLiteral("Сервер ") + server +
         QStringLiteral(" недоступен — сообщения отправятся, когда связь восстановится");
}

QString ChatHeader::_hostName(const Json& chat) {
  if (const auto fed = FedChat::of(chat)) {
    if (const QString name = jsTrim(fed->ownerName); !name.isEmpty()) return name;
    if (const QString handle = jsTrim(fed->ownerHandle); !handle.isEmpty()) return handle;
  }
  return QStringLiteral("хозяина");
}

qreal ChatHeader::scaleFactor(const QWidget* context) {
  const qreal s = AppTextScale::of(context);
  return std::isfinite(s) ? std::clamp(s, qreal(1), qreal(1.25)) : qreal(1);
}

AppIconButton* ChatHeader::_barButton(const QString& icon, const QString& label,
                                      std::function<void()> action, const QColor& color,
                                      const QString& key, QWidget* parent) {
  auto* b = new AppIconButton(icon, std::move(action), label, parent);
  sizeButton(b, false, 36);
  b->setColor(color);
  if (!key.isEmpty()) b->setObjectName(key);
  return b;
}

QWidget* ChatHeader::_withMenuDot(const AppState& state, QWidget* button, bool compact) {
  if (!button) return button;
  auto* dot = button->findChild<MenuDot*>(QString(), Qt::FindDirectChildrenOnly);
  const bool unread = state.hasAnyUnread();
  if (!unread) {
    if (dot) dot->hide();
    return button;
  }
  if (!dot) dot = new MenuDot(button);
  const int in = compact ? 5 : 8;
  dot->move(button->width() - in - dot->width(), in);
  dot->raise();
  dot->show();
  return button;
}

// ---- Header ------------------------------------------------------------------

ChatHeader::ChatHeader(ChatHeaderHost& screen, QWidget* parent) : QWidget(parent), _screen(screen) {
  setObjectName(QStringLiteral("chat-header"));
  _outer = vbox(this);
  _ordinary = new QWidget(this);
  _outer->addWidget(_ordinary);
  _row = hbox(_ordinary);

  _menuButton = new AppIconButton(
      QStringLiteral("menu"),
      [this] { _screen.openChatList(); },
      QStringLiteral("Список чатов"), _ordinary);
  _menuButton->setObjectName(QStringLiteral("header-menu"));
  _sidebarButton = _barButton(
      QStringLiteral("panel-left"),
      QStringLiteral("Показать боковую панель (") + keyLabel(QStringLiteral("B")) + u')',
      [this] {
        if (AppState* s = _screen.state()) s->toggleSidebar();
      },
      {}, QStringLiteral("sidebar-open"), _ordinary);
  _newChatButton = _barButton(
      QStringLiteral("square-pen"), QStringLiteral("Новый чат (") + keyLabel(QStringLiteral("N")) + u')',
      [this] {
        if (AppState* s = _screen.state()) s->newChat();
      },
      {}, QStringLiteral("header-new-chat"), _ordinary);
  _leadGap = gap(_ordinary, 4);
  _row->addWidget(_menuButton);
  _row->addWidget(_sidebarButton);
  _row->addWidget(_newChatButton);
  _row->addWidget(_leadGap);

  _nameHost = new QWidget(_ordinary);
  _nameHost->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  _nameLayout = hbox(_nameHost);
  _row->addWidget(_nameHost, 1);

  const AppTokens& t = AppTokens::of(this);
  _offlineChip = new HeaderTap(_ordinary);
  _offlineChip->setObjectName(QStringLiteral("header-offline"));
  _offlineChip->setRadius(8);
  {
    auto* l = hbox(_offlineChip, 5);
    l->setContentsMargins(6, 4, 6, 4);
    l->addWidget(makeIcon(QStringLiteral("cloud-off"), 15, t.text3, _offlineChip));
    auto* caption = makeLabel(AppText::caption(), t.text3, 1, _offlineChip);
    caption->setText(QStringLiteral("Ожидание сети…"));
    l->addWidget(caption);
  }
  _offlineChip->setSemanticLabel(QStringLiteral("Ожидание сети — обновить"));
  _offlineChip->setToolTip(QStringLiteral(
      "Нет связи с сервером: показано сохранённое на устройстве. Нажмите, чтобы обновить"));
  _offlineChip->setOnTap([this] { startQuietly(LiveFace(_screen.state()).refreshChat()); });
  _chipGap = gap(_ordinary, 8);
  _row->addWidget(_offlineChip, 0, Qt::AlignVCenter);
  _row->addWidget(_chipGap);

  _actions = new QWidget(_ordinary);
  _actionsLayout = hbox(_actions, 2);
  _row->addWidget(_actions, 0, Qt::AlignVCenter);

  _refreshButton = _barButton(
      QStringLiteral("refresh-cw"), QStringLiteral("Обновить чат"),
      [this] { startQuietly(LiveFace(_screen.state()).refreshChat()); }, {},
      QStringLiteral("header-refresh"), _actions);
  _searchButton = _barButton(
      QStringLiteral("search"), QStringLiteral("Поиск в чате (") + keyLabel(QStringLiteral("F")) + u')',
      [this] { _screen.toggleSearch(); },
      {}, QStringLiteral("header-search"), _actions);
  _bell = _barButton(
      QStringLiteral("bell"), QStringLiteral("Уведомления: без звука"),
      [this] {
        QPointer<AppIconButton> bell(_bell);
        startQuietly(_screen.pickNotifyMode(bell, _chat));
      },
      {}, QStringLiteral("chat-mute-toggle"), _actions);
  _shareButton = _barButton(QStringLiteral("share-2"), QStringLiteral("Поделиться и доступ"),
                            [this] { _share(); }, {}, QStringLiteral("header-share"), _actions);
  _terminalButton = _barButton(
      QStringLiteral("terminal"), QStringLiteral("Открыть терминал"),
      [this] {
        AppState* s = _screen.state();
        if (!s || !_screen.hooks().panels) return;
        _screen.hooks().panels->openTerminal(this, *s, _open && LiveFace(s).agentOn());
      },
      {}, QStringLiteral("header-terminal"), _actions);
  _tasksButton = new AppIconButton(
      QStringLiteral("list-checks"),
      [this] {
        AppState* s = _screen.state();
        if (s && _screen.hooks().panels) _screen.hooks().panels->openChatTasksSheet(this, *s);
      },
      QStringLiteral("Саммари задач чата"), _actions);
  _tasksButton->setObjectName(QStringLiteral("chat-tasks-button"));
  _moreButton = _barButton(
      QStringLiteral("ellipsis"), QStringLiteral("Ещё"),
      [this] { startQuietly(_screen.moreMenu(_moreButton, _narrow)); }, {},
      QStringLiteral("header-more"), _actions);
  _narrowNewChat = new AppIconButton(
      QStringLiteral("square-pen"),
      [this] {
        if (AppState* s = _screen.state()) s->newChat();
      },
      QStringLiteral("Новый чат"), _actions);
  _narrowNewChat->setObjectName(QStringLiteral("header-new-chat-narrow"));
  for (QWidget* w : {static_cast<QWidget*>(_refreshButton), static_cast<QWidget*>(_searchButton),
                     static_cast<QWidget*>(_bell), static_cast<QWidget*>(_shareButton),
                     static_cast<QWidget*>(_terminalButton), static_cast<QWidget*>(_tasksButton),
                     static_cast<QWidget*>(_moreButton), static_cast<QWidget*>(_narrowNewChat)})
    _actionsLayout->addWidget(w);
  for (QWidget* w : {static_cast<QWidget*>(_menuButton), static_cast<QWidget*>(_sidebarButton),
                     static_cast<QWidget*>(_newChatButton), _leadGap,
                     static_cast<QWidget*>(_offlineChip), _chipGap})
    w->hide();
}

void ChatHeader::refresh(bool narrow, const Json& project, const QString& title) {
  AppState* st = _screen.state();
  const LiveFace live(st);
  if (!live) return;
  const ChatHooks& hooks = _screen.hooks();
  if (hooks.assistant && hooks.assistant->assistantMode(*st)) {
    if (_assistantHeader(narrow)) return;
  } else if (_assistant || _assistantRefused != -1) {
    _dropAssistant();
  }
  visible(_ordinary, true);

  _chat = live.openChat().is_object() ? live.openChat() : Json();
  _open = _chat.is_object();
  _narrow = narrow;
  const qreal s = scaleFactor(this);
  setMinimumHeight(int(std::ceil((narrow ? 56 : 40) * s)));
  if (narrow)
    _row->setContentsMargins(4, 4, 4, 4);
  else
    _row->setContentsMargins(16, 10, 12, 6);

  // Leading navigation
  const bool menu = _screen.hasChatList();
  const bool sidebar = !menu && !narrow && st->sidebarHidden;
  visible(_menuButton, menu);
  if (menu) _withMenuDot(*st, _menuButton, false);
  visible(_sidebarButton, sidebar);
  if (sidebar) _withMenuDot(*st, _sidebarButton, true);
  visible(_newChatButton, sidebar);
  visible(_leadGap, sidebar);

  // Title block
  const NameMode mode = narrow ? (_open ? NameMode::narrowOpen : NameMode::narrowNew) : NameMode::wide;
  if (mode != _nameMode) _makeName(mode);
  _refreshName(narrow, project, title);

  // Offline chip
  const bool chip = !narrow && live.linkDown() && st->sidebarHidden;
  visible(_offlineChip, chip);
  visible(_chipGap, chip);

  // Action buttons
  const int sized = narrow ? 1 : 0;
  if (sized != _sizedFor) {
    _sizedFor = sized;
    sizeButton(_bell, narrow, 36);
    sizeButton(_tasksButton, narrow, 32);
    sizeButton(_moreButton, narrow, 36);
    _moreButton->setIcon(narrow ? QStringLiteral("ellipsis-vertical") : QStringLiteral("ellipsis"));
  }
  const QString bellMode = _open ? st->threadNotifyMode(&_chat) : QString();
  if (bellMode != _bellMode) {
    _bellMode = bellMode;
    const BellLook look = bellLookOf(bellMode, this);
    _bell->setIcon(look.icon);
    _bell->setTooltip(look.label);
    _bell->setColor(look.color);
  }
  const bool anyMessages = live.messages().is_array() && !live.messages().empty();
  visible(_refreshButton, !narrow && _open && (live.linkDown() || live.notice().bad));
  visible(_searchButton, !narrow && _open);
  visible(_bell, _open);
  visible(_shareButton, !narrow && _open);
  visible(_terminalButton, !narrow);
  visible(_tasksButton, _open && anyMessages);
  visible(_moreButton, !narrow || _open);
  visible(_narrowNewChat, narrow && !_open);
  _syncLimitChip();
  _orderTabs();
}

void ChatHeader::_orderTabs() {
  // Left to right as they show: the leading buttons, the title's parts, the offline chip, then
  // the actions (rebuilt ones would otherwise sit wherever they were made in the chain).
  QList<QWidget*> order{_menuButton, _sidebarButton, _newChatButton, _name.block, _name.titleTap, _name.offline,
                        _name.pill, _offlineChip};
  if (_actionsLayout)
    for (int i = 0; i < _actionsLayout->count(); ++i)
      if (QWidget* w = _actionsLayout->itemAt(i)->widget()) {
        order << w;
        order << w->findChildren<QWidget*>();
      }
  QWidget* prev = nullptr;
  for (QWidget* w : order) {
    if (!w || w->focusPolicy() == Qt::NoFocus) continue;
    if (prev) QWidget::setTabOrder(prev, w);
    prev = w;
  }
}

void ChatHeader::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  _syncLimitChip();
}

// ---- The vertical drag that pulls the chat to refresh ("chat-header-pull") ----

void ChatHeader::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  _pullFrom = event->position().y();
  _screen.beginHeaderPull();
  event->accept();
}

void ChatHeader::mouseMoveEvent(QMouseEvent* event) {
  if (!_pullFrom || !(event->buttons() & Qt::LeftButton)) return QWidget::mouseMoveEvent(event);
  const qreal y = event->position().y();
  const qreal delta = y - *_pullFrom;
  _pullFrom = y;
  _screen.updateHeaderPull(delta);
  event->accept();
}

void ChatHeader::mouseReleaseEvent(QMouseEvent* event) {
  if (!_pullFrom || event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
  _endPull();
  event->accept();
}

bool ChatHeader::event(QEvent* event) {
  // A drag the header loses (a popup, the window deactivated) ends as a release.
  if (_pullFrom && (event->type() == QEvent::UngrabMouse || event->type() == QEvent::WindowDeactivate)) _endPull();
  return QWidget::event(event);
}

void ChatHeader::_endPull() {
  _pullFrom.reset();
  platform::outliving([&] { return _screen.endHeaderPull(); });
}

void ChatHeader::_syncLimitChip() {
  AppState* st = _screen.state();
  const bool want = st && !_narrow && _open && width() >= 620 && !_ordinary->isHidden();
  if (!want) {
    if (_limitChip) _limitChip->setWanted(false);
    return;
  }
  if (!_limitChip) {
    _limitChip = new LimitChip(st, _actions);
    _actionsLayout->insertWidget(0, _limitChip);
  }
  _limitChip->refresh();
  _limitChip->setWanted(true);
}

void ChatHeader::_rename() {
  if (!_open) return;
  startQuietly(_screen.renameChat(this, _chat));
}

void ChatHeader::_share() {
  AppState* st = _screen.state();
  if (!st || !_open || !_screen.hooks().sharing) return;
  _screen.hooks().sharing->showCollabShareDialog(
      this, *st, QStringLiteral("thread"), jsonString(_chat, "id").value_or(QString()),
      jsonString(_chat, "title").value_or(QString()), !jsonTrue(_chat, "shared"));
}

HeaderTap* ChatHeader::_makePill(QWidget* parent, KitLabel*& text, LucideIcon*& icon) {
  const AppTokens& t = AppTokens::of(this);
  auto* pill = new HeaderTap(parent);
  pill->setObjectName(QStringLiteral("chat-shared-pill"));
  pill->setFill(t.accentTint);
  auto* l = hbox(pill, 4);
  l->setContentsMargins(8, 2, 8, 2);
  icon = makeIcon(QStringLiteral("users"), 12, t.accentText, pill);
  l->addWidget(icon, 0, Qt::AlignVCenter);
  text = makeLabel(withHeight(AppText::weight(AppText::caption(), 500), 1.2), t.accentText, 1, pill);
  l->addWidget(text, 1, Qt::AlignVCenter);
  pill->setOnTap([this] { _share(); });
  pill->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  return pill;
}

void ChatHeader::_makeName(NameMode mode) {
  if (_name.root) {
    _name.root->hide();
    _name.root->deleteLater();
  }
  _name = {};
  _nameMode = mode;
  const AppTokens& t = AppTokens::of(this);
  auto* root = new QWidget(_nameHost);
  _name.root = root;
  _nameLayout->addWidget(root);
  const TextStyle caption = AppText::caption();

  auto makeOffline = [&](QWidget* parent, double height) {
    _name.offline = new HeaderTap(parent);
    _name.offline->setObjectName(QStringLiteral("offline-chat"));
    _name.offline->setSemanticLabel(QStringLiteral("Обновить чат"));
    _name.offline->setOnTap([this] { startQuietly(LiveFace(_screen.state()).refreshChat()); });
    _name.offline->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    auto* l = hbox(_name.offline);
    _name.offlineText = makeLabel(withHeight(caption, height), t.text3, 1, _name.offline);
    l->addWidget(_name.offlineText);
  };

  switch (mode) {
    case NameMode::narrowNew: {
      auto* outer = hbox(root);
      _name.block = new HeaderTap(root);
      _name.block->setObjectName(QStringLiteral("project-title"));
      _name.block->setSemanticLabel(QStringLiteral("Проект нового чата"));
      _name.block->setMinHeight(44);
      _name.block->setOnTap([this] { startQuietly(_screen.chooseProject()); });
      auto* col = vbox(_name.block);
      col->setContentsMargins(12, 2, 12, 2);
      col->addStretch(1);
      auto* top = new QWidget(_name.block);
      auto* tl = hbox(top, 6);
      _name.title = makeLabel(AppText::weight(AppText::appbar(), 550), t.text, 1, top);
      _name.chevron = makeIcon(QStringLiteral("chevron-down"), 15, t.text3, top);
      tl->addWidget(_name.title, 1);
      tl->addWidget(_name.chevron, 0, Qt::AlignVCenter);
      col->addWidget(top, 0, Qt::AlignHCenter);
      makeOffline(_name.block, 1.15);
      col->addWidget(_name.offline, 0, Qt::AlignHCenter);
      col->addStretch(1);
      outer->addStretch(1);
      outer->addWidget(_name.block, 0, Qt::AlignVCenter);
      outer->addStretch(1);
      _name.block->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
      break;
    }
    case NameMode::narrowOpen: {
      auto* col = vbox(root, 2);
      col->setContentsMargins(4, 0, 0, 0);
      col->addStretch(1);
      _name.titleTap = new HeaderTap(root);
      _name.titleTap->setObjectName(QStringLiteral("header-title"));
      _name.titleTap->setSemanticLabel(QStringLiteral("Переименовать чат"));
      _name.titleTap->setRadius(6);
      _name.titleTap->setOnTap([this] { _rename(); });
      _name.titleTap->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
      auto* tl = hbox(_name.titleTap);
      _name.title = makeLabel(withHeight(AppText::appbar(), 1.15), t.text, 1, _name.titleTap);
      tl->addWidget(_name.title);
      col->addWidget(_name.titleTap);
      _name.line2 = new QWidget(root);
      auto* l2 = hbox(_name.line2);
      l2->setContentsMargins(4, 0, 0, 0);
      makeOffline(_name.line2, 1.2);
      _name.projectLine = makeLabel(caption, t.text3, 1, _name.line2);
      _name.projectLine->setObjectName(QStringLiteral("header-project"));
      _name.pillGap = gap(_name.line2, 6);
      _name.pill = _makePill(_name.line2, _name.pillText, _name.pillIcon);
      l2->addWidget(_name.offline);
      l2->addWidget(_name.projectLine);
      l2->addWidget(_name.pillGap);
      l2->addWidget(_name.pill);
      l2->addStretch(1);
      col->addWidget(_name.line2);
      col->addStretch(1);
      break;
    }
    case NameMode::wide: {
      auto* col = vbox(root, 2);
      col->addStretch(1);
      _name.row = new WideTitleRow(root);
      _name.path = makeLabel(AppText::weight(AppText::desktop().appbar, 500), t.text3, 1, _name.row);
      _name.path->setObjectName(QStringLiteral("header-path"));
      _name.pathChevron = makeIcon(QStringLiteral("chevron-right"), 15, t.text4, _name.row);
      _name.titleTap = new HeaderTap(_name.row);
      _name.titleTap->setObjectName(QStringLiteral("header-title"));
      _name.titleTap->setSemanticLabel(QStringLiteral("Переименовать чат"));
      _name.titleTap->setRadius(6);
      auto* tl = hbox(_name.titleTap);
      _name.title = makeLabel(AppText::desktop().appbar, t.text, 1, _name.titleTap);
      tl->addWidget(_name.title);
      _name.row->set(_name.path, _name.pathChevron, _name.titleTap);
      col->addWidget(_name.row);
      _name.line2 = new QWidget(root);
      auto* l2 = hbox(_name.line2);
      l2->setContentsMargins(4, 0, 0, 0);
      _name.pill = _makePill(_name.line2, _name.pillText, _name.pillIcon);
      l2->addWidget(_name.pill);
      l2->addStretch(1);
      col->addWidget(_name.line2);
      col->addStretch(1);
      break;
    }
    case NameMode::none:
      break;
  }
  setShown(root, true);
}

void ChatHeader::_refreshName(bool narrow, const Json& project, const QString& title) {
  const LiveFace live(_screen.state());
  const AppTokens& t = AppTokens::of(this);
  const bool offline = live.linkDown();
  const SharePill pill = _open ? sharePillOf(_chat) : SharePill{};
  const QString projectTitle =
      project.is_object() ? oneLine(jsTrim(jsonString(project, "title").value_or(QString()))) : QString();
  const QString shownTitle = oneLine(title);
  if (_name.pill) {
    visible(_name.pill, pill.show);
    if (pill.show) {
      setText(_name.pillText, pill.text);
      _name.pill->setSemanticLabel(pill.text);
      _name.pill->setFill(t.accentTint);
      setColor(_name.pillText, t.accentText);
      setIconColor(_name.pillIcon, t.accentText);
    }
  }
  switch (_nameMode) {
    case NameMode::narrowNew:
      setText(_name.title, projectTitle.isEmpty() ? QStringLiteral("Velmora") : projectTitle);
      setColor(_name.title, t.text);
      setIconColor(_name.chevron, t.text3);
      visible(_name.offline, offline);
      setText(_name.offlineText, QStringLiteral("ожидание сети…"));
      break;
    case NameMode::narrowOpen: {
      setText(_name.title, shownTitle);
      setColor(_name.title, t.text);
      // Read by the chat's name; what a press does is its description.
      _name.titleTap->setSemanticLabel(shownTitle);
      _name.titleTap->setSemanticDescription(QStringLiteral("Переименовать чат"));
      const bool hasProject = project.is_object();
      visible(_name.offline, offline);
      if (offline)
        setText(_name.offlineText, hasProject ? QStringLiteral("ожидание сети… · ") + projectTitle
                                              : QStringLiteral("ожидание сети…"));
      const bool projectLine = !offline && hasProject;
      visible(_name.projectLine, projectLine);
      if (projectLine) setText(_name.projectLine, QStringLiteral("Проект · ") + projectTitle);
      visible(_name.pillGap, pill.show && (offline || projectLine));
      visible(_name.line2, offline || projectLine || pill.show);
      break;
    }
    case NameMode::wide: {
      const bool path = _open && project.is_object();
      if (path) {
        std::vector<Json> projects;
        if (live.projects().is_array())
          projects.assign(live.projects().begin(), live.projects().end());
        setText(_name.path, oneLine(project_tree::projectPath(projects, jsonString(project, "id").value_or(QString()))));
      }
      visible(_name.path, path);
      visible(_name.pathChevron, path);
      setText(_name.title, shownTitle);
      setColor(_name.title, t.text);
      if (_open != _name.titleTap->active()) {
        if (_open)
          _name.titleTap->setOnTap([this] { _rename(); });
        else
          _name.titleTap->setOnTap({});
      }
      // A chat not yet made cannot be renamed: its title reads as itself.
      _name.titleTap->setSemanticLabel(shownTitle);
      _name.titleTap->setSemanticDescription(_open ? QStringLiteral("Переименовать чат") : QString());
      visible(_name.line2, pill.show);
      _name.row->updateGeometry();
      break;
    }
    case NameMode::none:
      break;
  }
  Q_UNUSED(narrow);
}

// ---- Assistant header --------------------------------------------------------

bool ChatHeader::_assistantHeader(bool narrow) {
  AppState* st = _screen.state();
  const bool menu = _screen.hasChatList();
  const bool sidebar = !menu && !narrow && st->sidebarHidden;
  const int key = (narrow ? 1 : 0) | (menu ? 2 : 0) | (sidebar ? 4 : 0);
  if (_assistant && key == _assistantKey) {
    if (_assistantLead) _withMenuDot(*st, _assistantLead, !menu);
    return true;
  }
  if (!_assistant && key == _assistantRefused) return false;

  // The leading view: the menu or sidebar button, no new-chat button.
  QWidget* leading = nullptr;
  AppIconButton* lead = nullptr;
  if (menu || sidebar) {
    leading = new QWidget;
    auto* l = hbox(leading);
    if (menu) {
      lead = new AppIconButton(
          QStringLiteral("menu"),
          [this] { _screen.openChatList(); },
          QStringLiteral("Список чатов"), leading);
      lead->setObjectName(QStringLiteral("header-menu"));
    } else {
      lead = _barButton(
          QStringLiteral("panel-left"),
          QStringLiteral("Показать боковую панель (") + keyLabel(QStringLiteral("B")) + u')',
          [this] {
            if (AppState* s = _screen.state()) s->toggleSidebar();
          },
          {}, QStringLiteral("sidebar-open"), leading);
    }
    l->addWidget(lead);
  }
  QWidget* header = _screen.hooks().assistant->header(*st, leading, narrow, _assistantCalls());
  if (!header) {
    delete leading;
    if (_assistant) _dropAssistant();
    _assistantRefused = key;
    return false;
  }
  if (_assistant && _assistant != header) _assistant->deleteLater();
  if (leading && !leading->parent()) leading->setParent(header);
  header->setParent(this);
  _outer->addWidget(header);
  header->show();
  _assistant = header;
  _assistantLead = lead;
  _assistantKey = key;
  _assistantRefused = -1;
  if (lead) _withMenuDot(*st, lead, !menu);
  visible(_ordinary, false);
  setMinimumHeight(0);
  return true;
}

AssistantScreenCalls ChatHeader::_assistantCalls() {
  ChatHeaderHost* host = &_screen;
  QPointer<QWidget> screen(_screen.screenWidget());
  AssistantScreenCalls c;
  c.talk = [screen, host] {
    AppState* s = screen ? host->state() : nullptr;
    if (!s) return;
    const auto& open = core::faceOf<AssistantTalk>(s->wiring().get()).open;
    if (!SOFT_CHECK(open)) return;
    platform::outliving([&] { return open(screen, *s); });
  };
  c.refresh = [screen, host] {
    if (screen) startQuietly(LiveFace(host->state()).refreshChat());
  };
  c.settings = [screen, host] {
    if (screen) host->openSettings(QStringLiteral("assistant"), 0);
  };
  // The assistant's skills page; the hub reloads after, for the pending count.
  c.skills = [screen, host] {
    AppState* s = screen ? host->state() : nullptr;
    if (!s) return;
    if (const auto& open = core::faceOf<ChatScreens>(s->wiring().get()).openAssistantSkills) open(screen, *s);
    if (host->hooks().assistant) host->hooks().assistant->reload(*s);
  };
  c.reconnectGoogle = [screen, host] {
    if (screen) startQuietly(host->reconnectGoogle());
  };
  const Json chat = LiveFace(_screen.state()).openChat();
  if (chat.is_object() && !jsonTrue(chat, "archived") && !jsonTrue(chat, "local"))
    c.markUnread = [screen, host] {
      if (!screen) return;
      const Json& open = LiveFace(host->state()).openChat();
      if (open.is_object()) startQuietly(host->markUnread(open));
    };
  c.openTask = [screen, host](const Json& task) {
    if (screen) host->openTaskChat(task);
  };
  return c;
}

void ChatHeader::_dropAssistant() {
  if (_assistant) {
    _assistant->hide();
    _assistant->deleteLater();
  }
  _assistant = nullptr;
  _assistantLead = nullptr;
  _assistantKey = -1;
  _assistantRefused = -1;
}

// ---- Federation and branch bars ----------------------------------------------

ChatBars::ChatBars(ChatHeaderHost& screen, QWidget* parent) : QWidget(parent), _screen(screen) {
  setObjectName(QStringLiteral("chat-bars"));
  auto* col = vbox(this);
  _fedBar = new QWidget(this);
  _fedBar->setObjectName(QStringLiteral("chat-fed-bar"));
  vbox(_fedBar);
  _mirror = _makeLine(QStringLiteral("fed-mirror-header"), QStringLiteral("globe"));
  _plate = _makeLine(QStringLiteral("fed-plate"), QStringLiteral("shield-alert"));
  _plate.text->setText(QStringLiteral(
      "Чат с участником другого сервера: ИИ здесь не видит вашу память, ключи, устройства, почту и не "
      "работает в полном доступе."));
  _suspended = _makeLine(QStringLiteral("fed-suspended"), QStringLiteral("pause"));
  _suspended.text->setText(QStringLiteral("Связь приостановлена — только чтение"));
  _unavailable = _makeLine(QStringLiteral("fed-unavailable"), QStringLiteral("cloud-off"));
  col->addWidget(_fedBar);

  const AppTokens& t = AppTokens::of(this);
  _branchBar = new QWidget(this);
  _branchBar->setObjectName(QStringLiteral("chat-branch-line"));
  auto* bl = hbox(_branchBar);
  _branchTap = new HeaderTap(_branchBar);
  _branchTap->setObjectName(QStringLiteral("branch-bar"));
  _branchTap->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  auto* tl = hbox(_branchTap, 6);
  tl->setContentsMargins(6, 2, 8, 2);
  _branchIcon = makeIcon(QStringLiteral("git-branch"), 13, t.text3, _branchTap);
  _branchText = makeLabel(AppText::caption(), t.accentText, 1, _branchTap);
  tl->addWidget(_branchIcon, 0, Qt::AlignVCenter);
  tl->addWidget(_branchText, 1, Qt::AlignVCenter);
  _branchTap->setOnTap([this] { _openParent(); });
  bl->addWidget(_branchTap);
  bl->addStretch(1);
  col->addWidget(_branchBar);
  _fedBar->hide();
  _branchBar->hide();
  hide();
}

void ChatBars::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(QRect(0, height() - 1, width(), 1), AppTokens::of(this).divider);
}

ChatBars::FedLine ChatBars::_makeLine(const QString& key, const QString& icon) {
  FedLine line;
  line.box = new QWidget(_fedBar);
  auto* l = hbox(line.box, 6);
  // The icon sits 2 px below the text's top.
  auto* iconBox = new QWidget(line.box);
  auto* il = vbox(iconBox);
  il->setContentsMargins(0, 2, 0, 0);
  line.icon = new LucideIcon(icon, 13, iconBox);
  line.icon->setFixedSize(13, 13);
  il->addWidget(line.icon);
  il->addStretch(1);
  line.text = new KitLabel(QString(), AppText::caption(), QColor(), 0, line.box);
  line.text->setObjectName(key);
  l->addWidget(iconBox);
  l->addWidget(line.text, 1);
  _fedBar->layout()->addWidget(line.box);
  line.box->hide();
  return line;
}

void ChatBars::refresh(bool narrow) {
  AppState* st = _screen.state();
  if (!st) return;
  const AppTokens& t = AppTokens::of(this);
  const ChatHooks& hooks = _screen.hooks();
  const bool assistant = hooks.assistant && hooks.assistant->assistantMode(*st);
  const Json& chat = LiveFace(st).openChat();
  const int side = narrow ? 12 : 20;

  // Federation
  const auto fed = assistant ? std::nullopt : FedChat::of(chat);
  visible(_fedBar, bool(fed));
  if (fed) {
    auto line = [&](FedLine& l, bool on, const QString& text, const QColor& color) {
      visible(l.box, on);
      if (!on) return;
      if (!text.isNull()) setText(l.text, text);
      setColor(l.text, color);
      setIconColor(l.icon, color);
      l.box->layout()->setContentsMargins(side, 4, side, 4);
    };
    QString owner = jsTrim(fed->ownerName);
    if (owner.isEmpty()) owner = jsTrim(jsonString(chat, "owner_name").value_or(QString()));
    line(_mirror, fed->mirror(), fedMirrorHeader(fed->serverName, owner), t.text3);
    line(_plate, true, QString(), t.text3);
    line(_suspended, fed->suspended(), QString(), t.amber);
    line(_unavailable, fed->unavailable(), fedUnavailableText(fed->serverName), t.amber);
  }

  // Branch
  const auto parent = assistant ? std::nullopt : jsonString(chat, "parent_thread_id");
  visible(_branchBar, bool(parent));
  if (parent) {
    _branchBar->layout()->setContentsMargins(side, 2, side, 2);
    const QString title = oneLine(jsTrim(jsonString(chat, "parent_title").value_or(QString())));
    setText(_branchText,
            title.isEmpty() ? QStringLiteral("Ветка от другого чата") : QStringLiteral("Ветка от: ") + title);
    setColor(_branchText, t.accentText);
    setIconColor(_branchIcon, t.text3);
    _branchTap->setSemanticLabel(_branchText->text());
  }
  visible(this, bool(fed) || bool(parent));
}

void ChatBars::_openParent() {
  AppState* st = _screen.state();
  if (!st) return;
  const Json& chat = LiveFace(st).openChat();
  const auto parent = jsonString(chat, "parent_thread_id");
  if (!parent) return;
  Json row;
  if (const Json* loaded = jsonRowWithId(st->threads(), *parent)) {
    row = *loaded;
  } else {
    const QString title = jsTrim(jsonString(chat, "parent_title").value_or(QString()));
    row = Json{{"id", parent->toStdString()},
               {"title", (title.isEmpty() ? QStringLiteral("Чат") : title).toStdString()}};
  }
  QPointer<AppState> state(st);
  auto open = [](QPointer<AppState> state, Json row) -> QCoro::Task<> {
    try {
      auto task = state->openThread(std::move(row));
      co_await std::move(task);
    } catch (...) {
      if (state && !state->disposed)
        state->say(QStringLiteral("Не получилось. ") + humanError(std::current_exception()),
                   std::current_exception());
    }
  };
  startQuietly(open(state, std::move(row)));
}

// ---- Sponsor bar -------------------------------------------------------------

FedSponsorBar::FedSponsorBar(ChatHeaderHost& screen, QWidget* parent) : QWidget(parent), _screen(screen) {
  setObjectName(QStringLiteral("fed-sponsor-bar"));
  auto* col = vbox(this, 6);
  col->setContentsMargins(0, 0, 0, 6);
  _wrap = new QWidget(this);
  new WrapLayout(_wrap, 6, 6, Qt::AlignHCenter);
  col->addWidget(_wrap);
  const AppTokens& t = AppTokens::of(this);
  _left = new KitLabel(QString(), AppText::caption(), t.text3, 0, this);
  _left->setObjectName(QStringLiteral("fed-sponsor-left"));
  _left->setAlignment(Qt::AlignHCenter);
  col->addWidget(_left);
  _left->hide();
  hide();
}

void FedSponsorBar::refresh() {
  AppState* st = _screen.state();
  const FedSponsorMirror* sponsor = st ? st->fedSponsor() : nullptr;
  if (!st || !sponsor || !sponsor->usable() || st->fedNoAi()) {
    visible(this, false);
    return;
  }
  const AppTokens& t = AppTokens::of(this);
  const bool own = st->fedOwnAllowed();
  const auto chosen = st->fedHostModel();
  const QString host = ChatHeader::_hostName(LiveFace(st).openChat());

  std::vector<std::pair<QString, QString>> options;
  for (const FedModelOpt& m : sponsor->models) options.emplace_back(m.id, m.label);
  if (!_made || options != _shownOptions || own != _shownOwn) {
    // The set of chips changed: make them again.
    auto* layout = _wrap->layout();
    while (QLayoutItem* item = layout->takeAt(0)) {
      if (QWidget* w = item->widget()) {
        w->hide();
        w->deleteLater();
      }
      delete item;
    }
    _chips.clear();
    _own = nullptr;
    QPointer<AppState> state(st);
    if (own) {
      _own = new AppChip(QStringLiteral("Мои модели"), false, [state] {
        if (state) state->setFedHostModel(std::nullopt);
      }, _wrap);
      _own->setObjectName(QStringLiteral("fed-model-own"));
      layout->addWidget(_own);
    }
    _titleBox = new QWidget(_wrap);
    auto* tl = vbox(_titleBox);
    _title = new KitLabel(QString(), AppText::caption(), t.text2, 1, _titleBox);
    _title->setObjectName(QStringLiteral("fed-sponsor-title"));
    tl->addStretch(1);
    tl->addWidget(_title);
    tl->addStretch(1);
    layout->addWidget(_titleBox);
    for (const auto& [id, label] : options) {
      auto* chip = new AppChip(label, false, [state, id = id] {
        if (state) state->setFedHostModel(id);
      }, _wrap);
      chip->setObjectName(QStringLiteral("fed-model-") + id);
      chip->setProperty("modelId", id);
      layout->addWidget(chip);
      _chips.push_back(chip);
    }
    _shownOptions = options;
    _shownOwn = own;
    _made = true;
  }
  if (_own && _own->isSelected() != !chosen) _own->setSelected(!chosen);
  for (AppChip* chip : _chips) {
    const bool on = chosen && *chosen == chip->property("modelId").toString();
    if (chip->isSelected() != on) chip->setSelected(on);
  }
  setText(_title, QStringLiteral("За счёт ") + host + u':');
  setColor(_title, t.text2);
  if (AppChip* any = _own ? _own : (_chips.empty() ? nullptr : _chips.front()))
    _titleBox->setFixedHeight(any->sizeHint().height());
  visible(_left, bool(chosen));
  if (chosen) {
    QString left = QStringLiteral("За счёт ") + host;
    if (sponsor->remaining) left += QStringLiteral(" · ") + sponsor->remaining->words();
    setText(_left, left);
    setColor(_left, t.text3);
  }
  visible(this, true);
}
