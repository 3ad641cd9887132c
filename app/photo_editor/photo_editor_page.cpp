// The editor's page and its controls.

#include "photo_editor/photo_editor_page.h"

#include <QAbstractTextDocumentLayout>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QScopedValueRollback>
#include <QScrollArea>
#include <QSlider>
#include <QStackedWidget>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>
#include <QTouchEvent>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <cmath>

#include "photo_editor/photo_paint.h"
#include "platform/platform_utils.h"
#include "ui/kit/buttons.h"
#include "ui/kit/controls.h"
#include "ui/kit/lucide.h"
#include "ui/kit/pressable.h"
#include "ui/kit/sheet.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace photo {

namespace {

// The editor's own look, whatever the app's theme.
struct EditorStyle {
  QColor accent = AppTokens::dark().accent;
  QColor amber = AppTokens::dark().amber;
  QColor white = Qt::white;
  QColor dim = QColor(255, 255, 255, 178);      // white 70 %
  QColor faint = QColor(255, 255, 255, 97);     // white 38 %
  QColor border = QColor(255, 255, 255, 138);   // white 54 %
  QColor swatchRim = QColor(255, 255, 255, 61); // white 24 %
  QColor scrim = QColor(0, 0, 0, 0x8C);
  QColor noticeFill = QColor(0x2A, 0x2A, 0x2A);
  int tapHeight = 48;
  int swatch = 26;
  int sizeTarget = 30;
  int tabIcon = 22;
  int tabsMaxWidth = 560;
  int tiltWidth = 240;
  int tiltValueWidth = 38;
  // The tool rows.
  QMargins toolsMargins{8, 4, 8, 4};
  int toolsGap = 4;
  int tapWidth = 48;
  int iconGap = 4;    // between icons and swatches
  int wordGap = 8;    // between chips, buttons and hints
  int sizesGap = 10;  // the swatches to the stroke sizes
  qreal sizeDots[3] = {6, 12, 18};

  static const EditorStyle& get() {
    static const EditorStyle s;
    return s;
  }
};

QString modeName(PhotoMode m) {
  switch (m) {
    case PhotoMode::crop: return QStringLiteral("crop");
    case PhotoMode::draw: return QStringLiteral("draw");
    case PhotoMode::text: return QStringLiteral("text");
    case PhotoMode::hide: return QStringLiteral("hide");
  }
  return {};
}

QHBoxLayout* row(QWidget* w, int gap = 4) {
  auto* l = new QHBoxLayout(w);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(gap);
  return l;
}

QLabel* hint(const QString& text, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setFont(AppText::label().font());
  l->setWordWrap(true);
  l->setMinimumWidth(0);
  l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  QPalette pal = l->palette();
  pal.setColor(QPalette::WindowText, EditorStyle::get().dim);
  l->setPalette(pal);
  return l;
}

// A row of tools that scrolls sideways when the window is narrower.
QScrollArea* sideways(QWidget* row, QWidget* parent) {
  auto* area = new QScrollArea(parent);
  area->setFrameShape(QFrame::NoFrame);
  area->setWidgetResizable(true);
  area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  area->setWidget(row);
  area->viewport()->setAutoFillBackground(false);
  row->setAutoFillBackground(false);
  area->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
  area->setFixedHeight(row->sizeHint().height());
  return area;
}

// Shows or hides a row and the scroll view around it.
void showRow(QWidget* row, bool on) {
  QWidget* outer = row->parentWidget() ? row->parentWidget()->parentWidget() : nullptr;
  if (auto* area = qobject_cast<QScrollArea*>(outer)) area->setVisible(on);
  row->setVisible(on);
}

// A painted round target: a colour swatch or a size dot.
class Dot : public Pressable {
 public:
  Dot(QColor fill, qreal diameter, int target, QWidget* parent) : Pressable(parent), _fill(fill), _d(diameter) {
    setMinSize(QSize(target, target));
    setRadius(target / 2.0);
  }
  void setOn(bool on) {
    _on = on;
    update();
  }
  bool swatch = true;

 protected:
  QSize contentSize() const override { return QSize(int(_d), int(_d)); }
  void paintContent(QPainter& p) override {
    const EditorStyle& s = EditorStyle::get();
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(contentRect()).adjusted(1.5, 1.5, -1.5, -1.5);
    if (swatch) {
      p.setBrush(_fill);
      p.setPen(_on ? QPen(s.white, 3) : QPen(s.swatchRim, 1));
      p.drawEllipse(r);
    } else {
      p.setPen(Qt::NoPen);
      p.setBrush(_on ? s.white : s.faint);
      p.drawEllipse(QRectF(contentRect()));
    }
  }

 private:
  QColor _fill;
  qreal _d;
  bool _on = false;
};

// A mode tab: icon over caption.
class ModeTab : public Pressable {
 public:
  ModeTab(QString icon, QString caption, QWidget* parent) : Pressable(parent), _icon(std::move(icon)), _caption(std::move(caption)) {
    setMinSize(QSize(64, 52));
    setSemanticLabel(_caption);
    setButton(true);
  }
  void setOn(bool on) {
    _on = on;
    update();
  }

 protected:
  QSize contentSize() const override { return QSize(64, 48); }
  void paintContent(QPainter& p) override {
    const EditorStyle& s = EditorStyle::get();
    const QColor c = _on ? s.accent : s.dim;
    const QRect r = contentRect();
    const QRectF icon(r.center().x() - s.tabIcon / 2.0, r.top() + 4, s.tabIcon, s.tabIcon);
    LucideIcon::paint(p, icon, LucideIcon::pathOf(_icon), c, 1.75);
    p.setPen(c);
    p.setFont(AppText::caption().font());
    p.drawText(QRect(r.left(), r.top() + 4 + s.tabIcon + 2, r.width(), r.height() - s.tabIcon - 6),
               Qt::AlignHCenter | Qt::AlignTop, _caption);
  }

