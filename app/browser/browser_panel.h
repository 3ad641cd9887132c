#pragma once

// The browser panel beside the chat (one controller for each window, owned
// by the window's panel host; tabs for one chat at a time) and the
// full-screen browser page.

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <optional>

#include "browser/browser_session.h"
#include "state/files_face.h"

namespace files {
class DocPanelController;
}

namespace browser {

class BrowserView;

class BrowserPanelController : public QObject {
  Q_OBJECT
 public:
  // The pages of QtWebEngine, unless the app shows none; `docs`: the
  // window's document panel, closed while this one shows.
  explicit BrowserPanelController(files::DocPanelController* docs = nullptr);
  BrowserSession* session();
  // What the panel's and the full-screen page's tabs are made of.
  const BrowserEngines& engines() const { return _engines; }
  void setEngines(BrowserEngines engines);
  std::optional<QString> threadId;
  bool visible = false;
  double widthShare = 0.4;

  bool show(const QString& address, const std::optional<QString>& threadId);
  void close();
  void resize(double share);

 Q_SIGNALS:
  void changed();

 private:
  void _tabsChanged();
  BrowserEngines _engines;
  BrowserSession* _session = nullptr;
  QPointer<files::DocPanelController> _docs;
};

// The browser panel of context's window (sidePanelHostOf); none when the
// window has no browser panel.
BrowserPanelController* browserPanelOf(const QWidget* context);

class BrowserScreen : public QWidget {
  Q_OBJECT
 public:
  BrowserScreen(QString url, FilesFace state, BrowserEngines engines, QWidget* parent = nullptr);
  ~BrowserScreen() override;
  BrowserSession& session() { return _session; }
  BrowserView* view() const { return _view; }

 Q_SIGNALS:
  void closed();

 protected:
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void _pop();
  QString _url;
  FilesFace _state;
  BrowserSession _session;
  BrowserView* _view = nullptr;
  bool _opened = false;
};

}  // namespace browser
