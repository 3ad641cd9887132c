#include "terminal/terminal_hub.h"

#include <algorithm>

#include "api/api.h"
#include "core/failures.h"
#include "core/js_text.h"
#include "platform/async.h"

VELMORA_LOG_AREA("velmora.terminal")

namespace terminal {

TerminalHub::TerminalHub() {
  makeClient = [](std::shared_ptr<Api> api) { return std::make_shared<TerminalApi>(std::move(api)); };
}

TerminalHub& terminalHub() {
  static auto* hub = new TerminalHub();
  return *hub;
}

QCoro::Task<bool> TerminalHub::open(LiveFace state, TerminalTarget target,
                                    std::shared_ptr<TerminalApi> client) {
  if (opening) co_return false;
  if (int(tabs.size()) >= kMaxTabs) {
    error = QStringLiteral("Не больше 4 вкладок. Закройте одну");
    _notify();
    co_return false;
  }
  if (!client) client = makeClient(state.api());
  error.reset();
  opening = target.title;
  _notify();
  try {
    auto confirming = client->confirmOwner(target);
    if (!co_await std::move(confirming)) {
      error = QStringLiteral("Подтверждение не пройдено");
      opening.reset();
      _notify();
      co_return false;
    }
    auto creating = client->create(target);
    const TerminalInfo info = co_await std::move(creating);
    auto session = std::make_shared<TerminalSession>(client, target, info, clock);
    session->title = info.title;
    tabs.push_back(session);
    index = int(tabs.size()) - 1;
    picking = false;
    platform::quietly(session->_open());
    opening.reset();
    _notify();
    co_return true;
  } catch (...) {
    const auto failure = std::current_exception();
    opening.reset();
    error = terminalError(failure);
    _notify();
    co_return false;
  }
}

QCoro::Task<bool> TerminalHub::openSandbox(LiveFace state) {
  TerminalTarget target = sandboxOf(state);
  auto opening = open(state, std::move(target));
  co_return co_await std::move(opening);
}

TerminalTarget TerminalHub::sandboxOf(const LiveFace& state) {
  TerminalTarget t;
  t.kind = QStringLiteral("sandbox");
  const Json& chat = state.openChat();
  if (chat.is_object() && jsonText(chat, "space_mode") == QLatin1String("per_chat") && !jsonTrue(chat, "shared")) {
    t.id = QStringLiteral("chat-") + jsonMemberText(chat, "id");
    const QString title = jsTrim(jsonMemberText(chat, "title"));
    t.title = title.isEmpty() ? QStringLiteral("Папка чата") : QStringLiteral("Папка чата «") + title + QStringLiteral("»");
    return t;
  }
  const std::optional<QString> project = state.projectId();
  t.id = project.value_or(QStringLiteral("general"));
  t.title = QStringLiteral("Песочница");
  if (project && state.projects().is_array())
    for (const Json& p : state.projects())
      if (p.is_object() && jsonMemberText(p, "id") == *project) {
        t.title = QStringLiteral("Песочница «") + jsonMemberText(p, "title") + QStringLiteral("»");
        break;
      }
  return t;
}

void TerminalHub::select(int i) {
  if (i < 0 || i >= int(tabs.size())) return;
  index = i;
  picking = false;
  _notify();
}

void TerminalHub::pick() {
  picking = true;
  error.reset();
  _notify();
}

void TerminalHub::openPanel() {
  panelOpen = true;
  if (tabs.empty()) picking = true;
  _notify();
}

void TerminalHub::closePanel() {
  if (!panelOpen) return;
  panelOpen = false;
  _notify();
}

void TerminalHub::zoom(double delta) {
  fontSize = std::clamp(fontSize + delta, 10.0, 24.0);
  _notify();
}

void TerminalHub::resize(double fraction) {
  panelFraction = std::clamp(fraction, 0.3, 0.7);
  _notify();
}

TerminalSession* TerminalHub::active() const {
  if (tabs.empty()) return nullptr;
  return tabs[size_t(std::clamp(index, 0, int(tabs.size()) - 1))].get();
}

int TerminalHub::indexOf(const TerminalSession* s) const {
  for (size_t i = 0; i < tabs.size(); ++i)
    if (tabs[i].get() == s) return int(i);
  return -1;
}

QCoro::Task<> TerminalHub::closeTab(int i) {
  if (i < 0 || i >= int(tabs.size())) co_return;
  std::shared_ptr<TerminalSession> removed = tabs[size_t(i)];
  tabs.erase(tabs.begin() + i);
  if (index >= int(tabs.size())) index = std::max(0, int(tabs.size()) - 1);
  if (tabs.empty()) picking = true;
  _notify();
  co_await removed->shutdown();
}

QCoro::Task<> TerminalHub::reopen(LiveFace state, int i, std::shared_ptr<TerminalApi> client) {
  if (i < 0 || i >= int(tabs.size())) co_return;
  const TerminalTarget target = tabs[size_t(i)]->target;
  co_await closeTab(i);
  co_await open(state, target, std::move(client));
}

QCoro::Task<> TerminalHub::endSignIn(std::shared_ptr<Api> api) {
  std::vector<std::shared_ptr<TerminalSession>> leaving;
  for (auto it = tabs.begin(); it != tabs.end();) {
    if (!api || ((*it)->api && (*it)->api->api() == api)) {
      leaving.push_back(*it);
      it = tabs.erase(it);
    } else {
      ++it;
    }
  }
  if (leaving.empty()) co_return;
  index = std::clamp(index, 0, std::max(0, int(tabs.size()) - 1));
  if (tabs.empty()) {
    picking = true;
    panelOpen = false;
  }
  error.reset();
  _notify();
  std::vector<std::shared_ptr<platform::Completion>> all;
  for (auto& s : leaving) all.push_back(platform::Completion::start(s->shutdown()));
  try {
    co_await platform::whenAll(std::move(all));
  } catch (...) {
    logDropped(lcArea(), "shutting down the terminals of a sign-in");
  }
}

QString terminalAskText(const QString& text) {
  QString t = text.size() > 4000 ? text.left(4000) : text;
  qsizetype end = t.size();
  while (end > 0 && jsBlank(t[end - 1])) --end;
  t.truncate(end);
  return QStringLiteral("Вывод терминала:\n```\n") + t + QStringLiteral("\n```\n");
}

}  // namespace terminal
