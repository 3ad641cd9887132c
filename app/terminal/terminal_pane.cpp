#include "terminal/terminal_pane.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

#include "core/wiring.h"
#include "core/js_text.h"
#include "platform/async.h"
#include "platform/outliving.h"
#include "platform/platform_utils.h"
#include "platform/task_set.h"
#include "terminal/terminal_entry.h"
#include "terminal/terminal_view.h"
#include "ui/kit/buttons.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace terminal {

StripLine stripOf(const TerminalSession& s) {
  switch (s.state) {
    case LinkState::connecting:
      return {QStringLiteral("Подключаюсь…"), {}, false, true};
    case LinkState::live:
      return {s.notice.value_or(QString()), {}, true, false};
    case LinkState::reconnecting:
      return {QStringLiteral("Переподключаюсь…"), {}, false, true};
    case LinkState::lost:
      return {QStringLiteral("Нет связи"), QStringLiteral("Подключиться"), true, false,
              StripLine::Action::retry};
    case LinkState::exited:
      return {s.exitCode ? QStringLiteral("Сеанс завершён (код %1)").arg(*s.exitCode)
                         : QStringLiteral("Сеанс завершён"),
              QStringLiteral("Открыть заново"), false, false, StripLine::Action::reopen};
    case LinkState::closed:
      return {s.notice.value_or(QStringLiteral("Сеанс закрыт")), QStringLiteral("Открыть заново"),
              true, false, StripLine::Action::reopen};
    case LinkState::replaced:
      return {QStringLiteral("Открыто в другом окне"), QStringLiteral("Подключиться"), false, false,
              StripLine::Action::retry};
  }
  return {};
}

