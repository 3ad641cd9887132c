#include "ui/kit/sheet.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <coroutine>
#include <memory>

#include "ui/kit/buttons.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/kit_paint.h"
#include "ui/tokens/app_motion.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

using namespace std::chrono_literals;

namespace {

constexpr int kSheetMaxWidth = 560;

class SheetHandle : public QWidget {
 public:
  explicit SheetHandle(QWidget* parent) : QWidget(parent) { setFixedHeight(10 + 4 + 6); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(roundedRect(QRectF((width() - 36) / 2.0, 10, 36, 4), 2), AppTokens::of(this).border);
  }
};

int heightAt(const QWidget* w, int width) {
  if (!w) return 0;
  const int h = w->hasHeightForWidth() ? w->heightForWidth(width) : w->sizeHint().height();
  // A layout's minimum can exceed its height for a width; the widget never gets less.
  return std::max({h, w->minimumHeight(), w->minimumSizeHint().height()});
}

}  // namespace

AppModalHost::AppModalHost(QWidget* window, AppModalKind kind, bool dismissible)
    : QWidget(window), _kind(kind), _dismissible(dismissible) {
  setObjectName(kind == AppModalKind::sheet ? QStringLiteral("app-sheet-host")
                                            : QStringLiteral("app-dialog-host"));
  setFocusPolicy(Qt::StrongFocus);
  setGeometry(window->rect());
  window->installEventFilter(this);
  _anim = new QVariantAnimation(this);
  connect(_anim, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    _progress = v.toReal();
    _place();
  });
  connect(_anim, &QVariantAnimation::finished, this, [this] {
    if (_closing) _finish();
  });
}

AppModalHost::~AppModalHost() {
  if (!_done) {
    _done = true;
    if (_onFinished) _onFinished(std::nullopt);
  }
}

AppModalHost* AppModalHost::of(const QWidget* w) {
  for (QWidget* p = const_cast<QWidget*>(w); p; p = p->parentWidget()) {
    if (auto* host = dynamic_cast<AppModalHost*>(p)) return host;
  }
  return nullptr;
}

void AppModalHost::setPage(QWidget* page) {
  _page = page;
  page->setParent(this);
  if (_kind == AppModalKind::dialog) {
    _fade = new QGraphicsOpacityEffect(this);
    _fade->setOpacity(0);
    page->setGraphicsEffect(_fade);
  }
  page->show();
  raise();
  _animate(1);
}

void AppModalHost::_animate(qreal to) {
  const bool opening = to > _progress;
  const auto length = _kind == AppModalKind::sheet ? (opening ? 300ms : 180ms) : 200ms;
  const auto d = AppMotion::d(this, length);
  _anim->stop();
  if (d.count() == 0) {
    _progress = to;
    _place();
    if (_closing) _finish();
    return;
  }
  _anim->setDuration(int(d.count()));
  _anim->setEasingCurve(!opening                       ? curves::emphasizedAccelerate()
                        : _kind == AppModalKind::sheet ? curves::sheetOpen()
                                                       : curves::easeOutQuint());
  _anim->setStartValue(_progress);
  _anim->setEndValue(to);
  _anim->start();
}

void AppModalHost::close(const QVariant& value) {
  if (_closing) return;
  _closing = true;
  _result = value;
  _animate(0);
}

void AppModalHost::dismiss() {
  if (_closing) return;
  _closing = true;
  _animate(0);
}

void AppModalHost::_finish() {
  if (_done) return;
  _done = true;
  parentWidget()->removeEventFilter(this);
  hide();
  if (_onFinished) _onFinished(_result);
  deleteLater();
}

QRect AppModalHost::pageGeometry() const { return _page ? _page->geometry() : QRect(); }

void AppModalHost::_place() {
  setGeometry(parentWidget()->rect());
  if (_page) {
    const int W = width(), H = height();
    if (_kind == AppModalKind::sheet) {
      const int w = std::min(W, kSheetMaxWidth);
      auto* sheet = dynamic_cast<AppSheet*>(_page.data());
      const int want = sheet ? sheet->heightFor(w) : heightAt(_page, w);
      const int h = std::min(want, std::clamp(int(0.88 * H), 0, H));
      const int y = H - h + qRound((1 - _progress) * h);
      _page->setGeometry((W - w) / 2, y, w, h);
    } else {
      auto* dialog = dynamic_cast<AppDialog*>(_page.data());
      if (dialog) dialog->setWide(W >= 480);
      const int maxW = dialog ? dialog->maxWidth() : _page->sizeHint().width();
      const int w = std::max(std::min(maxW, W - 48), 0);
      const int h = std::clamp(heightAt(_page, w), 0, std::max(H - 48, 0));
      _page->setGeometry((W - w) / 2, (H - h) / 2, w, h);
      if (_fade) _fade->setOpacity(_progress);
    }
  }
  update();
}