 private:
  QString _icon, _caption;
  bool _on = false;
};

}  // namespace

// The HD / SD switch of the top bar.
class QualityToggle : public Pressable {
 public:
  explicit QualityToggle(QWidget* parent) : Pressable(parent) {
    setMinSize(QSize(48, 44));
    setButton(true);
  }
  void setHd(bool hd) {
    _hd = hd;
    setSemanticLabel(hd ? QStringLiteral("HD") : QStringLiteral("SD"));
    setToolTip(hd ? QStringLiteral("В полном качестве. Нажмите — SD: до 1600 px, грузится быстрее")
                  : QStringLiteral("Уменьшено до 1600 px. Нажмите — HD, полное качество"));
    update();
  }
  bool hd() const { return _hd; }

 protected:
  QSize contentSize() const override { return QSize(48, 32); }
  void paintContent(QPainter& p) override {
    const EditorStyle& s = EditorStyle::get();
    const QColor c = _hd ? s.white : s.amber;
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(contentRect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(_hd ? s.border : s.amber, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(r, 8, 8);
    QFont f = AppText::label().font();
    f.setBold(true);
    p.setFont(f);
    p.setPen(c);
    p.drawText(r, Qt::AlignCenter, _hd ? QStringLiteral("HD") : QStringLiteral("SD"));
  }

 private:
  bool _hd = true;
};

// The canvas: paints the scene through the view and turns input into gestures.
class Canvas : public QWidget {
 public:
  Canvas(PhotoEditorState& s, QWidget* parent) : QWidget(parent), _s(s) {
    setObjectName(QStringLiteral("photo-canvas"));
    setAttribute(Qt::WA_AcceptTouchEvents);
    setMouseTracking(false);
    grabGesture(Qt::PinchGesture);
  }
  View view() const { return _s.view(size()); }

 protected:
  void resizeEvent(QResizeEvent*) override { _s.perPoint = _s.perPointOf(view()); }
  void paintEvent(QPaintEvent*) override {
    _s.perPoint = _s.perPointOf(view());
    QPainter p(this);
    paintCanvas(p, _s, view());
  }
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton || _touching) return;
    _s.pointerDown(kMouse);
    _pressAt = e->position();
    _started = false;
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (!_pressAt || _touching) return;
    const QPointF at = e->position();
    if (!_started) {
      if ((at - *_pressAt).manhattanLength() < kSlop) return;
      _started = true;
      _s.start(view(), *_pressAt, 1);
      _last = *_pressAt;
    }
    _s.drag(view(), at, at - _last);
    _last = at;
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton || !_pressAt || _touching) return;
    _s.pointerUp(kMouse);
    if (_started) {
      _s.end(0);
    } else {
      _s.tap(view(), *_pressAt);
    }
    _pressAt.reset();
  }
  // Without fingers: the wheel over a label resizes it, with Shift it turns it.
  void wheelEvent(QWheelEvent* e) override {
    const int notches = e->angleDelta().y() / 120;
    if (_s.mode != PhotoMode::text || _touching || _pressAt || notches == 0) return QWidget::wheelEvent(e);
    const QPointF at = e->position();
    _s.pointerDown(kMouse - 1);
    _s.pointerDown(kMouse - 2);
    _s.start(view(), at, 2);
    if (e->modifiers() & Qt::ShiftModifier)
      _s.drag(view(), at, QPointF(), 1, qDegreesToRadians(15.0 * notches));
    else
      _s.drag(view(), at, QPointF(), std::pow(1.1, notches), 0);
    _s.pointerUp(kMouse - 1);
    _s.pointerUp(kMouse - 2);
    _s.end(0);
    e->accept();
  }
  bool event(QEvent* e) override {
    switch (e->type()) {
      case QEvent::TouchBegin:
      case QEvent::TouchUpdate:
      case QEvent::TouchEnd:
      case QEvent::TouchCancel:
        _touch(static_cast<QTouchEvent*>(e));
        return true;
      case QEvent::NativeGesture:
        _native(static_cast<QNativeGestureEvent*>(e));
        return true;
      default:
        return QWidget::event(e);
    }
  }

 private:
  static constexpr int kMouse = -1;
  static constexpr int kSlop = 3;

  // Several fingers: the focal point is their middle, scale and rotation those of the first two.
  void _touch(QTouchEvent* e) {
    _touching = e->type() != QEvent::TouchEnd && e->type() != QEvent::TouchCancel;
    QList<QPointF> down;
    for (const QEventPoint& p : e->points()) {
      if (p.state() == QEventPoint::Pressed) _s.pointerDown(p.id());
      if (p.state() == QEventPoint::Released || e->type() == QEvent::TouchCancel) _s.pointerUp(p.id());
      else down << p.position();
    }
    const int count = int(down.size());
    if (count != _fingers) {
      // The finger count changed: the running gesture ends and one with the rest starts.
      if (_fingers > 0 && _gesture) _s.end(count);
      _gesture = false;
      _fingers = count;
      if (count > 0) {
        _from = down;
        _focal = centre(down);
        _begun = false;
      } else if (!_moved && e->type() == QEvent::TouchEnd) {
        _s.tap(view(), _focal);
      }
      if (count == 0) _moved = false;
      return;
    }
    if (count == 0) return;
    const QPointF f = centre(down);
    if (!_begun) {
      if ((f - centre(_from)).manhattanLength() < kSlop && count == 1) return;
      _begun = true;
      _gesture = true;
      _moved = true;
      _s.start(view(), centre(_from), count);
      _focal = centre(_from);
    }
    qreal scale = 1, rotation = 0;
    if (count >= 2 && _from.size() >= 2) {
      const QLineF a(_from[0], _from[1]), b(down[0], down[1]);
      if (a.length() > 0) scale = b.length() / a.length();
      rotation = -qDegreesToRadians(b.angleTo(a) > 180 ? b.angleTo(a) - 360 : b.angleTo(a));
    }
    _s.drag(view(), f, f - _focal, scale, rotation);
    _focal = f;
  }

  // A touchpad's pinch and turn, as a two-finger gesture at the pointer.
  void _native(QNativeGestureEvent* e) {
    const QPointF at = e->position();
    switch (e->gestureType()) {
      case Qt::BeginNativeGesture:
        _s.pointerDown(kMouse - 1);
        _s.pointerDown(kMouse - 2);
        _pinch = 1;
        _turn = 0;
        _s.start(view(), at, 2);
        break;
      case Qt::ZoomNativeGesture:
        _pinch *= 1 + e->value();
        _s.drag(view(), at, QPointF(), _pinch, _turn);
        break;
      case Qt::RotateNativeGesture:
        _turn += qDegreesToRadians(e->value());
        _s.drag(view(), at, QPointF(), _pinch, _turn);
        break;
      case Qt::EndNativeGesture:
        _s.pointerUp(kMouse - 1);
        _s.pointerUp(kMouse - 2);
        _s.end(0);
        break;
      default:
        break;
    }
  }

  static QPointF centre(const QList<QPointF>& ps) {
    QPointF c;
    for (const QPointF& p : ps) c += p;
    return ps.isEmpty() ? c : c / qreal(ps.size());
  }

  PhotoEditorState& _s;
  std::optional<QPointF> _pressAt;
  QPointF _last;
  bool _started = false;
  bool _touching = false;
  int _fingers = 0;
  bool _gesture = false;
  bool _begun = false;
  bool _moved = false;
  QList<QPointF> _from;
  QPointF _focal;
  qreal _pinch = 1, _turn = 0;
};

