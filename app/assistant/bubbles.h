#pragma once

#include <functional>

// The text rules of the assistant's chat: a reply cut into speech bubbles
// and full-width blocks, the part of a reply shown at all, the owner-side
// service messages, and the state words of the header and the home card.

#include <QString>
#include <vector>

#include "core/json.h"
#include "reply/reply_body.h"

namespace assistant {

using feed::AssistantPart;
using feed::AssistantPartKind;

// Bubbles, rich blocks (fences, tables, picture runs, project file links) and
// "velmora-next" blocks; short bubbles merged. `live`: the reply still streams.
std::vector<AssistantPart> splitAssistantParts(const QString& text, bool live = false);
// The same, walked from the start; splitAssistantParts walks a text that
// extends the last one on from its last settled line.
std::vector<AssistantPart> splitAssistantPartsAnew(const QString& text, bool live = false);
// The reply without a trailing alert tag; empty for the silent answers (and,
// while live, for what may still become one).
QString assistantVisibleText(const QString& text, bool live = false);
// Written by the assistant's machinery in the owner's name.
bool isAutoMessage(const QString& text);
// A service message that wakes the assistant; hidden in every chat.
bool isHiddenWakePayload(const QString& text);

// A message left out of the feed: a wake payload in any chat; in the
// assistant's chat an owner-side service message the server posted (one this
// app's composer sent is never hidden).
// `composedHere` is asked only when the answer depends on it.
bool hiddenInFeed(const Json& message, bool assistantChat, const std::function<bool()>& composedHere);

// "3 поручения".
QString tasksWord(qint64 n);
QString assistantStatusText(int activeTasks, bool busy);
QString assistantCardStatus(int activeTasks, bool enabled, int waitingTasks);

// Widest bubbles for an available width (infinite or NaN: unbounded).
double assistantBubbleMaxWidth(double available);
double assistantMineMaxWidth(double available);

// The line patterns, for their peers.
namespace patterns {
const QString& fenceOpen();
const QString& tableSep();
const QString& singleColTableSep();
const QString& standaloneImage();
const QString& standaloneFileLink();
const QString& trailingAlertTag();  // case-insensitive
}  // namespace patterns

}  // namespace assistant
