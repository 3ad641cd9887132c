#include "settings/settings_shell.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "api/api.h"
#include "core/failures.h"
#include "settings/section_helpers.h"
#include "state/page_cache.h"
#include "ui/kit/buttons.h"
#include "ui/kit/group.h"
#include "ui/kit/keyed_children.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/lucide.h"
#include "ui/kit/sheet.h"
#include "settings_kit/page_stack.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_text_scale.h"
#include "ui/tokens/app_tokens.h"

namespace settings {

namespace {

constexpr qint64 kFreshUs = 10'000'000;
constexpr qint64 kWarmUs = 15'000'000;

qint64 usSince(const QDateTime& then, const QDateTime& now) { return then.msecsTo(now) * 1000; }

// One kept section of the two-pane window.
class Kept : public QWidget {
 public:
  Kept(SettingsBody* body, QWidget* parent) : QWidget(parent), body(body) {
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->addWidget(body);
  }
  void setActive(bool active) {
    // Hidden: not painted, not hit, no focus; its state lives on.
    if (!active && isAncestorOf(QApplication::focusWidget())) QApplication::focusWidget()->clearFocus();
    setVisible(active);
    body->setActive(active);
  }
  SettingsBody* body;
};

// The first letter of the name on an accent circle.
class Initial : public QWidget {
 public:
  QSize sizeHint() const override { return QSize(40, 40); }
  Initial(const QString& name, QWidget* parent) : QWidget(parent) {
    setFixedSize(40, 40);
    const QString first = name.isEmpty() ? QString() : name.left(name.at(0).isHighSurrogate() ? 2 : 1);
    _letter = first.toUpper();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const AppTokens& t = AppTokens::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(t.accent);
    p.drawEllipse(QRectF(rect()));
    const QColor ink = t.brightness == Brightness::dark ? t.bg : QColor(Qt::white);
    drawLine(p, _letter, AppText::weight(AppText::body(), 600), QRectF(rect()), Qt::AlignCenter, ink);
  }

