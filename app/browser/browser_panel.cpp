#include "browser/browser_panel.h"

#include <QCoroSignal>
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
#include "core/failures.h"
#include "core/link_target.h"
#include "files/doc_panel.h"
#include "platform/async.h"
#include "platform/hand_out.h"
#include "platform/platform_utils.h"
#include "reply/rich_blocks.h"
#include "ui/kit/panel_border.h"
#include "ui/tokens/app_tokens.h"

VELMORA_LOG_AREA("velmora.browser")

namespace browser {

// ---- The panel's controller -----------------------------------------------

BrowserSession* BrowserPanelController::session() {
  if (!_session) {
    _session = new BrowserSession(this);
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
  files::docPanel().close();
  Q_EMIT changed();
  return true;
}

void BrowserPanelController::close() {
  if (!visible) return;
  visible = false;
  session()->closeAll();
  Q_EMIT changed();
}

void BrowserPanelController::resize(double share) {
  widthShare = std::clamp(share, 0.25, 0.65);
  Q_EMIT changed();
}

void BrowserPanelController::_tabsChanged() {
  if (visible && _session->tabs().empty()) visible = false;
  Q_EMIT changed();
}

BrowserPanelController& browserPanel() {
  static BrowserPanelController* panel = new BrowserPanelController;
  return *panel;
}

// ---- In-app links -------------------------------------------------------------

bool openLinkHere(QWidget* context, FilesFace state, const QString& address) {
  if (!isWebLink(address)) return false;
  const platform::Desktop& desktop = state.desktop();
  if (desktop.openGoogleWorkspaceMobile && desktop.openGoogleWorkspaceMobile(QUrl(address))) return true;
  linkPrefs().load();
  if (linkPrefs().open != LinkOpen::beside || !browserEngineFactory() || !context || !context->isVisible())
    return false;
  if (supportsSidePanel(context)) return openInBrowserPanel(context, state, address);
  platform::quietly(openBrowserScreen(context, state, address));
  return true;
}

bool openInBrowserPanel(QWidget* context, FilesFace state, const QString& address) {
  if (!supportsSidePanel(context)) return false;
  return browserPanel().show(address, state.openChatId());
}

QCoro::Task<> openBrowserScreen(QPointer<QWidget> context, FilesFace state, QString address) {
  if (!context) co_return;
  auto* screen = new BrowserScreen(address, state, context->window());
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

BrowserScreen::BrowserScreen(QString url, FilesFace state, QWidget* parent)
    : QWidget(parent), _url(std::move(url)), _state(state) {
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

BrowserPanelHost::BrowserPanelHost(FilesFace state, QWidget* child, QWidget* parent)
    : QWidget(parent), _state(state), _child(child) {
  setObjectName(QStringLiteral("browser-panel-host"));
  _child->setParent(this);
  _border = new PanelBorder(QStringLiteral("browser-panel-border"), [this](qreal dx) { dragBorder(dx); }, this);
  _border->hide();
  _child->installEventFilter(this);
  connect(_child, &QObject::destroyed, this, &QObject::deleteLater);
  connect(&browserPanel(), &BrowserPanelController::changed, this, [this] { _relayout(); });
  connect(&files::docPanel(), &files::DocPanelController::changed, this, [this] { _relayout(); });
  _state.onChanged(this, [this] { _relayout(); });
  _relayout();
}

int BrowserPanelHost::panelWidthFor(double share, int w) {
  const int upper = std::clamp(w - 420, 320, std::max(320, w));
  return std::clamp(int(share * w), 320, std::max(320, upper));
}

bool BrowserPanelHost::panelVisible() const { return _view && _view->isVisible(); }

int BrowserPanelHost::panelWidth() const { return panelVisible() ? _view->width() : 0; }

void BrowserPanelHost::dragBorder(qreal dx) {
  if (width() <= 0) return;
  browserPanel().resize((panelWidth() - dx) / width());
}

bool BrowserPanelHost::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _child && event->type() == QEvent::HideToParent) hide();
  if (watched == _child && event->type() == QEvent::ShowToParent) show();
  return QWidget::eventFilter(watched, event);
}

void BrowserPanelHost::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  _relayout();
}

void BrowserPanelHost::_relayout() {
  BrowserPanelController& c = browserPanel();
  const std::optional<QString> chat = _state.openChatId();
  if (c.visible && c.threadId != chat && !_closeQueued) {
    _closeQueued = true;
    QTimer::singleShot(0, this, [this] {
      _closeQueued = false;
      // The panel follows its chat.
      const std::optional<QString> now = _state.openChatId();
      if (browserPanel().visible && browserPanel().threadId != now) browserPanel().close();
    });
  }
  const int windowW = windowWidth ? windowWidth() : window()->width();
  const bool shown = c.visible && supportsSidePanelWidth(windowW) && c.threadId == chat && !files::docPanel().path;
  if (shown && !_view && _state)
    _view = new BrowserView(c.session(), _state, [] { browserPanel().close(); }, {}, this);
  const int w = width(), h = height();
  if (_view) _view->setVisible(shown);
  if (!_child) return;
  if (!shown) {
    _border->hide();
    _child->setGeometry(0, 0, w, h);
    return;
  }
  const int p = panelWidthFor(c.widthShare, w);
  _child->setGeometry(0, 0, std::max(0, w - p - 9), h);
  _border->setGeometry(w - p - 9, 0, 9, h);
  _border->show();
  _border->raise();
  _view->setObjectName(QStringLiteral("browser-panel"));
  _view->setGeometry(w - p, 0, p, h);
  _view->show();
}

// ---- Start-up -----------------------------------------------------------------

void registerBrowser() {
  rich::setRichKindBuilder(QStringLiteral("velmora-open"),
                           [](const md::BuildContext&, const feed::RichBlockContext& env, const QString& body) {
                             return buildOpenBlock(env, body);
                           });
}

}  // namespace browser
