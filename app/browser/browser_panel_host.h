#pragma once

// Lays the browser panel beside its child (the document panel's host around
// the chat view) while the panel is open for the open chat, the window is at
// least 1,100 px wide and the document panel holds no file. The window's
// browser panel is the host's own.

#include <QPointer>

#include "browser/browser_panel.h"
#include "browser/browser_view.h"
#include "files/doc_panel.h"
#include "ui/kit/side_panel_host.h"

namespace browser {

class BrowserPanelHost : public SidePanelHost {
  Q_OBJECT
 public:
  BrowserPanelHost(FilesFace state, files::DocPanelHost* docs, QWidget* parent = nullptr);
  BrowserView* view() const { return _view; }
  BrowserPanelController& panel() { return _panel; }

 protected:
  void relayout() override;
  double share() const override;
  void setShare(double share) override;

 private:
  FilesFace _state;
  QPointer<files::DocPanelHost> _docs;
  BrowserPanelController _panel;
  QPointer<BrowserView> _view;
  bool _closeQueued = false;
};

}  // namespace browser
