#include "browser/browser_panel.h"

#include <QCoroSignal>
#include <QCoreApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QTimer>
#include <QVBoxLayout>

#include "browser/browser_panel_host.h"
#include "browser/browser_view.h"
#include "browser/in_app_links.h"
#include "browser/link_prefs.h"
#include "browser/open_block.h"
#include "browser/web_engine.h"
#include "core/failures.h"
#include "core/link_target.h"
#include "files/doc_panel.h"
#include "platform/async.h"
#include "platform/heap.h"
#include "platform/hand_out.h"
#include "platform/platform_utils.h"
#include "reply/reply_registry.h"
#include "reply/rich_blocks.h"
#include "ui/tokens/app_tokens.h"

namespace browser {

namespace {

// The pages' views are gone (deleted later): what they held goes back to the
// system, and so do the engine's pages they ran, unless another page lives.
void letGoOfTheEngineSoon() {
  platform::giveBackFreedHeapSoon();
  QTimer::singleShot(300, qApp, [] { letGoOfEnginePages(); });
}

}  // namespace

// ---- The panel's controller -----------------------------------------------

BrowserPanelController::BrowserPanelController(files::DocPanelController* docs)
    : _engines(defaultBrowserEngineFactory()), _docs(docs) {}

void BrowserPanelController::setEngines(BrowserEngines engines) {
  _engines = std::move(engines);
  if (_session) _session->setEngines(_engines);
}

BrowserSession* BrowserPanelController::session() {
  if (!_session) {
    _session = new BrowserSession(_engines, this);
    connect(_session, &BrowserSession::changed, this, &BrowserPanelController::_tabsChanged);
  }
  return _session;
}

bool BrowserPanelController::show(const QString& address, const std::optional<QString>& chat) {
  if (!isWebLink(address)) return false;
  if (chat != threadId) session()->closeAll();
  if (!session()->open(address)) return false;
  threadId = chat;
  visible = true;
  if (_docs) _docs->close();
  Q_EMIT changed();
  return true;
}

void BrowserPanelController::close() {
  if (!visible) return;
  visible = false;
  session()->closeAll();
  Q_EMIT changed();
  letGoOfTheEngineSoon();
}

void BrowserPanelController::resize(double share) {
  widthShare = std::clamp(share, 0.25, 0.65);
  Q_EMIT changed();
}

void BrowserPanelController::_tabsChanged() {
  if (visible && _session->tabs().empty()) visible = false;
  Q_EMIT changed();
}

BrowserPanelController* browserPanelOf(const QWidget* context) {
  BrowserPanelHost* host = sidePanelHostOf<BrowserPanelHost>(context);
  return host ? &host->panel() : nullptr;
}

// ---- In-app links -------------------------------------------------------------

bool openLinkHere(QWidget* context, FilesFace state, const QString& address) {
  if (!isWebLink(address)) return false;
  const platform::Desktop& desktop = state.desktop();
  if (desktop.openGoogleWorkspaceMobile && desktop.openGoogleWorkspaceMobile(QUrl(address))) return true;
  if (const platform::Prefs* prefs = state.prefs()) linkPrefs().load(*prefs);
  BrowserPanelController* panel = browserPanelOf(context);
  if (linkPrefs().open != LinkOpen::beside || !panel || !panel->engines() || !context->isVisible()) return false;
  if (supportsSidePanel(context)) return openInBrowserPanel(context, state, address);
  platform::outliving([&] { return openBrowserScreen(context, state, address); });
  return true;
}

bool openInBrowserPanel(QWidget* context, FilesFace state, const QString& address) {
  BrowserPanelController* panel = browserPanelOf(context);
  if (!panel || !supportsSidePanel(context)) return false;
  return panel->show(address, state.openChatId());
}

QCoro::Task<> openBrowserScreen(QPointer<QWidget> context, FilesFace state, QString address) {
  if (!context) co_return;
  const BrowserPanelController* panel = browserPanelOf(context);
  auto* screen =
      new BrowserScreen(address, state, panel ? panel->engines() : defaultBrowserEngineFactory(), context->window());
  screen->setGeometry(context->window()->rect());
  screen->show();
  screen->raise();
  QPointer<BrowserScreen> held(screen);
  co_await qCoro(screen, &BrowserScreen::closed);
  if (held) held->deleteLater();
}

// ---- The full-screen page ---------------------------------------------------

namespace {

// Keeps a child the size of its parent.
class Fill : public QObject {
 public:
  explicit Fill(QWidget* child) : QObject(child), _child(child) {
    if (QWidget* p = child->parentWidget()) p->installEventFilter(this);
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Resize && watched == _child->parentWidget())
      _child->setGeometry(_child->parentWidget()->rect());
    return false;
  }

 private:
  QWidget* _child;
};

}  // namespace

BrowserScreen::BrowserScreen(QString url, FilesFace state, BrowserEngines engines, QWidget* parent)
    : QWidget(parent), _url(std::move(url)), _state(state), _session(std::move(engines)) {
  setObjectName(QStringLiteral("browser-screen"));
  setAttribute(Qt::WA_OpaquePaintEvent);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  _view = new BrowserView(
      &_session, _state, [this] { _pop(); }, [this] { _pop(); });
  column->addWidget(_view);
  new Fill(this);
}

BrowserScreen::~BrowserScreen() {
  delete _view;
  _view = nullptr;
  _session.dispose();
  letGoOfTheEngineSoon();
}

void BrowserScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (_opened) return;
  _opened = true;
  _session.open(_url);
}

void BrowserScreen::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), AppTokens::of(this).bg);
}

void BrowserScreen::_pop() {
  hide();
  Q_EMIT closed();
}

// ---- The host beside the chat -------------------------------------------------

BrowserPanelHost::BrowserPanelHost(FilesFace state, files::DocPanelHost* docs, QWidget* parent)
    : SidePanelHost(QStringLiteral("browser-panel"), docs, parent), _state(state), _docs(docs), _panel(&docs->panel()) {
  connect(&_panel, &BrowserPanelController::changed, this, [this] { relayout(); });
  connect(&docs->panel(), &files::DocPanelController::changed, this, [this] { relayout(); });
  _state.onChanged(this, [this] { relayout(); });
  relayout();
}

double BrowserPanelHost::share() const { return _panel.widthShare; }

void BrowserPanelHost::setShare(double share) { _panel.resize(share); }

void BrowserPanelHost::relayout() {
  BrowserPanelController& c = _panel;
  const std::optional<QString> chat = _state.openChatId();
  if (c.visible && c.threadId != chat && !_closeQueued) {
    _closeQueued = true;
    QTimer::singleShot(0, this, [this] {
      _closeQueued = false;
      // The panel follows its chat.
      const std::optional<QString> now = _state.openChatId();
      if (_panel.visible && _panel.threadId != now) _panel.close();
    });
  }
  const bool shown =
      c.visible && supportsSidePanelWidth(ruleWidth()) && c.threadId == chat && !(_docs && _docs->panel().path);
  if (shown && !_view && _state) {
    _view = new BrowserView(c.session(), _state, [this] { _panel.close(); }, {}, this);
    _view->setObjectName(QStringLiteral("browser-panel"));
  }
  if (_view) _view->setVisible(shown);
  place(shown ? _view.data() : nullptr, c.widthShare);
}

// ---- Start-up -----------------------------------------------------------------

void registerBrowser(rich::ReplyRegistry& registry) {
  registry.setKind(QStringLiteral("velmora-open"),
                           [](const md::BuildContext&, const feed::RichBlockContext& env, const QString& body) {
                             return buildOpenBlock(env, body);
                           });
}

}  // namespace browser
