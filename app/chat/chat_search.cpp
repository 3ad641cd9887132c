// The chat screen's search: the bar under the header bars, the loaded
// messages that hold the query, stepping through them, and scrolling the
// current one into view (in jumps of most of the viewport until its row is
// built, then animated into place).

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QShortcut>
#include <algorithm>
#include <cmath>

#include "core/js_text.h"
#include "chat/chat_state.h"
#include "chat/composer_box.h"
#include "platform/async.h"
#include "state/live_face.h"
#include "ui/blocks/feed_view.h"
#include "ui/kit/buttons.h"
#include "ui/kit/keyboard.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/lucide.h"
#include "ui/tokens/app_motion.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_text_scale.h"
#include "ui/tokens/app_tokens.h"

using namespace std::chrono_literals;

namespace {

constexpr auto kScrollIn = 250ms;
constexpr qreal kAlignment = 0.3;  // of the room the row leaves, from the bottom
constexpr qreal kJump = 0.9;       // of the viewport per frame towards the row

// The bar: its background; the children are laid out by its row.
class SearchBar : public QWidget {
 public:
  explicit SearchBar(QWidget* parent) : QWidget(parent) { setObjectName(QStringLiteral("chat-search-bar")); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), AppTokens::of(this).bg);
  }
};

// Enter, Shift+Enter and Escape inside the query field.
class SearchKeys : public QObject {
 public:
  SearchKeys(std::function<void(int)> step, std::function<void()> close, QObject* parent)
      : QObject(parent), _step(std::move(step)), _close(std::move(close)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)
      return QObject::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    const bool escape = key->key() == Qt::Key_Escape;
    if (!enter && !escape) return QObject::eventFilter(watched, event);
    if (event->type() == QEvent::ShortcutOverride) {
      // The field takes these keys before the screen's shortcuts.
      event->accept();
      return true;
    }
    if (escape) _close();
    else _step(key->modifiers().testFlag(Qt::ShiftModifier) ? -1 : 1);
    return true;
  }

 private:
  std::function<void(int)> _step;
  std::function<void()> _close;
};

}  // namespace

ChatState::SearchField::SearchField(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("chat-search-field-box"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  _line = new QLineEdit(this);
  _line->setObjectName(QStringLiteral("chat-search-field"));
  _line->setFrame(false);
  _line->setTextMargins(0, 0, 0, 0);
  const QString hint = QStringLiteral("Поиск в этом чате");
  _line->setPlaceholderText(hint);
  _line->setAccessibleName(hint);
  const AppTokens& t = AppTokens::of(parent);
  QPalette pal = _line->palette();
  pal.setColor(QPalette::Text, t.text);
  pal.setColor(QPalette::PlaceholderText, t.text3);
  pal.setColor(QPalette::Base, Qt::transparent);
  pal.setColor(QPalette::Window, Qt::transparent);
  _line->setPalette(pal);
  _line->setFont(AppTextScale::at(parent, AppText::body()).font());
  _line->setAutoFillBackground(false);
  row->addWidget(_line);
}

QWidget* ChatState::_makeSearchBar(QWidget* parent) {
  auto* bar = new SearchBar(parent);
  const AppTokens& t = AppTokens::of(parent);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(20, 6, 8, 6);
  row->setSpacing(0);
  auto* icon = new LucideIcon(QStringLiteral("search"), 18, bar);
  icon->setColor(t.text3);
  row->addWidget(icon, 0, Qt::AlignVCenter);
  row->addSpacing(8);
  _searchField = new SearchField(bar);
  row->addWidget(_searchField, 1, Qt::AlignVCenter);
  QLineEdit* line = _searchField->lineEdit();
  connect(line, &QLineEdit::textChanged, this, [this](const QString& query) {
    if (_searchOpen) _runSearch(query);
  });
  line->installEventFilter(new SearchKeys([this](int step) { _stepMatch(step); }, [this] { _closeSearch(); }, line));

  auto* count = new KitLabel(QString(), AppText::caption(), t.text3, 1, bar);
  count->setObjectName(QStringLiteral("chat-search-count"));
  count->hide();
  row->addSpacing(8);
  row->addWidget(count, 0, Qt::AlignVCenter);
  row->addSpacing(4);
  const auto button = [&](const char* icon, const char* name, const QString& tooltip) {
    auto* b = new AppIconButton(QString::fromLatin1(icon), {}, tooltip, bar);
    b->setObjectName(QString::fromLatin1(name));
    b->setTapSize(32, 32);
    b->setSquareSize(32);
    row->addWidget(b, 0, Qt::AlignVCenter);
    return b;
  };
  button("chevron-up", "chat-search-prev", QStringLiteral("Назад (⇧⏎)"));
  button("chevron-down", "chat-search-next", QStringLiteral("Вперёд (⏎)"));
  button("x", "chat-search-close", QStringLiteral("Закрыть (Esc)"))->setOnPressed([this] { _closeSearch(); });
  bar->hide();
  connect(this, &ChatState::built, bar, [this] { _refreshSearchBar(); });
  return bar;
}

void ChatState::_ensureSearchBar() {
  if (_searchBar || !_column || !_columnLayout) return;
  _searchBar = _makeSearchBar(_column);
  _columnLayout->insertWidget(std::min(_searchBarAt, _columnLayout->count()), _searchBar);
}

void ChatState::_makeSearchKeys() {
  // Ctrl+F (Meta+F is Ctrl on this platform's key map) and Escape.
  auto* find = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_F), _column);
  find->setContext(Qt::WidgetWithChildrenShortcut);
  connect(find, &QShortcut::activated, this, [this] { _openSearch(); });
  auto* findMeta = new QShortcut(QKeySequence(Qt::META | Qt::Key_F), _column);
  findMeta->setContext(Qt::WidgetWithChildrenShortcut);
  connect(findMeta, &QShortcut::activated, this, [this] { _openSearch(); });
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), _column);
  escape->setContext(Qt::WidgetWithChildrenShortcut);
  // Escape closes the search first, then the media studio (back to text, as its close button
  // does); with nothing open it stops the running reply, as the stop button does.
  connect(escape, &QShortcut::activated, this, [this] {
    if (_searchOpen) {
      _closeSearch();
    } else if (_mediaOn()) {
      const bool inStudio = _input && !_input->hasFocus();
      if (_leaveStudio() && inStudio && _input) _input->setFocus(handBackFocusReason());
    } else if (_composerFlags().busy) {
      platform::outliving([&] { return LiveFace(_view.state).stop(); });
    }
  });
}

