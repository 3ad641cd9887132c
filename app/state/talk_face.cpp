#include "state/talk_face.h"

#include "state/app_state.h"

QString TalkFace::speechLang() const { return _state ? _state->speechLang() : QStringLiteral("ru"); }

AssistantHub* TalkFace::assistant() const { return _state ? &_state->assistant() : nullptr; }

QCoro::Task<> TalkFace::reopenChat() const {
  QPointer<AppState> st = _state;
  if (!st || st->disposed || !st->currentThread.is_object()) co_return;
  co_await st->openThread(st->currentThread);
}