 private:
  QString _letter;
};

QWidget* backBar(QWidget* parent, std::function<void()> back) {
  auto* bar = new QWidget(parent);
  auto* lay = new QHBoxLayout(bar);
  lay->setContentsMargins(4, 4, 4, 0);
  auto* b = new AppIconButton(QStringLiteral("arrow-left"), std::move(back), QStringLiteral("Назад"), bar);
  b->setObjectName(QStringLiteral("settings-back"));
  lay->addWidget(b);
  lay->addStretch(1);
  return bar;
}

KitLabel* pageTitle(const QString& text, QWidget* parent) {
  auto* title = new KitLabel(text, AppText::display(), AppTokens::of(parent).text, 2);
  title->setHeading(true);
  return title;
}

// A label with room around it (labels paint over their whole box).
QWidget* padded(QWidget* child, QMargins margins) {
  auto* box = new QWidget;
  auto* lay = new QVBoxLayout(box);
  lay->setContentsMargins(margins);
  lay->addWidget(child);
  return box;
}

void fillBackground(QWidget* w) {
  w->setAutoFillBackground(true);
  QPalette pal = w->palette();
  pal.setColor(QPalette::Window, AppTokens::of(w).bg);
  w->setPalette(pal);
}

}  // namespace

std::optional<Json> freshAnswer(Api* api, const QString& path, const core::Clock& clock) {
  const std::optional<QDateTime> at = PageCache::at(api, path);
  if (!at) return std::nullopt;
  if (usSince(*at, clock.now()) >= kFreshUs) return std::nullopt;
  return PageCache::peek(api, path);
}

QCoro::Task<> warmSettings(SessionFace session, QList<SettingsItem> items, const core::Clock& clock) {
  std::shared_ptr<Api> api = session.api();
  if (!api) co_return;
  const QDateTime now = clock.now();
  QStringList paths;
  for (const SettingsItem& item : items) {
    for (const QString& path : item.prefetch) {
      if (paths.contains(path)) continue;
      const std::optional<QDateTime> at = PageCache::at(api.get(), path);
      if (at && usSince(*at, now) < kWarmUs) continue;
      paths << path;
    }
  }
  if (paths.isEmpty()) co_return;
  auto warm = PageCache::warm(api.get(), paths);
  co_await std::move(warm);
}

void closeSettingsWindow(QWidget* from) {
  if (!from) return;
  for (QWidget* at = from; at; at = at->parentWidget()) {
    if (at->objectName() == QLatin1String("settings")) {
      if (auto* host = qobject_cast<AppModalHost*>(at)) host->dismiss();
    }
  }
  if (PageStack* stack = PageStack::of(from)) stack->clear();
}

SettingsBody* makeBody(const SettingsItem& item, SettingsContext context, int side) {
  auto* body = new SettingsBody(item.section, side, BodyFlags{item.scrolls, item.fills});
  context.parent = body->pageParent();
  QWidget* page = item.page ? item.page(context) : nullptr;
  if (!page) {
    SOFT_CHECK(item.page);
    page = new QWidget;
  }
  body->setPage(page);
  return body;
}

// ---- Notices ----

SettingsNotice::SettingsNotice(SessionFace session, QWidget* parent)
    : QWidget(parent), _session(std::move(session)), _seen(_session.notice().serial) {
  setObjectName(QStringLiteral("settings-notice"));
  auto* lay = new QHBoxLayout(this);
  lay->setContentsMargins(14, 8, 14, 8);
  _label = new KitLabel(QString(), AppText::label(), AppTokens::of(this).onInverse, 3, this);
  lay->addWidget(_label);
  hide();
  _session.onChanged(this, [this] { _sync(); });
}

void SettingsNotice::_sync() {
  const SessionFace::Notice notice = _session.notice();
  if (notice.serial == _seen) return;
  _seen = notice.serial;
  if (notice.text.isEmpty()) {
    hide();
    return;
  }
  const AppTokens& t = AppTokens::of(this);
  _label->setText(notice.text);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, notice.bad ? t.red : t.inverse);
  setPalette(pal);
  show();
  raise();
  const int serial = _seen;
  QTimer::singleShot(notice.bad ? 6000 : 4000, this, [this, serial] {
    if (_seen == serial) hide();
  });
}

// ---- Nav row ----

SettingsNavRow::SettingsNavRow(const SettingsItem& item, std::function<void()> onTap, QWidget* parent)
    : Pressable(parent), _icon(item.icon), _title(item.title) {
  setObjectName(QStringLiteral("settings-nav-") + item.section);
  setOnTap(std::move(onTap));
  setSemanticLabel(item.title);
  // One page of the list: a reader hears which is open, which it says of no selected button.
  setRadio(true);
  setSelected(false);
  setToggled(false);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void SettingsNavRow::setSelectedRow(bool selected) {
  _selected = selected;
  setSelected(selected);
  setToggled(selected);
  // The list is one Tab stop, its chosen row; the arrows move along it.
  setFocusPolicy(selected ? Qt::StrongFocus : Qt::ClickFocus);
  update();
}

void SettingsNavRow::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  if (key != Qt::Key_Up && key != Qt::Key_Down && key != Qt::Key_Home && key != Qt::Key_End) {
    Pressable::keyPressEvent(event);
    return;
  }
  QList<SettingsNavRow*> rows;
  for (QObject* o : parentWidget()->children())
    if (auto* row = qobject_cast<SettingsNavRow*>(o); row && row->isVisible()) rows << row;
  const qsizetype at = rows.indexOf(this);
  if (rows.isEmpty() || at < 0) return;
  const qsizetype to = key == Qt::Key_Home ? 0
                       : key == Qt::Key_End ? rows.size() - 1
                       : std::clamp<qsizetype>(at + (key == Qt::Key_Down ? 1 : -1), 0, rows.size() - 1);
  if (to == at) return;
  QPointer<SettingsNavRow> next(rows[to]);
  next->tap();
  if (next) {
    next->setFocus(Qt::TabFocusReason);
    scrollIntoSight(next);
  }
}

