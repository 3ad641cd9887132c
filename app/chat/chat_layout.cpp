#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QResizeEvent>
#include <QScrollArea>
#include <QShortcut>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "core/js_text.h"
#include "platform/platform_utils.h"
#include "state/project_tree.h"
#include "chat/chat_header.h"
#include "voice/voice_views.h"
#include "chat/composer_box.h"
#include "chat/chat_float_date.h"
#include "platform/async.h"
#include "chat/chat_state.h"
#include "chat/new_chat/new_chat_hero.h"
#include "ui/kit/after_layout.h"
#include "ui/kit/keyboard.h"
#include "ui/blocks/feed_view.h"
#include "feed/reply_scopes.h"
#include "feed/text_selection.h"
#include "reply/reply_tools.h"
#include "ui/kit/buttons.h"
#include "ui/kit/field.h"
#include "ui/kit/kit_label.h"
#include "assistant/bubbles.h"
#include "state/composed_ids.h"
#include "state/uploads_face.h"
#include "ui/kit/kit_paint.h"
#include "ui/tokens/app_motion.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_text_scale.h"
#include "ui/tokens/app_tokens.h"

qreal chatColumnWidth(bool assistantChat, bool narrow, qreal width) {
  if (narrow || assistantChat || !std::isfinite(width) || width <= 728) return width;
  return std::clamp<qreal>(width - 48, 680, 1280);
}

bool artifactPanelBeside(qreal windowWidth) { return windowWidth >= 820; }

qreal artifactPanelWidth(qreal windowWidth) { return std::clamp<qreal>(windowWidth * 0.42, 340, 640); }

// The notice line under the body: the text, and "Обновить" for errors and while offline.
class NoticeLine : public QWidget {
 public:
  explicit NoticeLine(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("notice-line"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(20, 2, 20, 2);
    row->setSpacing(8);
    _text = new KitLabel(QString(), AppText::caption(), QColor(), 3);
    _text->setObjectName(QStringLiteral("notice-text"));
    row->addWidget(_text, 1);
    _refresh = new AppButton(QStringLiteral("Обновить"), {}, AppButtonKind::link, AppButtonSize::sm);
    _refresh->setObjectName(QStringLiteral("notice-refresh-btn"));
    _refresh->setIcon(QStringLiteral("refresh-cw"));
    row->addWidget(_refresh, 0, Qt::AlignVCenter);
    _undo = new AppButton(QStringLiteral("Отменить"), {}, AppButtonKind::link, AppButtonSize::sm);
    _undo->setObjectName(QStringLiteral("notice-undo-btn"));
    _undo->setIcon(QStringLiteral("undo-2"));
    row->addWidget(_undo, 0, Qt::AlignVCenter);
  }

  void refresh(AppState& state, qreal pad) {
    const auto& t = AppTokens::of(this);
    layout()->setContentsMargins(int(pad), 2, int(pad), 2);
    _text->setText(state.notice);
    _text->setColor(state.noticeBad ? t.red : t.text3);
    const bool offer = state.noticeBad || state.linkIsDown;
    _refresh->setVisible(offer);
    const bool busy = state.refreshingChat;
    _refresh->setBusy(busy);
    QPointer<AppState> session(&state);
    _refresh->setOnPressed([session] {
      if (session) platform::outliving([&] { return session->refreshChat(); });
    });
    _undo->setVisible(bool(state.noticeUndo));
    _undo->setOnPressed([session] {
      if (!session || !session->noticeUndo) return;
      auto undo = std::exchange(session->noticeUndo, nullptr);
      session->clearNotice();
      undo();
    });
  }

  KitLabel* text() const { return _text; }
  AppButton* refreshButton() const { return _refresh; }

 protected:
  // It lies over the feed's foot: the page's own colour under the text.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), AppTokens::of(this).bg);
  }

 private:
  KitLabel* _text;
  AppButton* _refresh;
  AppButton* _undo;
};