void ChatState::_refreshSearchBar() {
  if (!_searchBar || !_searchOpen) return;
  if (auto* count = _searchBar->findChild<KitLabel*>(QStringLiteral("chat-search-count"))) {
    const QString text = _searchCount();
    count->setText(text);
    // The count never elides: the field gives way to it.
    count->setMinimumWidth(int(std::ceil(textWidth(text, AppText::caption()))) + 2);
    count->setVisible(!text.isEmpty());
  }
  const bool any = !_searchHits.isEmpty();
  QPointer<ChatState> self(this);
  const auto wire = [&](const char* name, int step) {
    auto* b = _searchBar->findChild<AppIconButton*>(QString::fromLatin1(name));
    if (!b) return;
    if (any == b->active()) return;
    b->setOnPressed(any ? std::function<void()>([self, step] {
      if (self) self->_stepMatch(step);
    })
                        : std::function<void()>());
  };
  wire("chat-search-prev", -1);
  wire("chat-search-next", 1);
}

QString ChatState::_needle() const {
  if (!_searchOpen || !_searchField) return {};
  return jsTrim(_searchField->lineEdit()->text()).toLower();
}

int ChatState::_matchAt() const {
  if (!_searchCurrent) return -1;
  return int(_searchHits.indexOf(*_searchCurrent));
}

QStringList ChatState::_matches() const {
  AppState* state = _view.state;
  QStringList hits;
  if (!state || !_searchField || !state->messages.is_array()) return hits;
  const QString needle = jsTrim(_searchField->lineEdit()->text()).toLower();
  if (needle.isEmpty()) return hits;
  for (const Json& m : state->messages) {
    const auto id = jsonString(m, "id");
    if (id && jsonString(m, "text").value_or(QString()).toLower().contains(needle)) hits << *id;
  }
  return hits;
}

QString ChatState::_searchCount() const {
  if (_searchHits.isEmpty()) {
    const bool typed = _searchField && !jsTrim(_searchField->lineEdit()->text()).isEmpty();
    return typed ? QStringLiteral("нет совпадений") : QString();
  }
  return QString::number(_matchAt() + 1) + QStringLiteral(" из ") + QString::number(_searchHits.size());
}

void ChatState::_openSearch() {
  _searchOpen = true;
  _ensureSearchBar();
  build();
  QPointer<ChatState> self(this);
  QTimer::singleShot(0, this, [self] {
    if (self && self->_mounted() && self->_searchOpen && self->_searchField)
      self->_searchField->lineEdit()->setFocus();
  });
}

void ChatState::_closeSearch() {
  _searchOpen = false;
  ++_searchJumps;
  if (_searchField) _searchField->lineEdit()->clear();
  _searchHits.clear();
  _searchCurrent.reset();
  if (_feedView) _feedView->setNeedle({});
  build();
  if (_input) _input->setFocus();
}

void ChatState::toggleSearch() {
  if (_searchOpen)
    _closeSearch();
  else
    _openSearch();
}

