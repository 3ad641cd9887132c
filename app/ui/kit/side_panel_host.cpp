#include "ui/kit/side_panel_host.h"

#include <QEvent>
#include <QResizeEvent>

#include <algorithm>

#include "ui/kit/panel_border.h"

namespace {

constexpr int kBorder = 9;
constexpr int kMinPanel = 320;
constexpr int kMinChild = 420;

}  // namespace

SidePanelHost::SidePanelHost(const QString& name, QWidget* child, QWidget* parent)
    : QWidget(parent), _child(child) {
  setObjectName(name + QStringLiteral("-host"));
  _child->setParent(this);
  _border = new PanelBorder(name + QStringLiteral("-border"), [this](qreal dx) { dragBorder(dx); }, this);
  _border->setFixedWidth(kBorder);
  _border->hide();
  _child->installEventFilter(this);
  // The host goes with its child.
  connect(_child, &QObject::destroyed, this, &QObject::deleteLater);
}

int SidePanelHost::panelWidthFor(double share, int w) {
  const int upper = std::clamp(w - kMinChild, kMinPanel, std::max(kMinPanel, w));
  return std::clamp(int(share * w), kMinPanel, std::max(kMinPanel, upper));
}

void SidePanelHost::dragBorder(qreal dx) {
  if (width() <= 0) return;
  const int p = panelWidthFor(share(), width());
  setShare((p - dx) / width());
}

int SidePanelHost::ruleWidth() const { return windowWidth ? windowWidth() : window()->width(); }

void SidePanelHost::place(QWidget* panel, double share) {
  _panel = panel;
  const int w = width(), h = height();
  if (!_child) return;
  if (!panel) {
    _border->hide();
    _child->setGeometry(0, 0, w, h);
    return;
  }
  const int p = panelWidthFor(share, w);
  _child->setGeometry(0, 0, std::max(0, w - p - kBorder), h);
  _border->setGeometry(w - p - kBorder, 0, kBorder, h);
  _border->show();
  _border->raise();
  panel->setGeometry(w - p, 0, p, h);
  panel->show();
}

bool SidePanelHost::eventFilter(QObject* watched, QEvent* event) {
  // Shown and hidden with the child, as the screen toggles it.
  if (watched == _child && event->type() == QEvent::HideToParent) hide();
  if (watched == _child && event->type() == QEvent::ShowToParent) show();
  return QWidget::eventFilter(watched, event);
}

void SidePanelHost::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  relayout();
}