// The notices that stay until read, over the composer: each with its text
// and «Понятно». The newest few show, the rest fold into one line until it
// is opened, and the stack never takes more than a third of the chat.
class KeptNotices : public QWidget {
 public:
  static constexpr int kShown = 3;

  explicit KeptNotices(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("kept-notices"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    _scroll = new QScrollArea(this);
    _scroll->setObjectName(QStringLiteral("kept-notices-scroll"));
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->viewport()->setAutoFillBackground(false);
    _rows = new QWidget(_scroll);
    _rows->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(_rows);
    column->setContentsMargins(20, 4, 20, 4);
    column->setSpacing(4);
    _scroll->setWidget(_rows);
    outer->addWidget(_scroll);
  }

  // `limit`: the height the stack may take at most.
  void refresh(AppState& state, qreal pad, int limit) {
    _rows->layout()->setContentsMargins(int(pad), 4, int(pad), 4);
    if (_shown != state.keptNotices || _built != _open) {
      if (state.keptNotices.size() <= kShown) _open = false;
      _shown = state.keptNotices;
      _rebuild(state);
    }
    setLimit(limit);
  }
  void setLimit(int limit) {
    _limit = std::max(1, limit);
    _fit();
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    if (event->size().width() != event->oldSize().width()) _fit();
  }

 private:
  void _rebuild(AppState& state) {
    const auto& t = AppTokens::of(this);
    QLayout* column = _rows->layout();
    while (QLayoutItem* item = column->takeAt(0)) {
      if (QWidget* w = item->widget()) {
        w->hide();
        w->deleteLater();
      }
      delete item;
    }
    _built = _open;
    const qsizetype folded = _open ? 0 : std::max<qsizetype>(0, _shown.size() - kShown);
    QPointer<AppState> session(&state);
    QPointer<KeptNotices> self(this);
    if (_shown.size() > kShown) {
      auto* row = new QWidget(_rows);
      auto* line = new QHBoxLayout(row);
      line->setContentsMargins(0, 0, 0, 0);
      line->setSpacing(8);
      auto* label = new KitLabel(folded ? QStringLiteral("Ещё %1").arg(folded) : QString(), AppText::caption(),
                                 t.text3, 0, row);
      label->setObjectName(QStringLiteral("kept-notices-folded"));
      line->addWidget(label, 1);
      auto* toggle = new AppButton(
          folded ? QStringLiteral("Показать все") : QStringLiteral("Свернуть"),
          [self, session] {
            if (!self || !session) return;
            self->_open = !self->_open;
            self->refresh(*session, self->_rows->layout()->contentsMargins().left(), self->_limit);
          },
          AppButtonKind::link, AppButtonSize::sm, row);
      toggle->setObjectName(QStringLiteral("kept-notices-toggle"));
      line->addWidget(toggle, 0, Qt::AlignTop);
      column->addWidget(row);
      row->show();  // counted by the height below at once
    }
    for (qsizetype i = folded; i < _shown.size(); ++i) {
      const QString text = _shown[i];
      auto* row = new QWidget(_rows);
      auto* line = new QHBoxLayout(row);
      line->setContentsMargins(0, 0, 0, 0);
      line->setSpacing(8);
      auto* label = new KitLabel(text, AppText::caption(), t.red, 0, row);
      label->setObjectName(QStringLiteral("kept-notice-text"));
      line->addWidget(label, 1);
      auto* read = new AppButton(
          QStringLiteral("Понятно"),
          [session, text] {
            if (session) session->readKeptNotice(text);
          },
          AppButtonKind::link, AppButtonSize::sm, row);
      read->setObjectName(QStringLiteral("kept-notice-read"));
      line->addWidget(read, 0, Qt::AlignTop);
      column->addWidget(row);
      row->show();
    }
  }

  void _fit() {
    // The rows' height at the width they get; past the limit they scroll.
    QLayout* column = _rows->layout();
    const int width = std::max(1, _scroll->viewport()->width() > 1 ? _scroll->viewport()->width() : this->width());
    const int want = column->hasHeightForWidth() ? column->totalHeightForWidth(width) : column->sizeHint().height();
    _rows->setMinimumHeight(want);
    _scroll->setVerticalScrollBarPolicy(want > _limit ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    _scroll->setFixedHeight(std::min(want, _limit));
  }

  QScrollArea* _scroll;
  QWidget* _rows;
  QStringList _shown;
  bool _open = false, _built = false;
  int _limit = 1;
};

// The round button back to the newest end, over the feed.
class ToLatestButton : public QWidget {
 public:
  ToLatestButton(std::function<void()> onPressed, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("to-latest"));
    setFixedSize(48, 48);
    _button = new AppIconButton(QStringLiteral("arrow-down"), std::move(onPressed),
                                QStringLiteral("К последним сообщениям"), this);
    _button->setTapSize(48, 48);
    _button->setGeometry(0, 0, 48, 48);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const auto& t = AppTokens::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF circle = QRectF(rect()).adjusted(4, 4, -4, -4);
    p.setPen(QPen(t.divider, 0.5));
    p.setBrush(t.card);
    p.drawEllipse(circle);
  }

 private:
  AppIconButton* _button;
};

namespace {

// The empty-chat body: the hero, centred when narrow and a fifth below the
// centre line otherwise, in an always-scrollable view.
class HeroPlace : public QWidget {
 public:
  HeroPlace(NewChatHero* hero, QWidget* parent) : QWidget(parent), _hero(hero) {
    hero->setParent(this);
  }
  void setNarrow(bool narrow) {
    _narrow = narrow;
    _place();
  }

