#include "shell/chat_window_app.h"


#include <algorithm>

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QShowEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "api/api_error.h"
#include "api/human_error.h"
#include "chat/chat_state.h"
#include "core/failures.h"
#include "core/js_text.h"
#include "core/url_path.h"
#include "dialogs/rename_dialog.h"
#include "dialogs/text_scale_control.h"
#include "platform/async.h"
#include "platform/outliving.h"
#include "shell/prefs_face.h"
#include "shell/windows_face.h"
#include "state/app_state.h"
#include "state/lists_face.h"
#include "state/view_settings.h"
#include "ui/kit/badge.h"
#include "ui/kit/buttons.h"
#include "ui/kit/focus_keeper.h"
#include "ui/kit/keyboard.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/mac_menu.h"
#include "ui/kit/wrap_layout.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

VELMORA_LOG_AREA("velmora.shell")

namespace {

std::optional<Renewed> renewedNamed(const QString& name) {
  if (name == QLatin1String("yes")) return Renewed::yes;
  if (name == QLatin1String("none")) return Renewed::none;
  if (name == QLatin1String("refused")) return Renewed::refused;
  if (name == QLatin1String("offline")) return Renewed::offline;
  return std::nullopt;
}

bool isNotFound(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const ApiError& e) {
    return e.status == 404;
  } catch (...) {
    // Any other failure is no missing chat; the caller keeps it.
    return false;
  }
}

bool isFormatError(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const FormatError&) {
    return true;
  } catch (...) {
    // Any other failure is no format error; the caller keeps it.
    return false;
  }
}

// The window's page background.
class Scaffold : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), AppTokens::of(this).bg);
  }
};

struct WordsAction {
  QString label;
  std::function<void()> run;
};

// A message with its actions, centred, at most 360 wide. With two or more actions the first is
// the primary one.
QWidget* wordsPage(const QString& message, const QList<WordsAction>& actions, QWidget* parent) {
  auto* page = new Scaffold(parent);
  auto* outer = new QVBoxLayout(page);
  outer->setContentsMargins(24, 24, 24, 24);
  outer->addStretch(1);
  auto* column = new QWidget(page);
  column->setMaximumWidth(360);
  auto* inner = new QVBoxLayout(column);
  inner->setContentsMargins(0, 0, 0, 0);
  inner->setSpacing(16);
  auto* text = new KitLabel(message, AppText::body(), AppTokens::of(parent).text, 0, column);
  text->setObjectName(QStringLiteral("window-words"));
  text->setAlignment(Qt::AlignHCenter);
  inner->addWidget(text);
  auto* buttons = new QWidget(column);
  auto* wrap = new WrapLayout(buttons, 8, 8, Qt::AlignHCenter);
  wrap->setContentsMargins(0, 0, 0, 0);
  for (int i = 0; i < actions.size(); ++i) {
    const bool primary = actions.size() >= 2 && i == 0;
    auto* b = new AppButton(actions[i].label, actions[i].run,
                            primary ? AppButtonKind::primary : AppButtonKind::text, AppButtonSize::lg,
                            buttons);
    wrap->addWidget(b);
  }
  inner->addWidget(buttons);
  // Between stretches rather than aligned, so the column's height follows its width.
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  column->setSizePolicy(policy);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  row->addWidget(column, 100);
  row->addStretch(1);
  outer->addLayout(row);
  outer->addStretch(1);
  return page;
}

}  // namespace

