#include "shell/chat_window_app.h"

#include <QShowEvent>
#include <QVBoxLayout>

#include "api/human_error.h"
#include "core/js_text.h"
#include "core/ru_plural.h"
#include "core/url_path.h"
#include "platform/async.h"
#include "state/app_state.h"
#include "state/view_settings.h"
#include "ui/kit/kit_label.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_text.h"

namespace {

std::optional<Renewed> renewedNamed(const QString& name) {
  if (name == QLatin1String("yes")) return Renewed::yes;
  if (name == QLatin1String("none")) return Renewed::none;
  if (name == QLatin1String("refused")) return Renewed::refused;
  if (name == QLatin1String("offline")) return Renewed::offline;
  return std::nullopt;
}

}  // namespace

ChatWindowApp::ChatWindowApp(WindowAsk ask, MakeApi makeApi, Lend lend, std::shared_ptr<PluginLink> link,
                             QWidget* parent)
    : QMainWindow(parent),
      _ask(std::move(ask)),
      _makeApi(std::move(makeApi)),
      _lendPrefs(std::move(lend)),
      _link(link ? std::move(link) : std::make_shared<PluginLink>(_ask.window)) {
  setObjectName(QStringLiteral("chatWindow"));
  setWindowTitle(QStringLiteral("Velmora"));
  _applyTheme();
  connect(&AppThemeMode::instance(), &AppThemeMode::changed, this, [this] { _applyTheme(); });
  auto* body = new QWidget(this);
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(32, 28, 32, 28);
  column->setSpacing(8);
  const Lc& c = Lc::of(this);
  _heading = new KitLabel(QString(), AppText::title(), c.text, 2, body);
  _heading->setObjectName(QStringLiteral("chatTitle"));
  _heading->setHeading(true);
  _status = new KitLabel(QString(), AppText::body(), c.text3, 0, body);
  _status->setObjectName(QStringLiteral("chatStatus"));
  column->addWidget(_heading);
  column->addWidget(_status);
  column->addStretch(1);
  setCentralWidget(body);
  resize(760, 840);
  _timer.setInterval(5000);
  connect(&_timer, &QTimer::timeout, this, &ChatWindowApp::_tick);
  _paint();
  QPointer<ChatWindowApp> self(this);
  QTimer::singleShot(0, this, [self] {
    if (self) platform::quietly(self->_open());
  });
}

ChatWindowApp::~ChatWindowApp() {
  _timer.stop();
  if (_state) {
    _state->leave();
    _state->dispose();
  }
}

void ChatWindowApp::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (_shownOnce) return;
  _shownOnce = true;
  // Made hidden by the facility: shown once there is something to draw.
  auto link = _link;
  platform::quietly([](std::shared_ptr<PluginLink> l) -> QCoro::Task<> {
    try {
      co_await l->show();
    } catch (...) {
    }
  }(link));
}

QCoro::Task<> ChatWindowApp::_open() {
  QPointer<ChatWindowApp> self(this);
  auto link = _link;
  try {
    co_await link->ready();
    if (!self || _closing) co_return;
    if (_lendPrefs) _lendPrefs([self](const QString& key, const Json& value) {
      if (self) self->_forward(key, value);
    });
    co_await loadThemeMode();
    co_await loadTextScale();
    if (!self || _closing) co_return;
    if (!_serving) {
      _serving = true;
      auto serving = link->serve([self](QString method, Json argument) -> QCoro::Task<Json> {
        if (!self) co_return Json();
        auto told = self->_told(std::move(method), std::move(argument));
        co_return co_await std::move(told);
      });
      co_await std::move(serving);
      if (!self || _closing) co_return;
    }
    if (_ask.chat.isEmpty()) throw FormatError("no chat");

    _api = _makeApi(_ask.server);
    _api->streamSilence = std::chrono::seconds(45);
    _api->lendAccess = [self](std::optional<QString> stale) -> QCoro::Task<LendRecord> {
      if (!self) co_return LendRecord{};
      auto lent = self->_lend(std::move(stale));
      co_return co_await std::move(lent);
    };
    _api->onSessionLost = [self] {
      if (self) platform::quietly(self->_close());
    };
    _state = std::make_unique<AppState>(_api, true);
    _state->openElsewhere = [self](const Json& chat) {
      if (!self) return;
      const auto id = jsonString(chat, "id");
      if (!id) return;
      auto l = self->_link;
      platform::quietly([](std::shared_ptr<PluginLink> l, QString id) -> QCoro::Task<> {
        Json argument{{"chat", jsonValue(id)}};
        auto asking = l->ask(QStringLiteral("open"), std::move(argument));
        co_await std::move(asking);
      }(l, *id));
    };
    connect(_state.get(), &AppState::changed, this, &ChatWindowApp::_changed);
    std::shared_ptr<Api> api = _api;
    AppState* state = _state.get();
    co_await state->start();
    if (!self || _closing) co_return;

    Json chat;
    if (const Json* row = jsonRowWithId(state->threads(), _ask.chat)) {
      chat = *row;
    } else {
      auto fetch = api->call(QStringLiteral("GET"), QStringLiteral("/v1/threads/") + pathSegment(_ask.chat));
      chat = co_await std::move(fetch);
      if (!self || _closing) co_return;
      if (!chat.is_object()) throw FormatError("chat");
    }
    auto opening = state->openThread(std::move(chat));
    co_await std::move(opening);
    if (!self || _closing) co_return;
    _phase = Phase::open;
    _changed();
    _timer.start();
  } catch (...) {
    if (self && !_closing) _fail(std::current_exception());
  }
}

