#include "state/open_chat_face.h"

#include <type_traits>

#include "state/app_state.h"

static_assert(std::is_same_v<OpenChatFace::UnsentFile, AppState::UnsentFile>);
static_assert(std::is_same_v<OpenChatFace::PictureBytes, AppState::PictureBytes>);

namespace {

const Json& nothing() {
  static const Json none;
  return none;
}

const Json& noList() {
  static const Json none = Json::array();
  return none;
}

const Json& noMap() {
  static const Json none = Json::object();
  return none;
}

}  // namespace

bool OpenChatFace::operator==(const OpenChatFace& other) const {
  return _state.data() == other._state.data();
}

// ---- The open chat

std::optional<QString> OpenChatFace::chatId() const {
  return _state ? _state->currentThreadId() : std::nullopt;
}

const Json& OpenChatFace::chat() const { return _state ? _state->currentThread : nothing(); }

const Json& OpenChatFace::messages() const {
  return _state && _state->messages.is_array() ? _state->messages : noList();
}

std::optional<QString> OpenChatFace::projectId() const {
  return _state ? _state->projectId() : std::nullopt;
}

bool OpenChatFace::replying() const { return _state && !_state->liveTurn.is_null(); }

bool OpenChatFace::agentOn() const { return _state && _state->agentOn(); }

std::shared_ptr<FileShelf> OpenChatFace::shelf() const { return _state ? _state->shelf : nullptr; }

void OpenChatFace::focusMessage(const QString& messageId) const {
  if (_state) _state->focusMessage(messageId);
}

QCoro::Task<> OpenChatFace::openThread(Json chat) const {
  QPointer<AppState> st = _state;
  if (!st) co_return;
  co_await st->openThread(std::move(chat));
}

QCoro::Task<> OpenChatFace::refreshLists() const {
  QPointer<AppState> st = _state;
  if (!st) co_return;
  co_await st->refreshLists();
}

QCoro::Task<bool> OpenChatFace::sendFromBlock(QString text) const {
  QPointer<AppState> st = _state;
  if (!st) co_return false;
  co_return co_await st->sendFromBlock(std::move(text));
}

// ---- The reading place

quint64 OpenChatFace::messagesRevision() const { return _state ? _state->messagesRevision : 0; }

int OpenChatFace::focusSerial() const { return _state ? _state->focusSerial : 0; }

quint64 OpenChatFace::loadGen() const { return _state ? _state->loadGen : 0; }

std::optional<QString> OpenChatFace::focusId() const {
  return _state ? _state->focusId : std::nullopt;
}

void OpenChatFace::setFocusId(std::optional<QString> id) const {
  if (_state) _state->focusId = std::move(id);
}

bool OpenChatFace::moreOlder() const { return _state && _state->moreOlder; }

bool OpenChatFace::olderFailed() const { return _state && _state->olderError; }

QCoro::Task<> OpenChatFace::loadOlder() const {
  QPointer<AppState> st = _state;
  if (!st) co_return;
  co_await st->loadOlder();
}

bool OpenChatFace::takeOpenedFromNotice() const {
  if (!_state || !_state->openedFromAssistantNotice) return false;
  _state->openedFromAssistantNotice = false;
  return true;
}

std::optional<qint64> OpenChatFace::unreadFromSeq() const {
  return _state ? _state->unreadFromSeq : std::nullopt;
}

void OpenChatFace::clearUnreadFromSeq() const {
  if (_state) _state->unreadFromSeq.reset();
}

std::optional<OpenChatFace::KeptPlace> OpenChatFace::keptPlace(const QString& chatId) const {
  if (!_state) return std::nullopt;
  const auto it = _state->places.constFind(chatId);
  if (it == _state->places.cend()) return std::nullopt;
  return KeptPlace{it->key, it->top};
}

void OpenChatFace::keepPlace(const QString& chatId, const KeptPlace& place) const {
  if (_state) _state->places.insert(chatId, AppState::KeptPlace{place.key, place.top});
}

void OpenChatFace::forgetPlace(const QString& chatId) const {
  if (_state) _state->places.remove(chatId);
}

// ---- What a reply's turn recorded

const Json* OpenChatFace::turnFact(TurnFact which, const QString& turnKey) const {
  if (!_state) return nullptr;
  const Json* map = nullptr;
  switch (which) {
    case TurnFact::spent:
      map = &_state->spentByTurn;
      break;
    case TurnFact::sources:
      map = &_state->sourcesByTurn;
      break;
    case TurnFact::recorded:
      map = &_state->recordedByTurn;
      break;
    case TurnFact::contexts:
      map = &_state->contextsByTurn;
      break;
    case TurnFact::routeMeta:
      map = &_state->routeMetaByTurn;
      break;
    case TurnFact::efforts:
      map = &_state->effortsByTurn;
      break;
  }
  return map ? jsonFind(*map, jsonKey(turnKey).c_str()) : nullptr;
}

