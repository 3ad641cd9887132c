// The "+" button's menu, the gallery import and the drop target of the chat body.

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

#include "api/human_error.h"
#include "chat/chat_state.h"
#include "chat/composer_box.h"
#include "gallery/gallery_screen.h"
#include "composer/plus_extras.h"
#include "composer/plus_sheet.h"
#include "platform/async.h"
#include "platform/file_dialogs.h"
#include "platform/first_frame.h"

namespace {

const char16_t kNotAttached[] = u"Не получилось приложить. ";

ChatPlus& plusOf(ChatState& screen) { return screen.plusState(); }

QCoro::Task<> nothing() { co_return; }

QCoro::Task<std::optional<PlusExtras>> loadExtras(QPointer<AppState> session, std::optional<QString> projectId,
                                                 bool settings) {
  if (!session) co_return std::nullopt;
  auto read = readPlusFacts(session->api, projectId, session->currentThread);
  const PlusFacts facts = co_await std::move(read);
  if (!session) co_return std::nullopt;
  PlusExtras extras =
      plusExtras(facts, session->currentThread, session->newIntegrationsOff, session->newTools, projectId);
  if (!settings) extras.rows.clear();
  co_return extras;
}

// Switches one tool or integration for the chat the menu opened in.
QCoro::Task<bool> toggleFor(QPointer<AppState> session, std::optional<QString> chatId, QString id, bool on) {
  if (!session) co_return false;
  if (id.startsWith(QLatin1String("mcp:"))) {
    auto set = session->setChatTool(chatId, QStringLiteral("mcp"), id.mid(4), on);
    co_return co_await std::move(set);
  }
  if (id.startsWith(QLatin1String("skill:"))) {
    auto set = session->setChatTool(chatId, QStringLiteral("skills"), id.mid(6), on);
    co_return co_await std::move(set);
  }
  Json record;
  if (!session->currentThread.is_null() && chatId && session->currentThreadId() == chatId) {
    record = session->currentThread;
  } else if (session->currentThread.is_null() && !chatId) {
    record = Json{{"integrations_off", session->newIntegrationsOff.is_array() ? session->newIntegrationsOff
                                                                              : Json::array()}};
  } else {
    // Another chat is open by now.
    co_return false;
  }
  auto set = session->setChatIntegrations(integrationsOffAfter(record, id, on));
  co_return co_await std::move(set);
}

QCoro::Task<> pickFilesInto(QPointer<ChatState> screen, std::shared_ptr<QStringList> out) {
  if (!screen) co_return;
  if (auto hook = plusOf(*screen).pickFiles) {
    auto pick = hook(screen);
    *out = co_await std::move(pick);
    co_return;
  }
  *out = platform::askOpenFiles(screen, QStringLiteral("Приложить файлы"));
}

QCoro::Task<> galleryInto(QPointer<ChatState> screen, std::shared_ptr<std::optional<GalleryResult>> out) {
  if (!screen) co_return;
  auto hook = plusOf(*screen).gallery;
  auto show = hook ? hook(screen) : showGallery(screen);
  *out = co_await std::move(show);
}

QCoro::Task<> attachFiles(QPointer<ChatState> screen) {
  QPointer<AppState> session(screen ? screen->state() : nullptr);
  if (!session) co_return;
  try {
    auto paths = std::make_shared<QStringList>();
    std::function<QCoro::Task<>()> pick = [screen, paths] { return pickFilesInto(screen, paths); };
    auto chosen = session->choosing(std::move(pick));
    co_await std::move(chosen);
    if (!session || paths->isEmpty()) co_return;
    auto attached = session->attachPaths(*paths);
    if (screen && screen->mounted() && screen->composerField()) screen->composerField()->setFocus(Qt::OtherFocusReason);
    co_await std::move(attached);
  } catch (...) {
    if (session)
      session->say(QString::fromUtf16(kNotAttached) + humanError(std::current_exception()),
                   std::current_exception());
  }
}

// Takes drags of local files anywhere over the chat body.
class DropFilter : public QObject {
 public:
  DropFilter(ChatState* screen, QWidget* body) : QObject(body), _screen(screen), _body(body) {
    body->setAcceptDrops(true);
    qApp->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type type = event->type();
    if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop) return false;
    auto* target = qobject_cast<QWidget*>(watched);
    if (!target || !_body || !_screen || (target != _body && !_body->isAncestorOf(target))) return false;
    auto* drop = static_cast<QDropEvent*>(event);
    if (!hasFiles(drop->mimeData())) return false;
    if (type != QEvent::Drop) {
      drop->acceptProposedAction();
      return true;
    }
    // A voice recording ignores the whole drop.
    if (_screen->recording()) {
      drop->ignore();
      return true;
    }
    drop->acceptProposedAction();
    dropped(drop->mimeData()->urls());
    return true;
  }