ChatWindowApp::ChatWindowApp(WindowAsk ask, MakeApi makeApi, Lend lend, std::shared_ptr<const core::Wiring> wiring,
                             std::shared_ptr<PluginLink> link, QWidget* parent)
    : QMainWindow(parent),
      _ask(std::move(ask)),
      _makeApi(std::move(makeApi)),
      _lendPrefs(std::move(lend)),
      _wiring(std::move(wiring)),
      _link(link ? std::move(link)
                 : std::make_shared<PluginLink>(_ask.window, _wiring->face<shell::WindowsFace>().facility())) {
  setObjectName(QStringLiteral("chatWindow"));
  setWindowTitle(QStringLiteral("Velmora"));
  _applyTheme();
  connect(&AppThemeMode::instance(), &AppThemeMode::changed, this, [this] { _applyTheme(); });
  _pages = new QStackedWidget(this);
  _loading = new Scaffold(_pages);
  _loading->setObjectName(QStringLiteral("window-loading"));
  auto* center = new QVBoxLayout(_loading);
  center->addWidget(new AppMark(32, QColor(), true, _loading), 0, Qt::AlignCenter);
  _pages->addWidget(_loading);
  setCentralWidget(_pages);
  new KeyboardGuard(this);
  new FocusKeeper(this);
  closeOnQuitKey(this);
  qApp->installEventFilter(this);
  resize(760, 840);
  _timer.setInterval(5000);
  connect(&_timer, &QTimer::timeout, this, &ChatWindowApp::_tick);
  QPointer<ChatWindowApp> self(this);
  QTimer::singleShot(0, this, [self] {
    if (self) self->_tasks.start([&] { return self->_open(); });
  });
}

ChatWindowApp::~ChatWindowApp() {
  qApp->removeEventFilter(this);
  _timer.stop();
  if (_state) {
    disconnect(_state.get(), nullptr, this, nullptr);
    delete _chatView.data();
    _state->leave();
    _state->dispose();
  }
}

platform::Prefs& ChatWindowApp::_store() const { return _wiring->face<shell::PrefsFace>().store(); }

QWidget* ChatWindowApp::page() const { return _pages->currentWidget(); }

ChatState* ChatWindowApp::chatScreen() const { return static_cast<ChatState*>(_chatView.data()); }

void ChatWindowApp::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (_shownOnce) return;
  _shownOnce = true;
  // Made hidden by the facility: shown once there is something to draw.
  auto link = _link;
  platform::outlivingCall([](std::shared_ptr<PluginLink> l) -> QCoro::Task<> {
      try {
        co_await l->show();
      } catch (...) {
        logDropped(lcArea(), "showing the chat window");
      }
    }, link);
}

void ChatWindowApp::_show(QWidget* page) {
  if (_pages->indexOf(page) < 0) _pages->addWidget(page);
  _pages->setCurrentWidget(page);
}