// Over the canvas while typing: a scrim, the label large and centred, the size slider.
class TypingLayer : public QWidget {
 public:
  TypingLayer(PhotoEditorState& s, QWidget* parent) : QWidget(parent), _s(s) {
    setObjectName(QStringLiteral("photo-typing"));
    _scroll = new QScrollArea(this);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setWidgetResizable(false);
    _scroll->setAlignment(Qt::AlignCenter);
    _scroll->setStyleSheet(QStringLiteral("background: transparent;"));
    _scroll->viewport()->setAutoFillBackground(false);
    _box = new QWidget;
    _box->setAutoFillBackground(false);
    _scroll->setWidget(_box);
    field = new QTextEdit(_box);
    field->setObjectName(QStringLiteral("photo-text-field"));
    field->setFrameShape(QFrame::NoFrame);
    field->setAcceptRichText(false);
    field->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    field->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    field->setCursorWidth(2);
    // The editor's undo is off while typing; the field keeps no history of its own either.
    field->setUndoRedoEnabled(false);
    field->viewport()->setAutoFillBackground(false);
    field->setStyleSheet(QStringLiteral("background: transparent;"));
    slider = new QSlider(Qt::Vertical, this);
    slider->setObjectName(QStringLiteral("photo-text-size"));
    slider->setRange(14, 80);
    slider->setFocusPolicy(Qt::NoFocus);
  }

  // Lays the label out again from the state.
  void sync() {
    if (_syncing) return;
    const QScopedValueRollback guard(_syncing, true);
    _scroll->setGeometry(rect());
    slider->setGeometry(0, 24, 44, std::max(0, height() - 48));
    {
      const QSignalBlocker b(slider);
      slider->setValue(int(std::lround(std::clamp(_s.textSize, 14.0, 80.0))));
    }
    const qreal a = std::max(80.0, width() - 96.0);
    _s.newTextWidth = a + 1;
    const QColor c = _s.color();
    const qreal size = _s.textSize;
    const QString shown = _s.field.isEmpty() ? QStringLiteral(" ") : _s.field;
    _laid = layText(shown, size, a);
    const qreal w = std::min(a, _laid.size.width());
    QFont f(QStringLiteral("Inter"));
    f.setPixelSize(std::max(1, int(std::lround(size))));
    f.setWeight(QFont::Bold);
    if (field->font() != f) field->setFont(f);
    const QColor textColor = _s.look == TextLook::plate ? against(c) : c;
    QPalette pal = field->palette();
    pal.setColor(QPalette::Text, textColor);
    pal.setColor(QPalette::Base, Qt::transparent);
    field->setPalette(pal);
    // The whole text takes the colour and size, not only what is typed next.
    QTextCharFormat format;
    format.setForeground(textColor);
    format.setFont(f);
    QTextCursor all(field->document());
    all.select(QTextCursor::Document);
    all.mergeCharFormat(format);
    field->setCurrentCharFormat(format);
    QTextOption opt = field->document()->defaultTextOption();
    opt.setAlignment(Qt::AlignHCenter);
    field->document()->setDefaultTextOption(opt);
    field->document()->setDocumentMargin(0);
    if (_s.look == TextLook::plain) {
      auto* shadow = dynamic_cast<QGraphicsDropShadowEffect*>(field->graphicsEffect());
      if (!shadow) {
        shadow = new QGraphicsDropShadowEffect(field);
        field->setGraphicsEffect(shadow);
      }
      QColor sc = against(c);
      sc.setAlphaF(0.6);
      shadow->setColor(sc);
      shadow->setOffset(0, 0);
      shadow->setBlurRadius(size / 3);
    } else if (field->graphicsEffect()) {
      field->setGraphicsEffect(nullptr);
    }
    const QMarginsF pad = _s.look == TextLook::plate ? platePad(size) : QMarginsF();
    const int fw = int(std::ceil(w)) + 4;
    field->setFixedWidth(fw);
    field->document()->setTextWidth(fw);
    const int fh = std::max(int(std::ceil(field->document()->size().height())), int(std::ceil(_laid.size.height())));
    field->setFixedHeight(fh + 2);
    field->move(int(pad.left()), int(pad.top()));
    _box->setFixedSize(int(pad.left() + fw + pad.right()), int(pad.top() + fh + 2 + pad.bottom()));
    _box->update();
    update();
  }

