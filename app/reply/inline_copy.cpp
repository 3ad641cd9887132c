#include "reply/inline_copy.h"

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "reply/table_view.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_tokens.h"

namespace rich {

namespace {

InlineCopyHint*& currentHint() {
  static InlineCopyHint* hint = nullptr;
  return hint;
}

// The box on the window: the theme's tooltip look, else the inverse surface.
class HintBox : public QWidget {
 public:
  explicit HintBox(QWidget* window) : QWidget(window) {
    setObjectName(QStringLiteral("inline-copy-hint"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    const AppTokens& t = AppTokens::of(window);
    if (const AppTheme* theme = AppTheme::of(window)) {
      _fill = theme->tooltip.background;
      _radius = theme->tooltip.radius;
      _style = theme->tooltip.text;
    } else {
      _fill = t.inverse;
      _style.size = 12;
      _style.height = 16.0 / 12.0;
      _style.weight = 400;
      _style.color = t.onInverse;
    }
    if (!_style.color.isValid()) _style.color = t.onInverse;
    const QFontMetricsF fm(_style.font());
    const qreal line = _style.lineHeight().value_or(fm.height());
    resize(int(std::ceil(fm.horizontalAdvance(InlineCopyHint::text()))) + 2 * kPadX, int(std::ceil(line)) + 2 * kPadY);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(_fill);
    p.drawRoundedRect(QRectF(rect()), _radius, _radius);
    p.setFont(_style.font());
    p.setPen(_style.color);
    p.drawText(rect().adjusted(kPadX, kPadY, -kPadX, -kPadY), Qt::AlignCenter, InlineCopyHint::text());
  }

 private:
  static constexpr int kPadX = 10, kPadY = 6;
  QColor _fill;
  qreal _radius = 8;
  TextStyle _style;
};

}  // namespace

// Every event of the app passes here while the hint waits or shows.
class InlineCopyHint::Route : public QObject {
 public:
  explicit Route(InlineCopyHint* hint) : _hint(hint) {}
  bool eventFilter(QObject*, QEvent* event) override {
    _hint->_onGlobalPointer(*event);
    return false;
  }

 private:
  InlineCopyHint* _hint;
};

InlineCopyHint::InlineCopyHint(core::Clock& clock) : _clock(clock), _route(std::make_unique<Route>(this)) {}

InlineCopyHint::~InlineCopyHint() { hide(); }

InlineCopyHint* InlineCopyHint::current() { return currentHint(); }

QPoint InlineCopyHint::placement(QPoint pointer, QSize window) {
  const int left = std::clamp(pointer.x() - 76, 8, std::max(8, window.width() - 220));
  const int top = pointer.y() + 20 > window.height() - 40 ? std::max(8, pointer.y() - 34) : pointer.y() + 18;
  return {left, top};
}

void InlineCopyHint::show(QWidget* view, QPoint global) {
  if (InlineCopyHint* other = currentHint(); other && other != this) other->hide();
  hide();
  currentHint() = this;
  _attachGlobalRoute();
  _view = view;
  _global = global;
  _timer = std::make_unique<QObject>();
  QObject* wait = _timer.get();
  _clock.later(int(kWait.count()), wait, [this, wait] {
    if (_timer.get() == wait) _fire();
  });
}

void InlineCopyHint::_fire() {
  _timer.reset();
  QWidget* window = _view ? _view->window() : nullptr;
  if (!window || !window->isVisible()) {
    hide();
    return;
  }
  QSize size = window->size();
  if (size.isEmpty()) size = QSize(800, 600);
  auto* box = new HintBox(window);
  box->move(placement(window->mapFromGlobal(_global), size));
  box->show();
  box->raise();
  _box = box;
}

void InlineCopyHint::hide() {
  _timer.reset();
  if (_box) {
    _box->hide();
    _box->deleteLater();
    _box = nullptr;
  }
  _detachGlobalRoute();
  if (currentHint() == this) currentHint() = nullptr;
}

void InlineCopyHint::_attachGlobalRoute() {
  if (_attached || !qApp) return;
  qApp->installEventFilter(_route.get());
  _attached = true;
}

void InlineCopyHint::_detachGlobalRoute() {
  if (!_attached) return;
  if (qApp) qApp->removeEventFilter(_route.get());
  _attached = false;
}

void InlineCopyHint::_onGlobalPointer(const QEvent& event) {
  switch (event.type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::TouchBegin:
    case QEvent::TabletPress:
    case QEvent::Wheel:
    case QEvent::Gesture:
    case QEvent::NativeGesture:
      hide();
      return;
    case QEvent::MouseMove:
    case QEvent::HoverMove:
    case QEvent::TouchUpdate:
      if (!_view) hide();
      return;
    default:
      return;
  }
}

// ---- The builder ----------------------------------------------------------------

std::optional<md::Built> InlineCopyBuilder::visitElementAfter(const md::BuildContext&, const md::Node& element,
                                                              const TextStyle*, const TextStyle*) {
  const QString text = element.textContent();
  if (element.attribute(QStringLiteral("class")) || element.attribute(QStringLiteral("in-link")) ||
      text.isEmpty() || text.size() > kMaxChars || text.contains(u'\n'))
    return std::nullopt;
  const feed::RichBlockContext env = _env;
  // The tap holds the hint: when the view disposes the tap, the hint goes and hides.
  auto hint = std::make_shared<InlineCopyHint>(env.clock ? *env.clock : core::systemClock());
  const std::weak_ptr<InlineCopyHint> weak = hint;
  md::InlinePiece piece;
  piece.text = text;
  piece.asCode = true;
  piece.tap = std::make_shared<md::Tap>([env, text, hint] {
    hint->hide();
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
    if (env.say) env.say(copiedNotice(text), {});
  });
  piece.enter = [weak](QWidget* view, QPoint global) {
    if (auto h = weak.lock()) h->show(view, global);
  };
  piece.exit = [weak] {
    if (auto h = weak.lock()) h->hide();
  };
  piece.accessibleName = copyLabel(text);
  return md::Built::ofInlines({piece});
}

}  // namespace rich