namespace {
TextStyle navTitleStyle(const QWidget* row, bool selected) {
  return AppTextScale::at(row, AppText::weight(AppText::label(), selected ? 600 : 500));
}
}  // namespace

// 36 high, taller when a larger text needs it.
QSize SettingsNavRow::sizeHint() const {
  return QSize(180, std::max(36, int(std::ceil(lineHeightOf(navTitleStyle(this, true)))) + 16));
}

void SettingsNavRow::paintContent(QPainter& p) {
  const AppTokens& t = AppTokens::of(this);
  const QRectF r = QRectF(rect()).adjusted(8, 1, -8, -1);
  if (_selected) {
    p.setPen(Qt::NoPen);
    p.setBrush(t.selected);
    p.drawRoundedRect(r, 8, 8);
  }
  const QColor ic = _selected ? t.text : t.text2;
  LucideIcon::paint(p, QRectF(r.left() + 10, r.center().y() - 8.5, 17, 17), LucideIcon::pathOf(_icon), ic, 1.75);
  drawLine(p, _title, navTitleStyle(this, _selected), QRectF(r.left() + 37, r.top(), r.width() - 45, r.height()), Qt::AlignLeft | Qt::AlignVCenter,
           t.text);
}

// ---- Two-pane window ----

SettingsDesktop::SettingsDesktop(QList<SettingsItem> items, SettingsContext context, std::optional<QString> section,
                                 std::function<void()> onClose, QWidget* parent)
    : QWidget(parent), _items(std::move(items)), _context(std::move(context)), _onClose(std::move(onClose)) {
  setObjectName(QStringLiteral("settings-desktop"));
  if (section && _item(*section)) _current = *section;
  else if (!_items.isEmpty()) _current = _items.first().section;
  if (!_current.isEmpty()) _visited << _current;

  const AppTokens& t = AppTokens::of(this);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);

  auto* navScroll = new QScrollArea(this);
  navScroll->setObjectName(QStringLiteral("settings-nav"));
  navScroll->setFrameShape(QFrame::NoFrame);
  navScroll->setWidgetResizable(true);
  navScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  navScroll->viewport()->setAutoFillBackground(false);
  auto* navBody = new QWidget;
  auto* navCol = new QVBoxLayout(navBody);
  navCol->setContentsMargins(0, 16, 0, 16);
  navCol->setSpacing(1);
  auto* heading = new KitLabel(QStringLiteral("Настройки"), AppText::weight(AppText::body(), 600), t.text, 1, navBody);
  navCol->addWidget(padded(heading, QMargins(18, 0, 12, 8)));
  for (SettingsGroup g : {SettingsGroup::ai, SettingsGroup::app, SettingsGroup::account}) {
    bool any = false;
    for (const SettingsItem& item : _items) {
      if (item.group != g) continue;
      if (!any) {
        auto* gt = new KitLabel(groupTitle(g), AppText::group(), t.text3, 1, navBody);
        gt->setObjectName(QStringLiteral("settings-group-") + groupTitle(g));
        navCol->addWidget(padded(gt, QMargins(18, 14, 12, 4)));
        any = true;
      }
      const QString name = item.section;
      auto* nav = new SettingsNavRow(item, [this, name] { select(name); }, navBody);
      _rows.insert(name, nav);
      navCol->addWidget(nav);
    }
  }
  navCol->addStretch(1);
  navScroll->setWidget(navBody);
  setTabGroup(navScroll);
  _nav = navScroll;
  row->addWidget(navScroll);

  auto* right = new QWidget(this);
  setTabGroup(right);
  auto* rcol = new QVBoxLayout(right);
  rcol->setContentsMargins(0, 18, 0, 0);
  rcol->setSpacing(6);
  _title = new KitLabel(QString(), AppText::titleL(), t.text, 1, right);
  _title->setObjectName(QStringLiteral("settings-title"));
  _title->setHeading(true);
  rcol->addWidget(padded(_title, QMargins(28, 0, 56, 0)));  // clear of the close button
  _stack = new QWidget(right);
  _stack->setObjectName(QStringLiteral("settings-stack"));
  auto* sl = new QStackedLayout(_stack);
  sl->setStackingMode(QStackedLayout::StackAll);
  rcol->addWidget(_stack, 1);
  row->addWidget(right, 1);
  _kept = new KeyedChildren(_stack);

  auto* close = new AppIconButton(QStringLiteral("x"), [this] {
    if (_onClose) _onClose();
  }, QStringLiteral("Закрыть"), this);
  close->setObjectName(QStringLiteral("settings-close"));
  close->setColor(t.text3);
  _close = close;

  auto* notice = new SettingsNotice(_context.state, this);
  Q_UNUSED(notice);
  _rebuild();
}