 protected:
  void resizeEvent(QResizeEvent*) override { _place(); }

 private:
  void _place() {
    const QMargins m = _narrow ? QMargins(24, 0, 24, 40) : QMargins(24, 16, 24, 24);
    const int w = std::max(0, width() - m.left() - m.right());
    const QSize hint = _hero->sizeHint();
    const int hw = std::min(w, std::max(hint.width(), 0));
    const int hh = _hero->hasHeightForWidth() ? _hero->heightForWidth(hw) : hint.height();
    const int room = std::max(0, height() - m.top() - m.bottom());
    const qreal align = _narrow ? 0.0 : 0.2;
    const int y = m.top() + int(std::max(0, room - hh) * (1 + align) / 2);
    _hero->setGeometry(m.left() + (w - hw) / 2, y, hw, hh);
    setMinimumHeight(hh + m.top() + m.bottom());
  }

  NewChatHero* _hero;
  bool _narrow = false;
};

// The feed and what floats over it.
// The chat's body: the feed or the new chat's page, with the notice line laid
// over its foot, so a notice that comes or goes moves nothing under the pointer.
class BodyHost : public QWidget {
 public:
  explicit BodyHost(QWidget* parent) : QWidget(parent) { setObjectName(QStringLiteral("chat-body")); }
  QWidget* notice = nullptr;

  void place() {
    if (!notice || !notice->isVisibleTo(this)) return;
    const int h = notice->hasHeightForWidth() ? notice->heightForWidth(width()) : notice->sizeHint().height();
    notice->setGeometry(0, height() - h, width(), h);
    notice->raise();
  }

 protected:
  void resizeEvent(QResizeEvent*) override { place(); }
  bool event(QEvent* e) override {
    if (e->type() == QEvent::ChildAdded || e->type() == QEvent::LayoutRequest) place();
    return QWidget::event(e);
  }
};

class FeedStack : public QWidget {
 public:
  FeedStack(std::function<void(int)> onWidth, QWidget* parent) : QWidget(parent), _onWidth(std::move(onWidth)) {
    setObjectName(QStringLiteral("feed-stack"));
  }
  QWidget* feed = nullptr;
  QWidget* toLatest = nullptr;
  QWidget* datePill = nullptr;
  QWidget* badge = nullptr;
  DesktopSelectionBar* selectionBar = nullptr;