bool AppModalHost::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) _place();
  return QWidget::eventFilter(watched, event);
}

void AppModalHost::paintEvent(QPaintEvent*) {
  const AppTokens& t = AppTokens::of(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QColor scrim = t.scrim;
  scrim.setAlphaF(scrim.alphaF() * std::clamp(_progress, 0.0, 1.0));
  p.fillRect(rect(), scrim);
  if (!_page) return;
  const QRectF r(_page->geometry());
  if (_kind == AppModalKind::sheet) {
    paintTopShadows(p, r, 28, t.shadowUp);
  } else if (dynamic_cast<AppDialog*>(_page.data())) {
    p.setOpacity(std::clamp(_progress, 0.0, 1.0));
    paintShadows(p, r, 16, t.shadowLg);
  }
}

void AppModalHost::mousePressEvent(QMouseEvent* event) {
  if (_dismissible && !pageGeometry().contains(event->pos())) dismiss();
}

void AppModalHost::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && _dismissible) {
    dismiss();
    return;
  }
  QWidget::keyPressEvent(event);
}

AppSheet::AppSheet(QWidget* child, std::optional<QString> title, bool closable, bool scroll,
                   QWidget* parent)
    : QWidget(parent), _child(child) {
  const AppTokens& t = AppTokens::of(parent);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(new SheetHandle(this));
  if (title) {
    _titleRow = new QWidget(this);
    auto* row = new QHBoxLayout(_titleRow);
    row->setSpacing(0);
    auto* label = new KitLabel(*title, AppText::title(), t.text, 0, _titleRow);
    row->addWidget(label, 1, Qt::AlignVCenter);
    if (closable) {
      row->setContentsMargins(24, 2, 14, 8);
      label->setAccessibleName(*title);
      auto* button = new AppIconButton(
          QStringLiteral("x"),
          [this] {
            if (AppModalHost* host = AppModalHost::of(this)) host->dismiss();
          },
          QStringLiteral("Закрыть"), _titleRow);
      button->setTapSize(48, 48);
      row->addWidget(button, 0, Qt::AlignVCenter);
      _close = button;
    } else {
      row->setContentsMargins(20, 8, 20, 8);
    }
    column->addWidget(_titleRow);
  }
  if (child) {
    if (scroll) {
      auto* area = new QScrollArea(this);
      area->setFrameShape(QFrame::NoFrame);
      area->setWidgetResizable(true);
      area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
      area->viewport()->setAutoFillBackground(false);
      area->setWidget(child);
      child->setAutoFillBackground(false);
      column->addWidget(area, 1);
    } else {
      child->setParent(this);
      column->addWidget(child, 1);
    }
  }
}

int AppSheet::heightFor(int width) const {
  return 20 + heightAt(_titleRow, width) + heightAt(_child, width);
}

void AppSheet::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillPath(topRoundedRect(rect(), 28), AppTokens::of(this).sheet);
}

AppDialog::AppDialog(Options options, QWidget* parent) : QWidget(parent), _o(std::move(options)) {
  const AppTokens& t = AppTokens::of(parent);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(0);
  if (_o.header) {
    column->addWidget(_o.header, 0, Qt::AlignLeft);
    column->addSpacing(16);
  }
  auto* title = new KitLabel(_o.title, AppText::title(), t.text, 0, this);
  title->setAccessibleName(_o.title);
  column->addWidget(title);
  if (_o.message) {
    column->addSpacing(10);
    column->addWidget(new KitLabel(*_o.message, AppText::body(), t.text2, 0, this));
  }
  if (_o.content) {
    column->addSpacing(16);
    column->addWidget(_o.content);
  }
  if (!_o.actions.isEmpty()) {
    column->addSpacing(_o.stacked ? 22 : 24);
    _actions = new QWidget(this);
    for (QWidget* a : _o.actions) a->setParent(_actions);
    column->addWidget(_actions);
    setWide(true);
  }
}