 private:
  static bool hasFiles(const QMimeData* mime) {
    if (!mime || !mime->hasUrls()) return false;
    const QList<QUrl> urls = mime->urls();
    return std::any_of(urls.begin(), urls.end(), [](const QUrl& u) { return u.isLocalFile(); });
  }

  void dropped(const QList<QUrl>& urls) {
    AppState* state = _screen->state();
    if (!state) return;
    QStringList files;
    for (const QUrl& url : urls) {
      if (!url.isLocalFile()) continue;
      const QString path = url.toLocalFile();
      if (QFileInfo(path).isDir()) {
        // Each further folder's notice replaces the one before.
        state->say(QStringLiteral("«") + QFileInfo(QDir::cleanPath(path)).fileName() +
                       QStringLiteral("» — папка; можно приложить только файлы"), FailureKind::other);
        continue;
      }
      files << path;
    }
    if (!files.isEmpty()) platform::outliving([&] { return state->attachPaths(files); });
  }

  QPointer<ChatState> _screen;
  QPointer<QWidget> _body;
};

QCoro::Task<> prefetch(QPointer<ChatState> screen, std::shared_ptr<Api> api, std::optional<QString> projectId,
                       Json chat, QString key) {
  try {
    auto read = readPlusFacts(api, projectId, chat);
    co_await std::move(read);
  } catch (...) {
    // The next prefetch for this chat tries again.
    if (screen && screen->plusState().prefetchKey == key) screen->plusState().prefetchKey.reset();
  }
}

}  // namespace

ChatPlus& ChatState::plusState() {
  if (!_plus) _plus = std::make_shared<ChatPlus>();
  return *_plus;
}

void ChatState::_attachMenu() {
  if (!_view.state || _recording) return;
  _tasks.start([&] { return _plusMenu(); });
}

QCoro::Task<> ChatState::_plusMenu() {
  AppState* state = _view.state;
  if (!state || _recording) co_return;
  plusOf(*this);
  QPointer<ChatState> self(this);
  QPointer<AppState> session(state);
  // Fixed while the popover is shown.
  const std::optional<QString> chatId = state->currentThreadId();
  const std::optional<QString> projectId = state->projectId();
  const bool settings = bool(_view.onSettings);
  const bool assistant = _assistantMode();

  PlusExtras first = plusExtras(plus::_lastPlusFacts.value_or(PlusFacts{}), state->currentThread,
                                state->newIntegrationsOff, state->newTools, projectId);
  if (!settings) first.rows.clear();
  PlusSheetInput input;
  input.agentOn = state->agentOn();
  input.assistantMode = assistant;
  input.load = [session, projectId, settings] { return loadExtras(session, projectId, settings); };
  if (!assistant) input.media = _hooks.media;
  input.state = session;
  input.draftKey = _draftKey;
  input.setAgent = [session](bool on) { return session ? session->setAgent(on) : nothing(); };
  input.toggle = [session, chatId](QString id, bool on) { return toggleFor(session, chatId, std::move(id), on); };
  input.rows = std::move(first.rows);
  input.toggles = std::move(first.toggles);

  QWidget* anchor = findChild<QWidget*>(QStringLiteral("composer-attach"));
  auto shown = showPlusPopover(anchor ? anchor : this, std::move(input));
  const std::optional<PlusAction> action = co_await std::move(shown);
  if (!action || !self || !self->_mounted() || !session) co_return;

  auto openSettings = [self](const QString& section, int tab) {
    if (self && self->_view.onSettings) self->_view.onSettings(section, tab);
  };
  switch (*action) {
    case PlusAction::file: {
      auto attach = attachFiles(self);
      co_await std::move(attach);
      break;
    }
    case PlusAction::paste: {
      auto paste = _pasteFromClipboard(true);
      co_await std::move(paste);
      break;
    }
    case PlusAction::media:
      if (_input) _input->setFocus(Qt::OtherFocusReason);
      break;
    case PlusAction::tools:
    case PlusAction::skills:
      openSettings(QStringLiteral("tools"), 0);
      break;
    case PlusAction::mcp:
      openSettings(QStringLiteral("tools"), 1);
      break;
    case PlusAction::integrations:
      openSettings(QStringLiteral("integrations"), 0);
      break;
    case PlusAction::gallery: {
      auto gallery = _fromGallery();
      co_await std::move(gallery);
      break;
    }
    case PlusAction::camera: {
      auto camera = _camera();
      co_await std::move(camera);
      break;
    }
    case PlusAction::screen:
      // The desktop quick actions have nothing to start here.
      break;
  }
}

