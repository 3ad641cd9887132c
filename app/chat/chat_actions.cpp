// The chat screen's actions: renaming, the automatic title, the project of a
// new chat, the notification mode, marking unread, Telegram, the Google
// reconnect and opening an assistant task's chat.

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTimer>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <chrono>
#include <memory>

#include "api/api.h"
#include "api/api_error.h"
#include "api/human_error.h"
#include "core/async_timeout.h"
#include "core/failures.h"
#include "core/js_text.h"
#include "core/url_path.h"
#include "platform/async.h"
#include "platform/hand_out.h"
#include "state/page_cache.h"
#include "dialogs/chat_actions_shared.h"
#include "chat/chat_state.h"
#include "chat/composer_box.h"
#include "dialogs/notify_mode_menu.h"
#include "ui/kit/buttons.h"
#include "ui/kit/field.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/lucide.h"
#include "ui/kit/sheet.h"
#include "dialogs/project_icon.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

VELMORA_LOG_AREA("velmora.chat")

using namespace std::chrono_literals;

namespace {

void closeWith(const QPointer<AppModalHost>& host, const QString& answer) {
  if (host && !host->closing()) host->close(answer);
}

// Ends after `length`, or soon after `owner` goes.
QCoro::Task<> pauseWhileAlive(QPointer<QObject> owner, std::chrono::milliseconds length) {
  auto latch = std::make_shared<platform::Latch>();
  auto timer = std::make_unique<QTimer>();
  timer->setSingleShot(true);
  // Queued, so the timer is never deleted inside its own signal.
  QObject::connect(timer.get(), &QTimer::timeout, qApp, [latch] { latch->set(); }, Qt::QueuedConnection);
  if (owner)
    QObject::connect(owner.data(), &QObject::destroyed, qApp, [latch] { latch->set(); },
                     Qt::QueuedConnection);
  timer->start(length);
  co_await latch->wait();
}

}  // namespace

QCoro::Task<> ChatState::_renameChatDialog(QWidget* context, Json chat) {
  QPointer<ChatState> self(this);
  auto ask = chat_actions::askChatTitle(context ? context : this, jsonString(chat, "title").value_or(QString()), true);
  const std::optional<chat_actions::TitleAnswer> answer = co_await std::move(ask);
  if (!self || !self->_mounted() || !answer) co_return;
  if (answer->autoTitle) {
    auto run = self->_autoTitle(std::move(chat));
    co_await std::move(run);
  } else if (!answer->text.isEmpty()) {
    QPointer<AppState> state = self->state();
    if (!state || state->disposed) co_return;
    Json changes = Json::object();
    changes["title"] = answer->text.toStdString();
    auto patch = state->patchThread(std::move(chat), std::move(changes), QStringLiteral("Чат переименован"));
    co_await std::move(patch);
  }
}

QCoro::Task<> ChatState::_autoTitle(Json chat) {
  QPointer<ChatState> self(this);
  QPointer<AppState> state = this->state();
  const std::optional<QString> id = jsonString(chat, "id");
  if (!id || !state || state->disposed) co_return;
  if (jsonTrue(chat, "local")) {
    state->say(QStringLiteral("Сначала отправьте сообщение — потом можно подобрать название"), FailureKind::other);
    co_return;
  }
  state->say(QStringLiteral("Подбираю название чата…"));
  const auto alive = [&] { return self && self->_mounted() && state && !state->disposed; };
  std::exception_ptr failure;
  try {
    std::shared_ptr<Api> api = state->api;
    auto call = api->call(QStringLiteral("POST"), QStringLiteral("/v1/threads/") + pathSegment(*id) +
                                                      QStringLiteral("/auto-title"));
    Json answer = co_await std::move(call);
    if (!alive()) co_return;
    // Lands only while that chat is still the open one.
    if (answer.is_object() && jsonString(answer, "id") == id && state->currentThreadId() == id) {
      state->currentThread = std::move(answer);
      state->notifyListeners();
    }
    auto refresh = state->refreshLists();
    co_await std::move(refresh);
    if (!alive()) co_return;
    state->say(QStringLiteral("Название чата обновлено"));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure && alive())
    state->say(QStringLiteral("Не получилось. ") + humanError(failure), failure);
}