QCoro::Task<> ChatWindowApp::_open() {
  QPointer<ChatWindowApp> self(this);
  auto link = _link;
  if (_phase == Phase::failed) {
    _error.clear();
    _phase = Phase::opening;
    _show(_loading);
  }
  std::unique_ptr<AppState> made;
  try {
    if (_ask.chat.isEmpty()) throw FormatError("no chat");
    if (!_prepared) {
      co_await link->ready();
      if (!self || _closing) co_return;
      if (_lendPrefs) _lendPrefs([self](const QString& key, const Json& value) {
        if (self) self->_forward(key, value);
      });
      co_await loadThemeMode(_store());
      followKeptTextScale();
      co_await loadTextScale(_store());
      if (!self || _closing) co_return;
      auto serving = link->serve([self](QString method, Json argument) -> QCoro::Task<Json> {
        if (!self) co_return Json();
        auto told = self->_told(std::move(method), std::move(argument));
        co_return co_await std::move(told);
      });
      co_await std::move(serving);
      if (!self || _closing) co_return;
      _prepared = true;
    }

    std::shared_ptr<Api> api = _makeApi(_ask.server);
    _api = api;
    api->streamSilence = std::chrono::seconds(45);
    api->lendAccess = [self](std::optional<QString> stale) -> QCoro::Task<LendRecord> {
      if (!self) co_return LendRecord{};
      auto lent = self->_lend(std::move(stale));
      co_return co_await std::move(lent);
    };
    api->onSessionLost = [self] {
      if (self) platform::outliving([&] { return self->_close(); });
    };
    made = std::make_unique<AppState>(api, true, self->_wiring);
    made->prefs = &self->_store();
    made->openElsewhere = [self](const Json& chat) {
      if (!self) return;
      if (const auto id = jsonString(chat, "id")) self->_askMain(QStringLiteral("open"), Json{{"chat", jsonValue(*id)}});
    };
    AppState* state = made.get();
    auto starting = state->start();
    co_await std::move(starting);
    if (!self || _closing) throw std::runtime_error("abandoned");

    Json chat;
    if (const Json* row = jsonRowWithId(state->threads(), _ask.chat)) {
      chat = *row;
    } else {
      auto fetch = api->call(QStringLiteral("GET"), QStringLiteral("/v1/threads/") + pathSegment(_ask.chat));
      Json answer = co_await std::move(fetch);
      if (!self || _closing) throw std::runtime_error("abandoned");
      if (!answer.is_object()) throw ApiError(502, QStringLiteral("bad_answer"));
      chat = std::move(answer);
    }
    auto opening = state->openThread(std::move(chat));
    co_await std::move(opening);
    if (!self || _closing) throw std::runtime_error("abandoned");

    _state = std::move(made);
    connect(state, &AppState::changed, this, &ChatWindowApp::_changed);
    _phase = Phase::open;
    _showChat();
    _changed();
    _ticks = 0;
    if (_phase == Phase::open) _timer.start();
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    if (made) {
      made->leave();
      made->dispose();
      made.reset();
    }
    if (!self || _closing) co_return;
    if (isNotFound(error)) {
      _gone();
    } else {
      _error = isFormatError(error) ? QStringLiteral("Окно открыто без чата") : humanError(error);
      _phase = Phase::failed;
      _timer.stop();
      _showFailed();
    }
  }
}

void ChatWindowApp::_showChat() {
  QPointer<ChatWindowApp> self(this);
  auto view = [self](AppState* state) {
    Chat c;
    c.state = state;
    c.onChatMenu = [self](QPointF at) {
      if (self) platform::outliving([&] { return self->_menu(at); });
    };
    return c;
  };
  // The chat in its page of side panels, as the wiring makes them.
  const ChatPage made = makeChatPage(view(_state.get()), _pages);
  ChatState* screen = made.screen;
  _chatView = screen;
  QPointer<ChatState> guard(screen);
  QPointer<AppState> state(_state.get());
  connect(_state.get(), &AppState::changed, screen, [guard, state, view] {
    if (guard && state && !state->disposed) guard->setView(view(state));
  });
  QWidget* page = made.page;
  page->setObjectName(QStringLiteral("window-chat"));
  screen->setObjectName(QStringLiteral("window-chat-screen"));
  _show(page);
}

void ChatWindowApp::_showFailed() {
  QPointer<ChatWindowApp> self(this);
  QList<WordsAction> actions;
  if (!_ask.chat.isEmpty())
    actions.append({QStringLiteral("Повторить"), [self] {
                      if (self) self->_tasks.start([&] { return self->_open(); });
                    }});
  actions.append({QStringLiteral("Закрыть окно"), [self] {
                    if (self) platform::outliving([&] { return self->_close(); });
                  }});
  QWidget* page = wordsPage(QStringLiteral("Чат не открылся. ") + _error, actions, _pages);
  page->setObjectName(QStringLiteral("window-failed"));
  if (_failedView) _failedView->deleteLater();
  _failedView = page;
  _show(page);
}

void ChatWindowApp::_gone() {
  if (_phase == Phase::gone || _closing) return;
  _phase = Phase::gone;
  _timer.stop();
  QPointer<ChatWindowApp> self(this);
  QWidget* page =
      wordsPage(QStringLiteral("Этого чата больше нет: его удалили или перенесли в архив."),
                {{QStringLiteral("Закрыть окно"),
                  [self] {
                    if (self) platform::outliving([&] { return self->_close(); });
                  }}},
                _pages);
  page->setObjectName(QStringLiteral("window-gone"));
  _goneView = page;
  _show(page);
}

