#include "chat/composer_box.h"

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPaintEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "core/js_text.h"
#include "core/ru_name.h"
#include "platform/platform_utils.h"
#include "model_picker/model_choice.h"
#include "chat/chat_header.h"
#include "chat/chat_state.h"
#include "chat/composer_host.h"
#include "composer/composer_part.h"
#include "composer/quoting.h"
#include "ui/kit/announcer.h"
#include "ui/kit/buttons.h"
#include "ui/kit/controls.h"
#include "ui/kit/keyboard.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/kit_paint.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_text_scale.h"
#include "ui/tokens/app_tokens.h"
#include "state/uploads_face.h"

ComposerSizes composerSizes(qreal bodyHeight, qreal windowHeight) {
  const qreal h0 = std::isfinite(bodyHeight) && bodyHeight >= 0 ? bodyHeight : windowHeight;
  ComposerSizes s;
  s.maxHeight = std::max(0.62 * (std::isfinite(h0) ? h0 : 0), 150.0);
  s.stripSize = std::clamp((s.maxHeight - 120) * 0.45, 56.0, 120.0);
  s.fieldMaxHeight = std::max(s.maxHeight - 76, 48.0);
  return s;
}

// ---- The text field ---------------------------------------------------------

ComposerField::ComposerField(QWidget* parent) : QPlainTextEdit(parent) {
  setObjectName(QStringLiteral("composer-input"));
  setFrameShape(QFrame::NoFrame);
  setTabChangesFocus(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  viewport()->setAutoFillBackground(false);
  setAutoFillBackground(false);
  setBackgroundVisible(false);
  document()->setDocumentMargin(2);
  _applyStyle();
  connect(&AppTextScale::instance(), &AppTextScale::changed, this, [this] {
    _applyStyle();
    fitHeight();
  });
}

void ComposerField::_applyStyle() {
  const auto& t = AppTokens::of(this);
  setFont(AppTextScale::at(this, AppText::desktop().composer).font());
  QPalette palette = this->palette();
  palette.setColor(QPalette::Base, Qt::transparent);
  palette.setColor(QPalette::Text, t.text);
  palette.setColor(QPalette::PlaceholderText, t.text4);
  palette.setColor(QPalette::Highlight, t.accentTint);
  palette.setColor(QPalette::HighlightedText, t.text);
  setPalette(palette);
  viewport()->setPalette(palette);
}

void ComposerField::setValue(const QString& text, std::optional<int> caret) {
  // The same text with no edits to undo is left as it is (a new document
  // costs a layout).
  QTextDocument* doc = document();
  if (doc->isUndoAvailable() || doc->isRedoAvailable() || toPlainText() != text) setPlainText(text);
  QTextCursor cursor = textCursor();
  cursor.setPosition(std::clamp(caret.value_or(int(text.size())), 0, int(text.size())));
  setTextCursor(cursor);
}

int ComposerField::lineHeight() const { return std::max(1, QFontMetrics(font()).lineSpacing()); }

void ComposerField::setMaxFieldHeight(int height) {
  height = std::max(height, 48);
  if (height == _maxHeight) return;
  _maxHeight = height;
  fitHeight();
}

int ComposerField::wantedHeight() const {
  const int line = lineHeight();
  int lines = 0;
  QTextDocument* doc = document();
  if (doc->blockCount() > 12) {
    lines = 12;
  } else {
    auto* layout = doc->documentLayout();
    for (QTextBlock b = doc->begin(); b.isValid() && lines < 12; b = b.next())
      lines += std::max(1, int(std::lround(layout->blockBoundingRect(b).height() / line)));
  }
  lines = std::clamp(lines, 2, 12);
  const QMargins m = contentsMargins();
  const int chrome = int(std::ceil(2 * doc->documentMargin())) + m.top() + m.bottom();
  return std::clamp(lines * line + chrome, 48, std::max(48, _maxHeight));
}

void ComposerField::fitHeight() {
  const int h = wantedHeight();
  if (h != height() || minimumHeight() != h) setFixedHeight(h);
}

void ComposerField::keyPressEvent(QKeyEvent* event) {
  if (onKey && onKey(event)) return;
  if (event->matches(QKeySequence::Paste)) {
    if (onPaste) onPaste();
    event->accept();
    return;
  }
  QPlainTextEdit::keyPressEvent(event);
}

void ComposerField::mousePressEvent(QMouseEvent* event) {
  if (onPress) onPress();
  QPlainTextEdit::mousePressEvent(event);
}

void ComposerField::contextMenuEvent(QContextMenuEvent* event) {
  if (onMenu) {
    if (onPress) onPress();
    onMenu(event->globalPos());
    event->accept();
    return;
  }
  QPlainTextEdit::contextMenuEvent(event);
}

bool ComposerField::canInsertFromMimeData(const QMimeData* source) const { return source && source->hasText(); }

void ComposerField::insertFromMimeData(const QMimeData* source) {
  // Plain text only, whatever else the source carries.
  if (source && source->hasText()) textCursor().insertText(source->text());
}

void ComposerField::changeEvent(QEvent* event) {
  QPlainTextEdit::changeEvent(event);
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
    const auto& t = AppTokens::of(this);
    if (palette().color(QPalette::Text) != t.text) _applyStyle();
  }
}