namespace {
QWidget* keyed(QWidget* w, const QString& key) {
  w->setObjectName(key);
  return w;
}

QString kindName(const QString& kind) {
  if (kind == QLatin1String("machine")) return QStringLiteral("Компьютеры");
  if (kind == QLatin1String("ssh")) return QStringLiteral("Серверы");
  return QStringLiteral("Песочницы проектов");
}

QString kindIcon(const QString& kind) {
  if (kind == QLatin1String("machine")) return QStringLiteral("monitor");
  if (kind == QLatin1String("ssh")) return QStringLiteral("server");
  return QStringLiteral("terminal");
}

// The second line of a picker row.
QString targetLine(const TerminalTarget& t) {
  if (t.online) return t.subtitle;
  return t.subtitle.isEmpty() ? QStringLiteral("Не в сети") : t.subtitle + QStringLiteral(" · не в сети");
}

void clearLayout(QLayout* l) {
  while (QLayoutItem* item = l->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
}

// The picker: targets grouped by kind.
class TargetPicker : public QWidget {
 public:
  TargetPicker(std::shared_ptr<TerminalApi> api, std::function<void(TerminalTarget)> choose,
               std::optional<QString> error, std::optional<QString> opening, std::function<void()> back,
               QWidget* parent)
      : QWidget(parent), _api(std::move(api)), _choose(std::move(choose)), _error(std::move(error)),
        _opening(std::move(opening)), _back(std::move(back)) {
    setObjectName(QStringLiteral("terminal-targets"));
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(16, 16, 16, 16);
    _column->setSpacing(8);
    _load();
  }

 private:
  void _load() {
    _targets.reset();
    _failure.reset();
    _show();
    QPointer<TargetPicker> self(this);
    auto api = _api;
    _tasks.start([&] {
      return [](QPointer<TargetPicker> self, std::shared_ptr<TerminalApi> api) -> QCoro::Task<> {
        std::vector<TerminalTarget> list;
        std::optional<QString> failure;
        try {
          list = co_await api->targets();
        } catch (...) {
          failure = humanErrorText(std::current_exception());
        }
        if (!self) co_return;
        if (failure)
          self->_failure = failure;
        else
          self->_targets = std::move(list);
        self->_show();
      }(self, api);
    });
  }
  static QString humanErrorText(std::exception_ptr e);

  void _show() {
    clearLayout(_column);
    const AppTokens& t = AppTokens::of(this);
    auto* title = new QWidget(this);
    auto* row = new QHBoxLayout(title);
    row->setContentsMargins(0, 0, 0, 0);
    TextStyle ts = AppText::title();
    ts.weight = 550;
    row->addWidget(new KitLabel(QStringLiteral("Где открыть терминал"), ts, t.text, 1, title), 1);
    if (_back) row->addWidget(new AppIconButton(QStringLiteral("x"), _back, QStringLiteral("Назад"), title));
    _column->addWidget(title);
    if (_error) _column->addWidget(keyed(new KitLabel(*_error, AppText::body(), t.red, 0, this), "terminal-error"));
    if (_failure) {
      _column->addWidget(new KitLabel(*_failure, AppText::body(), t.red, 0, this));
      _column->addWidget(new AppButton(QStringLiteral("Повторить"), [this] { _load(); }, AppButtonKind::secondary,
                                       AppButtonSize::lg, this));
    } else if (!_targets) {
      auto* wait = new AppButton(QString(), {}, AppButtonKind::text, AppButtonSize::md, this);
      wait->setBusy(true);
      _column->addWidget(wait);
    } else if (_targets->empty()) {
      _column->addWidget(new KitLabel(
          QStringLiteral("Пока нет устройств для терминала. Подключите компьютер или добавьте сервер в ключах."),
          AppText::body(), t.text2, 0, this));
    } else {
      bool firstGroup = true;
      for (const char* kind : {"sandbox", "machine", "ssh"}) {
        const QString k = QString::fromLatin1(kind);
        std::vector<TerminalTarget> group;
        for (const auto& target : *_targets)
          if (target.kind == k) group.push_back(target);
        if (group.empty()) continue;
        if (!firstGroup) _column->addSpacing(8);
        firstGroup = false;
        _column->addWidget(new KitLabel(kindName(k), AppText::group(), t.text2, 1, this));
        QList<QWidget*> rows;
        for (const auto& target : group) {
          const bool tappable = target.online && !_opening;
          auto choose = _choose;
          AppRow::Options o;
          o.title = target.title;
          if (const QString line = targetLine(target); !line.isEmpty()) o.subtitle = line;
          o.icon = kindIcon(k);
          if (tappable) o.onTap = [choose, target] { choose(target); };
          if (_opening && *_opening == target.title) {
            auto* wait = new AppButton(QString(), {}, AppButtonKind::text, AppButtonSize::sm, this);
            wait->setBusy(true);
            o.trailing = wait;
          }
          auto* row = new AppRow(std::move(o), this);
          row->setObjectName(QStringLiteral("target-") + k + QStringLiteral("-") + target.id);
          if (!target.online) {
            auto* faded = new QGraphicsOpacityEffect(row);
            faded->setOpacity(0.45);
            row->setGraphicsEffect(faded);
          }
          rows << row;
        }
        _column->addWidget(new AppGroup(rows, QMargins(0, 0, 0, 0), false, 14, this));
      }
    }
    _column->addStretch(1);
  }

  std::shared_ptr<TerminalApi> _api;
  std::function<void(TerminalTarget)> _choose;
  std::optional<QString> _error, _opening;
  std::function<void()> _back;
  std::optional<std::vector<TerminalTarget>> _targets;
  std::optional<QString> _failure;
  QVBoxLayout* _column;
  platform::TaskSet _tasks;  // the targets' load; it is aborted with it
};
}  // namespace
}  // namespace terminal

#include "api/human_error.h"

