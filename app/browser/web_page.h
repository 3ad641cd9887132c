#pragma once

// The page engine behind a small interface. QtWebEngine (and Chromium with
// it) lives in the library velmora-web beside the app, loaded at the first
// page, so a start never pays for it. The page only reports what happens and
// asks before it navigates; what it may open, where an app link goes and how
// a failed load reads are decided on the app's side (web_engine.cpp).

#include <QString>
#include <QVariant>
#include <functional>
#include <memory>

class QWidget;

namespace browser {

// A step of a load as the engine reports it.
struct PageLoad {
  enum class Status { started, succeeded, stopped, failed };
  enum class Domain { other, certificate, dns };
  Status status = Status::started;
  QString url{};  // fully encoded; empty when the engine names none
  int errorCode = 0;
  Domain domain = Domain::other;
  QString errorText{};
};

// The app's side of one page.
class WebPageHost {
 public:
  virtual ~WebPageHost() = default;
  // Whether the page goes to `url` (fully encoded).
  virtual bool acceptNavigation(const QString& url, bool mainFrame) = 0;
  // A pop-up or a link to a new window, once its address is known.
  virtual void popupOpened(const QString& url) = 0;
  virtual void urlChanged(const QString& url) = 0;
  virtual void titleChanged(const QString& title) = 0;
  virtual void loadChanged(const PageLoad& load) = 0;
};

class WebPage {
 public:
  enum class Action { back, forward, reload, stop };
  // Nothing reaches the host after it; the view is deleted later.
  virtual ~WebPage() = default;
  // The page's widget, kept until the page goes (or its parent deletes it).
  virtual QWidget* view() = 0;
  virtual void load(const QString& url) = 0;
  // Runs `script` apart from the page's own scripts; `done` gets the result
  // at most once, also after the page went.
  virtual void runJs(const QString& script, std::function<void(const QVariant&)> done) = 0;
  virtual void trigger(Action action) = 0;
  virtual bool canGoBack() const = 0;
  virtual bool canGoForward() const = 0;
};

// A new page reporting to `host`, or null (logged) when velmora-web cannot
// be loaded.
std::unique_ptr<WebPage> openWebPage(WebPageHost* host);
// Where openWebPage looks for the library: beside the program unless set.
QString& webLibraryPath();

// The library's entry: a new page the caller owns.
#define VELMORA_WEB_ENTRY_SYMBOL "velmora_web_open"
using VelmoraWebEntry = WebPage* (*)(WebPageHost* host);

}  // namespace browser