void ComposerField::resizeEvent(QResizeEvent* event) {
  QPlainTextEdit::resizeEvent(event);
  // Lines rewrap for a new width: the height follows.
  if (width() != _lastWidth) {
    _lastWidth = width();
    fitHeight();
  }
}

// ---- The quote strip --------------------------------------------------------

namespace {

std::optional<QuotePlateSpec> quoteSpec(const QuoteHolder* holder, const QString& key) {
  if (!holder) return std::nullopt;
  QuotePlateSpec spec;
  spec.maxLines = 3;
  spec.removable = true;
  if (const auto reply = holder->replyOf(key)) {
    const QString author = reply->authorName ? jsTrim(*reply->authorName) : QString();
    spec.title = author.isEmpty() ? QStringLiteral("Ответ на сообщение") : QStringLiteral("В ответ · ") + author;
    spec.text = reply->snippet;
    spec.removeTooltip = QStringLiteral("Отменить ответ");
    return spec;
  }
  if (const auto quote = holder->of(key)) {
    spec.text = *quote;
    spec.removeTooltip = QStringLiteral("Убрать цитату");
    return spec;
  }
  return std::nullopt;
}

constexpr int kQuoteAbove = 2, kQuoteBelow = 8;

}  // namespace

QuoteBar::QuoteBar(QuoteHolder* holder, QWidget* parent) : QWidget(parent), _holder(holder) {
  setObjectName(QStringLiteral("quote-bar"));
  _close = new AppIconButton(
      QStringLiteral("x"),
      [this] {
        if (_holder) _holder->clear(_key);
      },
      QStringLiteral("Убрать цитату"), this);
  _close->setObjectName(QStringLiteral("quote-bar-close"));
  _close->setSquareSize(32);
  _close->setTapSize(32, 48);
  _close->hide();
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  hide();
}

void QuoteBar::setDraftKey(const QString& key) {
  if (key == _key) return;
  _key = key;
  refresh();
}

void QuoteBar::refresh() {
  const auto spec = quoteSpec(_holder, _key);
  setVisible(spec.has_value());
  if (spec) _close->setTooltip(spec->removeTooltip);
  updateGeometry();
  update();
  resizeEvent(nullptr);
}

int QuoteBar::heightForWidth(int width) const {
  const auto spec = quoteSpec(_holder, _key);
  if (!spec) return 0;
  return quotePlateSize(*spec, width).height() + kQuoteAbove + kQuoteBelow;
}

QSize QuoteBar::sizeHint() const { return QSize(200, heightForWidth(std::max(width(), 200))); }

void QuoteBar::paintEvent(QPaintEvent*) {
  const auto spec = quoteSpec(_holder, _key);
  if (!spec) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QSize plate = quotePlateSize(*spec, width());
  paintQuotePlate(p, QRect(QPoint(0, kQuoteAbove), plate), *spec, AppTokens::of(this));
}

void QuoteBar::resizeEvent(QResizeEvent*) {
  const auto spec = quoteSpec(_holder, _key);
  if (!spec) {
    _close->hide();
    return;
  }
  const QRect plate(QPoint(0, kQuoteAbove), quotePlateSize(*spec, width()));
  const QRect close = quotePlateCloseRect(*spec, plate);
  _close->setVisible(!close.isEmpty());
  if (!close.isEmpty()) _close->setGeometry(close);
}

