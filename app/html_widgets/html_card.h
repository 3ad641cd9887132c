#pragma once

// HTML and SVG widget cards of replies: the "velmora-html", "html" and "svg"
// fences and the pages of MCP apps. A card shows its code, copies it, opens
// the page in the system browser and, where a platform supplies an inline
// web view (`hostWebFactory`), a live preview and a full-screen page whose
// messages go through the widget bridge. Linux has no inline view: cards
// show the code.

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <set>

#include "core/json.h"
#include "forms/block_parts.h"
#include "reply/reply_body.h"
#include "html_widgets/host_bridge.h"
#include "html_widgets/html_block.h"

namespace md {
struct BuildContext;
}

namespace html_widgets {

struct McpAppData {
  QString turnId, server, tool;
  Json input = Json::object(), result = Json::object();
  std::optional<Json> toolInfo;
};

// ---- The platform's inline web view ----

struct HostWebEvents {
  std::function<void(const QString& text)> onMessage;
};

class HostWebView {
 public:
  virtual ~HostWebView();
  virtual void loadPage(const QString& html) = 0;
  virtual void runScript(const QString& script) = 0;
  // The view to embed; installs `window.Velmora` with postMessage(text) → onMessage.
  // It is reparented to where it is shown, which may delete it: hold it by QPointer.
  virtual QWidget* view() = 0;
};

using HostWebFactory = std::function<std::unique_ptr<HostWebView>(HostWebEvents events)>;

// The page view widget cards embed, found in the reply's wiring. This app has
// none on Linux (no embeddable page view exists for widget pages), so the
// production wiring leaves the face out and the cards show their code.
struct WidgetHosts {
  static constexpr const char* kName = "html_widgets.hosts";
  HostWebFactory make;

  template <class V>
  void slots(V&& v) const {
    v("make", make);
  }
};
// The reply's page view maker; none when its wiring has no WidgetHosts.
HostWebFactory hostWebFactoryOf(const feed::RichBlockContext& env);

using HtmlBrowserOpener = std::function<QCoro::Task<bool>(QString page)>;
// Writes the page to a fresh file only the user can read (0600 in a 0700
// folder, created exclusively) and opens it with the desktop's URL handler,
// no shell (`openUrl` in its place when given: tests). The file goes a minute
// later (on `clock`) and at exit.
QCoro::Task<bool> defaultHtmlBrowserOpener(QString page, core::Clock& clock = core::systemClock(),
                                           std::function<bool(const QUrl& url)> openUrl = {});
struct BrowserFiles {
  static constexpr int kKeepMs = 60000;
  // The private folder (made on first use); empty when it cannot be made safe.
  static QString folder();
  // Files written and not yet removed.
  static QStringList pending();
  static void removeAll();
};

// ---- Confirmations ----

enum class Confirm { copy, send, tool };
// Asks the user; true only for a confirmation.
using ConfirmFn = std::function<QCoro::Task<bool>(QWidget* context, Confirm kind, QString title, QString text)>;
// The app's dialog over the context (the active window when none); false without a window.
QCoro::Task<bool> askConfirm(QWidget* context, Confirm kind, QString title, QString text);
// The text shown: whole, or its first 199 characters and "…".
QString confirmText(const QString& text);

// What a card and its views ask outside themselves: the app's browser and
// dialog, or a test's answers set on the card.
struct WidgetAsks {
  HtmlBrowserOpener openInBrowser = [](QString page) { return defaultHtmlBrowserOpener(std::move(page)); };
  ConfirmFn confirm = &askConfirm;
};

// Tools of an app the user allowed on one card.
struct ToolGrants {
  std::set<QString> allowed;
};

// ---- The inline page view ----

class HtmlViewport : public feed::Block {
 public:
  static constexpr qint64 kCopyGraceMs = 5000;

  // `asks`: the card's (the app's when none).
  HtmlViewport(feed::RichBlockContext env, QString body, QStringList libs, std::optional<qreal> height,
               std::optional<McpAppData> app, bool storage, std::shared_ptr<ToolGrants> grants,
               std::shared_ptr<const WidgetAsks> asks = {});
  ~HtmlViewport() override;

  HostWebView* host() const;
  std::shared_ptr<HostBridge> bridge() const;
  std::shared_ptr<WidgetStorage> storage() const;
  qreal currentHeight() const;
  // A pointer press on the page (the view's event filter calls it).
  void notePress();
  // Gives the bridge the theme and loads the page when the brightness differs from the last seen.
  void surroundings(bool dark);

  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override;
  void place(QWidget* viewport, const std::optional<QRectF>& rect) override;
  QString plainText() const override { return {}; }

  struct Core;

 protected:
  QSizeF layout(qreal width) override;

 private:
  std::shared_ptr<Core> _core;
};

// ---- The card ----

enum class HtmlTab { preview, code };

struct HtmlCardSpec {
  QString markup;
  std::optional<QString> title;
  qreal height = 360;
  QStringList libs;
  HtmlTab firstTab = HtmlTab::code;
  bool svg = false;
  std::optional<McpAppData> app;
  bool storage = false;
  std::optional<QString> pinCode;
};

class HtmlCard : public forms::ActionBlock {
 public:
  static constexpr const char* kKey = "html-card";
  HtmlCard(feed::RichBlockContext env, HtmlCardSpec spec);
  ~HtmlCard() override;

  const HtmlCardSpec& spec() const { return _spec; }
  HtmlTab tab() const { return _tab; }
  bool canView() const { return _canView; }
  bool streaming() const;
  bool previewShown() const;
  QString pageBody() const;
  QString shownTitle() const;
  // The preview's viewport while it is shown.
  HtmlViewport* viewport() const { return _viewport.get(); }
  // What this card and its views ask the user.
  WidgetAsks& asks() { return *_asks; }
  QWidget* fullPage() const { return _full.data(); }

  void setTab(HtmlTab tab);
  void copyCode();
  QCoro::Task<> openInBrowser();
  void openFull();
  void place(QWidget* viewport, const std::optional<QRectF>& rect) override;

 protected:
  feed::BlockPtr build() override;

 private:
  feed::RichBlockContext _env;
  HtmlCardSpec _spec;
  HtmlTab _tab;
  bool _canView;
  std::shared_ptr<ToolGrants> _grants = std::make_shared<ToolGrants>();
  std::shared_ptr<WidgetAsks> _asks = std::make_shared<WidgetAsks>();
  std::shared_ptr<HtmlViewport> _viewport;
  QPointer<QWidget> _where, _full;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

feed::BlockPtr buildHtmlFence(const QString& kind, const feed::RichBlockContext& env, const QString& text);
feed::BlockPtr buildHtmlBlock(const md::BuildContext& context, const feed::RichBlockContext& env, const QString& body);

}  // namespace html_widgets
