#pragma once

// Lays the browser panel beside its child (the chat view) while the panel
// is open for the open chat, the window is at least 1,100 px wide and the
// document panel holds no file.

#include <QPointer>
#include <QWidget>
#include <functional>

#include "browser/browser_view.h"

namespace browser {


class BrowserPanelHost : public QWidget {
  Q_OBJECT
 public:
  BrowserPanelHost(FilesFace state, QWidget* child, QWidget* parent = nullptr);
  QWidget* child() const { return _child; }
  BrowserView* view() const { return _view; }
  bool panelVisible() const;
  int panelWidth() const;
  static int panelWidthFor(double share, int hostWidth);
  void dragBorder(qreal dx);
  // The window width the side-panel rule reads; by default the window's.
  std::function<int()> windowWidth;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void _relayout();
  FilesFace _state;
  QPointer<QWidget> _child;
  QPointer<BrowserView> _view;
  QWidget* _border = nullptr;
  bool _closeQueued = false;
};

}  // namespace browser