// ---- The box ----------------------------------------------------------------

namespace {
constexpr int kPadLeft = 16, kPadTop = 12, kPadRight = 12, kPadBottom = 10, kRowGap = 8, kRowHeight = 36;
constexpr qreal kRadius = 22;
}  // namespace

ComposerBox::ComposerBox(ComposerHost& host, QWidget* parent) : QWidget(parent), _host(host) {
  setObjectName(QStringLiteral("composer-box"));
  setAttribute(Qt::WA_OpaquePaintEvent, false);
  _outer = new QVBoxLayout(this);
  _outer->setContentsMargins(kPadLeft, kPadTop, kPadRight, kPadBottom);
  _outer->setSpacing(0);

  _scroll = new QScrollArea(this);
  _scroll->setObjectName(QStringLiteral("composer-scroll"));
  // Only a frame round the field: Tab goes straight into the field.
  _scroll->setFocusPolicy(Qt::NoFocus);
  _scroll->setFrameShape(QFrame::NoFrame);
  _scroll->setWidgetResizable(true);
  _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  _scroll->viewport()->setAutoFillBackground(false);
  _scroll->setAutoFillBackground(false);
  _columnWidget = new QWidget;
  _columnWidget->setAutoFillBackground(false);
  _columnLayout = new QVBoxLayout(_columnWidget);
  _columnLayout->setContentsMargins(0, 0, 0, 0);
  _columnLayout->setSpacing(0);
  _scroll->setWidget(_columnWidget);
  _columnWidget->setAutoFillBackground(false);
  _outer->addWidget(_scroll);

  _dictations = host.makeDictationLines(_columnWidget);
  _columnLayout->addWidget(_dictations);
  _plate = host.makeMediaPlate(_columnWidget);
  _columnLayout->addWidget(_plate);
  _attachments = host.makeAttachmentsStrip(_columnWidget);
  _attachments->hide();
  _columnLayout->addWidget(_attachments);
  _hint = new KitLabel(QString(), AppText::caption(), AppTokens::of(this).text3, 2, _columnWidget);
  _hint->setObjectName(QStringLiteral("composer-picture-hint"));
  _hint->hide();
  _columnLayout->addWidget(_hint);
  _quote = new QuoteBar(host.quotes(), _columnWidget);
  _columnLayout->addWidget(_quote);
  _mentions = host.makeMentionList(_columnWidget);
  _columnLayout->addWidget(_mentions);
  _field = new ComposerField(_columnWidget);
  setHomeFocus(_field);
  _columnLayout->addWidget(_field);
  _recordingStrip = host.makeRecordingStrip(_columnWidget);
  _recordingStrip->hide();
  _columnLayout->addWidget(_recordingStrip, 0, Qt::AlignLeft);
  _field->installEventFilter(this);
  // A part that grows by itself (the studio's bar as its chips come) refits the column.
  _columnWidget->installEventFilter(this);

  _outer->addSpacing(kRowGap);
  _row = new ComposerChipRow(host, this);
  _outer->addWidget(_row);
}

void ComposerBox::setSizes(qreal maxHeight, qreal stripSize) {
  _maxHeight = maxHeight;
  _stripSize = stripSize;
  setMaximumHeight(int(std::floor(maxHeight)));
  _field->setMaxFieldHeight(int(std::floor(std::max(maxHeight - 76, 48.0))));
  fitColumn();
}

void ComposerBox::setFocusLook(bool focused) {
  if (focused == _focused) return;
  _focused = focused;
  update();
}

