#include "settings/step_dialog.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "platform/async.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/sheet.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace settings {

namespace {

// Holds the message, the content and the error line; asks for their whole
// height and scrolls once the card is shorter (small windows, large text).
class StepScroll : public QScrollArea {
 public:
  using QScrollArea::QScrollArea;
  QSize sizeHint() const override {
    QWidget* w = widget();
    if (!w) return QScrollArea::sizeHint();
    const int width = viewport()->width() > 1 ? viewport()->width() : 352;
    return {w->sizeHint().width(), w->hasHeightForWidth() ? w->heightForWidth(width) : w->sizeHint().height()};
  }
  QSize minimumSizeHint() const override { return {0, std::min(sizeHint().height(), 96)}; }
};

}  // namespace

StepDialog::StepDialog(const QString& title, QWidget* parent) : QWidget(parent) {
  const AppTokens& t = AppTokens::of(this);
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(24, 22, 24, 18);
  col->setSpacing(0);
  _title = new KitLabel(title, AppText::title(), t.text, 2, this);
  _title->setHeading(true);
  col->addWidget(_title);
  auto* scroll = new StepScroll(this);
  _scroll = scroll;
  scroll->setObjectName(QStringLiteral("step-scroll"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->viewport()->setAutoFillBackground(false);
  _body = new QWidget;
  _body->setAutoFillBackground(false);
  auto* body = new QVBoxLayout(_body);
  body->setContentsMargins(0, 0, 0, 0);
  body->setSpacing(0);
  _message = new KitLabel(QString(), AppText::body(), t.text2, 0, _body);
  _message->setContentsMargins(0, 8, 0, 0);
  body->addWidget(_message);
  _content = new QVBoxLayout;
  _content->setContentsMargins(0, 12, 0, 0);
  _content->setSpacing(8);
  body->addLayout(_content);
  _errorLine = new KitLabel(QString(), AppText::caption(), t.red, 0, _body);
  _errorLine->setContentsMargins(0, 10, 0, 0);
  body->addWidget(_errorLine);
  body->addStretch(1);
  scroll->setWidget(_body);
  _body->setAutoFillBackground(false);  // setWidget turns it on; the card paints
  // A focused field scrolls into view, after the layout has placed it.
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    if (!now || !_body->isAncestorOf(now)) return;
    QPointer<QWidget> w(now);
    QTimer::singleShot(0, this, [this, w] {
      if (w) _scroll->ensureWidgetVisible(w);
    });
  });
  col->addWidget(scroll, 1);
  _actions = new QHBoxLayout;
  _actions->setContentsMargins(0, 18, 0, 0);
  _actions->setSpacing(8);
  col->addLayout(_actions);
  setMessage(std::nullopt);
  setError(std::nullopt);
}

QWidget* StepDialog::keep(QWidget* w) {
  w->setParent(_body);
  w->setProperty("stepKept", true);
  w->hide();
  return w;
}

void StepDialog::setMessage(std::optional<QString> message) {
  _message->setText(message.value_or(QString()));
  _message->setVisible(message && !message->isEmpty());
  _scroll->updateGeometry();
}

void StepDialog::runStep(std::function<QCoro::Task<>()> make, Words words, StepEnd end) {
  if (_busy) return;
  _busy = true;
  _failure.reset();
  rebuild();
  platform::outliving([&] { return _step(this, std::move(make), std::move(words), end); });
}

QCoro::Task<> StepDialog::_step(QPointer<StepDialog> self, std::function<QCoro::Task<>()> make, Words words,
                                StepEnd end) {
  std::exception_ptr failed;
  try {
    auto running = make();
    co_await std::move(running);
  } catch (...) {
    failed = std::current_exception();
  }
  if (!self || (!failed && end == StepEnd::staysBusy)) co_return;
  if (failed) self->_failure = words(failed);
  self->_busy = false;
  self->rebuild();
}

void StepDialog::setError(std::optional<QString> error) {
  _errorLine->setText(error.value_or(QString()));
  _errorLine->setVisible(error.has_value());
  _scroll->updateGeometry();
}

void StepDialog::_keepFocus() {
  if (_focusCheck) return;
  QWidget* focus = QApplication::focusWidget();
  if (focus && focus != this && !isAncestorOf(focus)) return;
  _focusCheck = true;
  QPointer<QWidget> was(focus);
  QPointer<StepDialog> self(this);
  QTimer::singleShot(0, this, [self, was] {
    if (!self) return;
    self->_focusCheck = false;
    // The control that had the focus keeps it; so does a field the step focused itself.
    QWidget* now = QApplication::focusWidget();
    const bool kept = now && self->isAncestorOf(now) && now->isVisible() && now->isEnabled() &&
                      (now == was || qobject_cast<QLineEdit*>(now) || qobject_cast<QPlainTextEdit*>(now));
    if (kept) return;
    AppModalHost* host = AppModalHost::of(self);
    if (!host || host->closing()) return;
    if (QWidget* field = host->firstField())
      field->setFocus(Qt::OtherFocusReason);
    else
      host->setFocus(Qt::OtherFocusReason);
  });
}

void StepDialog::setContent(QList<QWidget*> widgets) {
  _keepFocus();
  for (QWidget* w : _placed) {
    _content->removeWidget(w);
    if (widgets.contains(w)) continue;
    if (w->property("stepKept").toBool()) w->hide();
    else w->deleteLater();
  }
  _placed.clear();
  for (QWidget* w : widgets) {
    if (!w) continue;
    if (w->parentWidget() != _body) w->setParent(_body);
    _content->addWidget(w);
    w->show();
    _placed << w;
  }
  _scroll->updateGeometry();
}

void StepDialog::setActions(QList<QWidget*> actions) {
  _keepFocus();
  for (QWidget* w : _placedActions) {
    _actions->removeWidget(w);
    w->hide();
    w->deleteLater();
  }
  _placedActions.clear();
  while (_actions->count()) delete _actions->takeAt(0);
  _actions->addStretch(1);
  for (QWidget* w : actions) {
    if (!w) continue;
    w->setParent(this);
    _actions->addWidget(w);
    w->show();
    _placedActions << w;
  }
}

QSize StepDialog::sizeHint() const { return QSize(400, QWidget::sizeHint().height()); }

void StepDialog::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  paintDialogCard(p, QRectF(rect()), AppTokens::of(this));
}

AppButton* stepButton(const QString& label, const QString& key, std::function<void()> onPressed, AppButtonKind kind,
                      bool busy) {
  auto* b = new AppButton(label, std::move(onPressed), kind);
  if (!key.isEmpty()) b->setObjectName(key);
  b->setBusy(busy);
  return b;
}

}  // namespace settings