QCoro::Task<> ChatState::_chooseProject() {
  QPointer<ChatState> self(this);
  QPointer<AppState> state = this->state();
  if (!state || state->disposed) co_return;
  std::vector<Json> candidates;
  for (const Json& p : state->projects())
    if (p.is_object() && !jsonTrue(p, "archived") && jsonNonEmpty(p, "id")) candidates.push_back(p);
  const std::optional<QString> current = state->projectId();

  AppModalBuilder build = [candidates, current](AppModalHost* modal) -> QWidget* {
    QPointer<AppModalHost> host(modal);
    const AppTokens& t = AppTokens::of(modal);
    auto* body = new QWidget(modal);
    body->setObjectName(QStringLiteral("chat-project-sheet"));
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto* headingRow = new QWidget(body);
    auto* headingLayout = new QHBoxLayout(headingRow);
    headingLayout->setContentsMargins(20, 0, 20, 0);
    auto* heading = new KitLabel(QStringLiteral("Где начать чат"), AppText::title(), t.text, 0, headingRow);
    heading->setHeading(true);
    headingLayout->addWidget(heading);
    column->addWidget(headingRow);

    const auto check = [&t](QWidget* parent) {
      auto* icon = new LucideIcon(QStringLiteral("check"), 20, parent);
      icon->setObjectName(QStringLiteral("chat-project-check"));
      icon->setColor(t.accent);
      return icon;
    };
    QList<QWidget*> rows;
    AppRow::Options none;
    none.title = QStringLiteral("Без проекта");
    none.icon = QStringLiteral("message-square");
    none.onTap = [host] { closeWith(host, QString()); };
    if (!current) none.trailing = check(body);
    auto* noneRow = new AppRow(none, body);
    noneRow->setObjectName(QStringLiteral("chat-project-none"));
    rows.append(noneRow);
    for (const Json& p : candidates) {
      const QString id = *jsonNonEmpty(p, "id");
      AppRow::Options o;
      o.title = jsonString(p, "title").value_or(QString());
      o.maxLines = 2;
      o.leading = new ProjectIcon(p, 18, false, false, false, body);
      o.onTap = [host, id] { closeWith(host, id); };
      if (current == id) o.trailing = check(body);
      auto* row = new AppRow(o, body);
      row->setObjectName(QStringLiteral("chat-project-") + id);
      rows.append(row);
    }
    column->addWidget(new AppGroup(rows, QMargins(16, 0, 16, 0), false, 14, body));
    column->addSpacing(16);
    return body;
  };
  std::optional<QString> chosen;
  try {
    auto shown = showAppSheet<QString>(this, std::move(build));
    chosen = co_await std::move(shown);
  } catch (...) {
    platform::logDropped(std::current_exception());
  }
  if (!chosen || !self || !self->_mounted() || !state || state->disposed) co_return;
  // A new chat of a project starts from that project's list.
  state->newChat(chosen->isEmpty() ? std::nullopt : std::optional<QString>(QStringLiteral("project:") + *chosen));
}

QCoro::Task<> ChatState::_pickNotifyMode(QWidget* context, Json chat, std::optional<QPointF> at) {
  QPointer<ChatState> self(this);
  QPointer<AppState> state = this->state();
  if (!state || state->disposed) co_return;
  const QString current = state->threadNotifyMode(chat.is_null() ? nullptr : &chat);
  std::optional<QString> mode;
  try {
    auto menu = showNotifyModeMenu(context ? context : this, current, at);
    mode = co_await std::move(menu);
  } catch (...) {
    platform::logDropped(std::current_exception());
  }
  if (!mode || *mode == current || !self || !self->_mounted() || !state || state->disposed) co_return;
  auto set = state->setThreadNotifyMode(*mode, std::move(chat));
  co_await std::move(set);
}

QCoro::Task<> ChatState::_markUnread(Json chat) {
  QPointer<ChatState> self(this);
  QPointer<AppState> state = this->state();
  if (!state || state->disposed) co_return;
  const bool guest = state->guest;
  auto mark = state->markThreadUnread(std::move(chat), !guest);
  const bool done = co_await std::move(mark);
  if (!done || guest || !self || !self->_mounted() || !self->_view.onMenu) co_return;
  if (self->_input) self->_input->clearFocus();
  const auto onMenu = self->_view.onMenu;
  onMenu();
}