  void place() {
    if (feed) feed->setGeometry(rect());
    if (selectionBar) selectionBar->place();
    if (toLatest) toLatest->move(width() - 24 - toLatest->width(), height() - 12 - toLatest->height());
    if (datePill) datePill->move((width() - datePill->width()) / 2, 8);
    // At the button's top right corner: 4 px above, 2 px to the right.
    if (badge && toLatest) badge->move(toLatest->x() + toLatest->width() + 2 - badge->width(), toLatest->y() - 4);
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    place();
    if (event->oldSize().width() != width() && _onWidth) _onWidth(width());
  }

 private:
  std::function<void(int)> _onWidth;
};

}  // namespace

// The selection bar is made at the first selection: a chat only read never pays for it.
DesktopSelectionBar* ChatState::_ensureSelectionBar() {
  if (_selectionBar || !_feedStack) return _selectionBar;
  auto* stack = static_cast<FeedStack*>(_feedStack);
  _selectionBar = new DesktopSelectionBar(stack);
  stack->selectionBar = _selectionBar;
  // The bar keeps clear of the tool rows of the replies it would lie over.
  _selectionBar->bottomLimit = [this, stack](const QRect& bar) {
    int limit = bar.bottom();
    if (!_feedView) return limit;
    QWidget* viewport = _feedView->viewport();
    const QPoint shift = viewport->mapTo(stack, QPoint(0, 0));
    const QRectF band = QRectF(bar).translated(-shift);  // the bar in viewport coordinates
    const QStringList keys = _feedView->laidOutKeys();
    for (auto key = keys.crbegin(); key != keys.crend(); ++key) {
      const std::optional<QRectF> row = _feedView->rowOnScreen(*key);
      if (!row) continue;
      if (row->bottom() < band.top()) break;  // this row and older ones end above the bar
      if (row->top() > band.bottom()) continue;
      // The tools sit at the row's start (replies) or end; found by what the row hits.
      for (const qreal x : {row->left() + feed::ReplyActionBarBlock::kButton / 2,
                            row->right() - feed::ReplyActionBarBlock::kButton / 2})
        for (qreal y = std::min(row->bottom(), band.bottom()); y >= std::max(row->top(), band.top() - 48); y -= 6) {
          const std::optional<feed::Hit> hit = _feedView->hitAt(QPointF(x, y));
          if (!hit || !hit->key.startsWith(QLatin1String("tool-"))) continue;
          const QRectF tools = hit->rect;
          if (tools.bottom() >= band.top() && tools.top() <= band.bottom())
            limit = std::min(limit, int(std::floor(tools.top())) + shift.y() - 4);
          break;
        }
    }
    return limit;
  };
  _feedView->scrolled([bar = QPointer<DesktopSelectionBar>(_selectionBar)](qreal) {
    if (bar && bar->isVisible()) bar->place();
  });
  _wireSelectionBar();
  _selectionBar->setSuppressed(_selectionBarHidden);
  _selectionBar->raise();
  stack->place();
  return _selectionBar;
}

void ChatState::_makeColumn() {
  _row = new QHBoxLayout(this);
  _row->setContentsMargins(0, 0, 0, 0);
  _row->setSpacing(0);
  _column = new QWidget(this);
  _column->setObjectName(QStringLiteral("chat-column"));
  _row->addWidget(_column, 1);
  _columnLayout = new QVBoxLayout(_column);
  _columnLayout->setContentsMargins(0, 0, 0, 0);
  _columnLayout->setSpacing(0);

  _header = new ChatHeader(*this, _column);
  _columnLayout->addWidget(_header);
  _bars = new ChatBars(*this, _column);
  _columnLayout->addWidget(_bars);
  // What the voice deck plays, under the header bars.
  _voiceBar = new voice::VoiceMiniBar(
      [this](const voice::VoiceItem& item) {
        _openVoice(feed::VoiceItem{.attachmentId = item.id, .name = item.name, .messageId = item.messageId.value_or(QString())});
      },
      [](const voice::VoiceItem& item) { return item.id.startsWith(QStringLiteral("draft-")); }, voice::deck(), _column);
  _columnLayout->addWidget(_voiceBar);

  // The search bar is made when search first opens, at this place in the column.
  _searchBar = nullptr;
  _searchField = nullptr;
  _searchBarAt = _columnLayout->count();
  _makeSearchKeys();

  auto* bodyHost = new BodyHost(_column);
  _body = new QStackedLayout(bodyHost);
  _columnLayout->addWidget(bodyHost, 1);

  auto* freshScroll = new QScrollArea(bodyHost);
  freshScroll->setObjectName(QStringLiteral("fresh-body"));
  freshScroll->setWidgetResizable(true);
  freshScroll->setFrameShape(QFrame::NoFrame);
  freshScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  freshScroll->viewport()->setAutoFillBackground(false);
  _hero = new NewChatHero(QString(), std::nullopt);
  _hero->setObjectName(QStringLiteral("new-chat-hero"));
  _hero->setClock([this] { return clock(); });
  auto* place = new HeroPlace(_hero, freshScroll);
  place->setAutoFillBackground(false);
  freshScroll->setWidget(place);
  _freshBody = freshScroll;
  _body->addWidget(_freshBody);

  auto* stack = new FeedStack(
      [this](int width) {
        if (!_mounted()) return;
        _buildFeed(width);
      },
      bodyHost);
  _feedView = new feed::FeedView(stack);
  showKeyboardFocusRing(_feedView);
  _feedView->setObjectName(QStringLiteral("feed"));
  _feedView->setSource(_rowSource());
  _feed = _feedView;
  stack->feed = _feed->widget();
  _toLatestButton = new ToLatestButton([this] { _toLatest(); }, stack);
  _toLatestButton->hide();
  stack->toLatest = _toLatestButton;
  _datePill = new DatePill(stack);
  stack->datePill = _datePill;
  _feedView->viewport()->installEventFilter(this);
  _newBelowBadge = new NewBelowBadge(stack);
  stack->badge = _newBelowBadge;
  _selectionBar = nullptr;  // made with the first selection (_ensureSelectionBar)
  _chatSelection(_feedView);
  _makePlace();
  _makePull();
  // A new text scale lays the feed out at once.
  connect(&AppTextScale::instance(), &AppTextScale::changed, this, [this] {
    if (_mounted()) build();
  });
  _feedStack = stack;
  _body->addWidget(_feedStack);

  // The auto line, when the live rows give one.
  if (AppState* state = _view.state) {
    if (QWidget* line = _hooks.live->autoLine(*state)) {
      line->setParent(_column);
      _columnLayout->addWidget(line);
    }
  }
  _notice = new NoticeLine(bodyHost);
  _notice->hide();
  bodyHost->notice = _notice;
  _keptNotices = new KeptNotices(_column);
  _keptNotices->hide();
  _columnLayout->addWidget(_keptNotices);

  _composer = new ComposerArea(*this, _column);
  _input = _composer->box()->field();
  _input->onKey = [this](QKeyEvent* event) { return _composerKey(event); };
  _input->onPaste = [this] { _handleSmartPaste(); };
  _input->onPress = [this] { _refreshClipboardAvailability(); };
  _input->onMenu = [this](QPoint global) {
    platform::outliving([&] { return _fieldMenu(global); });
  };
  connect(_input, &QPlainTextEdit::textChanged, this, [this] { _composerText(); });
  _column->installEventFilter(this);
  _dropTarget(_column);
  _tilesBox = new QWidget(_column);
  auto* tilesLayout = new QVBoxLayout(_tilesBox);
  tilesLayout->setContentsMargins(0, 4, 0, 2);
  _tiles = new SuggestionChips([this](const QString& text) { _suggest(text); }, _input, _tilesBox);
  tilesLayout->addWidget(_tiles);
  _columnLayout->addWidget(_tilesBox);
  _sponsor = new FedSponsorBar(*this, _composer);
  _composer->fedLayout()->insertWidget(0, _sponsor);
  _columnLayout->addWidget(_composer);
}

bool ChatState::_hasWaiting() const {
  AppState* state = _view.state;
  if (!state) return false;
  // The record's "queued": a message waits on the server.
  const Json* queued = jsonFind(state->currentThread, "queued");
  if (queued && !queued->is_null() && !(queued->is_boolean() && !queued->get<bool>()) &&
      !((queued->is_array() || queued->is_object()) && queued->empty()))
    return true;
  const auto id = state->currentThreadId();
  return id && !state->outbox().of(*id).empty();
}

ChatState::BuildValues ChatState::_values() const {
  BuildValues v;
  AppState* state = _view.state;
  if (!state) return v;
  if (const auto projectId = state->projectId()) {
    for (const Json& p : state->projects())
      if (jsonString(p, "id") == *projectId) {
        v.project = p;
        break;
      }
  }
  const auto title = jsonNonEmpty(state->currentThread, "title");
  if (title)
    v.title = *title;
  else if (v.project.is_object())
    v.title = QStringLiteral("Новый чат в «") + jsonString(v.project, "title").value_or(QString()) +
              QStringLiteral("»");
  else
    v.title = QStringLiteral("Новый чат");
  v.narrow = isNarrow(this);
  v.pad = v.narrow ? 12 : 20;
  v.fresh = !state->currentThread.is_object() && state->messages.empty() && state->liveTurn.is_null() &&
            !state->canRetry() && !state->sending() && !_hasWaiting();
  return v;
}

void ChatState::build() {
  if (_disposed) return;
  _buildChat();
  _layoutPanel();
  Q_EMIT built();
}

void ChatState::_buildChat() {
  if (!_column) _makeColumn();
  AppState* state = _view.state;
  ++_buildSeq;
  _syncNoticeClearTimer();
  if (!state) return;
  if (_searchOpen) {
    _searchHits = _matches();
    if (!_searchCurrent || !_searchHits.contains(*_searchCurrent))
      _searchCurrent = _searchHits.isEmpty() ? std::nullopt : std::optional<QString>(_searchHits.first());
  }
  const BuildValues v = _values();
  _header->refresh(v.narrow, v.project, v.title);
  _bars->refresh(v.narrow);
  if (_searchOpen) _ensureSearchBar();
  if (_searchBar) setShown(_searchBar, _searchOpen);
  if (v.fresh) {
    _refreshFreshBody(v.narrow, v.project);
    _body->setCurrentWidget(_freshBody);
  } else {
    _body->setCurrentWidget(_feedStack);
    _buildFeed(_feedStack->width());
  }
  setShown(_notice, !state->notice.isEmpty());
  if (!state->notice.isEmpty()) {
    _notice->refresh(*state, v.pad);
    static_cast<BodyHost*>(_notice->parentWidget())->place();
  }
  setShown(_keptNotices, !state->keptNotices.isEmpty());
  if (!state->keptNotices.isEmpty()) _keptNotices->refresh(*state, v.pad, _keptNoticesLimit());
  setShown(_tilesBox, v.fresh);
  if (v.fresh) {
    const UploadsFace uploads(state);
    _tiles->setBusy(!uploads.attachments().empty() || uploads.uploading() > 0);
    _tilesBox->layout()->setContentsMargins(0, 4, 0, v.narrow ? 4 : 2);
  }
  _sponsor->refresh();
  _composer->setBodyHeight(_bodyHeight());
  _composer->refresh();
  _limitChip();
}

qreal ChatState::_bodyHeight() const {
  if (!_column) return height();
  int h = _column->height() - _header->height() - _bars->height() - _voiceBar->height();
  if (_searchBar && _searchBar->isVisible()) h -= _searchBar->height();
  return std::max(0, h);
}

int ChatState::_keptNoticesLimit() const { return (_column ? _column->height() : height()) / 3; }

bool ChatState::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _column && event->type() == QEvent::Resize && _composer) _composer->setBodyHeight(_bodyHeight());
  if (watched == _column && event->type() == QEvent::Resize && _keptNotices) _keptNotices->setLimit(_keptNoticesLimit());
  if (event->type() == QEvent::MouseMove && _feedView && _datePill && watched == _feedView->viewport()) {
    const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
    _pointerOverFeed(_feedView->viewport()->mapTo(_datePill->parentWidget(), at));
  }
  return QWidget::eventFilter(watched, event);
}

