#include "html_widgets/html_card.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <cmath>

#include "api/api.h"
#include "api/rich_api.h"
#include "api/rich_state_api.h"
#include "core/failures.h"
#include "core/js_text.h"
#include "core/wiring.h"
#include "core/text_cut.h"
#include "forms/checklist_view.h"
#include "platform/async.h"
#include "reply/rich_elements.h"
#include "reply/rich_hash.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/sheet.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"
#include "html_widgets/widget_page.h"

VELMORA_LOG_AREA("velmora.widgets")

namespace html_widgets {

// ---- Platform hooks -------------------------------------------------------------------

HostWebView::~HostWebView() = default;

HostWebFactory hostWebFactoryOf(const feed::RichBlockContext& env) {
  const WidgetHosts* hosts = core::findFace<WidgetHosts>(env.wiring.get());
  return hosts ? hosts->make : HostWebFactory();
}

namespace {

QStringList& writtenFiles() {
  static QStringList files;
  return files;
}

void removeFile(const QString& path) {
  QFile::remove(path);
  writtenFiles().removeAll(path);
}

// A folder of the user's alone: a real directory, owned by the user, mode 0700.
bool privateFolder(const QString& path) {
  const QByteArray p = QFile::encodeName(path);
  if (::mkdir(p.constData(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  if (::lstat(p.constData(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return false;
  if ((st.st_mode & 0077) != 0 && ::chmod(p.constData(), 0700) != 0) return false;
  return true;
}

}  // namespace

QString BrowserFiles::folder() {
  QString base = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (base.isEmpty()) base = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
  if (base.isEmpty()) return {};
  QDir().mkpath(base);
  const QString dir = base + QStringLiteral("/velmora-widgets");
  return privateFolder(dir) ? dir : QString();
}

QStringList BrowserFiles::pending() { return writtenFiles(); }

void BrowserFiles::removeAll() {
  const QStringList files = writtenFiles();
  for (const QString& f : files) removeFile(f);
}

QCoro::Task<bool> defaultHtmlBrowserOpener(QString page, core::Clock& clock, std::function<bool(const QUrl&)> openUrl) {
  const QString dir = BrowserFiles::folder();
  if (dir.isEmpty()) co_return false;
  const QByteArray bytes = page.toUtf8();
  QString path;
  int fd = -1;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    const quint64 r = QRandomGenerator::system()->generate64();
    path = dir + QStringLiteral("/widget-%1.html").arg(r, 16, 16, QLatin1Char('0'));
    fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) co_return false;
  qsizetype done = 0;
  bool ok = true;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += n;
  }
  ::close(fd);
  if (!ok) {
    QFile::remove(path);
    co_return false;
  }
  static const bool hooked = [] {
    if (QCoreApplication* app = QCoreApplication::instance())
      QObject::connect(app, &QCoreApplication::aboutToQuit, [] { BrowserFiles::removeAll(); });
    return true;
  }();
  Q_UNUSED(hooked);
  writtenFiles() << path;
  auto drop = [path] { removeFile(path); };
  clock.later(BrowserFiles::kKeepMs, QCoreApplication::instance(), drop);
  const QUrl url = QUrl::fromLocalFile(path);
  const bool opened = openUrl ? openUrl(url) : QDesktopServices::openUrl(url);
  co_return opened;
}

// ---- Confirmations ----------------------------------------------------------------------

QString confirmText(const QString& text) { return cutWithEllipsis(text, 200); }

QCoro::Task<bool> askConfirm(QWidget* context, Confirm kind, QString title, QString text) {
  if (!context) context = QApplication::activeWindow();
  if (!context) co_return false;
  const QString label = kind == Confirm::copy   ? QStringLiteral("Скопировать")
                        : kind == Confirm::send ? QStringLiteral("Отправить")
                                                : QStringLiteral("Разрешить");
  auto asking = AppDialog::confirm(context, confirmText(text), label, title, QStringLiteral("Отмена"));
  const bool yes = co_await std::move(asking);
  co_return yes;
}

// ---- The viewport -----------------------------------------------------------------------

namespace {

// Records presses on the page without taking them.
class PressWatch : public QObject {
 public:
  explicit PressWatch(std::function<void()> pressed, QObject* parent) : QObject(parent), _pressed(std::move(pressed)) {}
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::TouchBegin) _pressed();
    return false;
  }

 private:
  std::function<void()> _pressed;
};

}  // namespace

struct HtmlViewport::Core {
  feed::RichBlockContext env;
  QString body;
  QStringList libs;
  std::optional<qreal> height;
  std::optional<McpAppData> app;
  std::unique_ptr<HostWebView> host;
  std::shared_ptr<WidgetStorage> storage;
  std::shared_ptr<HostBridge> bridge;
  std::shared_ptr<ToolGrants> grants;
  std::shared_ptr<const WidgetAsks> asks;
  qreal current = 360;
  std::optional<bool> lastDark;
  std::optional<qint64> lastPress;
  bool shown = true;
  QPointer<QWidget> where;
  std::function<void()> relayout;
};

namespace {

QWidget* contextOf(const std::shared_ptr<HtmlViewport::Core>& core) {
  if (core->host && core->host->view()) return core->host->view();
  return core->where.data();
}

void makeBridge(const std::shared_ptr<HtmlViewport::Core>& core, bool storage) {
  auto bridge = std::make_shared<HostBridge>();
  std::weak_ptr<HtmlViewport::Core> weak = core;
  const feed::RichBlockContext& env = core->env;
  if (storage) {
    RichStateApi* states = env.api ? &RichStateApi::of(env.api) : nullptr;
    const auto thread = env.live ? std::nullopt : env.threadId;
    const auto message = env.live ? std::nullopt : env.messageId;
    core->storage = std::make_shared<WidgetStorage>(core->body, message, states, thread, *env.clock);
    bridge->storage = core->storage;
  }
  bridge->resize = [weak](double h) {
    auto c = weak.lock();
    if (!c || !c->height || !c->shown) return;
    if (std::abs(h - c->current) <= 1) return;
    c->current = h;
    if (c->relayout) c->relayout();
  };
  bridge->openLink = [open = env.openLink](const QString& url) {
    if (open) open(url);
  };
  bridge->copy = [weak](QString text) -> QCoro::Task<> {
    auto c = weak.lock();
    if (!c) co_return;
    const bool recent = c->lastPress && c->env.clock->epochMs() - *c->lastPress <= HtmlViewport::kCopyGraceMs;
    if (!recent) {
      if (!c->shown) co_return;
      const auto asks = c->asks;  // its answers live on while the card may go
      auto asking = asks->confirm(contextOf(c), Confirm::copy, QStringLiteral("Скопировать в буфер обмена?"), text);
      c.reset();
      const bool yes = co_await std::move(asking);
      c = weak.lock();
      if (!yes || !c) co_return;
    }
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
    if (c->env.say) c->env.say(QStringLiteral("Скопировано"), {});
  };
  if (env.send && env.last && !env.live)
    bridge->send = [weak](QString text) -> QCoro::Task<bool> {
      auto c = weak.lock();
      if (!c) co_return false;
      const auto asks = c->asks;
      auto asking = asks->confirm(contextOf(c), Confirm::send, QStringLiteral("Отправить в чат?"), text);
      auto send = c->env.send;
      c.reset();
      const bool yes = co_await std::move(asking);
      if (!yes || weak.expired() || !send) co_return false;
      auto sending = send(text);
      const bool ok = co_await std::move(sending);
      co_return ok;
    };
  if (core->app) {
    bridge->app = AppRecord{core->app->input, core->app->result, core->app->toolInfo};
    bridge->toolCall = [weak](QString tool, Json arguments) -> QCoro::Task<Json> {
      auto c = weak.lock();
      if (!c) throw CallRefused();
      if (!c->grants->allowed.count(tool)) {
        const QString args = QString::fromStdString(arguments.dump(-1, ' ', false, Json::error_handler_t::replace));
        const auto asks = c->asks;
        auto asking = asks->confirm(contextOf(c), Confirm::tool, QStringLiteral("Вызвать инструмент «%1»?").arg(tool),
                                    QStringLiteral("Аргументы: ") + args);
        c.reset();
        const bool yes = co_await std::move(asking);
        c = weak.lock();
        if (!yes || !c) throw CallRefused();
        c->grants->allowed.insert(tool);
      }
      RichApi* net = c->env.net();
      if (!net) throw CallRefused();
      const McpAppData app = *c->app;
      const QString thread = c->env.threadId.value_or(QString());
      c.reset();
      auto calling = net->mcpAppCall(thread, app.turnId, app.server, tool, std::move(arguments));
      Json answer = co_await std::move(calling);
      co_return answer;
    };
  }
  bridge->runScript = [weak](const QString& script) {
    auto c = weak.lock();
    if (c && c->host) c->host->runScript(script);
  };
  core->bridge = std::move(bridge);
}

}  // namespace

HtmlViewport::HtmlViewport(feed::RichBlockContext env, QString body, QStringList libs, std::optional<qreal> height,
                           std::optional<McpAppData> app, bool storage, std::shared_ptr<ToolGrants> grants,
                           std::shared_ptr<const WidgetAsks> asks)
    : _core(std::make_shared<Core>()) {
  _core->env = std::move(env);
  _core->body = std::move(body);
  _core->libs = std::move(libs);
  _core->height = height;
  _core->current = height.value_or(360);
  _core->app = std::move(app);
  _core->grants = grants ? std::move(grants) : std::make_shared<ToolGrants>();
  _core->asks = asks ? std::move(asks) : std::make_shared<const WidgetAsks>();
  makeBridge(_core, storage);
  if (const HostWebFactory factory = hostWebFactoryOf(_core->env)) {
    std::weak_ptr<Core> weak = _core;
    HostWebEvents events;
    events.onMessage = [weak](const QString& text) {
      if (auto c = weak.lock()) HostBridge::deliver(c->bridge, text);
    };
    _core->host = factory(std::move(events));
    if (_core->host && _core->host->view())
      _core->host->view()->installEventFilter(new PressWatch(
          [weak] {
            if (auto c = weak.lock()) c->lastPress = c->env.clock->epochMs();
          },
          _core->host->view()));
  }
  _core->relayout = [this] { markDirty(); };
}

HtmlViewport::~HtmlViewport() {
  _core->shown = false;
  _core->relayout = nullptr;
  if (_core->storage) _core->storage->dispose();
  if (_core->host && _core->host->view()) _core->host->view()->hide();
}

HostWebView* HtmlViewport::host() const { return _core->host.get(); }
std::shared_ptr<HostBridge> HtmlViewport::bridge() const { return _core->bridge; }
std::shared_ptr<WidgetStorage> HtmlViewport::storage() const { return _core->storage; }
qreal HtmlViewport::currentHeight() const { return _core->current; }
void HtmlViewport::notePress() { _core->lastPress = _core->env.clock->epochMs(); }

void HtmlViewport::surroundings(bool dark) {
  if (_core->lastDark == dark) return;
  _core->lastDark = dark;
  auto next = std::make_shared<HostBridge>(*_core->bridge);
  next->theme = dark ? QStringLiteral("dark") : QStringLiteral("light");
  std::weak_ptr<Core> weak = _core;
  next->runScript = [weak](const QString& script) {
    auto c = weak.lock();
    if (c && c->host) c->host->runScript(script);
  };
  _core->bridge = std::move(next);
  if (_core->host) {
    const AppTokens& t = dark ? AppTokens::dark() : AppTokens::light();
    const QString server = _core->env.api ? _core->env.api->server : QString();
    _core->host->loadPage(widgetPage(dark, _core->body, _core->libs, server, t, _core->app.has_value()));
  }
}

QSizeF HtmlViewport::layout(qreal width) {
  surroundings(AppTokens::of(nullptr).brightness == Brightness::dark);
  return {width, _core->height ? _core->current : std::max<qreal>(_core->current, 120)};
}

void HtmlViewport::paint(QPainter&, QPointF, const feed::PaintEnv& env) const {
  if (env.tokens) const_cast<HtmlViewport*>(this)->surroundings(env.tokens->brightness == Brightness::dark);
}

void HtmlViewport::place(QWidget* viewport, const std::optional<QRectF>& rect) {
  if (rect) _core->where = viewport;
  QWidget* view = _core->host ? _core->host->view() : nullptr;
  if (!view) return;
  if (!rect) {
    view->hide();
    return;
  }
  if (view->parentWidget() != viewport) view->setParent(viewport);
  view->setGeometry(rect->toAlignedRect());
  view->show();
}

// ---- The code face ----------------------------------------------------------------------

namespace {

// The child shown through at most `maxHeight`, scrolled by the wheel.
class VScroll : public feed::Block {
 public:
  VScroll(feed::BlockPtr child, qreal maxHeight, qreal pad) : _child(std::move(child)), _max(maxHeight), _pad(pad) {
    adopt(*_child);
  }
  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override {
    p.save();
    p.setClipRect(QRectF(at, lastSize()));
    const QPointF inner = at + QPointF(_pad, _pad - _offset);
    _child->paint(p, inner, env.shifted(inner - at));
    p.restore();
  }
  std::optional<feed::Hit> hitTest(QPointF point) const override {
    feed::Hit hit;
    hit.key = QStringLiteral("html-code");
    hit.rect = QRectF(QPointF(), lastSize());
    hit.cursor = Qt::IBeamCursor;
    hit.scrollY = [this](qreal dy) { return const_cast<VScroll*>(this)->scrollBy(-dy); };
    if (!QRectF(QPointF(), lastSize()).contains(point)) return std::nullopt;
    return hit;
  }
  QString plainText() const override { return _child->plainText(); }
  bool scrollBy(qreal dy) {
    const qreal next = std::clamp(_offset + dy, 0.0, _extent);
    if (qFuzzyCompare(next + 1, _offset + 1)) return false;
    _offset = next;
    markDirty(false);
    return true;
  }
  qreal extent() const { return _extent; }

 protected:
  QSizeF layout(qreal width) override {
    const QSizeF s = _child->size(std::max<qreal>(0, width - 2 * _pad));
    const qreal full = s.height() + 2 * _pad;
    const qreal h = std::min(full, _max);
    _extent = full - h;
    _offset = std::clamp(_offset, 0.0, _extent);
    return {width, h};
  }

 private:
  feed::BlockPtr _child;
  qreal _max, _pad;
  qreal _offset = 0, _extent = 0;
};

}  // namespace

// ---- The card ---------------------------------------------------------------------------

HtmlCard::HtmlCard(feed::RichBlockContext env, HtmlCardSpec spec)
    : _env(std::move(env)), _spec(std::move(spec)), _tab(_spec.firstTab), _canView(bool(hostWebFactoryOf(_env))) {}

HtmlCard::~HtmlCard() {
  *_alive = false;
  if (_full) _full->deleteLater();
}

bool HtmlCard::streaming() const { return _env.live && !_spec.app; }
bool HtmlCard::previewShown() const { return _canView && _tab == HtmlTab::preview && !streaming(); }
QString HtmlCard::pageBody() const { return _spec.svg ? svgPage(_spec.markup) : _spec.markup; }

QString HtmlCard::shownTitle() const {
  if (_spec.title) return *_spec.title;
  return _spec.app ? _spec.app->tool : QStringLiteral("Виджет");
}

void HtmlCard::setTab(HtmlTab tab) {
  if (_tab == tab) return;
  _tab = tab;
  rebuild();
}

void HtmlCard::copyCode() {
  if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(_spec.markup);
  if (_env.say) _env.say(QStringLiteral("Скопировано"), {});
}

QCoro::Task<> HtmlCard::openInBrowser() {
  const AppTokens& t = AppTokens::of(nullptr);
  const bool dark = t.brightness == Brightness::dark;
  const QString server = _env.api ? _env.api->server : QString();
  const QString page = widgetPage(dark, pageBody(), _spec.libs, server, t);
  auto say = _env.say;
  bool ok = false;
  try {
    const auto asks = _asks;  // the card may go while the browser opens
    auto opening = asks->openInBrowser(page);
    ok = co_await std::move(opening);
  } catch (...) {
    logDropped(lcArea(), "opening a widget in the browser");
  }
  if (!ok && say) say(QStringLiteral("Не удалось открыть браузер"), FailureKind::other);
}

void HtmlCard::place(QWidget* viewport, const std::optional<QRectF>& rect) {
  if (rect) _where = viewport;
  ActionBlock::place(viewport, rect);
}

namespace {

// The page of a widget over the whole window: title, pin, close, and its own viewport.
class FullWidget : public QWidget {
 public:
  FullWidget(QWidget* window, const QString& title, std::shared_ptr<HtmlViewport> viewport,
             const feed::RichBlockContext& env, const std::optional<QString>& pinCode)
      : QWidget(window), _viewport(std::move(viewport)) {
    setObjectName(QStringLiteral("html-full"));
    setAttribute(Qt::WA_StyledBackground);
    const AppTokens& t = AppTokens::of(window);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, t.bg);
    setPalette(pal);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* header = new QHBoxLayout();
    header->setContentsMargins(16, 10, 10, 10);
    header->addWidget(new KitLabel(title, AppText::desktop().title, t.text, 1, this), 1);
    if (pinCode)
      if (QWidget* pin = forms::pinWidget(env, QStringLiteral("velmora-html"), *pinCode, this)) header->addWidget(pin);
    auto* close = new AppIconButton(QStringLiteral("x"), [this] { deleteLater(); }, QStringLiteral("Закрыть"), this);
    close->setObjectName(QStringLiteral("html-full-close"));
    header->addWidget(close);
    column->addLayout(header);
    auto* line = new QWidget(this);
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette lp = line->palette();
    lp.setColor(QPalette::Window, t.border);
    line->setPalette(lp);
    column->addWidget(line);
    if (HostWebView* host = _viewport->host(); host && host->view()) column->addWidget(host->view(), 1);
    _viewport->surroundings(t.brightness == Brightness::dark);
    setGeometry(window->rect());
    raise();
    show();
  }
  ~FullWidget() override {
    if (HostWebView* host = _viewport->host(); host && host->view()) host->view()->setParent(nullptr);
  }

 private:
  std::shared_ptr<HtmlViewport> _viewport;
};

}  // namespace

void HtmlCard::openFull() {
  QWidget* window = _where ? _where->window() : QApplication::activeWindow();
  if (!window) return;
  if (_full) _full->deleteLater();
  auto viewport = std::make_shared<HtmlViewport>(_env, pageBody(), _spec.libs, std::nullopt, _spec.app,
                                                 _spec.storage, _grants, _asks);
  _full = new FullWidget(window, shownTitle(), std::move(viewport), _env, _spec.pinCode);
}

feed::BlockPtr HtmlCard::build() {
  const AppTokens& t = forms::tokens();
  auto self = weakSelf();
  auto card = [self] { return std::static_pointer_cast<HtmlCard>(self.lock()); };
  std::vector<feed::BlockPtr> header;
  header.push_back(forms::iconBlock(_spec.app ? QStringLiteral("blocks") : QStringLiteral("code"), 16, t.text2));
  auto title = std::make_shared<feed::TextBlock>(shownTitle(), rich::shownLabel(), t.text, 1);
  title->setSingleLine(true);
  header.push_back(title);
  const auto copyButton = [&] {
    return button({.label = QStringLiteral("Копировать код"), .icon = QStringLiteral("copy"),
                   .key = QStringLiteral("html-copy"), .kind = forms::ButtonKind::text, .small = true},
                  [card] {
                    if (auto c = card()) c->copyCode();
                  });
  };
  if (!_canView || streaming()) {
    if (!_canView && !streaming())
      header.push_back(button({.label = QStringLiteral("Открыть в браузере"), .icon = QStringLiteral("globe"),
                               .key = QStringLiteral("html-browser"), .kind = forms::ButtonKind::text, .small = true},
                              [card] {
                                if (auto c = card()) platform::outliving([&] { return c->openInBrowser(); });
                              }));
    header.push_back(copyButton());
  } else {
    const auto tabButton = [&](HtmlTab tab, const QString& label, const QString& key) {
      return button({.label = label, .key = key,
                     .kind = _tab == tab ? forms::ButtonKind::tonal : forms::ButtonKind::text, .small = true},
                    [card, tab] {
                      if (auto c = card()) c->setTab(tab);
                    });
    };
    header.push_back(tabButton(HtmlTab::preview, QStringLiteral("Просмотр"), QStringLiteral("html-tab-preview")));
    header.push_back(tabButton(HtmlTab::code, QStringLiteral("Код"), QStringLiteral("html-tab-code")));
    if (_tab == HtmlTab::code)
      header.push_back(copyButton());
    else
      header.push_back(button({.label = QStringLiteral("На весь экран"), .icon = QStringLiteral("maximize"),
                               .key = QStringLiteral("html-full"), .kind = forms::ButtonKind::text, .small = true},
                              [card] {
                                if (auto c = card()) c->openFull();
                              }));
  }
  auto column = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch);
  column->add(forms::boxBlock(forms::rowBlock(std::move(header), 8, 1), {.padding = QMarginsF(14, 8, 8, 8)}));
  column->add(std::make_shared<feed::PaintedBlock>(
      [](qreal w) { return QSizeF(w, 1); },
      [c = t.border](QPainter& p, const QRectF& r, const feed::PaintEnv&) { p.fillRect(r, c); }));
  if (previewShown()) {
    if (!_viewport)
      _viewport = std::make_shared<HtmlViewport>(_env, pageBody(), _spec.libs, _spec.height, _spec.app,
                                                 _spec.storage, _grants, _asks);
    column->add(_viewport);
  } else {
    _viewport.reset();
    TextStyle code = rich::shown(AppText::code());
    column->add(std::make_shared<VScroll>(std::make_shared<feed::TextBlock>(_spec.markup, code, t.text), 360, 12));
  }
  auto box = forms::boxBlock(column, {.border = t.border, .radius = 18, .stretch = true});
  return forms::boxBlock(box, {.padding = QMarginsF(0, 8, 0, 8), .stretch = true});
}

// ---- Builders ---------------------------------------------------------------------------

namespace {

feed::BlockPtr gated(const feed::RichBlockContext& env, std::function<feed::BlockPtr()> make) {
  if (env.foreign)
    return std::make_shared<rich::ForeignGate>(QStringLiteral("Показать интерактивный блок?"),
                                               QStringLiteral("shield-alert"), std::move(make));
  return make();
}

}  // namespace

feed::BlockPtr buildHtmlFence(const QString& kind, const feed::RichBlockContext& env, const QString& text) {
  const std::optional<HtmlBlock> block = fenceBlock(kind, text);
  if (!block) return nullptr;
  HtmlCardSpec spec;
  spec.markup = block->html;
  spec.title = block->title;
  spec.svg = kind == QLatin1String("svg");
  spec.firstTab = HtmlTab::code;
  return gated(env, [env, spec] { return std::make_shared<HtmlCard>(env, spec); });
}

feed::BlockPtr buildHtmlBlock(const md::BuildContext&, const feed::RichBlockContext& env, const QString& body) {
  const std::optional<HtmlBlock> block = HtmlBlock::parse(body);
  if (!block) return nullptr;
  HtmlCardSpec spec;
  spec.markup = block->html;
  spec.title = block->title;
  spec.height = block->height;
  spec.libs = block->libs;
  spec.firstTab = HtmlTab::preview;
  spec.storage = true;
  spec.pinCode = body;
  return gated(env, [env, spec] { return std::make_shared<HtmlCard>(env, spec); });
}

}  // namespace html_widgets
