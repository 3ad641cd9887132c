#include "composer/attachment_strip.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolTip>
#include <cmath>

#include "state/live_turn.h"
#include "model_picker/model_choice.h"
#include "photo_editor/photo_editor.h"
#include "reply/pictures.h"
#include "ui/kit/announcer.h"
#include "ui/kit/kit_accessible.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/lucide.h"
#include "ui/tokens/app_motion.h"
#include "ui/tokens/app_text_scale.h"
#include "ui/tokens/app_tokens.h"

using namespace std::chrono_literals;

const AttachmentStripStyle& AttachmentStripStyle::standard() {
  static const AttachmentStripStyle s = [] {
    AttachmentStripStyle v;
    v.name = AppText::desktop().caption;
    v.status = AppText::desktop().caption;
    v.summary = AppText::desktop().caption;
    v.action = AppText::weight(AppText::desktop().caption, 550);
    return v;
  }();
  return s;
}

namespace {

const AttachmentStripStyle& st() { return AttachmentStripStyle::standard(); }

TextStyle scaled(const QWidget* w, const TextStyle& style) { return AppTextScale::at(w, style); }

void paintIconAt(QPainter& p, const QString& name, QPointF centre, qreal size, const QColor& color,
                 qreal stroke) {
  LucideIcon::paint(p, QRectF(centre.x() - size / 2, centre.y() - size / 2, size, size), LucideIcon::pathOf(name),
                    color, stroke);
}

// A tap surface that paints through a function.
class PaintedPress : public Pressable {
 public:
  using Paint = std::function<void(QPainter&, const QRect&)>;
  PaintedPress(QWidget* parent, Paint paint = {}) : Pressable(parent), _paint(std::move(paint)) {}
  void setPaint(Paint paint) {
    _paint = std::move(paint);
    update();
  }
  void setContent(QSize size) {
    if (size == _content) return;
    _content = size;
    updateGeometry();
  }

 protected:
  QSize contentSize() const override { return _content; }
  void paintContent(QPainter& p) override {
    if (_paint) _paint(p, contentRect());
  }

 private:
  Paint _paint;
  QSize _content;
};

// The clock of an upload that waits for a slot.
class ClockMark : public QWidget {
 public:
  explicit ClockMark(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(st().markBox, st().markBox);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintIconAt(p, QStringLiteral("clock"), QRectF(rect()).center(), st().clockSize, AppTokens::of(this).text3,
                st().iconStroke);
  }
};

QString quoted(const QString& name) { return QStringLiteral("«") + name + QStringLiteral("»"); }

// The picture cropped to cover a square, rounded.
void paintCover(QPainter& p, const QRectF& box, const QImage& image, qreal radius) {
  const QSizeF s = image.size();
  const qreal scale = std::max(box.width() / s.width(), box.height() / s.height());
  const QSizeF shown(box.width() / scale, box.height() / scale);
  const QRectF source((s.width() - shown.width()) / 2, (s.height() - shown.height()) / 2, shown.width(),
                      shown.height());
  p.save();
  p.setClipPath(roundedRect(box, radius));
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawImage(box, image, source);
  p.restore();
}

}  // namespace

// ---- UploadRing -------------------------------------------------------------------

