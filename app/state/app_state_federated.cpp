// Federated chats: in a mirror chat, whether messages go with AI at all,
// which host model the host sponsors and the user picked, the host's
// refusals and the question what to do when the host's budget is spent;
// and the server's federation status with its open invitations.

#include <QPointer>

#include "api/api.h"
#include "api/api_error.h"
#include "state/app_state.h"
#include "core/failures.h"

VELMORA_LOG_AREA("velmora.state")

using platform::quietly;

namespace {

bool sameStatusFlags(const FedStatus& a, const FedStatus& b) {
  return a.enabled == b.enabled && a.hasPeers == b.hasPeers && a.canShareOut == b.canShareOut &&
         a.canAccept == b.canAccept && a.isAdmin == b.isAdmin;
}

}  // namespace

// ---- Per-chat rules ---------------------------------------------------------

bool AppState::_fedPlain(const QString& chatId) const {
  if (currentThreadId() != chatId) return false;
  const auto fed = FedChat::of(currentThread);
  if (!fed || !fed->mirror()) return false;
  if (fed->ai || !fed->aiSponsored.is_null()) return fedNoAiChats.contains(chatId);
  return true;
}

bool AppState::fedOwnAllowed() const {
  if (!currentThreadId()) return false;
  const auto fed = FedChat::of(currentThread);
  return fed && fed->mirror() && fed->ai && (fed->aiOwn || fed->aiSponsored.is_null());
}

std::optional<QString> AppState::_fedHostFor(const QString& chatId) const {
  if (currentThreadId() != chatId) return std::nullopt;
  const auto fed = FedChat::of(currentThread);
  if (!fed || !fed->mirror() || fedNoAiChats.contains(chatId)) return std::nullopt;
  const auto sponsor = fedSponsors.constFind(chatId);
  if (sponsor == fedSponsors.cend() || !sponsor->usable()) return std::nullopt;
  if (const auto chosen = fedHostChoices.constFind(chatId); chosen != fedHostChoices.cend())
    for (const FedModelOpt& m : sponsor->models)
      if (m.id == *chosen) return m.id;
  if (!fedOwnAllowed()) return sponsor->models.front().id;
  return std::nullopt;
}

const FedSponsorMirror* AppState::fedSponsor() const {
  const auto id = currentThreadId();
  if (!id) return nullptr;
  const auto it = fedSponsors.constFind(*id);
  return it == fedSponsors.cend() ? nullptr : &*it;
}

std::optional<QString> AppState::fedHostModel() const {
  const auto id = currentThreadId();
  return id ? _fedHostFor(*id) : std::nullopt;
}

bool AppState::fedNoAi() const {
  const auto id = currentThreadId();
  return id && fedNoAiChats.contains(*id);
}

// ---- Choosing ---------------------------------------------------------------

void AppState::setFedHostModel(const std::optional<QString>& id) {
  const auto chat = currentThreadId();
  if (!chat) return;
  if (!id) {
    if (fedHostChoices.remove(*chat)) notifyListeners();
    return;
  }
  if (const auto it = fedHostChoices.constFind(*chat); it != fedHostChoices.cend() && *it == *id) return;
  fedHostChoices.insert(*chat, *id);
  notifyListeners();
}

void AppState::setFedNoAi(bool on) {
  const auto chat = currentThreadId();
  if (!chat) return;
  const bool had = fedNoAiChats.contains(*chat);
  if (had == on) return;
  if (on)
    fedNoAiChats.insert(*chat);
  else
    fedNoAiChats.remove(*chat);
  notifyListeners();
}

// ---- Loads ------------------------------------------------------------------

QCoro::Task<> AppState::loadFedSponsor(std::optional<QString> chatId) {
  if (disposed) co_return;
  const std::optional<QString> id = chatId ? chatId : currentThreadId();
  if (!id) co_return;
  QPointer<AppState> self(this);
  auto a = api;
  FedSponsorMirror sponsor;
  try {
    auto load = FedApi::of(a).mirrorSponsor(*id);
    sponsor = co_await std::move(load);
  } catch (...) {
    co_return;  // the previous record stays
  }
  if (!self || disposed) co_return;
  const bool usable = sponsor.usable();
  fedSponsors.insert(*id, std::move(sponsor));
  if (!usable) fedHostChoices.remove(*id);
  notifyListeners();
}

QCoro::Task<> AppState::loadFed() {
  if (disposed) co_return;
  QPointer<AppState> self(this);
  auto a = api;
  auto load = FedApi::of(a).status();
  FedStatus status = co_await std::move(load);
  if (!self || disposed) co_return;
  const bool notify = !sameStatusFlags(status, fedStatus);
  fedStatus = status;
  if (notify) notifyListeners();
  if (!status.enabled || !status.canAccept) co_return;
  try {
    auto list = FedApi::of(a).incoming();
    const std::vector<FedIncoming> incoming = co_await std::move(list);
    if (!self || disposed) co_return;
    int open = 0;
    for (const FedIncoming& i : incoming)
      if (i.open()) ++open;
    if (open != fedIncomingCount) {
      fedIncomingCount = open;
      notifyListeners();
    }
  } catch (...) {
    logDropped(lcArea(), "counting incoming invitations");
  }
}

// ---- Refusals and the budget question ---------------------------------------

void AppState::_fedSendError(const OutboxItem* item, std::exception_ptr error, const QString& chatId, bool redo) {
  QString message;
  try {
    if (error) std::rethrow_exception(error);
    return;
  } catch (const ApiError& e) {
    message = e.message;
  } catch (...) {
    // Only the server's sponsor answers ask for more here; the outbox shows the rest.
    return;
  }
  if (message == QLatin1String("sponsor_budget")) {
    FedBudgetPrompt prompt;
    prompt.redo = redo;
    if (item) prompt.itemId = item->id;
    prompt.chatId = chatId;
    prompt.remaining = fedBudgetLeft(error);
    fedBudgetPrompt = std::move(prompt);
    notifyListeners();
  } else if (message == QLatin1String("sponsor_off")) {
    fedHostChoices.remove(chatId);
  } else if (message != QLatin1String("model_not_allowed")) {
    return;
  }
  quietly(loadFedSponsor(chatId));
}

void AppState::fedBudgetAnswer(bool yes) {
  if (!fedBudgetPrompt) return;
  const FedBudgetPrompt prompt = std::move(*fedBudgetPrompt);
  fedBudgetPrompt.reset();
  if (yes) fedHostChoices.remove(prompt.chatId);
  if (yes && prompt.itemId && composerModel)
    if (OutboxItem* item = outbox().find(*prompt.itemId)) {
      item->model = composerModel;
      item->effort = currentEffort();
      if (!outbox().again(item->id)) outbox().touch();
      quietly(_retryOutbox());
    }
  notifyListeners();
}
