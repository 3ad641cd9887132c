#include "chat/file_panels.h"

#include <QPointer>

#include "chat/chat_state.h"
#include "files/artifact_panel.h"
#include "state/app_state.h"

namespace {

std::optional<QString> lastMessageId(const AppState& state) {
  if (!state.messages.is_array() || state.messages.empty()) return std::nullopt;
  return jsonString(state.messages.back(), "id");
}

}  // namespace

QWidget* FilePanels::artifactPanel(AppState& state, const QString& chatId, std::function<void()> close, bool over) {
  QPointer<AppState> st(&state);
  auto config = std::make_shared<files::ArtifactPanel::Config>();
  config->api = state.api;
  config->threadId = chatId;
  config->onClose = close;
  config->overlay = over;
  config->revision = lastMessageId(state);
  config->notice = [st](const QString& text, bool bad) {
    if (st) st->say(text, bad);
  };
  auto* panel = new files::ArtifactPanel(*config);
  QPointer<files::ArtifactPanel> held(panel);
  config->onAsk = [held](const QString& text) {
    for (QWidget* w = held ? held->parentWidget() : nullptr; w; w = w->parentWidget())
      if (auto* screen = qobject_cast<ChatState*>(w)) return screen->askAboutArtifact(text);
  };
  panel->setConfig(*config);
  // A new last message may bring new artifacts or versions.
  QObject::connect(&state, &AppState::changed, panel, [held, st, config] {
    if (!held || !st) return;
    const std::optional<QString> revision = lastMessageId(*st);
    if (revision == config->revision) return;
    config->revision = revision;
    held->setConfig(*config);
  });
  return panel;
}
