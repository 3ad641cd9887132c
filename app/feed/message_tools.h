#pragma once

// The extra tools of a message the server holds: bookmark it, start a new
// chat from it and, for a reply, report it. Bookmarks are kept per chat by
// MessageExtrasApi; loadMarks fills them when the screen follows a chat.
//
//   for (auto& tool : feed::messageTools(chat, message, rebuild, view)) tools.push_back(tool);

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

#include "core/json.h"
#include "reply/reply_tools.h"
#include "state/open_chat_face.h"

namespace feed {

// Bookmark, new chat and (replies only) report; none for a message that is
// not on the server. A bookmark change calls `refresh` when it is done,
// whether it went through or not.
std::vector<ToolEntry> messageTools(const OpenChatFace& chat, const Json& message,
                                    std::function<void()> refresh, QWidget* context);

QString forkLabel(const Json& message);
// False when no chat is open or its bookmarks are not known.
bool isMarked(const OpenChatFace& chat, const Json& message);
// Flips the bookmark and says how it went.
QCoro::Task<> toggleMark(OpenChatFace chat, Json message);
// Makes a new chat from the open one up to the message and opens it.
QCoro::Task<> forkFrom(OpenChatFace chat, Json message);
// Loads the open chat's bookmarks, then calls `done`; a failure is silent
// and `done` is not called.
QCoro::Task<> loadMarks(OpenChatFace chat, std::function<void()> done);

}  // namespace feed
