#pragma once

// Russian captions of the federation records and the chat, project and
// message maps they come with, and the texts of federation failures.

#include <QString>
#include <exception>
#include <optional>

#include "core/json.h"

namespace sharing {

// A model of the hosting server, offered in a mirror chat.
bool isHostModel(const std::optional<QString>& id);
bool isMirrorProject(const Json& project);
// Shared with this user, or a mirror.
bool isSharedProject(const Json& project);
// The trimmed "author_server_name" when not blank.
std::optional<QString> authorServerName(const Json& message);

// The caption under a reply in a federated chat; none unless "fed_turn" is a map.
std::optional<QString> fedTurnCaption(const Json& turn);
QString fedMirrorHeader(const QString& server, const QString& owner);
QString fedUnavailableText(const QString& server);
std::optional<QString> fedProjectHostCaption(const Json& project);
QString fedProjectMirrorHeader(const QString& server, const QString& owner);
QString fedProjectOpenTo(const QString& names);
// Of a share's unread count; none unless an integer.
std::optional<QString> readCaption(const Json& unread);
QString fedRoleName(const QString& role);
QString fedProjectInviteLine(const QString& inviter, const QString& server, const QString& title);
QString fedShareWarning(const QString& server);
QString fedProjectShareWarning(const QString& server);

// The text of a federation failure; `project` for the project screens.
QString fedError(std::exception_ptr error, bool project = false);

}  // namespace sharing