void ChatState::_refreshFreshBody(bool narrow, const Json& project) {
  AppState* state = _view.state;
  QString name = jsonNonEmpty(state->me, "display_name").value_or(QString());
  if (name.isEmpty()) name = jsonNonEmpty(state->me, "username").value_or(QString());
  std::optional<QString> path;
  if (project.is_object()) {
    std::vector<Json> projects;
    for (const Json& p : state->projects()) projects.push_back(p);
    path = project_tree::projectPath(projects, jsonString(project, "id").value_or(QString()));
  }
  if (_hero->name() != name) _hero->setName(name);
  if (_hero->projectPath() != path) _hero->setProjectPath(path);
  _hero->refresh();
  static_cast<HeroPlace*>(static_cast<QScrollArea*>(_freshBody)->widget())->setNarrow(narrow);
}

void ChatState::_buildFeed(qreal availableWidth) {
  AppState* state = _view.state;
  if (!state || !_feed) return;
  const bool assistant = _hooks.assistant->assistantMode(*state);
  const bool narrow = isNarrow(this);
  const qreal w = chatColumnWidth(assistant, narrow, availableWidth);
  // Within one build the list is made once per width.
  if (_feedBuiltAt == _buildSeq && _feedWidth && *_feedWidth == w) return;
  FeedFacts facts;
  facts.messages = &state->messages;
  facts.missing = state->messagesFailed && state->linkIsDown;
  facts.loading = state->loadingMessages;
  facts.moreOlder = state->moreOlder;
  if (state->liveTurn.is_object()) facts.liveId = jsonString(state->liveTurn, "id");
  facts.assistantChat = assistant;
  facts.sending = state->sending();
  facts.canRetry = state->canRetry();
  facts.waiting = _hasWaiting();
  facts.unreadFrom = _unreadFrom;
  {
    const AssistantHub* hub = state->assistantIfMade();
    const bool assistantChat = assistant || (hub && hub->isThread(state->currentThreadId()));
    facts.approvals = assistantChat && hub && !hub->approvals().empty();
    QPointer<AppState> session(state);
    facts.hidden = [assistantChat, session](const Json& message) {
      return assistant::hiddenInFeed(message, assistantChat, [&] {
        const auto id = jsonString(message, "id");
        return session && id && ComposedIds::of(session->api.get()).contains(*id);
      });
    };
  }
  auto list = makeFeedList(facts, _feedMemo);
  list->width = w;
  list->pad = narrow ? 12 : 20;
  list->searchHits = !_searchHits.isEmpty();
  ChatFeedView::Frame frame;
  frame.messages = &state->messages;
  frame.highlightId = _highlightId;
  frame.searchCurrent = _searchCurrent;
  for (const QString& id : _searchHits) frame.searchHits.insert(id);
  const QDate today = clock().date();
  frame.dayLabel = [this, today](const Json& message) {
    const auto day = _feedMemo.dayOf(message);
    return day ? dayLabel(*day, today) : QString();
  };
  _watchBottom();
  _rowCtx = _makeRowContext();
  _feedDayLabel = [this, today](const FeedEntry& entry) {
    AppState* state = _view.state;
    if (!state || entry.message < 0 || !state->messages.is_array() ||
        std::size_t(entry.message) >= state->messages.size())
      return QString();
    const auto day = _feedMemo.dayOf(state->messages[std::size_t(entry.message)]);
    return day ? dayLabel(*day, today) : QString();
  };
  _feedBuiltAt = _buildSeq;
  _feedWidth = w;
  _feedCache = list;
  _feed->setList(std::move(list), std::move(frame));
  // Rows kept from the last build keep their blocks: their scopes take this build's context.
  if (_replyScopes) _replyScopes->refresh();
}