  QTextEdit* field = nullptr;
  QSlider* slider = nullptr;
  std::function<void()> onScrim;

 protected:
  void resizeEvent(QResizeEvent*) override { sync(); }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), EditorStyle::get().scrim);
    // The plate and the outline behind the typed text.
    const QRect box(_box->mapTo(this, QPoint()), _box->size());
    const QColor c = _s.color();
    p.setRenderHint(QPainter::Antialiasing);
    if (_s.look == TextLook::plate) {
      p.setPen(Qt::NoPen);
      p.setBrush(c);
      p.drawRoundedRect(box, plateRadius(_s.textSize), plateRadius(_s.textSize));
    } else if (_s.look == TextLook::outline && !_s.field.isEmpty()) {
      const QRect fr(field->mapTo(this, QPoint()), field->size());
      p.translate(QRectF(fr).center());
      const QPainterPath path = _laid.path.translated(-_laid.size.width() / 2, -_laid.size.height() / 2);
      p.strokePath(path, QPen(against(c), outlineWidth(_s.textSize), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    }
  }
  void mousePressEvent(QMouseEvent* e) override {
    if (onScrim && !_box->geometry().contains(_box->parentWidget()->mapFrom(this, e->position().toPoint()))) onScrim();
  }

 private:
  PhotoEditorState& _s;
  bool _syncing = false;
  QScrollArea* _scroll = nullptr;
  QWidget* _box = nullptr;
  LaidText _laid;
};

const std::shared_ptr<const EditedPhoto>& unchangedPhoto() {
  static const std::shared_ptr<const EditedPhoto> sentinel = std::make_shared<const EditedPhoto>();
  return sentinel;
}

PhotoEditorPage::PhotoEditorPage(QString name, QByteArray bytes, PhotoMode mode, PhotoFallback fallback,
                                 std::function<void(std::shared_ptr<const EditedPhoto>)> close, QWidget* parent)
    : QWidget(parent),
      _state(std::make_unique<PhotoEditorState>(std::move(name), std::move(bytes), mode, std::move(fallback))),
      _close(std::move(close)) {
  setObjectName(QStringLiteral("photo-editor"));
  AppTheme::setOn(this, kavriTheme(Brightness::dark));
  setAutoFillBackground(false);
  setFocusPolicy(Qt::StrongFocus);
  setAccessibleName(QStringLiteral("photo editor keys"));
  _build();
  connect(_state.get(), &PhotoEditorState::changedState, this, [this] { _sync(); });
  _state->onTypingStart = [this] {
    if (!_field) return;
    const QSignalBlocker b(_field);
    _field->setPlainText(_state->field);
    _field->moveCursor(QTextCursor::End);
    QTimer::singleShot(0, _field, [f = QPointer<QTextEdit>(_field)] {
      if (f) f->setFocus(Qt::OtherFocusReason);
    });
  };
  _state->onTypingEnd = [this] { setFocus(Qt::OtherFocusReason); };
  _sync();
  _tasks.start([s = QPointer<PhotoEditorState>(_state.get())]() -> QCoro::Task<> {
    if (s) co_await s->open();
  });
}

PhotoEditorPage::~PhotoEditorPage() {
  _tasks.clear();
  _state->onTypingStart = nullptr;
  _state->onTypingEnd = nullptr;
  disconnect(_state.get(), nullptr, this, nullptr);
}

// The page's keys take the focus once it shows, after the modal layer placed it.
void PhotoEditorPage::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  QTimer::singleShot(0, this, [this] {
    if (!_state->typing()) setFocus(Qt::OtherFocusReason);
  });
}

void PhotoEditorPage::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::black);
}

void PhotoEditorPage::_build() {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  _buildBar(column);
  _buildMain(column);
  _buildTools(column);
  _buildTabs(column);
  const EditorStyle& st = EditorStyle::get();
  _noticeLabel = new QLabel(this);
  _noticeLabel->setObjectName(QStringLiteral("photo-notice"));
  _noticeLabel->setWordWrap(true);
  _noticeLabel->setAlignment(Qt::AlignCenter);
  _noticeLabel->setStyleSheet(QStringLiteral("QLabel { background: %1; color: white; border-radius: 10px; padding: 10px 14px; }")
                                  .arg(st.noticeFill.name()));
  _noticeLabel->hide();
  _noticeTimer = new QTimer(this);
  _noticeTimer->setSingleShot(true);
  _noticeTimer->setInterval(4000);
  connect(_noticeTimer, &QTimer::timeout, _noticeLabel, &QWidget::hide);
}

