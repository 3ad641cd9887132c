#pragma once

// Lays a side panel beside its child (the chat view): the child on the left,
// a 9-pixel border to drag, the panel on the right at a share of the width,
// at least 320 px and leaving the child 420 px. The host is shown and hidden
// with its child and goes with it. A subclass says when its panel shows,
// makes the panel and keeps the share.

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

class PanelBorder;

class SidePanelHost : public QWidget {
  Q_OBJECT
 public:
  QWidget* child() const { return _child; }
  // The panel placed by the last layout, while it shows.
  bool panelVisible() const { return _panel && _panel->isVisible(); }
  int panelWidth() const { return panelVisible() ? _panel->width() : 0; }
  // The panel width P for a host width W and share.
  static int panelWidthFor(double share, int hostWidth);
  void dragBorder(qreal dx);
  // Window width used for the side-panel rule; by default the window's.
  std::function<int()> windowWidth;

 protected:
  // name: "<name>-host" and "<name>-border" name the host and its border.
  SidePanelHost(const QString& name, QWidget* child, QWidget* parent);
  // The window width the side-panel rule reads.
  int ruleWidth() const;
  // Puts panel beside the child at share of the width; with no panel the
  // child takes it all.
  void place(QWidget* panel, double share);
  // Decides what shows and places it; runs on each resize.
  virtual void relayout() = 0;
  virtual double share() const = 0;
  virtual void setShare(double share) = 0;

  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QWidget> _child;
  QPointer<QWidget> _panel;
  PanelBorder* _border = nullptr;
};

// The host of kind H for `context`'s window: the one context sits in, else
// one inside context, else the first of its window; none when there is none.
template <class H>
H* sidePanelHostOf(const QWidget* context) {
  if (!context) return nullptr;
  const QWidget* root = context;
  for (const QWidget* w = context; w; w = w->parentWidget()) {
    if (auto* host = qobject_cast<const H*>(w)) return const_cast<H*>(host);
    root = w;
  }
  if (auto* inside = context->findChild<H*>()) return inside;
  return root->findChild<H*>();
}