void ComposerBox::refresh() {
  AppState* state = _host.state();
  const auto flags = _host.composerFlags();
  const UploadsFace uploads(state);
  const bool files = !uploads.attachments().empty() || !uploads.uploads().empty();
  _attachments->setVisible(files);
  if (files) _attachments->refresh();
  std::optional<QString> hint;
  if (state && files) {
    QStringList names;
    for (const Json& a : uploads.attachments()) names << jsonString(a, "name").value_or(QString());
    for (const auto& u : uploads.uploads())
      if (u) names << u->name;
    hint = ::pictureHint(state->currentModel(), state->modelList(), names);
  }
  _hint->setVisible(hint.has_value());
  if (hint) {
    _hint->setText(*hint);
    _hint->setColor(AppTokens::of(this).text3);
  }
  _quote->setDraftKey(_host.composerDraftKey());
  _quote->refresh();
  // While recording the field keeps its text and selection, hidden.
  _field->setVisible(!flags.recording);
  _recordingStrip->setVisible(flags.recording);
  if (flags.recording) _recordingStrip->refresh();
  if (flags.recording && _field->hasFocus()) _field->clearFocus();
  _dictations->refresh();
  _plate->refresh();
  _mentions->refresh();
  const QString hintText = flags.assistant ? QStringLiteral("Сообщение для ") + ruGenitive(_host.assistantName())
                                           : QStringLiteral("Спросите что-нибудь…");
  if (_field->placeholderText() != hintText) _field->setPlaceholderText(hintText);
  // Assistive technology reads the placeholder as the field's name.
  if (_field->accessibleName() != hintText) _field->setAccessibleName(hintText);
  // ...and the chat it writes to as its description: a chat opened from the search says its name.
  const QString chat = state ? jsonString(state->currentThread, "title").value_or(QString()) : QString();
  const QString where = chat.isEmpty() ? QString() : QStringLiteral("Чат «") + chat + QStringLiteral("»");
  if (_field->accessibleDescription() != where) _field->setAccessibleDescription(where);
  tellStudio(flags.studio);
  _row->refresh();
  fitColumn();
  // Parts built later (the studio's bar, new chips) take their places in Tab's walk.
  orderTabsByLayout(this);
  update();
}

void ComposerBox::tellStudio(const QString& studio) {
  const QString key = _host.composerDraftKey();
  const bool left = !_studio.isEmpty() && studio.isEmpty() && key == _studioKey;
  _studioKey = key;
  if (_studio == studio) return;
  _studio = studio;
  if (QAccessible::isActive()) {
    QAccessibleEvent named(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&named);
  }
  // Opened, the studio is heard as the focus comes in; closed, the focus often stays put.
  if (left) {
    if (!_announcer) _announcer = new KitAnnouncer(this);
    _announcer->say(QStringLiteral("Студия закрыта"));
  }
}

KitSemantics ComposerBox::semantics() const {
  // A group without a name is only layout to a reader.
  KitSemantics s;
  s.role = QAccessible::Grouping;
  s.name = _studio;
  return s;
}