void PhotoEditorPage::_buildBar(QVBoxLayout* column) {
  const EditorStyle& st = EditorStyle::get();
  // Top bar.
  _bar = new QWidget(this);
  auto* bar = row(_bar, 4);
  bar->setContentsMargins(4, 4, 8, 4);
  _cancel = new AppIconButton(QStringLiteral("x"), [this] { leaveAsking(); }, QStringLiteral("Отмена"), _bar);
  _cancel->setColor(st.white);
  _cancel->setObjectName(QStringLiteral("photo-close"));
  _textCancel = new AppIconButton(QStringLiteral("x"), [this] { _state->untype(); }, QStringLiteral("Отменить текст"), _bar);
  _textCancel->setColor(st.white);
  _textCancel->setObjectName(QStringLiteral("photo-text-cancel"));
  _undo = new AppIconButton(QStringLiteral("undo-2"), {},
                            QStringLiteral("Отменить шаг (") + keyLabel(QStringLiteral("Z")) + u')', _bar);
  _undo->setColor(st.white);
  _undo->setObjectName(QStringLiteral("photo-undo"));
  _quality = new QualityToggle(_bar);
  _quality->setObjectName(QStringLiteral("photo-quality"));
  _quality->setOnTap([this] {
    _state->hd = !_state->hd;
    _sync();
  });
  _done = new AppButton(QStringLiteral("Готово"), {}, AppButtonKind::primary, AppButtonSize::md, _bar);
  _done->setObjectName(QStringLiteral("photo-done"));
  _textOk = new AppButton(QStringLiteral("Готово"), [this] { _state->typed(); }, AppButtonKind::primary,
                          AppButtonSize::md, _bar);
  _textOk->setObjectName(QStringLiteral("photo-text-ok"));
  bar->addWidget(_cancel);
  bar->addWidget(_textCancel);
  bar->addStretch(1);
  bar->addWidget(_undo);
  bar->addWidget(_quality);
  bar->addSpacing(4);
  bar->addWidget(_done);
  bar->addWidget(_textOk);
  column->addWidget(_bar);

}

void PhotoEditorPage::_buildMain(QVBoxLayout* column) {
  const EditorStyle& st = EditorStyle::get();
  // Main area: the message, the spinner's place, or the canvas.
  _main = new QStackedWidget(this);
  auto* broken = new QWidget(_main);
  auto* brokenColumn = new QVBoxLayout(broken);
  brokenColumn->addStretch(1);
  _message = new QLabel(broken);
  _message->setWordWrap(true);
  _message->setAlignment(Qt::AlignCenter);
  _message->setFont(AppText::body().font());
  QPalette mp = _message->palette();
  mp.setColor(QPalette::WindowText, st.dim);
  _message->setPalette(mp);
  _details = new QLabel(broken);
  _details->setObjectName(QStringLiteral("photo-broken-why"));
  _details->setWordWrap(true);
  _details->setAlignment(Qt::AlignCenter);
  _details->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  QFont small = AppText::caption().font();
  small.setPixelSize(11);
  _details->setFont(small);
  QPalette dp = _details->palette();
  dp.setColor(QPalette::WindowText, st.faint);
  _details->setPalette(dp);
  brokenColumn->addWidget(_message);
  brokenColumn->addSpacing(10);
  brokenColumn->addWidget(_details);
  brokenColumn->addStretch(1);
  auto* loading = new QWidget(_main);
  auto* loadingColumn = new QVBoxLayout(loading);
  auto* spinner = new AppButton(QString(), {}, AppButtonKind::text, AppButtonSize::md, loading);
  spinner->setObjectName(QStringLiteral("photo-loading"));
  spinner->setBusy(true);
  loadingColumn->addWidget(spinner, 0, Qt::AlignCenter);
  _canvas = new Canvas(*_state, _main);
  _typing = new TypingLayer(*_state, _canvas);
  _typing->hide();
  _field = _typing->field;
  _sizeSlider = _typing->slider;
  _field->installEventFilter(this);
  connect(_field, &QTextEdit::textChanged, this, [this] {
    _state->field = _field->toPlainText();
    _typing->sync();
  });
  connect(_sizeSlider, &QSlider::valueChanged, this, [this](int v) {
    _state->textSize = v;
    _typing->sync();
  });
  _typing->onScrim = [this] { _state->typed(); };
  _canvas->installEventFilter(this);
  _main->addWidget(broken);
  _main->addWidget(loading);
  _main->addWidget(_canvas);
  column->addWidget(_main, 1);

}

void PhotoEditorPage::_buildTools(QVBoxLayout* column) {
  const EditorStyle& st = EditorStyle::get();
  _tools = new QWidget(this);
  auto* tools = new QVBoxLayout(_tools);
  tools->setContentsMargins(st.toolsMargins);
  tools->setSpacing(st.toolsGap);
  _cropRow = _buildCropRow();
  _drawRow = _buildDrawRow();
  _textTypingRow = _buildTextTypingRow();
  _textRow = _buildTextRow();
  _hideRow = _buildHideRow();
  _swatchRow = _buildSwatchRow();
  tools->addWidget(sideways(_cropRow, _tools));
  tools->addWidget(sideways(_drawRow, _tools));
  tools->addWidget(sideways(_textTypingRow, _tools));
  tools->addWidget(_textRow);
  tools->addWidget(sideways(_hideRow, _tools));
  tools->addWidget(sideways(_swatchRow, _tools));
  column->addWidget(_tools);
}

