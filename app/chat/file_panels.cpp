#include "chat/file_panels.h"

#include <QPointer>

#include "chat/chat_state.h"
#include "files/artifact_panel.h"
#include "reply/reply_body.h"
#include "state/live_face.h"

namespace {

std::optional<QString> lastMessageId(const LiveFace& state) {
  const Json& messages = state.messages();
  if (!messages.is_array() || messages.empty()) return std::nullopt;
  return jsonString(messages.back(), "id");
}

}  // namespace

QWidget* FilePanels::artifactPanel(AppState& state, const QString& chatId, std::function<void()> close, bool over) {
  const LiveFace st(state);
  auto config = std::make_shared<files::ArtifactPanel::Config>();
  config->api = st.api();
  config->threadId = chatId;
  config->onClose = close;
  config->overlay = over;
  config->revision = lastMessageId(st);
  config->notice = [st](const QString& text, NoticeMark mark) { st.say(text, mark); };
  config->richEnv = [held = QPointer<AppState>(&state)] {
    return feed::richEnv(held, {}, QStringLiteral("artifacts"));
  };
  auto* panel = new files::ArtifactPanel(*config);
  QPointer<files::ArtifactPanel> held(panel);
  config->onAsk = [held](const QString& text) {
    for (QWidget* w = held ? held->parentWidget() : nullptr; w; w = w->parentWidget())
      if (auto* screen = qobject_cast<ChatState*>(w)) return screen->askAboutArtifact(text);
  };
  panel->setConfig(*config);
  // A new last message may bring new artifacts or versions.
  st.onChanged(panel, [held, st, config] {
    if (!held || !st) return;
    const std::optional<QString> revision = lastMessageId(st);
    if (revision == config->revision) return;
    config->revision = revision;
    held->setConfig(*config);
  });
  return panel;
}