void ChatState::_runSearch(const QString&) {
  _searchCurrent.reset();
  // Replies mark the hits as they paint; the user's texts with their rows.
  if (_feedView) _feedView->setNeedle(_needle());
  build();  // picks the first match
  _jumpAfterBuild();
}

void ChatState::_stepMatch(int step) {
  const int n = int(_searchHits.size());
  if (n == 0) return;
  const int i = _matchAt();
  // A non-negative remainder: before the first wraps to the last.
  const int next = ((i + step) % n + n) % n;
  _searchCurrent = _searchHits[next];
  build();
  _jumpAfterBuild();
}

void ChatState::_jumpAfterBuild(std::optional<QString> id, int tries) {
  const std::optional<QString> target = id ? id : _searchCurrent;
  const int jump = ++_searchJumps;
  if (!target || !_feedView) return;
  QPointer<ChatState> self(this);
  const QString wanted = *target;
  _feedView->afterFrame([self, wanted, tries, jump] {
    if (self) self->_jumpStep(wanted, tries, jump);
  });
}

void ChatState::_jumpStep(const QString& id, int tries, int jump, bool settle) {
  AppState* state = _view.state;
  if (!_mounted() || !state || jump != _searchJumps || _searchCurrent != id || tries <= 0 || !_feedView)
    return;
  feed::FeedView* view = _feedView;
  const std::shared_ptr<const FeedList> list = view->list();
  const Json& messages = state->messages;
  if (!list || !messages.is_array()) return;
  // The message's place among the loaded ones, and its row's key.
  int t = -1;
  for (std::size_t i = 0; i < messages.size(); ++i)
    if (jsonString(messages[i], "id") == id) {
      t = int(i);
      break;
    }
  QString key;
  if (t >= 0) {
    const int at = list->indexOf(id);
    const auto isRow = [&](int i) {
      return i >= 0 && list->entries[std::size_t(i)].kind == FeedEntryKind::message &&
             list->entries[std::size_t(i)].message == t;
    };
    if (isRow(at)) key = id;
    else
      for (int i = 0; i < int(list->entries.size()) && key.isEmpty(); ++i)
        if (isRow(i)) key = list->entries[std::size_t(i)].key;
  }
  const qreal vh = view->viewportHeight();
  const qreal range = std::max(0.0, view->maxOffset());
  QPointer<ChatState> self(this);
  const auto again = [&](bool settled) {
    view->afterFrame([self, id, tries, jump, settled] {
      if (self) self->_jumpStep(id, tries - 1, jump, settled);
    });
  };
  if (!key.isEmpty() && view->laidOut(key)) {
    const auto r = view->rowOnScreen(key);
    if (!r) return;
    // The room left below the row: 30 % of what the viewport has beside it.
    const qreal below = kAlignment * (vh - r->height());
    const qreal to = std::clamp(view->offset() + (vh - r->bottom()) - below, 0.0, range);
    if (std::abs(to - view->offset()) < 1) return;  // in place
    if (settle) {
      // Rows measured on the way moved it: put it in place at once.
      view->jumpTo(to);
      again(true);
      return;
    }
    view->animateTo(to, AppMotion::d(this, kScrollIn), [self, id, tries, jump] {
      // Ended or cut short; a user's scroll keeps its place.
      if (!self || !self->_feedView) return;
      self->_feedView->afterFrame([self, id, tries, jump] {
        if (self && self->_feedView && !self->_feedView->scrolling()) self->_jumpStep(id, tries - 1, jump, true);
      });
    });
    return;
  }
  if (!view->hasPosition() || t < 0) return;
  const qreal from = view->offset();
  // A row farther than the steps left could go: straight to where it is counted.
  if (const auto counted = key.isEmpty() ? std::nullopt : view->countedRect(key)) {
    const qreal viewBottom = view->listHeight() - from, viewTop = viewBottom - vh;
    const qreal distance = std::max({0.0, viewTop - counted->bottom(), counted->top() - viewBottom});
    if (distance > kJump * vh * (tries / 2)) {
      const qreal to = std::clamp(view->listHeight() - counted->bottom() - kAlignment * (vh - counted->height()), 0.0, range);
      view->jumpTo(to);
      again(false);
      return;
    }
  }
  // The oldest loaded message whose row is built.
  std::optional<int> f;
  for (const QString& k : view->laidOutKeys()) {
    const int at = list->indexOf(k);
    if (at >= 0 && list->entries[std::size_t(at)].kind == FeedEntryKind::message) {
      f = list->entries[std::size_t(at)].message;
      break;
    }
  }
  const bool older = f ? t < *f : t < int(messages.size()) / 2;
  const qreal to = std::clamp(from + (older ? kJump : -kJump) * vh, 0.0, range);
  if (std::abs(to - from) < 1) return;  // the end of the list
  view->jumpTo(to);
  again(false);
}