AppIconButton* PhotoEditorPage::_toolIcon(const QString& icon, const QString& tip,
                                          const QString& key, std::function<void()> onTap) {
  const EditorStyle& st = EditorStyle::get();
  auto* b = new AppIconButton(icon, std::move(onTap), tip, _tools);
  b->setObjectName(key);
  b->setColor(st.dim);
  b->setTapSize(st.tapWidth, st.tapHeight);
  return b;
}

QWidget* PhotoEditorPage::_buildCropRow() {
  const EditorStyle& st = EditorStyle::get();
  auto* box = new QWidget(_tools);
  auto* l = row(box, st.iconGap);
  l->addWidget(_toolIcon(QStringLiteral("rotate-ccw"), QStringLiteral("Повернуть на 90°"),
                         QStringLiteral("photo-turn"), [this] { _state->turnLeft(); }));
  _flip = _toolIcon(QStringLiteral("flip-horizontal"), QStringLiteral("Отразить"),
                    QStringLiteral("photo-flip"), [this] { _state->flip(); });
  l->addWidget(_flip);
  _tilt = new QSlider(Qt::Horizontal, box);
  _tilt->setObjectName(QStringLiteral("photo-tilt"));
  _tilt->setRange(-450, 450);  // tenths of a degree
  _tilt->setFixedWidth(st.tiltWidth);
  connect(_tilt, &QSlider::sliderPressed, this, [this] { _state->tiltStart(); });
  connect(_tilt, &QSlider::valueChanged, this, [this](int v) { _state->tiltTo(v / 10.0); });
  l->addWidget(_tilt);
  _tiltValue = hint(QStringLiteral("0°"), box);
  _tiltValue->setWordWrap(false);
  _tiltValue->setFixedWidth(st.tiltValueWidth);
  l->addWidget(_tiltValue);
  l->addSpacing(st.wordGap);
  auto* reset = new AppButton(
      QStringLiteral("Сбросить"), [this] { _state->resetLook(); }, AppButtonKind::text,
      AppButtonSize::md, box);
  reset->setObjectName(QStringLiteral("photo-reset"));
  l->addWidget(reset);
  l->addStretch(1);
  return box;
}

QWidget* PhotoEditorPage::_buildDrawRow() {
  const EditorStyle& st = EditorStyle::get();
  auto* box = new QWidget(_tools);
  auto* l = row(box, st.iconGap);
  struct T {
    Tool tool;
    const char* icon;
    const char* tip;
    const char* key;
  };
  const T list[] = {
      {Tool::pen, "pencil", "Перо", "photo-tool-pen"},
      {Tool::marker, "paintbrush", "Маркер", "photo-tool-marker"},
      {Tool::arrow, "arrow-up-right", "Стрелка", "photo-tool-arrow"},
      {Tool::box, "square", "Рамка", "photo-tool-box"},
      {Tool::eraser, "eraser", "Ластик: проведите по линии, тексту или скрытому месту",
       "photo-tool-eraser"},
  };
  for (const T& t : list) {
    auto* b = _toolIcon(QString::fromUtf8(t.icon), QString::fromUtf8(t.tip),
                        QString::fromUtf8(t.key), [this, tool = t.tool] {
                          _state->tool = tool;
                          _sync();
                        });
    _toolButtons << b;
    l->addWidget(b);
  }
  l->addStretch(1);
  return box;
}

QWidget* PhotoEditorPage::_buildTextTypingRow() {
  const EditorStyle& st = EditorStyle::get();
  auto* box = new QWidget(_tools);
  auto* l = row(box, st.iconGap);
  _lookButton =
      _toolIcon(QStringLiteral("type"), QString(), QStringLiteral("photo-text-look"), [this] {
        _state->look = TextLook((int(_state->look) + 1) % 3);
        _sync();
        _field->setFocus(Qt::OtherFocusReason);
      });
  _lookButton->setColor(st.white);
  l->addWidget(_lookButton);
  l->addStretch(1);
  return box;
}

QWidget* PhotoEditorPage::_buildTextRow() {
  const EditorStyle& st = EditorStyle::get();
  auto* box = new QWidget(_tools);
  auto* l = row(box, st.wordGap);
  auto* add = new AppButton(
      QStringLiteral("Текст"), [this] { _state->newText(); }, AppButtonKind::text,
      AppButtonSize::md, box);
  add->setIcon(QStringLiteral("plus"));
  add->setObjectName(QStringLiteral("photo-text-add"));
  l->addWidget(add);
  l->addWidget(
      hint(QStringLiteral(
               "Перетащите текст; колесо над ним — размер, Shift и колесо — поворот; нажмите — "
               "изменить"),
           box),
      1);
  return box;
}

QWidget* PhotoEditorPage::_buildHideRow() {
  const EditorStyle& st = EditorStyle::get();
  auto* box = new QWidget(_tools);
  auto* l = row(box, st.wordGap);
  _squares = new AppChip(
      QStringLiteral("Квадратики"), true,
      [this] {
        _state->hideSquares = true;
        _sync();
      },
      box);
  _squares->setObjectName(QStringLiteral("photo-hide-squares"));
  _blurChip = new AppChip(
      QStringLiteral("Размытие"), false,
      [this] {
        _state->hideSquares = false;
        _sync();
      },
      box);
  _blurChip->setObjectName(QStringLiteral("photo-hide-blur"));
  l->addWidget(_squares);
  l->addWidget(_blurChip);
  l->addWidget(hint(QStringLiteral("Обведите, что скрыть"), box), 1);
  return box;
}