std::optional<qint64> OpenChatFace::took(const QString& turnKey) const {
  if (!_state) return std::nullopt;
  if (const qint64* ms = _state->tookByTurn.find(turnKey)) return *ms;
  return std::nullopt;
}

Json OpenChatFace::actionsOf(const std::optional<QString>& turnId) const {
  return _state ? _state->actionsOf(turnId) : Json::array();
}

std::pair<qint64, qint64> OpenChatFace::actionCount(const QString& turnId) const {
  return _state ? _state->actionCount(turnId) : std::pair<qint64, qint64>{0, 0};
}

bool OpenChatFace::actionsCut(const QString& turnId) const {
  return _state && _state->actionsCut(turnId);
}

const Json& OpenChatFace::actionsByTurn() const {
  return _state && _state->actionsByTurn.is_object() ? _state->actionsByTurn : noMap();
}

qint64 OpenChatFace::countedActions(const QString& turnId) const {
  if (!_state) return 0;
  const auto* counts = _state->actionCounts.find(turnId);
  return counts ? counts->second : 0;
}

int OpenChatFace::countedTurns() const { return _state ? int(_state->actionCounts.size()) : 0; }

bool OpenChatFace::activityOpen(const QString& turnKey) const {
  return _state && _state->openActivities.contains(turnKey);
}

const std::vector<ActivityStep>* OpenChatFace::steps(const QString& turnKey) const {
  return _state ? _state->stepsByTurn.find(turnKey) : nullptr;
}

ActivityView OpenChatFace::activityView() const {
  return _state ? _state->activityView : ActivityView();
}

// ---- The messages' voice and pictures

const QHash<QString, bool>& OpenChatFace::takenFlags() const {
  static const QHash<QString, bool> none;
  return _state ? _state->takenFlags : none;
}

std::optional<QString> OpenChatFace::transcript(const QString& attachmentId) const {
  if (!_state) return std::nullopt;
  const auto it = _state->transcripts.constFind(attachmentId);
  if (it == _state->transcripts.cend()) return std::nullopt;
  return *it;
}

QCoro::Task<std::optional<QByteArray>> OpenChatFace::voice(QString attachmentId) const {
  QPointer<AppState> st = _state;
  if (!st) co_return std::nullopt;
  co_return co_await st->voice(std::move(attachmentId));
}

QCoro::Task<std::optional<QString>> OpenChatFace::transcribe(QString attachmentId) const {
  QPointer<AppState> st = _state;
  if (!st) co_return std::nullopt;
  co_return co_await st->transcribe(std::move(attachmentId));
}

QCoro::Task<std::optional<QByteArray>> OpenChatFace::thumb(QString id) const {
  QPointer<AppState> st = _state;
  if (!st) co_return std::nullopt;
  co_return co_await st->thumb(std::move(id));
}

std::optional<QByteArray> OpenChatFace::keptThumb(const QString& id) const {
  return _state ? _state->keptThumb(id) : std::nullopt;
}

bool OpenChatFace::tooBig(const PictureBytes& bytes) {
  return bytes && bytes == AppState::tooBigToShow;
}

QCoro::Task<OpenChatFace::PictureBytes> OpenChatFace::projectPicture(QString path, QString turnId,
                                                                     std::optional<QString> chatId,
                                                                     bool automatic) const {
  QPointer<AppState> st = _state;
  if (!st) co_return PictureBytes();
  co_return co_await st->projectPicture(std::move(path), std::move(turnId), std::move(chatId),
                                        automatic);
}

OpenChatFace::PictureBytes OpenChatFace::keptPicture(const QString& path, const QString& turnId,
                                                     const std::optional<QString>& chatId) const {
  return _state ? _state->keptPicture(path, turnId, chatId) : nullptr;
}

// ---- The outbox's rows

bool OpenChatFace::linkDown() const { return _state && _state->linkIsDown; }

const Outbox* OpenChatFace::outbox() const { return _state ? &_state->outbox() : nullptr; }

bool OpenChatFace::keptOnDisk(const OutboxItem& item) const { return !_state || _state->outboxKept(item.id); }

std::vector<OpenChatFace::UnsentFile> OpenChatFace::filesOf(const OutboxItem& item) const {
  return _state ? _state->filesOf(item) : std::vector<UnsentFile>();
}

quint64 OpenChatFace::sessionEpoch() { return AppState::sessionGeneration; }

QString OpenChatFace::newId() { return AppState::newId(); }

QString OpenChatFace::reasonText(const Json& error) { return AppState::reasonText(error); }