void ComposerBox::fitColumn() {
  // A part that grew tells its parent's layout one event later, and so on up: bring every
  // layout of the column up to date, inner ones first, before measuring it.
  const QList<QWidget*> parts = _columnWidget->findChildren<QWidget*>();
  for (auto it = parts.crbegin(); it != parts.crend(); ++it)
    if ((*it)->layout() && (*it)->isVisibleTo(_columnWidget)) (*it)->layout()->activate();
  _columnLayout->activate();
  const int w = std::max(1, _scroll->viewport()->width());
  const int content = _columnWidget->hasHeightForWidth() ? _columnWidget->heightForWidth(w)
                                                         : _columnWidget->sizeHint().height();
  const int room = std::max(48, int(std::floor(_maxHeight)) - kPadTop - kPadBottom - kRowGap - kRowHeight);
  const int h = std::min(content, room);
  if (_scroll->height() != h || _scroll->minimumHeight() != h) _scroll->setFixedHeight(h);
  _scroll->setVerticalScrollBarPolicy(content > room ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
  // Reversed: the bottom (the field) stays in view.
  if (content > room) _scroll->verticalScrollBar()->setValue(_scroll->verticalScrollBar()->maximum());
}

bool ComposerBox::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _columnWidget && event->type() == QEvent::LayoutRequest && !_fitQueued) {
    _fitQueued = true;
    QMetaObject::invokeMethod(
        this,
        [self = QPointer<ComposerBox>(this)] {
          if (!self) return;
          self->_fitQueued = false;
          self->fitColumn();
        },
        Qt::QueuedConnection);
  }
  if (watched == _field) {
    switch (event->type()) {
      case QEvent::FocusIn:
        setFocusLook(true);
        _host.composerFocused();
        break;
      case QEvent::FocusOut:
        setFocusLook(false);
        _host.composerBlurred();
        break;
      case QEvent::Resize:
        fitColumn();
        break;
      default:
        break;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void ComposerBox::paintEvent(QPaintEvent* event) {
  const auto& t = AppTokens::of(this);
  QPainter p(this);
  const QRectF frame = QRectF(rect()).adjusted(3, 3, -3, -3);
  // A repaint inside the card (the field as one types) needs only its fill.
  QPainterPath inner;
  inner.addRoundedRect(frame.adjusted(2, 2, -2, -2), kRadius, kRadius);
  if (inner.contains(QRectF(event->rect()))) {
    p.fillRect(event->rect(), t.card);
    return;
  }
  p.setRenderHint(QPainter::Antialiasing);
  QList<BoxShadow> shadows = t.shadowMd;
  if (_focused) {
    QColor glow = t.accent;
    glow.setAlphaF(0.18);
    shadows.append(BoxShadow{QPointF(0, 0), 0, 2.5, glow});
  }
  paintShadows(p, frame, kRadius, shadows);
  QColor border = t.border;
  if (_focused) {
    border = t.accent;
    border.setAlphaF(0.45);
  }
  p.setPen(QPen(border, 1));
  p.setBrush(t.card);
  p.drawRoundedRect(frame.adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
}

// ---- The area ---------------------------------------------------------------

namespace {

// Holds the box centred at its maximum width or the room there is.
class BoxHost : public QWidget {
 public:
  explicit BoxHost(QWidget* parent) : QWidget(parent) {}
  void setBox(QWidget* box) {
    _box = box;
    box->installEventFilter(this);
  }
  QSize sizeHint() const override { return QSize(0, _box ? _box->sizeHint().height() : 0); }
  QSize minimumSizeHint() const override { return QSize(0, _box ? _box->minimumSizeHint().height() : 0); }
  void place() {
    if (!_box) return;
    const int w = std::min(width(), _box->maximumWidth());
    _box->setGeometry((width() - w) / 2, 0, w, height());
  }

 protected:
  void resizeEvent(QResizeEvent*) override { place(); }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == _box && event->type() == QEvent::LayoutRequest) {
      updateGeometry();
      place();
    }
    return QWidget::eventFilter(watched, event);
  }

 private:
  QWidget* _box = nullptr;
};

// The read-only notice of a suspended chat, in a thin rounded frame.
class FramedNotice : public QWidget {
 public:
  explicit FramedNotice(QWidget* parent) : QWidget(parent) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    const auto& t = AppTokens::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(t.border, 1));
    p.setBrush(t.card);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
  }
};

// One line of caption text at its natural width.
void setOneLine(KitLabel* label, const QString& text) {
  label->setText(text);
  const TextStyle style = AppTextScale::at(label, AppText::caption());
  label->setFixedSize(int(std::ceil(textWidth(text, style))) + 2, int(std::ceil(lineHeightOf(style))) + 2);
}

}  // namespace

ComposerArea::ComposerArea(ComposerHost& host, QWidget* parent) : QWidget(parent), _host(host) {
  setObjectName(QStringLiteral("composer-area"));
  _layout = new QVBoxLayout(this);
  _layout->setSpacing(0);

  _suspended = new FramedNotice(this);
  _suspended->setObjectName(QStringLiteral("fed-composer-off"));
  auto* off = new QHBoxLayout(_suspended);
  off->setContentsMargins(16, 14, 16, 14);
  auto* offText = new KitLabel(QStringLiteral("Связь приостановлена — только чтение"), AppText::body(),
                               AppTokens::of(this).text3, 2, _suspended);
  offText->setAlignment(Qt::AlignHCenter);
  off->addWidget(offText);
  _suspended->hide();
  _layout->addWidget(_suspended);

  auto* boxHost = new BoxHost(this);
  _boxHost = boxHost;
  _box = new ComposerBox(_host, _boxHost);
  boxHost->setBox(_box);
  _layout->addWidget(_boxHost);

  _fedRow = new QWidget(this);
  _fedRow->setObjectName(QStringLiteral("fed-rows"));
  _fedLayout = new QVBoxLayout(_fedRow);
  _fedLayout->setContentsMargins(0, 6, 0, 0);
  _fedLayout->setSpacing(4);
  _fedRow->hide();
  _layout->addWidget(_fedRow);

  _noAiHint = new KitLabel(
      QStringLiteral("Хозяин чата не включил для вас ответы ИИ (или его сервер их не поддерживает) — только переписка"),
      AppText::caption(), AppTokens::of(this).text3, 3, this);
  _noAiHint->setObjectName(QStringLiteral("fed-no-ai-hint"));
  _noAiHint->setAlignment(Qt::AlignHCenter);
  _noAiHint->hide();
  _layout->addWidget(_noAiHint);
}