QWidget* PhotoEditorPage::_buildSwatchRow() {
  const EditorStyle& st = EditorStyle::get();
  auto* box = new QWidget(_tools);
  auto* l = row(box, st.iconGap);
  for (int i = 0; i < int(kPalette.size()); ++i) {
    auto* d = new Dot(QColor::fromRgba(kPalette[size_t(i)]), st.swatch, st.sizeTarget, box);
    d->setObjectName(QStringLiteral("photo-color-%1").arg(i));
    d->setOnTap([this, i] {
      _state->colorIndex = i;
      _sync();
      if (_state->typing()) {
        _typing->sync();
        _field->setFocus(Qt::OtherFocusReason);  // typing goes on where it was
      }
    });
    l->addWidget(d);
  }
  _sizes = new QWidget(box);
  auto* sl = row(_sizes, 0);
  for (int i = 0; i < 3; ++i) {
    auto* d = new Dot(Qt::white, st.sizeDots[i], st.sizeTarget, _sizes);
    d->swatch = false;
    d->setObjectName(QStringLiteral("photo-size-%1").arg(i));
    d->setOnTap([this, i] {
      _state->sizeIndex = i;
      _sync();
    });
    sl->addWidget(d);
  }
  l->addSpacing(st.sizesGap);
  l->addWidget(_sizes);
  l->addStretch(1);
  return box;
}

void PhotoEditorPage::_buildTabs(QVBoxLayout* column) {
  const EditorStyle& st = EditorStyle::get();
  // Mode tabs.
  _tabs = new QWidget(this);
  auto* tabsOuter = row(_tabs, 0);
  auto* tabsInner = new QWidget(_tabs);
  tabsInner->setMaximumWidth(st.tabsMaxWidth);
  auto* tl = row(tabsInner, 0);
  struct M {
    PhotoMode mode;
    const char* icon;
    const char* caption;
  };
  const M modes[] = {{PhotoMode::crop, "crop", "Обрезка"},
                     {PhotoMode::draw, "brush", "Рисовать"},
                     {PhotoMode::text, "type", "Текст"},
                     {PhotoMode::hide, "eye-off", "Скрыть"}};
  for (const M& m : modes) {
    auto* tab = new ModeTab(QString::fromUtf8(m.icon), QString::fromUtf8(m.caption), tabsInner);
    tab->setObjectName(QStringLiteral("photo-mode-") + modeName(m.mode));
    tab->setOnTap([this, mode = m.mode] { _setMode(mode); });
    tl->addWidget(tab, 1);
  }
  tabsOuter->addStretch(1);
  tabsOuter->addWidget(tabsInner, 4);
  tabsOuter->addStretch(1);
  column->addWidget(_tabs);

}

void PhotoEditorPage::_setMode(PhotoMode m) {
  _state->mode = m;
  _state->forget();
  if (m == PhotoMode::text &&
      std::none_of(_state->marks.begin(), _state->marks.end(), [](const MarkPtr& k) { return k->kind == Kind::text; }))
    _state->newText();
  _sync();
}

void PhotoEditorPage::_sync() {
  const EditorStyle& st = EditorStyle::get();
  PhotoEditorState& s = *_state;
  const bool open = !s.photo.isNull();
  const bool typing = s.typing();
  _cancel->setVisible(!typing);
  _undo->setVisible(!typing);
  _quality->setVisible(!typing);
  _done->setVisible(!typing);
  _textCancel->setVisible(typing);
  _textOk->setVisible(typing);
  _undo->setOnPressed(!s.steps.isEmpty() ? std::function<void()>([this] { _state->undo(); }) : std::function<void()>());
  _quality->setHd(s.hd);
  const bool canFinish = (s.message && !open) || (open && !s.busy);
  _done->setBusy(s.busy);
  _done->setOnPressed(canFinish ? std::function<void()>([this] {
    _tasks.start([self = QPointer<PhotoEditorPage>(this)]() -> QCoro::Task<> {
      if (self) co_await self->done();
    });
  })
                                : std::function<void()>());
  if (s.message) {
    _message->setText(*s.message);
    _details->setText(s.details.value_or(QString()));
    _details->setVisible(s.details.has_value());
    _main->setCurrentIndex(0);
  } else {
    _main->setCurrentIndex(open ? 2 : 1);
  }
  _tools->setVisible(open);
  _tabs->setVisible(open && !typing);
  showRow(_cropRow, open && s.mode == PhotoMode::crop);
  showRow(_drawRow, open && s.mode == PhotoMode::draw);
  showRow(_textTypingRow, open && s.mode == PhotoMode::text && typing);
  _textRow->setVisible(open && s.mode == PhotoMode::text && !typing);
  showRow(_hideRow, open && s.mode == PhotoMode::hide);
  showRow(_swatchRow, open && (s.mode == PhotoMode::draw || (s.mode == PhotoMode::text && typing)));
  _sizes->setVisible(s.mode != PhotoMode::text);
  _flip->setColor(s.flipped ? st.accent : st.dim);
  if (!_tilt->isSliderDown()) {
    const QSignalBlocker b(_tilt);
    _tilt->setValue(int(std::lround(s.tilt * 1800 / M_PI)));
  }
  _tiltValue->setText(QString::number(std::lround(s.tilt * 180 / M_PI)) + u'°');
  for (int i = 0; i < _toolButtons.size(); ++i) _toolButtons[i]->setColor(int(s.tool) == i ? st.accent : st.dim);
  switch (s.look) {
    case TextLook::plain:
      _lookButton->setIcon(QStringLiteral("pencil-line"));
      _lookButton->setTooltip(QStringLiteral("Без обводки. Нажмите — с обводкой"));
      break;
    case TextLook::outline:
      _lookButton->setIcon(QStringLiteral("type"));
      _lookButton->setTooltip(QStringLiteral("С обводкой. Нажмите — на плашке"));
      break;
    case TextLook::plate:
      _lookButton->setIcon(QStringLiteral("square"));
      _lookButton->setTooltip(QStringLiteral("На плашке. Нажмите — без обводки"));
      break;
  }
  _squares->setSelected(s.hideSquares);
  _blurChip->setSelected(!s.hideSquares);
  for (auto* d : _swatchRow->findChildren<Dot*>()) {
    const QString key = d->objectName();
    if (key.startsWith(u"photo-color-")) d->setOn(key.mid(12).toInt() == s.colorIndex);
    if (key.startsWith(u"photo-size-")) d->setOn(key.mid(11).toInt() == s.sizeIndex);
  }
  for (auto* tab : _tabs->findChildren<ModeTab*>()) tab->setOn(tab->objectName() == QStringLiteral("photo-mode-") + modeName(s.mode));
  _typing->setVisible(typing);
  if (typing) {
    _typing->setGeometry(_canvas->rect());
    _typing->raise();
    _typing->sync();
  }
  _canvas->update();
}