QCoro::Task<> ChatState::_fromGallery() {
  QPointer<ChatState> self(this);
  QPointer<AppState> session(_view.state);
  if (!session) co_return;
  try {
    auto choice = std::make_shared<std::optional<GalleryResult>>();
    std::function<QCoro::Task<>()> show = [self, choice] { return galleryInto(self, choice); };
    auto chosen = session->choosing(std::move(show));
    co_await std::move(chosen);
    if (!session || !*choice) co_return;
    const GalleryResult& c = **choice;
    if (c.lost == 1)
      session->say(QStringLiteral("Одно из выбранных не получено (в iCloud без связи или удалено) — оно не приложено"), FailureKind::other);
    else if (c.lost > 1)
      session->say(QStringLiteral("Не получено выбранных: ") + QString::number(c.lost) +
                       QStringLiteral(" (в iCloud без связи или удалены) — они не приложены"), FailureKind::other);
    if (c.picks.empty()) co_return;
    std::vector<AppState::PickedItem> items;
    for (const GalleryPick& pick : c.picks) {
      items.push_back(AppState::PickedItem{pick.bytes, pick.name, pick.path, nullptr});
    }
    auto attached = session->attachPicked(std::move(items));
    if (self && self->_mounted() && self->_input) self->_input->setFocus(Qt::OtherFocusReason);
    co_await std::move(attached);
  } catch (...) {
    if (session)
      session->say(QString::fromUtf16(kNotAttached) + humanError(std::current_exception()),
                   std::current_exception());
  }
}

void ChatState::_dropTarget(QWidget* child) {
  if (!child) return;
  plusOf(*this);
  new DropFilter(this, child);
  // The chat body is made once: the plus facts are read ahead after its first
  // frame, and at a start after the window's first frame (the reading loads
  // the HTTP library and asks the server).
  QPointer<ChatState> self(this);
  QTimer::singleShot(0, this, [self] {
    if (!self) return;
    ChatState* chat = self;
    platform::FirstFrame::after(chat, [chat] {
      if (chat->_mounted()) chat->_prefetchPlus();
    });
  });
}

void ChatState::_prefetchPlus() {
  AppState* state = _view.state;
  if (!state || !_mounted()) return;
  ChatPlus& plus = plusOf(*this);
  if (!_hooks.media->catalog()) _hooks.media->refresh(*state);
  const std::optional<QString> projectId = state->projectId();
  const QString key = plusChatKey(state->currentThread, projectId);
  if (plus.prefetchKey == key || (plus::_lastPlusFacts && plus::_lastPlusFacts->chatKey == key)) return;
  plus.prefetchKey = key;
  _tasks.start([this, api = state->api, projectId, chat = state->currentThread, key] {
    return prefetch(this, api, projectId, chat, key);
  });
}