// The row with the switch for answers without AI, made when a chat with
// AI answers first shows it.
void ComposerArea::_makeFedSwitch() {
  if (_noAi) return;
  auto* switchRow = new QWidget(_fedRow);
  auto* sr = new QHBoxLayout(switchRow);
  sr->setContentsMargins(0, 0, 0, 0);
  sr->setSpacing(0);
  sr->addStretch(1);
  _fedHint = new KitLabel(QString(), AppText::caption(), AppTokens::of(this).text3, 1, switchRow);
  _fedHint->setObjectName(QStringLiteral("fed-own-model-hint"));
  sr->addWidget(_fedHint, 0, Qt::AlignVCenter);
  sr->addSpacing(8);
  auto* word = new KitLabel(QString(), AppText::caption(), AppTokens::of(this).text2, 1, switchRow);
  setOneLine(word, QStringLiteral("Без ИИ"));
  sr->addWidget(word, 0, Qt::AlignVCenter);
  sr->addSpacing(6);
  _noAi = new AppSwitch(false, [this](bool on) {
    if (AppState* state = _host.state()) state->setFedNoAi(on);
  }, switchRow);
  _noAi->setObjectName(QStringLiteral("fed-no-ai"));
  _noAi->setSemanticLabel(QStringLiteral("Без ИИ"));
  sr->addWidget(_noAi, 0, Qt::AlignVCenter);
  sr->addStretch(1);
  _fedLayout->addWidget(switchRow);
}

void ComposerArea::setBodyHeight(qreal height) {
  if (height == _bodyHeight) return;
  _bodyHeight = height;
  _place();
}

void ComposerArea::refresh() {
  const auto fed = _host.fedChat();
  const bool suspended = fed && fed->suspended();
  _suspended->setVisible(suspended);
  _boxHost->setVisible(!suspended);
  const bool mirror = fed && fed->mirror() && !suspended;
  const bool withAi = mirror && (fed->ai || fed->aiSponsored.is_object());
  if (withAi) _makeFedSwitch();
  _fedRow->setVisible(withAi);
  _noAiHint->setVisible(mirror && !withAi);
  if (withAi) {
    AppState* state = _host.state();
    const bool noAi = state && state->fedNoAi();
    _noAi->setValue(noAi);
    setOneLine(_fedHint, noAi ? QStringLiteral("Сообщение уйдёт без ИИ — только переписка")
                              : QStringLiteral("Ответит ваша модель; ответ сохранится у хозяина чата"));
  }
  if (!suspended) _box->refresh();
  _place();
}

void ComposerArea::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  _place();
}

void ComposerArea::_place() {
  const bool narrow = isNarrow(this);
  if (narrow)
    _layout->setContentsMargins(8, 6, 8, 8);
  else
    _layout->setContentsMargins(20, 8, 20, 18);
  const qreal windowHeight = window() ? window()->height() : 800;
  const ComposerSizes sizes = composerSizes(_bodyHeight, windowHeight);
  const int inner = std::max(0, width() - _layout->contentsMargins().left() - _layout->contentsMargins().right());
  const qreal maxWidth = chatColumnWidth(_host.assistantChat(), narrow, inner);
  const int w = int(std::min<qreal>(maxWidth, std::max(inner, 1)));
  _box->setMaximumWidth(std::max(1, int(maxWidth)));
  _suspended->setMaximumWidth(w);
  _layout->setAlignment(_suspended, Qt::AlignHCenter);
  _box->setSizes(sizes.maxHeight, sizes.stripSize);
  static_cast<BoxHost*>(_boxHost)->place();
}