void AppDialog::setWide(bool wide) {
  if (!_actions || (_laidOut && wide == _wide)) return;
  _wide = wide;
  _laidOut = true;
  delete _actions->layout();
  const bool row = wide && !_o.stacked;
  if (row) {
    auto* line = new QHBoxLayout(_actions);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    line->addStretch(1);
    for (QWidget* a : _o.actions) line->addWidget(a);
  } else {
    auto* col = new QVBoxLayout(_actions);
    col->setContentsMargins(0, _o.stacked ? 0 : 8, 0, 0);
    col->setSpacing(8);
    QList<QWidget*> order = _o.actions;
    if (!_o.stacked) std::reverse(order.begin(), order.end());
    for (QWidget* a : order) {
      a->setSizePolicy(QSizePolicy::Expanding, a->sizePolicy().verticalPolicy());
      col->addWidget(a);
    }
  }
  // Widgets keep the horizontal policy of a column; a row gives them back their own width.
  if (row) {
    for (QWidget* a : _o.actions)
      a->setSizePolicy(QSizePolicy::Fixed, a->sizePolicy().verticalPolicy());
  }
}

void AppDialog::paintEvent(QPaintEvent*) {
  const AppTokens& t = AppTokens::of(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r(rect());
  p.fillPath(roundedRect(r, 16), t.card);
  if (t.brightness == Brightness::dark) {
    p.setPen(QPen(t.divider, 0.5));
    p.drawPath(roundedRect(r.adjusted(0.25, 0.25, -0.25, -0.25), 16));
  }
}

QCoro::Task<bool> AppDialog::confirm(QWidget* context, QString message, QString confirmLabel,
                                     QString title, QString cancel, bool danger) {
  AppModalBuilder build = [=](AppModalHost* host) -> QWidget* {
    auto* no = new AppButton(
        cancel, [host] { host->close(false); }, AppButtonKind::text);
    auto* yes = new AppButton(
        confirmLabel, [host] { host->close(true); },
        danger ? AppButtonKind::dangerFill : AppButtonKind::primary);
    no->setObjectName(QStringLiteral("confirm-cancel"));
    yes->setObjectName(QStringLiteral("confirm-ok"));
    Options o;
    o.title = title;
    o.message = message;
    o.actions = {no, yes};
    return new AppDialog(std::move(o), host);
  };
  auto task = showAppDialog<bool>(context, std::move(build));
  const std::optional<bool> answer = co_await std::move(task);
  co_return answer.value_or(false);
}

namespace {

// Waits for a host's one answer; resumed from the event loop, never from the host's handlers.
struct ModalAnswer {
  struct State {
    std::coroutine_handle<> waiting;
    std::optional<QVariant> value;
  };
  std::shared_ptr<State> state = std::make_shared<State>();

  void answer(std::optional<QVariant> value) const {
    state->value = std::move(value);
    QMetaObject::invokeMethod(
        qApp,
        [s = state] {
          if (s->waiting) std::exchange(s->waiting, {}).resume();
        },
        Qt::QueuedConnection);
  }
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) const noexcept { state->waiting = h; }
  std::optional<QVariant> await_resume() const { return state->value; }
};

}  // namespace

QCoro::Task<std::optional<QVariant>> showAppModal(QWidget* context, AppModalKind kind,
                                                  bool dismissible, AppModalBuilder builder,
                                                  AppSheetOptions sheet, QString routeName) {
  QWidget* window = context ? context->window() : nullptr;
  if (!window || !builder) co_return std::nullopt;
  auto* host = new AppModalHost(window, kind, dismissible);
  if (!routeName.isEmpty()) host->setObjectName(routeName);
  ModalAnswer answer;
  host->setOnFinished([answer](std::optional<QVariant> v) { answer.answer(std::move(v)); });
  QWidget* page = builder(host);
  if (kind == AppModalKind::sheet) {
    page = new AppSheet(page, sheet.title, sheet.closable, sheet.scroll, host);
  }
  if (page) host->setPage(page);
  host->show();
  host->setFocus(Qt::PopupFocusReason);
  std::optional<QVariant> value = co_await answer;
  co_return value;
}
