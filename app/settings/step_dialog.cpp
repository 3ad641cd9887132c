#include "settings/step_dialog.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/kit/buttons.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/sheet.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace settings {

StepDialog::StepDialog(const QString& title, QWidget* parent) : QWidget(parent) {
  const AppTokens& t = AppTokens::of(this);
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(24, 22, 24, 18);
  col->setSpacing(0);
  _title = new KitLabel(title, AppText::title(), t.text, 2, this);
  _title->setHeading(true);
  col->addWidget(_title);
  _message = new KitLabel(QString(), AppText::body(), t.text2, 0, this);
  _message->setContentsMargins(0, 8, 0, 0);
  col->addWidget(_message);
  _content = new QVBoxLayout;
  _content->setContentsMargins(0, 12, 0, 0);
  _content->setSpacing(8);
  col->addLayout(_content);
  _error = new KitLabel(QString(), AppText::caption(), t.red, 0, this);
  _error->setContentsMargins(0, 10, 0, 0);
  col->addWidget(_error);
  _actions = new QHBoxLayout;
  _actions->setContentsMargins(0, 18, 0, 0);
  _actions->setSpacing(8);
  col->addLayout(_actions);
  setMessage(std::nullopt);
  setError(std::nullopt);
}

QWidget* StepDialog::keep(QWidget* w) {
  w->setParent(this);
  w->setProperty("stepKept", true);
  w->hide();
  return w;
}

void StepDialog::setMessage(std::optional<QString> message) {
  _message->setText(message.value_or(QString()));
  _message->setVisible(message && !message->isEmpty());
}

void StepDialog::setError(std::optional<QString> error) {
  _error->setText(error.value_or(QString()));
  _error->setVisible(error.has_value());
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
    if (w->parentWidget() != this) w->setParent(this);
    _content->addWidget(w);
    w->show();
    _placed << w;
  }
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