namespace terminal {
namespace {
QString TargetPicker::humanErrorText(std::exception_ptr e) { return humanError(e); }
}  // namespace

TerminalPane::TerminalPane(LiveFace state, TerminalHub& hub, bool inPanel,
                           std::function<void()> onClose, std::function<void()> onSwap,
                           std::function<void()> onAsk, QWidget* parent)
    : QWidget(parent),
      _state(state),
      _hub(hub),
      _inPanel(inPanel),
      _onClose(std::move(onClose)),
      _onSwap(std::move(onSwap)),
      _onAsk(std::move(onAsk)) {
  setObjectName(QStringLiteral("terminal-pane"));
  _column = new QVBoxLayout(this);
  _column->setContentsMargins(0, 0, 0, 0);
  _column->setSpacing(0);
  connect(&hub, &TerminalHub::changed, this, &TerminalPane::rebuild);
  rebuild();
}

TerminalPane::~TerminalPane() = default;

std::shared_ptr<TerminalApi> TerminalPane::api() {
  if (!_api) _api = _hub.makeClient(_state.api());
  return _api;
}

TerminalView* TerminalPane::viewOf(TerminalSession* s) const {
  auto it = _views.find(s);
  return it == _views.end() ? nullptr : it->second.data();
}

void TerminalPane::_forget() {
  for (auto it = _views.begin(); it != _views.end();) {
    if (_hub.indexOf(it->first) < 0) {
      if (it->second) it->second->deleteLater();
      it = _views.erase(it);
    } else {
      ++it;
    }
  }
}

void TerminalPane::rebuild() {
  _forget();
  if (_headerBox) {
    _column->removeWidget(_headerBox);
    _headerBox->deleteLater();
  }
  if (_bodyBox) {
    // Views live on between rebuilds; take them out before the body goes.
    for (auto& [s, v] : _views)
      if (v) {
        v->hide();
        v->setParent(this);
      }
    _column->removeWidget(_bodyBox);
    _bodyBox->deleteLater();
  }
  _header();
  _body();
}

void TerminalPane::_header() {
  const AppTokens& t = AppTokens::of(this);
  _headerBox = new QWidget(this);
  _headerBox->setFixedHeight(48);
  auto* row = new QHBoxLayout(_headerBox);
  row->setContentsMargins(8, 0, 8, 0);
  row->setSpacing(4);
  const bool picking = _hub.picking || !_hub.active();
  for (int i = 0; i < int(_hub.tabs.size()); ++i) {
    TerminalSession* s = _hub.tabs[size_t(i)].get();
    const bool selected = i == _hub.index && !_hub.picking;
    auto* chip = new AppButton(s->title.isEmpty() ? s->info.title : s->title, [this, i] { _hub.select(i); },
                               selected ? AppButtonKind::tonal : AppButtonKind::text, AppButtonSize::sm, _headerBox);
    chip->setMaximumWidth(190);
    chip->setObjectName(QStringLiteral("terminal-tab-%1").arg(i));
    chip->setProperty("dot", s->state == LinkState::live ? QStringLiteral("green")
                              : (s->state == LinkState::connecting || s->state == LinkState::reconnecting)
                                  ? QStringLiteral("amber")
                                  : QStringLiteral("faint"));
    row->addWidget(chip);
    auto* close = new AppIconButton(
        QStringLiteral("x"), [this, i] { platform::outliving([&] { return _hub.closeTab(i); }); },
        QStringLiteral("Закрыть сеанс"), _headerBox);
    close->setSquareSize(28);
    close->setObjectName(QStringLiteral("terminal-tab-close-%1").arg(i));
    row->addWidget(close);
    connect(s, &TerminalSession::changed, chip, [chip, s] { chip->setLabel(s->title.isEmpty() ? s->info.title : s->title); });
  }
  row->addStretch(1);
  if (!_hub.picking) {
    auto* plus = new AppIconButton(
        QStringLiteral("plus"), [this] { if (int(_hub.tabs.size()) < TerminalHub::kMaxTabs) _hub.pick(); },
        QStringLiteral("Новый сеанс"), _headerBox);
    plus->setObjectName(QStringLiteral("terminal-new"));
    row->addWidget(plus);
  }
  if (!_hub.tabs.empty() && !picking) {
    auto* smaller = new AppIconButton(QStringLiteral("minus"), [this] { _hub.zoom(-1); }, QStringLiteral("Шрифт меньше"), _headerBox);
    smaller->setObjectName(QStringLiteral("terminal-smaller"));
    row->addWidget(smaller);
    auto* bigger = new AppIconButton(QStringLiteral("plus"), [this] { _hub.zoom(1); }, QStringLiteral("Шрифт больше"), _headerBox);
    bigger->setObjectName(QStringLiteral("terminal-bigger"));
    row->addWidget(bigger);
  }
  if (_onSwap) {
    auto* swap = new AppIconButton(_inPanel ? QStringLiteral("maximize") : QStringLiteral("arrow-right"), _onSwap,
                                   _inPanel ? QStringLiteral("На весь экран") : QStringLiteral("В панель справа"),
                                   _headerBox);
    swap->setObjectName(QStringLiteral("terminal-swap"));
    row->addWidget(swap);
  }
  auto* close = new AppIconButton(QStringLiteral("x"), _onClose, QStringLiteral("Закрыть"), _headerBox);
  close->setObjectName(QStringLiteral("terminal-close"));
  row->addWidget(close);
  Q_UNUSED(t);
  _column->insertWidget(0, _headerBox);
}

void TerminalPane::_body() {
  TerminalSession* s = _hub.active();
  if (_hub.picking || !s) {
    std::function<void()> back;
    if (!_hub.tabs.empty()) back = [this] { _hub.select(_hub.index); };
    QPointer<TerminalPane> self(this);
    _bodyBox = new TargetPicker(
        api(),
        [self](TerminalTarget target) {
          if (self)
            platform::outlivingCall([](QPointer<TerminalPane> p, TerminalTarget t) -> QCoro::Task<> {
                if (!p) co_return;
                std::shared_ptr<TerminalApi> client = p->api();
                auto opening = p->_hub.open(p->_state, t, client);
                co_await std::move(opening);
              }, self, target);
        },
        _hub.error, _hub.opening, back, this);
  } else {
    _bodyBox = _session(s);
  }
  _column->addWidget(_bodyBox, 1);
}

QWidget* TerminalPane::_session(TerminalSession* s) {
  const AppTokens& t = AppTokens::of(this);
  auto* box = new QWidget(this);
  auto* col = new QVBoxLayout(box);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  // Status line.
  auto* strip = new QWidget(box);
  strip->setObjectName(QStringLiteral("terminal-strip"));
  auto* srow = new QHBoxLayout(strip);
  srow->setContentsMargins(12, 6, 12, 6);
  auto* text = new KitLabel(QString(), AppText::body(), t.text2, 2, strip);
  srow->addWidget(text, 1);
  auto* button = new AppButton(QString(), {}, AppButtonKind::secondary, AppButtonSize::sm, strip);
  srow->addWidget(button);
  col->addWidget(strip);
  // Terminal area.
  auto* area = new QWidget(box);
  area->setAutoFillBackground(true);
  QPalette pal = area->palette();
  pal.setColor(QPalette::Window, terminalTheme(t.brightness == Brightness::dark).background);
  area->setPalette(pal);
  auto* arow = new QVBoxLayout(area);
  arow->setContentsMargins(8, 6, 4, 4);
  TerminalView* view = viewOf(s);
  if (!view) {
    s->terminal.setTheme(terminalTheme(t.brightness == Brightness::dark));
    view = new TerminalView(&s->terminal, area);
    view->setObjectName(QStringLiteral("terminal-view-") + s->info.id);
    _views[s] = view;
  }
  view->setParent(area);
  view->setFontSize(_hub.fontSize);
  arow->addWidget(view);
  view->show();
  view->setFocus(Qt::OtherFocusReason);
  col->addWidget(area, 1);
  // Selection actions.
  auto* actions = new QWidget(box);
  auto* arow2 = new QHBoxLayout(actions);
  arow2->setContentsMargins(0, 4, 0, 12);
  arow2->setSpacing(8);
  arow2->addStretch(1);
  QPointer<TerminalView> v(view);
  auto* copy = new AppButton(QStringLiteral("Копировать"), [v, s, this] {
        if (!v) return;
        QApplication::clipboard()->setText(jsTrim(s->selectedText(v->selection())));
        _state.say(QStringLiteral("Скопировано"));
        v->clearSelection();
      }, AppButtonKind::secondary, AppButtonSize::md, actions);
  copy->setIcon(QStringLiteral("copy"));
  copy->setObjectName(QStringLiteral("terminal-copy"));
  arow2->addWidget(copy);
  auto* ask = new AppButton(QStringLiteral("Спросить в чате"), [v, s, this] {
        if (!v) return;
        _state.insertText(terminalAskText(jsTrim(s->selectedText(v->selection()))));
        v->clearSelection();
        if (_onAsk) _onAsk();
      }, AppButtonKind::primary, AppButtonSize::md, actions);
  ask->setIcon(QStringLiteral("sparkles"));
  ask->setObjectName(QStringLiteral("terminal-ask"));
  arow2->addWidget(ask);
  arow2->addStretch(1);
  col->addWidget(actions);

  QPointer<TerminalPane> self(this);
  auto refresh = [self, s, strip, text, button, actions, ask, v, t]() {
    if (!self || self->_hub.indexOf(s) < 0) return;
    const StripLine line = stripOf(*s);
    strip->setVisible(!line.text.isEmpty());
    text->setText(line.text);
    text->setColor(line.error ? t.red : t.text2);
    QPalette p = strip->palette();
    p.setColor(QPalette::Window, line.error ? t.redTint : t.fill);
    strip->setAutoFillBackground(true);
    strip->setPalette(p);
    button->setVisible(!line.button.isEmpty());
    button->setLabel(line.button);
    if (line.action == StripLine::Action::retry) {
      button->setOnPressed([s] { s->retry(); });
    } else if (line.action == StripLine::Action::reopen) {
      button->setOnPressed([self, s] {
        if (!self) return;
        const int i = self->_hub.indexOf(s);
        if (i >= 0)
          platform::outliving([&] { return self->_hub.reopen(self->_state, i, self->api()); });
      });
    }
    const bool hasSel = v && !jsTrim(s->selectedText(v->selection())).isEmpty();
    actions->setVisible(hasSel);
    ask->setVisible(self->_state.agentOn());
  };
  connect(s, &TerminalSession::changed, box, refresh);
  connect(view, &TerminalView::selectionChanged, box, refresh);
  QObject::connect(&_hub, &TerminalHub::changed, view, [v, self] {
    if (v && self) v->setFontSize(self->_hub.fontSize);
  });
  refresh();
  return box;
}

PanelBounds panelBounds(double w, double fraction, bool otherInUse) {
  PanelBounds b;
  if (otherInUse && w < 1138) return b;
  b.shown = true;
  b.upper = std::clamp(otherInUse ? w - 1138 + 380 : w - 420, 380.0, std::max(380.0, w));
  b.width = std::clamp(w * fraction, 380.0, std::max(380.0, b.upper));
  return b;
}

namespace {
const OtherPanels& otherPanels(const LiveFace& state) { return core::faceOf<OtherPanels>(state.wiring().get()); }

bool otherPanelInUse(const QWidget* host, const LiveFace& state) {
  const OtherPanels& others = otherPanels(state);
  return others.inUse && others.inUse(host, state);
}
}  // namespace

TerminalPanelHost::TerminalPanelHost(LiveFace state, QWidget* child, QWidget* parent)
    : QWidget(parent), _state(state), _child(child) {
  child->setParent(this);
  _border = new QWidget(this);
  _border->setObjectName(QStringLiteral("terminal-panel-border"));
  _border->setCursor(Qt::SplitHCursor);
  _border->installEventFilter(this);
  _border->hide();
  connect(&terminalHub(), &TerminalHub::changed, this, &TerminalPanelHost::_layout);
  if (const OtherPanels& others = otherPanels(_state); others.watch) others.watch(this, [this] { _layout(); });
  _layout();
}

void TerminalPanelHost::resizeEvent(QResizeEvent*) { _layout(); }

void TerminalPanelHost::_layout() {
  if (!_child) return;
  TerminalHub& hub = terminalHub();
  const double w = width();
  hub.hostWidth = w;
  const bool wanted = hub.panelOpen && supportsSidePanel(this);
  const PanelBounds b = wanted ? panelBounds(w, hub.panelFraction, otherPanelInUse(this, _state)) : PanelBounds{};
  if (!b.shown) {
    if (_pane) {
      QWidget* focus = QApplication::focusWidget();
      if (focus && _pane->isAncestorOf(focus)) {
        if (_returnFocus && _returnFocus->isVisible() && _returnFocus->isEnabled())
          _returnFocus->setFocus(Qt::OtherFocusReason);
        else
          focus->clearFocus();
      }
      _pane->hide();
      _pane->deleteLater();
    }
    _pane = nullptr;
    _border->hide();
    _child->setGeometry(rect());
    return;
  }
  if (!_pane) {
    if (QWidget* focus = QApplication::focusWidget(); focus && _child->isAncestorOf(focus)) _returnFocus = focus;
    _pane = new TerminalPane(
        _state, hub, true, [] { terminalHub().closePanel(); },
        [this] {
          platform::outliving([&] { return openTerminalScreen(this, _state, terminalHub()); });
        },
        {}, this);
    _pane->setObjectName(QStringLiteral("terminal-panel"));
  }
  _dragWidth = w;
  const int p = int(b.width);
  _child->setGeometry(0, 0, std::max(0, int(w) - p - 9), height());
  _border->setGeometry(int(w) - p - 9, 0, 9, height());
  _border->show();
  _pane->setGeometry(int(w) - p, 0, p, height());
  _pane->show();
  _border->update();
}

bool TerminalPanelHost::eventFilter(QObject* o, QEvent* e) {
  if (o == _border) {
    if (e->type() == QEvent::Paint) {
      QPainter p(_border);
      p.fillRect(QRectF(4, 0, 1, _border->height()), AppTokens::of(this).border);
      return true;
    }
    if (e->type() == QEvent::MouseButtonPress) {
      _dragFrom = static_cast<QMouseEvent*>(e)->globalPosition().x();
      return true;
    }
    if (e->type() == QEvent::MouseMove && _dragFrom >= 0 && width() > 0) {
      const double x = static_cast<QMouseEvent*>(e)->globalPosition().x();
      const double dx = x - _dragFrom;
      _dragFrom = x;
      const double p = _pane ? _pane->width() : 0;
      terminalHub().resize((p - dx) / width());
      return true;
    }
    if (e->type() == QEvent::MouseButtonRelease) {
      _dragFrom = -1;
      return true;
    }
  }
  return QWidget::eventFilter(o, e);
}

void openPanelFor(TerminalHub& hub, const QWidget* context, const LiveFace& state) {
  if (otherPanelInUse(context, state) && hub.hostWidth < 1138) {
    if (const OtherPanels& others = otherPanels(state); others.close) others.close(context);
  }
  hub.openPanel();
}

QCoro::Task<> openTerminalScreen(QWidget* context, LiveFace state, TerminalHub& hub) {
  hub.closePanel();
  if (hub.tabs.empty()) {
    hub.picking = true;
    Q_EMIT hub.changed();
  }
  QWidget* window = context ? context->window() : nullptr;
  auto* page = new QDialog(window);
  page->setObjectName(QStringLiteral("terminal-screen"));
  page->setAttribute(Qt::WA_DeleteOnClose);
  page->setWindowFlags(Qt::FramelessWindowHint | Qt::Dialog);
  auto* col = new QVBoxLayout(page);
  col->setContentsMargins(0, 0, 0, 0);
  QPointer<QDialog> guard(page);
  QPointer<QWidget> from(window);
  std::function<void()> swap;
  if (window && supportsSidePanel(window))
    swap = [guard, from, state, &hub] {
      if (guard) guard->close();
      openPanelFor(hub, from, state);
    };
  col->addWidget(new TerminalPane(state, hub, false, [guard] { if (guard) guard->close(); }, swap,
                                  [guard] { if (guard) guard->close(); }, page));
  if (window) page->setGeometry(window->geometry());
  auto closed = std::make_shared<platform::Latch>();
  QObject::connect(page, &QObject::destroyed, [closed] { closed->set(); });
  page->show();
  co_await closed->wait();
}

QCoro::Task<> openTerminal(QWidget* context, LiveFace state, bool sandbox) {
  TerminalHub& hub = terminalHub();
  QPointer<QWidget> ctx(context);
  const bool fits = context && supportsSidePanel(context);
  if (sandbox) {
    const QString id = TerminalHub::sandboxOf(state).id;
    int found = -1;
    for (size_t i = 0; i < hub.tabs.size(); ++i)
      if (hub.tabs[i]->target.kind == QLatin1String("sandbox") && hub.tabs[i]->target.id == id) found = int(i);
    if (found >= 0) {
      hub.select(found);
    } else if (int(hub.tabs.size()) < TerminalHub::kMaxTabs) {
      hub.error.reset();
      hub.picking = false;
      if (fits) openPanelFor(hub, ctx, state);
      auto open = [](LiveFace s, TerminalHub& h) -> QCoro::Task<> { co_await h.openSandbox(std::move(s)); };
      auto opening = platform::outlivingCompletion([&] { return open(state, hub); });
      if (fits)
        co_await opening->settle();
      else
        co_await openTerminalScreen(ctx, state, hub);
      co_return;
    }
  }
  if (fits)
    openPanelFor(hub, ctx, state);
  else
    co_await openTerminalScreen(ctx, state, hub);
}

void registerTerminal(core::Wiring& wiring) {
  wiring.fill<TerminalEntry>().open = [](QWidget* context, LiveFace state, bool sandbox) {
    platform::outliving([&] { return openTerminal(context, state, sandbox); });
  };
}

}  // namespace terminal
