#pragma once

// Lays the browser panel beside its child (the chat view) while the panel
// is open for the open chat, the window is at least 1,100 px wide and the
// document panel holds no file.

#include <QPointer>

#include "browser/browser_view.h"
#include "ui/kit/side_panel_host.h"

namespace browser {

class BrowserPanelHost : public SidePanelHost {
  Q_OBJECT
 public:
  BrowserPanelHost(FilesFace state, QWidget* child, QWidget* parent = nullptr);
  BrowserView* view() const { return _view; }

 protected:
  void relayout() override;
  double share() const override;
  void setShare(double share) override;

 private:
  FilesFace _state;
  QPointer<BrowserView> _view;
  bool _closeQueued = false;
};

}  // namespace browser