void ChatState::_layoutPanel() {
  AppState* state = _view.state;
  const auto chatId = state ? state->currentThreadId() : std::nullopt;
  const bool want = _artifactsOpen && chatId;
  const qreal windowWidth = window() ? window()->width() : width();
  const bool over = !artifactPanelBeside(windowWidth);
  if (!want || (_panel && (_panelChatId != *chatId || _panelOver != over))) {
    if (_panel) _panel->deleteLater();
    _panel = nullptr;
    if (_panelDivider) _panelDivider->hide();
    if (!want) return;
  }
  if (!_panel) {
    QPointer<ChatState> self(this);
    QWidget* panel = _hooks.panels->artifactPanel(
        *state, *chatId,
        [self] {
          if (!self) return;
          self->_artifactsOpen = false;
          self->build();
        },
        over);
    if (!panel) return;
    panel->setObjectName(QStringLiteral("artifact-panel-host"));
    _panel = panel;
    _panelChatId = *chatId;
    _panelOver = over;
    if (!over) {
      if (!_panelDivider) {
        _panelDivider = new QWidget(this);
        _panelDivider->setFixedWidth(1);
        _panelDivider->setAutoFillBackground(true);
      }
      QPalette palette = _panelDivider->palette();
      palette.setColor(QPalette::Window, AppTokens::of(this).divider);
      _panelDivider->setPalette(palette);
      _row->addWidget(_panelDivider);
      _panelDivider->show();
      _row->addWidget(panel);
    } else {
      panel->setParent(_column);
      panel->setGeometry(_column->rect());
      panel->raise();
    }
    panel->show();
  }
  if (!over) _panel->setFixedWidth(int(artifactPanelWidth(windowWidth)));
  else _panel->setGeometry(_column->rect());
}

