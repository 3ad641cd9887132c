#include "feed/bookmarks.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "core/failures.h"
#include "core/js_text.h"
#include "platform/async.h"
#include "state/open_chat_face.h"
#include "ui/kit/buttons.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/lucide.h"
#include "ui/kit/progress_bar.h"
#include "ui/kit/sheet.h"
#include "ui/tokens/app_motion.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

VELMORA_LOG_AREA("velmora.feed")

namespace feed {

namespace {

// Sizes of the sheet's states.
struct BookmarksStyle {
  int spinner = 22;
  qreal spinnerStroke = 2.5;
  int spinnerPad = 28;  // above and below
  int emptyPad = 24;
  int errorPad = 16;
  int errorGap = 8;
  int sidePad = 16;
  qreal icon = 18, iconStroke = 1.75;
  int removeBox = 32;
  int listBottom = 12;  // room under the last row
};

const BookmarksStyle& bookmarksStyle() {
  static const BookmarksStyle s;
  return s;
}

int heightOf(const QWidget* w, int width) {
  if (!w) return 0;
  return w->hasHeightForWidth() ? w->heightForWidth(width) : w->sizeHint().height();
}

}  // namespace

QString bookmarkTitle(const QString& text) { return jsTrim(text.simplified()); }

QString bookmarkWhen(const std::optional<QDateTime>& time) {
  if (!time || !time->isValid()) return {};
  static const char16_t* const months[] = {u"янв", u"фев", u"мар", u"апр", u"мая", u"июн",
                                           u"июл", u"авг", u"сен", u"окт", u"ноя", u"дек"};
  const QDate d = time->date();
  const QTime t = time->time();
  return QString::number(d.day()) + u' ' + QString::fromUtf16(months[d.month() - 1]) + QStringLiteral(", ") +
         QString::number(t.hour()) + u':' + QStringLiteral("%1").arg(t.minute(), 2, 10, QLatin1Char('0'));
}

QString bookmarkSubtitle(const Bookmark& bookmark) {
  return (bookmark.role == QStringLiteral("user") ? QStringLiteral("Вы") : QStringLiteral("Ответ")) +
         QStringLiteral(" · ") + bookmarkWhen(bookmark.createdAt);
}

// ---- The list ------------------------------------------------------------------

BookmarksList::BookmarksList(Load load, Remove remove, Open open, QWidget* parent)
    : QWidget(parent), _loadFn(std::move(load)), _removeFn(std::move(remove)), _openFn(std::move(open)) {
  setObjectName(QStringLiteral("bookmarks-list"));
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  _column = new QVBoxLayout(this);
  _column->setContentsMargins(0, 0, 0, 0);
  _column->setSpacing(0);
  _rebuild();
  _tasks.start([&] { return _load(); });
}

void BookmarksList::retry() {
  _failed = false;
  _items.reset();
  _rebuild();
  _tasks.start([&] { return _load(); });
}

QCoro::Task<> BookmarksList::_load() {
  QPointer<BookmarksList> self(this);
  const quint64 gen = ++_gen;
  if (!_loadFn) co_return;
  auto load = _loadFn;
  std::optional<std::vector<Bookmark>> items;
  try {
    auto task = load();
    items = co_await std::move(task);
  } catch (...) {
    logDropped(lcArea(), "loading the bookmarks");
    items.reset();
  }
  if (!self || self->_gen != gen) co_return;
  self->_failed = !items;
  self->_items = std::move(items);
  self->_rebuild();
}

void BookmarksList::remove(const Bookmark& bookmark) {
  if (!_removeFn) return;
  QPointer<BookmarksList> self(this);
  [](QPointer<BookmarksList> self, Remove remove, Bookmark b) -> QCoro::Task<> {
    try {
      auto task = remove(b);
      co_await std::move(task);
    } catch (...) {
      logDropped(lcArea(), "removing a bookmark");
      co_return;  // the bookmark stays
    }
    if (!self || !self->_items) co_return;
    auto& items = *self->_items;
    items.erase(std::remove_if(items.begin(), items.end(),
                               [&](const Bookmark& x) { return x.messageId == b.messageId; }),
                items.end());
    self->_rebuild();
  }(self, _removeFn, bookmark);
}

void BookmarksList::_rebuild() {
  const int scrolled = _scroll ? _scroll->verticalScrollBar()->value() : 0;
  if (_content) {
    _content->hide();
    _content->deleteLater();
  }
  _content = new QWidget(this);
  _scroll = nullptr;
  _rows = nullptr;
  _column->addWidget(_content);
  const BookmarksStyle& st = bookmarksStyle();
  const AppTokens& t = AppTokens::of(this);
  auto* column = new QVBoxLayout(_content);
  column->setSpacing(0);
  if (!_failed && !_items) {
    column->setContentsMargins(0, st.spinnerPad, 0, st.spinnerPad);
    auto* spinner = new CircleSpinner(st.spinner, st.spinnerStroke, _content);
    spinner->setObjectName(QStringLiteral("bookmarks-loading"));
    column->addWidget(spinner, 0, Qt::AlignHCenter);
  } else if (_failed) {
    column->setContentsMargins(st.sidePad, st.errorPad, st.sidePad, st.errorPad);
    auto* text = new KitLabel(QStringLiteral("Не удалось загрузить закладки"), AppText::body(), t.text2, 0, _content);
    text->setObjectName(QStringLiteral("bookmarks-error"));
    text->setAlignment(Qt::AlignHCenter);
    column->addWidget(text);
    column->addSpacing(st.errorGap);
    auto* again = new AppButton(QStringLiteral("Повторить"), [this] { retry(); }, AppButtonKind::text,
                                AppButtonSize::md, _content);
    again->setObjectName(QStringLiteral("bookmarks-retry"));
    column->addWidget(again, 0, Qt::AlignHCenter);
  } else if (_items->empty()) {
    column->setContentsMargins(st.sidePad, st.emptyPad, st.sidePad, st.emptyPad);
    auto* text = new KitLabel(QStringLiteral("Закладок пока нет"), AppText::body(), t.text2, 0, _content);
    text->setObjectName(QStringLiteral("bookmarks-empty"));
    text->setAlignment(Qt::AlignHCenter);
    column->addWidget(text);
  } else {
    column->setContentsMargins(0, 0, 0, st.listBottom);
    _scroll = new QScrollArea(_content);
    _scroll->setObjectName(QStringLiteral("bookmarks-scroll"));
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setWidgetResizable(true);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->viewport()->setAutoFillBackground(false);
    _rows = new QWidget;
    _rows->setAutoFillBackground(false);
    auto* rows = new QVBoxLayout(_rows);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    int made = 0;
    for (const Bookmark& b : *_items) {
      if (++made > kMaxRows) break;  // a hostile answer does not freeze the sheet
      auto* icon = new LucideIcon(QStringLiteral("bookmark"), st.icon);
      icon->setColor(t.accent);
      icon->setStrokeWidth(st.iconStroke);
      auto* x = new AppIconButton(QStringLiteral("x"), [this, b] { remove(b); }, QStringLiteral("Убрать из закладок"));
      x->setObjectName(QStringLiteral("bookmark-remove-") + b.messageId);
      x->setSquareSize(st.removeBox);
      x->setTapSize(st.removeBox, st.removeBox);
      auto* row = new AppRow({.title = bookmarkTitle(b.text),
                              .subtitle = bookmarkSubtitle(b),
                              .onTap = [this, b] {
                                if (_openFn) _openFn(b);
                              },
                              .trailing = x,
                              .maxLines = 2,
                              .leading = icon},
                             _rows);
      row->setObjectName(QStringLiteral("bookmark-") + b.messageId);
      rows->addWidget(row);
    }
    rows->addStretch(1);
    _scroll->setWidget(_rows);
    _rows->setAutoFillBackground(false);  // setWidget turns it on
    column->addWidget(_scroll);
    _fit();
    _scroll->verticalScrollBar()->setValue(scrolled);
  }
  _content->show();
  updateGeometry();
}

int BookmarksList::_maxListHeight() const {
  const QWidget* w = window();
  int screenHeight = w && w != this ? w->height() : 0;
  if (screenHeight <= 0) {
    const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    screenHeight = s ? s->availableGeometry().height() : 800;
  }
  return int(kMaxShare * screenHeight);
}

int BookmarksList::_listHeight(int width) const {
  if (!_rows) return 0;
  return std::min(heightOf(_rows, width), _maxListHeight());
}

void BookmarksList::_fit() {
  if (!_scroll) return;
  const int w = width() > 0 ? width() : sizeHint().width();
  const int h = _listHeight(w);
  // The bar shows only when the list is cut; it then takes its width from the rows.
  _scroll->setVerticalScrollBarPolicy(heightOf(_rows, w) > h ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
  if (_scroll->height() != h || _scroll->minimumHeight() != h) _scroll->setFixedHeight(h);
}

int BookmarksList::heightForWidth(int width) const {
  if (_scroll) return _listHeight(width) + bookmarksStyle().listBottom;
  return _content ? heightOf(_content, width) : 0;
}

QSize BookmarksList::sizeHint() const {
  const int w = 400;
  return QSize(w, heightForWidth(w));
}

void BookmarksList::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  _fit();
}

// ---- The sheet -------------------------------------------------------------------

QCoro::Task<> showBookmarks(QPointer<QWidget> context, OpenChatFace held) {
  const auto chatId = held.chatId();
  auto api = held.api();
  if (!context || !chatId || !api) co_return;
  const QString chat = *chatId;
  AppModalBuilder make = [held, api, chat](AppModalHost* host) -> QWidget* {
    QPointer<AppModalHost> h(host);
    std::weak_ptr<Api> weak = api;
    auto load = [weak, chat]() -> QCoro::Task<std::vector<Bookmark>> {
      auto api = weak.lock();
      if (!api) co_return std::vector<Bookmark>{};
      auto task = MessageExtrasApi::of(api).bookmarks(chat);
      co_return co_await std::move(task);
    };
    auto remove = [weak, chat](Bookmark b) -> QCoro::Task<> {
      auto api = weak.lock();
      if (!api) throw std::runtime_error("session closed");
      auto task = MessageExtrasApi::of(api).mark(chat, b.messageId, false);
      co_await std::move(task);
    };
    auto open = [h, held](Bookmark b) {
      if (h) h->close(QVariant());
      held.focusMessage(b.messageId);
    };
    return new BookmarksList(std::move(load), std::move(remove), std::move(open));
  };
  auto sheet = showAppSheet<bool>(context, std::move(make),
                                  AppSheetOptions{.title = QStringLiteral("Закладки"), .closable = true, .scroll = false});
  co_await std::move(sheet);
}

}  // namespace feed