QCoro::Task<bool> ChatState::_telegramLinked() {
  QPointer<AppState> state = this->state();
  if (!state || state->disposed) co_return false;
  const QString path = QStringLiteral("/v1/telegram");
  std::shared_ptr<Api> api = state->api;
  std::optional<Json> answer = PageCache::peek(api.get(), path);
  if (!answer) {
    try {
      auto get = PageCache::get(api.get(), path);
      auto limited = withTimeout(std::move(get), 700ms);
      answer = co_await std::move(limited);
    } catch (...) {
      logDropped(lcArea(), "GET /v1/telegram");
      co_return false;
    }
  }
  co_return jsonTrue(*answer, "linked");
}

QCoro::Task<> ChatState::_openInTelegram() {
  QPointer<AppState> state = this->state();
  if (!state || state->disposed) co_return;
  const std::optional<QString> id = jsonString(state->currentThread, "id");
  if (!id) co_return;
  const platform::Desktop* desktop = state->desktop;
  const auto opener = telegramOpenUrl ? telegramOpenUrl
                                      : std::function<bool(const QString&)>(
                                            [desktop](const QString& link) { return openUrl(link, *desktop); });
  std::exception_ptr failure;
  try {
    std::shared_ptr<Api> api = state->api;
    auto call = api->call(QStringLiteral("GET"), QStringLiteral("/v1/telegram/topic/") + pathSegment(*id) +
                                                     QStringLiteral("?create=1"));
    const Json answer = co_await std::move(call);
    if (!state || state->disposed) co_return;
    const std::optional<QString> url = jsonNonEmpty(answer, "url");
    if (!url) {
      state->say(QStringLiteral("Telegram не подключён"), FailureKind::other);
      co_return;
    }
    if (!opener(*url)) {
      if (QClipboard* clip = QGuiApplication::clipboard()) clip->setText(*url);
      state->say(QStringLiteral("Не открылось — ссылка скопирована"), FailureKind::other);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure && state && !state->disposed)
    state->say(QStringLiteral("Не получилось открыть Telegram. ") + humanError(failure), failure);
}

QCoro::Task<> ChatState::_reconnectGoogle() {
  QPointer<ChatState> self(this);
  QPointer<AppState> state = this->state();
  if (!state || state->disposed) co_return;
  const auto alive = [&] { return self && self->_mounted() && state && !state->disposed; };
  const auto assistant = _hooks.assistant;
  const QString fix = assistant ? assistant->googleFix(*state) : QString();
  const QString path = fix == QLatin1String("gmail") || fix == QLatin1String("calendar")
                           ? QStringLiteral("/v1/integrations/") + fix + QStringLiteral("/connect")
                           : QStringLiteral("/v1/google/connect");
  std::exception_ptr failure;
  try {
    std::shared_ptr<Api> api = state->api;
    auto call = api->call(QStringLiteral("POST"), path);
    const Json answer = co_await std::move(call);
    if (!alive()) co_return;
    if (!answer.is_object()) throw ApiError(502, QStringLiteral("bad_answer"));
    openUrl(jsonString(answer, "url").value_or(QString()), *state->desktop);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (alive())
      state->say(QStringLiteral("Не вышло открыть вход Google. ") + humanError(failure), failure);
    co_return;
  }
  // The hub looks again 20, 60, 120 and 240 s after the browser opened.
  for (const std::chrono::milliseconds wait : {20000ms, 40000ms, 60000ms, 120000ms}) {
    const auto hook = self->googleWait;
    auto pause = hook ? hook(wait) : pauseWhileAlive(QPointer<QObject>(self.data()), wait);
    co_await std::move(pause);
    if (!alive()) co_return;
    if (assistant) assistant->reload(*state);
  }
}

void ChatState::_openTaskChat(const Json& task) {
  QPointer<AppState> state = this->state();
  if (!state || state->disposed) return;
  const std::optional<QString> chatId = jsonNonEmpty(task, "thread_id");
  if (!chatId) return;
  Json row;
  if (const Json* known = jsonRowWithId(state->threads(), *chatId)) {
    row = *known;
  } else {
    row = Json::object();
    row["id"] = chatId->toStdString();
    row["title"] = jsonString(task, "title").value_or(QString()).toStdString();
  }
  platform::outliving([&] { return state->openThread(std::move(row)); });
}