void ChatWindowApp::_fail(std::exception_ptr error) {
  _phase = Phase::failed;
  _error = humanError(error);
  _timer.stop();
  _paint();
}

QCoro::Task<LendRecord> ChatWindowApp::_lend(std::optional<QString> stale) {
  auto link = _link;
  Json answer;
  try {
    auto asking = link->ask(QStringLiteral("access"),
                            Json{{"stale", stale ? jsonValue(*stale) : Json()}, {"server", jsonValue(_ask.server)}});
    answer = co_await std::move(asking);
  } catch (...) {
    co_return LendRecord{};
  }
  if (!answer.is_object()) co_return LendRecord{};
  LendRecord record;
  record.how = renewedNamed(jsonString(answer, "how").value_or(QString())).value_or(Renewed::offline);
  record.access = jsonString(answer, "access");
  co_return record;
}

void ChatWindowApp::_forward(const QString& key, const Json& value) {
  Json argument;
  QString method;
  if (LentPrefs::outbox(key)) {
    method = QStringLiteral("waiting");
    argument = Json{{"window", jsonValue(_ask.window)}, {"items", value.is_string() ? value : Json()}};
  } else if (value.is_null() || value.is_string()) {
    method = QStringLiteral("pref");
    argument = Json{{"key", jsonValue(key)}, {"value", value}};
  } else {
    return;
  }
  platform::quietly([](std::shared_ptr<PluginLink> l, QString m, Json a) -> QCoro::Task<> {
    try {
      auto asking = l->ask(std::move(m), std::move(a));
      co_await std::move(asking);
    } catch (...) {
    }
  }(_link, method, std::move(argument)));
}

QCoro::Task<Json> ChatWindowApp::_told(QString method, Json) {
  if (method == QLatin1String("close")) {
    QPointer<ChatWindowApp> self(this);
    QTimer::singleShot(0, this, [self] {
      if (self) platform::quietly(self->_close());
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
  }
  _paint();
  auto link = _link;
  try {
    co_await link->close();
  } catch (...) {
  }
}

void ChatWindowApp::_tick() {
  if (_phase != Phase::open) return;
  if (++_ticks % 3 == 0) platform::quietly(_look());
}

QCoro::Task<> ChatWindowApp::_look() {
  if (_looking || !_state || _closing) co_return;
  _looking = true;
  ++_looks;
  QPointer<ChatWindowApp> self(this);
  try {
    auto refreshing = _state->refreshChat();
    co_await std::move(refreshing);
  } catch (...) {
  }
  if (self) _looking = false;
}

void ChatWindowApp::_changed() {
  if (!_state || _closing) return;
  if (_phase == Phase::open && _state->currentThreadId() != _ask.chat) _phase = Phase::gone;
  _retitle();
  _paint();
}

void ChatWindowApp::_retitle() {
  if (!_state || _phase == Phase::opening) return;
  QString name;
  if (_state->currentThreadId() == _ask.chat) name = jsTrim(jsonString(_state->currentThread, "title").value_or(QString()));
  _name = name.isEmpty() ? QStringLiteral("Velmora") : name;
  const QString text = name.isEmpty() ? QStringLiteral("Velmora") : name + QStringLiteral(" — Velmora");
  if (text == _title) return;
  _title = text;
  setWindowTitle(text);
  auto link = _link;
  platform::quietly([](std::shared_ptr<PluginLink> l, QString t) -> QCoro::Task<> {
    co_await l->title(std::move(t));
  }(link, text));
}

void ChatWindowApp::_paint() {
  QString heading, status;
  switch (_phase) {
    case Phase::opening:
      status = QStringLiteral("Открываем чат…");
      break;
    case Phase::open:
      heading = _name;
      status = _state && _state->loadingMessages
                   ? QStringLiteral("Загружаем сообщения…")
                   : ruCount(_state ? qint64(_state->messages.size()) : 0, QStringLiteral("сообщение"),
                             QStringLiteral("сообщения"), QStringLiteral("сообщений"));
      break;
    case Phase::gone:
      heading = _name;
      status = QStringLiteral("Этого чата здесь больше нет");
      break;
    case Phase::failed:
      status = _error;
      break;
    case Phase::closed:
      status = QStringLiteral("Окно закрыто");
      break;
  }
  _heading->setText(heading);
  _status->setText(status);
}

void ChatWindowApp::_applyTheme() {
  AppTheme::install(kavriTheme(AppThemeMode::instance().dark() ? Brightness::dark : Brightness::light));
  if (_heading) _heading->setColor(Lc::of(this).text);
  if (_status) _status->setColor(Lc::of(this).text3);
}