bool PhotoEditorPage::eventFilter(QObject* watched, QEvent* e) {
  if (watched == _canvas && e->type() == QEvent::Resize && _typing->isVisible()) _typing->setGeometry(_canvas->rect());
  if (watched == _field && e->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(e);
    if ((k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) && !(k->modifiers() & Qt::ShiftModifier)) {
      _state->typed();
      return true;
    }
    if (k->key() == Qt::Key_Escape) {
      _state->untype();
      return true;
    }
  }
  return QWidget::eventFilter(watched, e);
}

void PhotoEditorPage::keyPressEvent(QKeyEvent* e) {
  const bool typing = _state->typing();
  const bool z = e->key() == Qt::Key_Z && (e->modifiers() & (Qt::ControlModifier | Qt::MetaModifier));
  if (z) {
    if (!typing) _state->undo();
    return;
  }
  if (e->key() == Qt::Key_Escape) {
    if (typing)
      _state->untype();
    else
      leaveAsking();
    return;
  }
  if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
    if (typing) {
      _state->typed();
    } else {
      _tasks.start([self = QPointer<PhotoEditorPage>(this)]() -> QCoro::Task<> {
        if (self) co_await self->done();
      });
    }
    return;
  }
  QWidget::keyPressEvent(e);
}

void PhotoEditorPage::leaveAsking() {
  if (_closed || _asking) return;
  if (!_state->changed()) return leave();
  _asking = true;
  _tasks.start([self = QPointer<PhotoEditorPage>(this)]() -> QCoro::Task<> {
    auto asked = AppDialog::confirm(self, QStringLiteral("Правки на фото не сохранятся."),
                                    QStringLiteral("Выйти без правок"), QStringLiteral("Выйти из редактора?"),
                                    QStringLiteral("Остаться"), true);
    const bool yes = co_await std::move(asked);
    if (!self) co_return;
    self->_asking = false;
    if (yes) self->leave();
  });
}

void PhotoEditorPage::leave() {
  if (_closed) return;
  _closed = true;
  if (_close) _close(nullptr);
}

QWidget* PhotoEditorPage::canvas() const { return _canvas; }

QString PhotoEditorPage::notice() const { return _noticeLabel->isVisible() ? _noticeLabel->text() : QString(); }

void PhotoEditorPage::_showNotice(const QString& text) {
  _noticeLabel->setText(text);
  const int w = std::min(width() - 32, 520);
  _noticeLabel->setFixedWidth(std::max(w, 100));
  _noticeLabel->adjustSize();
  _noticeLabel->move((width() - _noticeLabel->width()) / 2, height() - _noticeLabel->height() - 96);
  _noticeLabel->show();
  _noticeLabel->raise();
  _noticeTimer->start();
}

QCoro::Task<> PhotoEditorPage::done() {
  QPointer<PhotoEditorPage> self(this);
  PhotoEditorState& s = *_state;
  if (_closed) co_return;
  if (s.photo.isNull()) {
    if (s.message) {
      _closed = true;
      if (_close) _close(unchangedPhoto());
    }
    co_return;
  }
  if (s.busy) co_return;
  s.busy = true;
  _sync();
  std::shared_ptr<const EditedPhoto> result;
  std::exception_ptr error;
  try {
    auto job = s.render();
    result = co_await std::move(job);
  } catch (...) {
    error = std::current_exception();
  }
  if (!self) co_return;
  if (error) {
    s.busy = false;
    bool noLayers = false;
    try {
      std::rethrow_exception(error);
    } catch (const NoLayers&) {
      noLayers = true;
    } catch (const std::exception& e) {
      qWarning("photo editor export: %s", e.what());
    }
    _showNotice(noLayers ? QStringLiteral("«Скрыть» здесь не сработало — уберите скрытые места или откройте фото заново")
                         : QStringLiteral("Не удалось сохранить правку"));
    _sync();
    co_return;
  }
  if (!result || result->bytes.size() <= kMaxBytes) {
    _closed = true;
    if (_close) _close(result ? result : unchangedPhoto());
    co_return;
  }
  s.busy = false;
  _showNotice(s.hd ? QStringLiteral("Получилось больше 20 МБ — переключите на SD и нажмите «Готово» ещё раз")
                   : QStringLiteral("Получилось больше 20 МБ — обрежьте фото"));
  _sync();
}

}  // namespace photo