UploadRing::UploadRing(QWidget* parent) : Pressable(parent), _value(this, 0.0) {
  setObjectName(QStringLiteral("upload-ring"));
  setRadius(st().ringFailedSize / 2.0);
  _spin.setStartValue(0.0);
  _spin.setEndValue(360.0);
  _spin.setDuration(int(st().spinTurn.count()));
  _spin.setLoopCount(-1);
  connect(&_spin, &QVariantAnimation::valueChanged, this, [this] { update(); });
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void UploadRing::set(std::optional<double> progress, bool failed, std::function<void()> retry) {
  if (progress) progress = std::clamp(std::isfinite(*progress) ? *progress : 0.0, 0.0, 1.0);
  const bool formChanged = failed != _failed;
  _failed = failed;
  _progress = progress;
  if (failed) {
    setOnTap(std::move(retry));
    setSemanticLabel(QStringLiteral("Повторить"));
    setToolTip(QStringLiteral("Повторить"));
  } else {
    setOnTap({});
    setSemanticLabel(QString());
    setToolTip(QString());
  }
  // While not failed, taps go through to the chip below.
  setAttribute(Qt::WA_TransparentForMouseEvents, !failed);
  if (progress) _value.to(*progress, AppMotion::d(this, st().ringMove), curves::easeOutQuint());
  else _value.to(0.0, 0ms, curves::easeOutQuint());
  _syncSpin();
  if (formChanged) updateGeometry();
  update();
}

qreal UploadRing::shownValue() const { return _value.real(); }

void UploadRing::_syncSpin() {
  const bool want = indeterminate() && isVisible() && !AppMotion::reduce(this);
  if (want && _spin.state() != QAbstractAnimation::Running) _spin.start();
  if (!want && _spin.state() == QAbstractAnimation::Running) _spin.stop();
}

void UploadRing::showEvent(QShowEvent* event) {
  Pressable::showEvent(event);
  _syncSpin();
}

void UploadRing::hideEvent(QHideEvent* event) {
  Pressable::hideEvent(event);
  _syncSpin();
}

QSize UploadRing::contentSize() const {
  const int s = _failed ? st().ringFailedSize : st().ringSize;
  return QSize(s, s);
}

void UploadRing::paintContent(QPainter& p) {
  const AppTokens& t = AppTokens::of(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(contentRect());
  if (_failed) {
    p.setPen(Qt::NoPen);
    p.setBrush(t.red);
    p.drawEllipse(box);
    paintIconAt(p, QStringLiteral("refresh-cw"), box.center(), st().retryIcon, Qt::white, st().iconStroke);
    return;
  }
  const qreal inset = st().ringStroke / 2;
  const QRectF ring = box.adjusted(inset, inset, -inset, -inset);
  QColor track = t.accent;
  track.setAlphaF(st().trackOpacity);
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(track, st().ringStroke, Qt::SolidLine, Qt::RoundCap));
  p.drawEllipse(ring);
  p.setPen(QPen(t.accent, st().ringStroke, Qt::SolidLine, Qt::RoundCap));
  if (!_progress) {
    // A quarter arc that turns.
    const int start = int(std::lround((90 - _spin.currentValue().toReal()) * 16));
    p.drawArc(ring, start, -90 * 16);
    return;
  }
  const qreal value = std::clamp(_value.real(), 0.0, 1.0);
  if (value > 0) p.drawArc(ring, 90 * 16, -int(std::lround(value * 360 * 16)));
}

KitSemantics UploadRing::semantics() const {
  KitSemantics s = Pressable::semantics();
  if (!_failed) {
    s.role = QAccessible::ProgressBar;
    s.value = _progress ? QString::number(qRound(*_progress * 100)) + u'%' : QString();
  }
  return s;
}

// ---- RemoveDot ----------------------------------------------------------------------

RemoveDot::RemoveDot(std::function<void()> action, QWidget* parent) : Pressable(parent) {
  setObjectName(QStringLiteral("remove-dot"));
  setRadius(st().dotTap / 2.0);
  setMinSize(QSize(st().dotTap, st().dotTap));
  setSemanticLabel(QStringLiteral("Убрать"));
  setToolTip(QStringLiteral("Убрать"));
  setOnTap(std::move(action));
}

QSize RemoveDot::contentSize() const { return QSize(st().dotSize, st().dotSize); }

void RemoveDot::paintContent(QPainter& p) {
  const AppTokens& t = AppTokens::of(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(contentRect());
  p.setPen(Qt::NoPen);
  p.setBrush(t.text);
  p.drawEllipse(box);
  paintIconAt(p, QStringLiteral("x"), box.center(), st().dotIcon, t.bg, st().dotStroke);
}

// ---- PictureSquare ------------------------------------------------------------------

PictureSquare::PictureSquare(QWidget* parent) : Pressable(parent) {
  setRadius(st().radius);
  setFixedSize(st().square, st().square);
}

void PictureSquare::setBytes(const QByteArray& bytes) {
  // The same bytes (the same instance, or equal ones) decode once.
  if ((bytes.constData() == _bytes.constData() && bytes.size() == _bytes.size()) || bytes == _bytes) {
    _bytes = bytes;
    return;
  }
  _bytes = bytes;
  const quint64 gen = ++_gen;
  _decoding = true;
  QPointer<PictureSquare> self(this);
  const QSize box(st().decodeBox, st().decodeBox);
  feed::offThread<QImage>([bytes, box] { return feed::decodePicture(bytes, box).image; },
                          [self, gen](QImage image) {
                            if (!self || gen != self->_gen) return;
                            self->_decoding = false;
                            self->_failed = image.isNull();
                            self->_image = std::move(image);
                            self->update();
                          });
}

void PictureSquare::setDimmed(bool dimmed) {
  if (dimmed == _dimmed) return;
  _dimmed = dimmed;
  update();
}

QSize PictureSquare::contentSize() const { return QSize(st().square, st().square); }

void PictureSquare::paintContent(QPainter& p) {
  const AppTokens& t = AppTokens::of(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(contentRect());
  if (_image.isNull()) p.fillPath(roundedRect(box, st().radius), t.sidebar);
  else paintCover(p, box, _image, st().radius);
  if (_dimmed) p.fillPath(roundedRect(box, st().radius), t.scrim);
}

// ---- UploadChip ---------------------------------------------------------------------

namespace {

// How far the remove dot reaches past the square's corner.
int dotReach() { return st().dotOutside + (st().dotTap - st().dotSize) / 2; }

}  // namespace

UploadChip::UploadChip(UploadsFace state, UploadPtr upload, bool sent, Hooks hooks, QWidget* parent)
    : ComposerPart(parent), _state(state), _upload(std::move(upload)), _sent(sent), _hooks(std::move(hooks)) {
  if (IntNotifier* progress = _state.progress())
    connect(progress, &IntNotifier::changed, this, &UploadChip::refreshMark);
  refresh();
}

QString UploadChip::_shownName() const {
  const QString name = _upload ? oneLineLabel(_upload->name) : QString();
  return name.isEmpty() ? QStringLiteral("файл") : name;
}

bool UploadChip::editable() const {
  return _picture && !_sent && _upload && !_upload->failed && canEditPhoto(_upload->name);
}

bool UploadChip::showsClock() const { return _clock && _clock->isVisibleTo(this); }

QString UploadChip::status() const {
  if (!_upload) return QString();
  if (_upload->failed) return QStringLiteral("Не загружен — повторить");
  if (_upload->waitingSlot) return QStringLiteral("В очереди…");
  QString text = QStringLiteral("Загружается…");
  if (_upload->progress)
    text += u' ' + QString::number(qRound(std::clamp(*_upload->progress, 0.0, 1.0) * 100)) + u'%';
  return text;
}

void UploadChip::_build() {
  // The marks and the file form's remove button live on the box.
  if (_remove && _remove->parent() == this) delete _remove;
  delete _box;
  _box = nullptr;
  _square = nullptr;
  _ring = nullptr;
  _clock = nullptr;
  _remove = nullptr;
  if (_picture) {
    _square = new PictureSquare(this);
    _box = _square;
  } else {
    auto* box = new PaintedPress(this);
    box->setRadius(st().radius);
    _box = box;
  }
  _box->setOnTap([this] { _tapped(); });
  QWidget* markParent = _box;
  _clock = new ClockMark(markParent);
  _ring = new UploadRing(markParent);
  if (!_sent) {
    const UploadPtr upload = _upload;
    auto cancel = [this, upload] {
      if (_hooks.cancel) _hooks.cancel(upload);
    };
    if (_picture) {
      _remove = _hooks.removeDot ? _hooks.removeDot(this, cancel) : new RemoveDot(cancel, this);
    } else {
      auto* remove = new PaintedPress(this);
      remove->setPaint([this, remove](QPainter& p, const QRect& r) {
        const AppTokens& t = AppTokens::of(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (remove->underMouse() || remove->pressed())
          p.fillPath(roundedRect(QRectF(r), st().radius), remove->pressed() ? t.pressed : t.hover);
        paintIconAt(p, QStringLiteral("x"), QRectF(r).center(), 14, t.text3, st().iconStroke);
      });
      remove->setAttribute(Qt::WA_Hover);
      remove->setObjectName(QStringLiteral("upload-remove"));
      remove->setContent(QSize(st().removeSquare, st().removeSquare));
      remove->setMinSize(QSize(st().removeTap, st().removeTap));
      remove->setRadius(st().radius);
      remove->setOnTap(cancel);
      remove->setParent(_box);
      _remove = remove;
    }
    _remove->show();
  }
  _box->show();
  _built = true;
}

void UploadChip::refresh() {
  if (!_upload) return;
  const bool picture = _upload->bytes && feed::looksLikePicture(_upload->name);
  if (!_built || picture != _picture) {
    _picture = picture;
    _build();
  }
  setObjectName((_sent ? QStringLiteral("going-upload-") : QStringLiteral("edit-upload-")) +
                QString::number(_upload->seq));
  const QString name = _shownName();
  const bool failed = _upload->failed;
  if (_picture) {
    _square->setBytes(*_upload->bytes);
    _square->setDimmed(true);
    const bool tappable = failed || editable();
    _square->setOnTap(tappable ? std::function<void()>([this] { _tapped(); }) : std::function<void()>());
    _square->setSemanticLabel(name);
    setToolTip(failed ? quoted(name) + QStringLiteral(" не загружен — нажмите, чтобы повторить")
               : editable() ? name + QStringLiteral(" — нажмите, чтобы изменить")
                            : name);
    _square->setToolTip(toolTip());
  } else {
    auto* box = static_cast<PaintedPress*>(_box);
    box->setOnTap(failed ? std::function<void()>([this] { _tapped(); }) : std::function<void()>());
    box->setSemanticLabel(failed ? QStringLiteral("Повторить ") + name : name);
    setToolTip(failed ? quoted(name) + QStringLiteral(" — нажмите, чтобы повторить загрузку") : name);
    box->setToolTip(toolTip());
    box->setPaint([this](QPainter& p, const QRect&) {
      if (!_upload) return;
      const AppTokens& t = AppTokens::of(this);
      const bool bad = _upload->failed;
      p.setRenderHint(QPainter::Antialiasing);
      const QRectF r = QRectF(_box->rect()).adjusted(0.5, 0.5, -0.5, -0.5);
      p.setPen(QPen(bad ? t.red : t.border, 1));
      p.setBrush(bad ? t.redTint : t.sidebar);
      p.drawRoundedRect(r, st().radius, st().radius);
      const QMargins pad = st().filePadding;
      const qreal x = pad.left() + st().markBox + st().markGap;
      const qreal right = _remove ? _remove->geometry().left() - st().removeGap
                                  : _box->width() - (_sent ? st().sentRightPadding : pad.right());
      const TextStyle nameStyle = scaled(this, st().name), statusStyle = scaled(this, st().status);
      const qreal nh = lineHeightOf(nameStyle), sh = lineHeightOf(statusStyle);
      const qreal top = (_box->height() - nh - sh) / 2;
      const qreal w = std::max<qreal>(0, right - x);
      drawLine(p, _shownName(), nameStyle, QRectF(x, top, w, nh), Qt::AlignLeft, t.text);
      drawLine(p, status(), statusStyle, QRectF(x, top + nh, w, sh), Qt::AlignLeft, bad ? t.red : t.text3);
    });
  }
  if (_remove) {
    // Read with what it removes.
    const QString label = (failed ? QStringLiteral("Убрать ") : QStringLiteral("Отменить ")) + name;
    _remove->setAccessibleName(label);
    _remove->setToolTip(label);
  }
  refreshMark();
  updateGeometry();
  _place();
  update();
}

void UploadChip::refreshMark() {
  if (!_upload || !_ring) return;
  const bool waiting = _upload->waitingSlot && !_upload->failed;
  _clock->setVisible(waiting);
  _ring->setVisible(!waiting);
  const UploadPtr upload = _upload;
  _ring->set(_upload->progress, _upload->failed, [this, upload] {
    if (_hooks.retry) _hooks.retry(upload);
  });
  if (!_picture) {
    // The status line follows the progress too.
    if (_box) _box->update();
  }
  _place();
}

void UploadChip::_tapped() {
  if (!_upload) return;
  if (_upload->failed) {
    if (_hooks.retry) _hooks.retry(_upload);
    return;
  }
  if (editable() && _hooks.edit) _hooks.edit(_upload);
}

QSize UploadChip::sizeHint() const {
  if (_picture) {
    const int reach = _sent ? 0 : dotReach();
    return QSize(st().square + reach, st().square + reach);
  }
  const QMargins pad = st().filePadding;
  const TextStyle nameStyle = scaled(this, st().name), statusStyle = scaled(this, st().status);
  const qreal text = std::max(textWidth(_shownName(), nameStyle), textWidth(status(), statusStyle));
  const int right = _sent ? st().sentRightPadding : pad.right();
  const qreal natural = pad.left() + st().markBox + st().markGap + std::ceil(text) + 1 +
                        (_sent ? 0 : st().removeGap + st().removeTap) + right;
  const int h = std::max<int>(st().fileMinHeight,
                              int(std::ceil(pad.top() + std::max<qreal>(lineHeightOf(nameStyle) + lineHeightOf(statusStyle),
                                                                         _sent ? 0 : st().removeTap) +
                                            pad.bottom())));
  return QSize(std::min<int>(st().fileMaxWidth, int(std::ceil(natural))), h);
}

void UploadChip::resizeEvent(QResizeEvent*) { _place(); }

void UploadChip::_place() {
  if (!_box) return;
  if (_picture) {
    const int reach = _sent ? 0 : dotReach();
    _box->setGeometry(0, reach, st().square, st().square);
    const QPoint centre = QRect(0, 0, st().square, st().square).center();
    for (QWidget* mark : {static_cast<QWidget*>(_ring), _clock}) {
      const QSize s = mark->sizeHint().isValid() ? mark->sizeHint() : mark->size();
      mark->setGeometry(QRect(QPoint(centre.x() - s.width() / 2 + 1, centre.y() - s.height() / 2 + 1), s));
    }
    if (_remove) {
      const QSize s = _remove->sizeHint();
      _remove->setGeometry(st().square + reach - s.width(), 0, s.width(), s.height());
      _remove->raise();
    }
    return;
  }
  _box->setGeometry(rect());
  const QMargins pad = st().filePadding;
  const QRect slot(pad.left(), (height() - st().markBox) / 2, st().markBox, st().markBox);
  for (QWidget* mark : {static_cast<QWidget*>(_ring), _clock}) {
    const QSize s = mark->sizeHint().isValid() ? mark->sizeHint() : mark->size();
    mark->setGeometry(QRect(QPoint(slot.center().x() - s.width() / 2 + 1, slot.center().y() - s.height() / 2 + 1), s));
  }
  if (_remove) {
    const QSize s = _remove->sizeHint();
    _remove->setGeometry(width() - pad.right() - s.width(), (height() - s.height()) / 2, s.width(), s.height());
  }
}

void UploadChip::paintEvent(QPaintEvent*) {}

// ---- PendingChip --------------------------------------------------------------------

struct PendingChip::Card {
  std::shared_ptr<feed::FileCardBlock> block;
  QString hover, pressed;
};

PendingChip::PendingChip(Json record, Hooks hooks, QWidget* parent)
    : ComposerPart(parent), _record(std::move(record)), _hooks(std::move(hooks)) {
  setMouseTracking(true);
  refresh();
}

void PendingChip::refresh() {
  const QString id = jsonString(_record, "id").value_or(QString());
  const QString name = [&] {
    const QString n = oneLineLabel(jsonString(_record, "name").value_or(QString()));
    return n.isEmpty() ? QStringLiteral("файл") : n;
  }();
  const std::optional<QByteArray> bytes = _hooks.picture && !id.isEmpty() ? _hooks.picture(id) : std::nullopt;
  const Json record = _record;
  if (bytes && !bytes->isEmpty()) {
    if (!_square) {
      _card.reset();
      delete _remove;
      _remove = nullptr;
      _square = new PictureSquare(this);
      auto remove = [this, record] {
        if (_hooks.unattach) _hooks.unattach(record);
      };
      _dot = _hooks.removeDot ? _hooks.removeDot(this, remove) : new RemoveDot(remove, this);
      _square->show();
      _dot->show();
      updateGeometry();
    }
    setObjectName(QStringLiteral("edit-") + id);
    _square->setBytes(*bytes);
    const bool editable = canEditPhoto(jsonString(_record, "name").value_or(QString()));
    const QByteArray kept = *bytes;
    _square->setOnTap(editable ? std::function<void()>([this, record, kept] {
      if (_hooks.edit) _hooks.edit(record, kept);
    })
                               : std::function<void()>());
    _square->setSemanticLabel(name);
    setToolTip(editable ? name + QStringLiteral(" — нажмите, чтобы изменить") : name);
    _square->setToolTip(toolTip());
    _dot->setAccessibleName(QStringLiteral("Убрать ") + name);
    _dot->setToolTip(_dot->accessibleName());
  } else {
    if (_square) {
      delete _square;
      delete _dot;
      _square = nullptr;
      _dot = nullptr;
    }
    if (!_remove) {
      // The painted card's remove button as a control of its own: a Tab stop that a reader names.
      auto* remove = new Pressable(this);
      remove->setObjectName(QStringLiteral("file-remove"));
      remove->setRadius(st().radius);
      // The pointer works the painted button (its hover shows there).
      remove->setAttribute(Qt::WA_TransparentForMouseEvents);
      remove->setOnTap([this] {
        if (_hooks.unattach) _hooks.unattach(_record);
      });
      remove->show();
      _remove = remove;
    }
    _remove->setSemanticLabel(QStringLiteral("Убрать ") + name);
    _remove->setToolTip(_remove->accessibleName());
    setObjectName(QStringLiteral("file-") + id);
    feed::FileCardBlock::Spec spec;
    spec.name = name;
    spec.compact = true;
    spec.onRemove = [this, record] {
      if (_hooks.unattach) _hooks.unattach(record);
    };
    if (_hooks.open)
      spec.onOpen = [this, record] {
        if (_hooks.open) _hooks.open(record);
      };
    _card = std::make_shared<Card>();
    _card->block = std::make_shared<feed::FileCardBlock>(std::move(spec));
    setToolTip(name);
    updateGeometry();
  }
  resizeEvent(nullptr);
  update();
}

QSize PendingChip::sizeHint() const {
  if (_square) {
    const int reach = dotReach();
    return QSize(st().square + reach, st().square + reach);
  }
  if (!_card) return QSize();
  const QSizeF size = _card->block->size(st().fileMaxWidth);
  return QSize(int(std::ceil(size.width())), int(std::ceil(size.height()))).expandedTo(QSize(1, 1));
}

void PendingChip::resizeEvent(QResizeEvent*) {
  if (_card && _remove) {
    _card->block->size(width());
    const QRectF r = _card->block->removeRect();
    const qreal grow = std::max<qreal>(0, (st().dotTap - r.width()) / 2);
    _remove->setGeometry(r.adjusted(-grow, -grow, grow, grow).toAlignedRect().intersected(rect()));
  }
  if (!_square) return;
  const int reach = dotReach();
  _square->setGeometry(0, reach, st().square, st().square);
  const QSize s = _dot->sizeHint();
  _dot->setGeometry(st().square + reach - s.width(), 0, s.width(), s.height());
  _dot->raise();
}

void PendingChip::paintEvent(QPaintEvent*) {
  if (!_card) return;
  QPainter p(this);
  feed::PaintEnv env;
  env.tokens = &AppTokens::of(this);
  env.dpr = devicePixelRatioF();
  env.mouse = _mouse;
  env.hoverKey = _card->hover;
  env.pressedKey = _card->pressed;
  env.reducedMotion = AppMotion::reduce(this);
  _card->block->size(width());
  _card->block->paint(p, QPointF(0, 0), env);
}

void PendingChip::mouseMoveEvent(QMouseEvent* event) {
  if (!_card) return;
  _mouse = event->position();
  const auto hit = _card->block->hitTest(event->position());
  const QString key = hit && hit->press ? hit->key : QString();
  if (key != _card->hover) {
    _card->hover = key;
    setCursor(key.isEmpty() ? Qt::ArrowCursor : Qt::PointingHandCursor);
    setToolTip(hit && !hit->tooltip.isEmpty() ? hit->tooltip : jsonString(_record, "name").value_or(QString()));
    update();
  }
}

void PendingChip::leaveEvent(QEvent*) {
  _mouse.reset();
  if (_card && !_card->hover.isEmpty()) {
    _card->hover.clear();
    update();
  }
}

void PendingChip::mouseReleaseEvent(QMouseEvent* event) {
  if (!_card || event->button() != Qt::LeftButton) return;
  const auto hit = _card->block->hitTest(event->position());
  if (!hit || !hit->press) return;
  const auto press = hit->press;
  press(event->globalPosition().toPoint(), QRect(mapToGlobal(hit->rect.topLeft().toPoint()), hit->rect.size().toSize()));
}

// ---- AttachmentStrip ----------------------------------------------------------------

// A text button of the summary line.
class AttachmentStrip::Action : public Pressable {
 public:
  Action(const QString& label, bool accent, std::function<void()> tap, QWidget* parent)
      : Pressable(parent), _label(label), _accent(accent) {
    setSemanticLabel(label);
    setRadius(6);
    setOnTap(std::move(tap));
    setAttribute(Qt::WA_Hover);
  }
  const QString& label() const { return _label; }

 protected:
  TextStyle style() const { return scaled(this, _accent ? st().action : st().summary); }
  QSize contentSize() const override {
    const TextStyle s = style();
    return QSize(int(std::ceil(textWidth(_label, s))) + 12, int(std::ceil(lineHeightOf(s))) + 4);
  }
  void paintContent(QPainter& p) override {
    const AppTokens& t = AppTokens::of(this);
    if (underMouse() || pressed()) {
      p.setRenderHint(QPainter::Antialiasing);
      p.fillPath(roundedRect(QRectF(contentRect()), 6), pressed() ? t.pressed : t.hover);
    }
    drawLine(p, _label, style(), QRectF(contentRect()).adjusted(6, 2, -6, -2), Qt::AlignLeft,
             _accent ? t.accentText : t.text3);
  }

 private:
  QString _label;
  bool _accent;
};

// The chips in rows that wrap, each centred in its row.
// A reader hears them as one group named with their count.
class AttachmentStrip::Flow : public QWidget, public KitAccessible {
 public:
  explicit Flow(QWidget* parent) : QWidget(parent) { setObjectName(QStringLiteral("composer-attachment-chips")); }
  QList<ComposerPart*> items;

  void setItems(QList<ComposerPart*> next) {
    const bool renamed = next.size() != items.size();
    items = std::move(next);
    if (renamed && QAccessible::isActive()) {
      QAccessibleEvent event(this, QAccessible::NameChanged);
      QAccessible::updateAccessibility(&event);
    }
  }
  KitSemantics semantics() const override {
    KitSemantics s;
    s.role = QAccessible::Grouping;
    s.name = QStringLiteral("Вложения: %1").arg(items.size());
    return s;
  }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return lay(width, false); }
  QSize sizeHint() const override { return QSize(width(), lay(width(), false)); }
  void relayout() { lay(width(), true); }

 protected:
  void resizeEvent(QResizeEvent*) override { relayout(); }

 private:
  int lay(int width, bool apply) const {
    const int gap = st().gap;
    int y = 0, total = 0;
    QList<std::pair<ComposerPart*, QSize>> row;
    int rowWidth = 0;
    auto flush = [&] {
      if (row.isEmpty()) return;
      int h = 0;
      for (const auto& [w, s] : row) h = std::max(h, s.height());
      if (apply) {
        int x = 0;
        for (const auto& [w, s] : row) {
          w->setGeometry(x, y + (h - s.height()) / 2, s.width(), s.height());
          x += s.width() + gap;
        }
      }
      total = y + h;
      y += h + gap;
      row.clear();
      rowWidth = 0;
    };
    for (ComposerPart* item : items) {
      if (!item || item->isHidden()) continue;
      QSize s = item->sizeHint();
      s.setWidth(std::min(s.width(), std::max(1, width)));
      if (!row.isEmpty() && rowWidth + gap + s.width() > width) flush();
      rowWidth += (row.isEmpty() ? 0 : gap) + s.width();
      row.push_back({item, s});
    }
    flush();
    return total;
  }
};

AttachmentStrip::AttachmentStrip(UploadsFace state, Hooks hooks, QWidget* parent)
    : ComposerPart(parent), _state(state), _hooks(std::move(hooks)) {
  setObjectName(QStringLiteral("composer-attachments"));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  _retryAll = new Action(
      QStringLiteral("Повторить все"), true,
      [this] {
        _state.retryFailedUploads();
      },
      this);
  _retryAll->setObjectName(QStringLiteral("attachments-retry-all"));
  _clear = new Action(
      QStringLiteral("Убрать все"), false,
      [this] {
        _state.clearAttachments();
      },
      this);
  _clear->setObjectName(QStringLiteral("attachments-clear"));
  _scroll = new QScrollArea(this);
  _scroll->setObjectName(QStringLiteral("composer-attachments-scroll"));
  _scroll->setFrameShape(QFrame::NoFrame);
  _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  _scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  _scroll->setWidgetResizable(false);
  _scroll->viewport()->setAutoFillBackground(false);
  _scroll->setAutoFillBackground(false);
  _flow = new Flow(_scroll);
  _flow->setAutoFillBackground(false);
  _scroll->setWidget(_flow);
  _flow->setAutoFillBackground(false);  // setWidget turns it on
  _state.onChanged(this, [this] {
    if (isVisible()) refresh();
  });
  refresh();
}

QWidget* AttachmentStrip::retryAllButton() const { return _retryAll; }
QWidget* AttachmentStrip::clearButton() const { return _clear; }

int AttachmentStrip::chipCap() const {
  int cap = _hooks.maxHeight ? int(std::floor(_hooks.maxHeight())) : 120;
  if (_hooks.narrow && _hooks.narrow()) cap = std::min(cap, st().narrowCap);
  return std::max(cap, 0);
}

void AttachmentStrip::refresh() {
  const Json& ready = _state.attachments();
  const std::vector<UploadPtr> uploads = _state.uploads();
  const int readyCount = int(ready.size());
  const int total = readyCount + int(uploads.size());
  const int failed = _state.uploadsFailed();
  const int busy = _state.uploading();

  if (total >= 2 || failed > 0) {
    if (busy >= 1)
      _summaryText = QStringLiteral("Загрузка: %1 из %2").arg(readyCount).arg(total);
    else if (failed == 0)
      _summaryText = QStringLiteral("Приложено файлов: %1").arg(total);
    else
      _summaryText = QStringLiteral("Файлы: %1 готово, %2 с ошибкой").arg(readyCount).arg(failed);
  } else {
    _summaryText.clear();
  }
  _summaryBad = failed > 0;
  _retryAll->setVisible(!_summaryText.isEmpty() && failed > 0);
  _clear->setVisible(!_summaryText.isEmpty() && total >= 2);

  // The chips, kept by what they show.
  QHash<QString, ComposerPart*> next;
  QList<ComposerPart*> order;
  auto take = [&](const QString& key, const std::function<bool(ComposerPart*)>& same,
                  const std::function<ComposerPart*()>& make) {
    ComposerPart* chip = _chips.value(key);
    if (chip && (next.contains(key) || !same(chip))) chip = nullptr;
    if (chip) {
      _chips.remove(key);
      chip->refresh();
    } else if ((chip = make())) {
      chip->setParent(_flow);
      chip->show();
    }
    if (!chip) return;
    next.insert(key, chip);
    order << chip;
  };
  int index = 0;
  for (const Json& record : ready) {
    const QString key = QStringLiteral("a:") + jsonString(record, "id").value_or(QString::number(index++));
    take(
        key,
        [&](ComposerPart* chip) {
          auto* p = qobject_cast<PendingChip*>(chip);
          return p && p->record() == record;
        },
        [&]() -> ComposerPart* { return _hooks.pendingChip ? _hooks.pendingChip(_flow, record) : nullptr; });
  }
  for (const UploadPtr& upload : uploads) {
    if (!upload) continue;
    const QString key = QStringLiteral("u:") + QString::number(upload->seq);
    take(
        key,
        [&](ComposerPart* chip) {
          auto* u = qobject_cast<UploadChip*>(chip);
          return u && u->upload() == upload;
        },
        [&]() -> ComposerPart* { return _hooks.uploadChip ? _hooks.uploadChip(_flow, upload) : nullptr; });
  }
  // A chip may be gone in the middle of its own tap.
  for (ComposerPart* old : std::as_const(_chips)) {
    old->hide();
    old->deleteLater();
  }
  _chips = next;
  _order = order;
  const bool counted = order.size() != _flow->items.size();
  _flow->setItems(order);
  // The group's new name is not read off the focus: a reader hears the count.
  if (counted && QAccessible::isActive()) {
    QWidget* host = parentWidget() ? parentWidget() : this;
    if (!_announcer || _announcer->parentWidget() != host) {
      delete _announcer.data();
      _announcer = new KitAnnouncer(host);
    }
    _announcer->say(_flow->semantics().name);
  }
  updateGeometry();
  _layout();
  update();
}

int AttachmentStrip::_summaryHeight() const {
  if (_summaryText.isEmpty()) return 0;
  const int text = int(std::ceil(lineHeightOf(scaled(this, st().summary))));
  const int buttons = std::max(_retryAll->isVisibleTo(this) ? _retryAll->sizeHint().height() : 0,
                               _clear->isVisibleTo(this) ? _clear->sizeHint().height() : 0);
  return std::max(text, buttons) + st().summaryPadding.bottom();
}

int AttachmentStrip::heightForWidth(int width) const {
  const QMargins pad = st().padding;
  const int inner = std::max(1, width - pad.left() - pad.right());
  return pad.top() + _summaryHeight() + std::min(_flow->heightForWidth(inner), chipCap()) + pad.bottom();
}

QSize AttachmentStrip::sizeHint() const {
  const int w = width() > 0 ? width() : 400;
  return QSize(w, heightForWidth(w));
}

QSize AttachmentStrip::minimumSizeHint() const { return QSize(0, heightForWidth(std::max(width(), 1))); }

void AttachmentStrip::resizeEvent(QResizeEvent*) { _layout(); }

void AttachmentStrip::_layout() {
  const QMargins pad = st().padding;
  const QRect inner = rect().marginsRemoved(pad);
  int y = inner.top();
  const int summary = _summaryHeight();
  if (summary > 0) {
    const int lineH = summary - st().summaryPadding.bottom();
    int right = inner.right() + 1 - st().summaryPadding.right();
    for (Action* a : {_clear, _retryAll}) {
      if (!a->isVisibleTo(this)) continue;
      const QSize s = a->sizeHint();
      right -= s.width();
      a->setGeometry(right, y + (lineH - s.height()) / 2, s.width(), s.height());
      right -= st().gap;
    }
    y += summary;
  }
  const int cap = chipCap();
  int flowWidth = std::max(1, inner.width());
  int content = _flow->heightForWidth(flowWidth);
  if (content > cap) {
    flowWidth = std::max(1, flowWidth - _scroll->verticalScrollBar()->sizeHint().width());
    content = _flow->heightForWidth(flowWidth);
  }
  const int shown = std::min(content, cap);
  _scroll->setGeometry(inner.left(), y, inner.width(), shown);
  _flow->resize(flowWidth, content);
  _flow->relayout();
}

void AttachmentStrip::paintEvent(QPaintEvent*) {
  if (_summaryText.isEmpty()) return;
  const AppTokens& t = AppTokens::of(this);
  QPainter p(this);
  const QMargins pad = st().padding;
  const int lineH = _summaryHeight() - st().summaryPadding.bottom();
  int right = width() - pad.right() - st().summaryPadding.right();
  for (Action* a : {_retryAll, _clear})
    if (a->isVisibleTo(this)) right = std::min(right, a->geometry().left() - st().gap);
  const int left = pad.left() + st().summaryPadding.left();
  drawLine(p, _summaryText, scaled(this, st().summary), QRectF(left, pad.top(), std::max(0, right - left), lineH),
           Qt::AlignLeft, _summaryBad ? t.red : t.text3);
}