void ChatWindowApp::_askMain(const QString& method, Json argument) {
  platform::outlivingCall([](std::shared_ptr<PluginLink> l, QString m, Json a) -> QCoro::Task<> {
      try {
        auto asking = l->ask(std::move(m), std::move(a));
        co_await std::move(asking);
      } catch (...) {
        logDropped(lcArea(), "asking the main window");
      }
    }, _link, method, std::move(argument));
}

QCoro::Task<LendRecord> ChatWindowApp::_lend(std::optional<QString> stale) {
  auto link = _link;
  Json answer;
  try {
    auto asking = link->ask(QStringLiteral("access"),
                            Json{{"stale", stale ? jsonValue(*stale) : Json()}, {"server", jsonValue(_ask.server)}});
    answer = co_await std::move(asking);
  } catch (...) {
    logDropped(lcArea(), "borrowing the access");
    co_return LendRecord{};
  }
  if (!answer.is_object()) co_return LendRecord{};
  LendRecord record;
  record.how = renewedNamed(jsonString(answer, "how").value_or(QString())).value_or(Renewed::offline);
  record.access = jsonString(answer, "access");
  co_return record;
}

void ChatWindowApp::_forward(const QString& key, const Json& value) {
  if (LentPrefs::outbox(key)) {
    _askMain(QStringLiteral("waiting"),
             Json{{"window", jsonValue(_ask.window)}, {"items", value.is_string() ? value : Json()}});
  } else if (value.is_null() || value.is_string()) {
    _askMain(QStringLiteral("pref"), Json{{"key", jsonValue(key)}, {"value", value}});
  }
}

QCoro::Task<Json> ChatWindowApp::_told(QString method, Json) {
  if (method == QLatin1String("close")) {
    QPointer<ChatWindowApp> self(this);
    QTimer::singleShot(0, this, [self] {
      if (self) platform::outliving([&] { return self->_close(); });
    });
  }
  co_return Json();
}

QCoro::Task<> ChatWindowApp::_close() {
  if (_closing) co_return;
  _closing = true;
  _phase = Phase::closed;
  _timer.stop();
  try {
    if (_state) _state->leave();
  } catch (...) {
    logDropped(lcArea(), "leaving the chat");
  }
  auto link = _link;
  try {
    co_await link->close();
  } catch (...) {
    logDropped(lcArea(), "closing the window link");
  }
}

void ChatWindowApp::_tick() {
  if (_phase != Phase::open) return;
  if (++_ticks % 3 == 0) _tasks.start([&] { return _look(); });
}

QCoro::Task<> ChatWindowApp::_look() {
  if (_looking || !_state || _closing || _phase == Phase::gone) co_return;
  _looking = true;
  ++_looks;
  QPointer<ChatWindowApp> self(this);
  const ListsFace lists(_state.get());
  std::shared_ptr<Api> api = _api;
  const QString id = _ask.chat;
  try {
    auto refreshing = lists.refreshLists();
    co_await std::move(refreshing);
    if (self && !lists.disposed() && !jsonRowWithId(lists.threads(), id)) {
      auto fetch = api->call(QStringLiteral("GET"), QStringLiteral("/v1/threads/") + pathSegment(id));
      const Json answer = co_await std::move(fetch);
      if (self && answer.is_object() && jsonTrue(answer, "archived")) _gone();
    }
  } catch (...) {
    if (self && isNotFound(std::current_exception())) _gone();
  }
  if (self) _looking = false;
}

void ChatWindowApp::_changed() {
  if (!_state || _closing || _phase == Phase::gone) return;
  if (_state->currentThreadId() != _ask.chat) {
    _gone();
    return;
  }
  const QString name = jsTrim(jsonString(_state->currentThread, "title").value_or(QString()));
  const QString text = name.isEmpty() ? QStringLiteral("Velmora") : name + QStringLiteral(" — Velmora");
  if (text == _title) return;
  _title = text;
  setWindowTitle(text);
  auto link = _link;
  platform::outlivingCall([](std::shared_ptr<PluginLink> l, QString t) -> QCoro::Task<> {
      try {
        co_await l->title(std::move(t));
      } catch (...) {
        logDropped(lcArea(), "setting the window title");
      }
    }, link, text);
}