SettingsDesktop::~SettingsDesktop() { delete _kept; }

const SettingsItem* SettingsDesktop::_item(const QString& section) const {
  for (const SettingsItem& item : _items)
    if (item.section == section) return &item;
  return nullptr;
}

void SettingsDesktop::select(const QString& section) {
  if (!_item(section)) return;
  _current = section;
  if (!_visited.contains(section)) _visited << section;
  _rebuild();
  if (onSelect) onSelect(section);
}

SettingsBody* SettingsDesktop::bodyFor(const QString& section) const {
  auto* kept = _stack->findChild<QWidget*>(QStringLiteral("settings-kept-") + section, Qt::FindDirectChildrenOnly);
  auto* k = dynamic_cast<Kept*>(kept);
  return k ? k->body : nullptr;
}

SettingsNavRow* SettingsDesktop::navRow(const QString& section) const { return _rows.value(section); }

void SettingsDesktop::_rebuild() {
  auto* sl = static_cast<QStackedLayout*>(_stack->layout());
  _kept->begin();
  QList<Kept*> shown;
  for (const SettingsItem& item : _items) {
    if (!_visited.contains(item.section)) continue;
    Kept* k = _kept->child<Kept>(QStringLiteral("settings-kept-") + item.section, [&] {
      SettingsBody* body = makeBody(item, _context, 28);
      return new Kept(body, _stack);
    });
    if (sl->indexOf(k) < 0) sl->addWidget(k);
    shown << k;
  }
  _kept->end();
  for (Kept* k : shown) k->setActive(k->objectName() == QStringLiteral("settings-kept-") + _current);
  for (auto it = _rows.begin(); it != _rows.end(); ++it) it.value()->setSelectedRow(it.key() == _current);
  const SettingsItem* item = _item(_current);
  _title->setText(item ? item->title : QString());
  _fitNav();
}

void SettingsDesktop::_fitNav() {
  QWidget* w = window();
  _nav->setFixedWidth(w && w->width() >= 800 ? 230 : 204);
}

bool SettingsDesktop::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window() && event->type() == QEvent::Resize) _fitNav();
  return QWidget::eventFilter(watched, event);
}

void SettingsDesktop::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (window() != this) window()->installEventFilter(this);
  _fitNav();
  const QSize c = _close->sizeHint();
  _close->setGeometry(width() - c.width() - 6, 6, c.width(), c.height());
  _close->raise();
  if (auto* notice = findChild<SettingsNotice*>(QString(), Qt::FindDirectChildrenOnly)) {
    const int w = std::min(width() - 48, 420);
    const int h = notice->heightForWidth(w) > 0 ? notice->heightForWidth(w) : notice->sizeHint().height();
    notice->setGeometry((width() - w) / 2, height() - h - 20, w, h);
  }
}

