#include "chat/chat_hooks.h"

#include "state/app_state.h"

namespace {
void notYet(AppState& state, const QString& what) { state.say(what + QStringLiteral(" — пока нет в этой версии")); }
}  // namespace

void SharingNotBuiltYet::showCollabShareDialog(QWidget*, AppState& state, const QString& kind, const QString&,
                                               const QString&, bool) {
  notYet(state, kind == QLatin1String("project") ? QStringLiteral("Доступ к проекту")
                                                 : QStringLiteral("Доступ к чату"));
}

void SharingNotBuiltYet::showShareDialog(QWidget*, AppState& state, const QString&) {
  notYet(state, QStringLiteral("Публичная ссылка на чат"));
}

void SharingNotBuiltYet::exportChat(QWidget*, AppState& state, const QString&, const QString& format,
                                    const QString&) {
  notYet(state, format == QLatin1String("pdf") ? QStringLiteral("Экспорт в PDF") : QStringLiteral("Экспорт в Markdown"));
}

void PanelsNotBuiltYet::openTerminal(QWidget*, AppState& state, bool) { notYet(state, QStringLiteral("Терминал")); }

void PanelsNotBuiltYet::openChatTasksSheet(QWidget*, AppState& state) {
  notYet(state, QStringLiteral("Саммари задач чата"));
}