QCoro::Task<> ChatWindowApp::_menu(QPointF at) {
  QPointer<ChatWindowApp> self(this);
  using Item = MacMenuItem<QString>;
  const auto row = [](const QString& label, const QString& value) {
    Item item;
    item.label = label;
    item.value = value;
    return item;
  };
  QList<Item> items{row(QStringLiteral("Переименовать"), QStringLiteral("rename")),
                    row(QStringLiteral("Экспорт в Markdown"), QStringLiteral("export_md")),
                    row(QStringLiteral("Экспорт в PDF"), QStringLiteral("export_pdf")),
                    row(QStringLiteral("Показать в основном окне"), QStringLiteral("main")),
                    Item::divider(),
                    TextScaleMenuSlider::menuItem<QString>(&_store()),
                    Item::divider(),
                    row(QStringLiteral("Закрыть окно"), QStringLiteral("close"))};
  std::optional<QString> picked;
  try {
    auto menu = showMacMenu<QString>(this, at, std::move(items));
    picked = co_await std::move(menu);
  } catch (...) {
    logDropped(lcArea(), "the window menu");
  }
  if (!self || !picked || _closing) co_return;
  QPointer<AppState> state(_state.get());
  try {
    if (*picked == QLatin1String("rename")) {
      if (!state || state->disposed) co_return;
      auto run = renameDialog(self, *state);
      co_await std::move(run);
    } else if (*picked == QLatin1String("export_md") || *picked == QLatin1String("export_pdf")) {
      if (!state || state->disposed || !chatScreen()) co_return;
      const auto id = state->currentThreadId();
      if (!id) co_return;
      chatScreen()->hooks().sharing->exportChat(self, *state, *id,
                                         *picked == QLatin1String("export_md") ? QStringLiteral("md") : QStringLiteral("pdf"),
                                         jsonString(state->currentThread, "title").value_or(QString()));
    } else if (*picked == QLatin1String("main")) {
      _askMain(QStringLiteral("open"), Json{{"chat", jsonValue(_ask.chat)}});
    } else if (*picked == QLatin1String("close")) {
      auto run = _close();
      co_await std::move(run);
    }
  } catch (...) {
    logDropped(lcArea(), "renameDialog");
  }
}

// The window's keys, wherever the focus is in it.
bool ChatWindowApp::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::ShortcutOverride && event->type() != QEvent::KeyPress) return false;
  auto* w = qobject_cast<QWidget*>(watched);
  if (!w || w->window() != this) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  if (!(key->modifiers() & Qt::ControlModifier)) return false;
  static const int keys[] = {Qt::Key_W, Qt::Key_Equal, Qt::Key_Plus, Qt::Key_Minus, Qt::Key_0};
  if (std::find(std::begin(keys), std::end(keys), key->key()) == std::end(keys)) return false;
  if (event->type() == QEvent::ShortcutOverride) {
    event->accept();
    return false;
  }
  return _key(key->key(), key->modifiers());
}

bool ChatWindowApp::_key(int key, Qt::KeyboardModifiers) {
  switch (key) {
    case Qt::Key_W:
      platform::outliving([&] { return _close(); });
      return true;
    case Qt::Key_Equal:
    case Qt::Key_Plus:
      stepTextScale(&_store(), 1);
      return true;
    case Qt::Key_Minus:
      stepTextScale(&_store(), -1);
      return true;
    case Qt::Key_0:
      resetTextScale(&_store());
      return true;
    default:
      return false;
  }
}

void ChatWindowApp::_applyTheme() {
  AppTheme::install(kavriTheme(AppThemeMode::instance().dark() ? Brightness::dark : Brightness::light));
  update();
}