// What the feed view asks of the screen for its rows.
feed::RowSource ChatState::_rowSource() {
  feed::RowSource source;
  QPointer<ChatState> self(this);
  source.make = [self](const FeedEntry& entry, const feed::BlockPtr& old) -> feed::BlockPtr {
    if (!self || !self->_mounted()) return nullptr;
    return self->_makeRow(entry, old);
  };
  source.estimate = [self](const FeedEntry& entry, qreal width) -> qreal {
    if (!self) return 40;
    return self->_estimateRow(entry, width);
  };
  _anchorSource(source);
  return source;
}

qreal ChatState::_estimateRow(const FeedEntry& entry, qreal width) const {
  AppState* state = _view.state;
  switch (entry.kind) {
    case FeedEntryKind::day:
      return 38;
    case FeedEntryKind::unreadLine:
      return 26;
    case FeedEntryKind::message:
      break;
    default:
      return 60;
  }
  if (!state || entry.message < 0 || !state->messages.is_array() || std::size_t(entry.message) >= state->messages.size())
    return 40;
  const Json& m = state->messages[std::size_t(entry.message)];
  const Json* text = jsonFind(m, "text");
  const double chars = text && text->is_string() ? double(text->get_ref<const std::string&>().size()) / 1.6 : 0;
  const double perLine = std::max(8.0, (std::min<double>(width, 720) - 40) / 7.5);
  const double lines = std::clamp(std::ceil(chars / perLine), 1.0, 4000.0);
  const bool mine = jsonString(m, "role").value_or(QString()) == QLatin1String("user");
  double h = lines * 22 + (mine ? 22 : 12) + (mine ? 0 : 52);
  const Json* atts = jsonFind(m, "attachments");
  if (atts && atts->is_array() && !atts->empty()) h += 120;
  return h;
}

void ChatState::_showAway() {
  if (_toLatestButton) _toLatestButton->setVisible(_awayState.away);
  if (_newBelowBadge) {
    const bool badge = _awayState.away && (_awayState.newBelow > 0 || _awayState.live);
    if (badge) _newBelowBadge->setCount(_awayState.newBelow);
    _newBelowBadge->setVisible(badge);
    if (badge) _newBelowBadge->raise();
    if (_feedStack) static_cast<FeedStack*>(_feedStack)->place();
  }
}