void SettingsDesktop::paintEvent(QPaintEvent*) {
  const AppTokens& t = AppTokens::of(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r(rect());
  QPainterPath clip = roundedRect(r, 14);
  p.setClipPath(clip);
  p.fillRect(r, t.card);
  const qreal nav = _nav->width();
  p.fillRect(QRectF(0, 0, nav, r.height()), t.sidebar);
  p.fillRect(QRectF(nav - 1, 0, 1, r.height()), t.divider);
}

// ---- Narrow pages ----

SettingsRoot::SettingsRoot(QList<SettingsItem> items, SettingsContext context, QString displayName,
                           QString serverLabel, QWidget* parent)
    : QWidget(parent), _items(std::move(items)), _context(std::move(context)) {
  setObjectName(QStringLiteral("settings-root"));
  fillBackground(this);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setFocusPolicy(Qt::NoFocus);  // no stop of its own: Tab goes to the rows
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->viewport()->setAutoFillBackground(false);
  auto* body = new QWidget;
  auto* col = new QVBoxLayout(body);
  col->setContentsMargins(0, 0, 0, 24);
  col->setSpacing(0);
  QPointer<SettingsRoot> self(this);
  col->addWidget(backBar(body, [self] {
    if (!self) return;
    if (PageStack* stack = PageStack::of(self)) {
      auto going = stack->popPage(self);
      Q_UNUSED(going);
    }
  }));
  col->addWidget(padded(pageTitle(QStringLiteral("Настройки"), body), QMargins(16, 4, 16, 8)));
  const SettingsItem* profile = nullptr;
  for (const SettingsItem& item : _items)
    if (item.section == QLatin1String("profile")) profile = &item;
  if (!displayName.isEmpty() && profile) {
    AppRow::Options o;
    o.title = displayName;
    if (!serverLabel.isEmpty()) o.subtitle = serverLabel;
    o.maxLines = 1;
    o.chevron = true;
    o.leading = new Initial(displayName, nullptr);
    const SettingsItem entry = *profile;
    o.onTap = [self, entry] {
      if (self) pushSection(self, entry, self->_items, self->_context);
    };
    auto* account = new AppRow(std::move(o));
    account->setObjectName(QStringLiteral("settings-account"));
    col->addWidget(new AppGroup({account}, QMargins(16, 8, 16, 0)));
  }
  for (SettingsGroup g : {SettingsGroup::ai, SettingsGroup::app, SettingsGroup::account}) {
    QList<QWidget*> rows;
    for (const SettingsItem& item : _items) {
      if (item.group != g) continue;
      AppRow::Options o;
      o.title = item.title;
      o.subtitle = item.subtitle;
      o.icon = item.icon;
      o.chevron = true;
      o.maxLines = 2;
      const SettingsItem entry = item;
      o.onTap = [self, entry] {
        if (self) pushSection(self, entry, self->_items, self->_context);
      };
      auto* r = new AppRow(std::move(o));
      r->setObjectName(QStringLiteral("settings-row-") + item.section);
      rows << r;
    }
    if (rows.isEmpty()) continue;
    col->addWidget(appSectionTitle(groupTitle(g), body));
    col->addWidget(new AppGroup(rows));
  }
  col->addStretch(1);
  lib::fitGroups(body);
  scroll->setWidget(body);
  outer->addWidget(scroll);
  auto* notice = new SettingsNotice(_context.state, this);
  outer->addWidget(notice);
}

SettingsSection::SettingsSection(SettingsItem item, QList<SettingsItem> items, SettingsContext context, QWidget* parent)
    : QWidget(parent), _item(std::move(item)) {
  Q_UNUSED(items);
  setObjectName(QStringLiteral("settings-section-") + _item.section);
  fillBackground(this);
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  QPointer<SettingsSection> self(this);
  col->addWidget(backBar(this, [self] {
    if (!self) return;
    if (PageStack* stack = PageStack::of(self)) {
      auto going = stack->popPage(self);
      Q_UNUSED(going);
    }
  }));
  col->addWidget(padded(pageTitle(_item.title, this), QMargins(16, 4, 16, 8)));
  _body = makeBody(_item, context, 16);
  _body->setParent(this);
  col->addWidget(_body, 1);
  col->addWidget(new SettingsNotice(context.state, this));
}

SettingsSection* pushSection(QWidget* context, const SettingsItem& item, QList<SettingsItem> items,
                             SettingsContext settingsContext) {
  PageStack* stack = PageStack::over(context);
  if (!stack) return nullptr;
  auto* page = new SettingsSection(item, std::move(items), std::move(settingsContext));
  stack->push(page);
  return page;
}

}  // namespace settings
