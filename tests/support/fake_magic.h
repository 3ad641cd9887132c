#pragma once

// Canned rewrites of the fake server's magic route: per action a title, the
// model and a markdown result ("table" holds two tables, "checklist" a
// checklist block), besides the route's own "action", "message_id" and "text".

#include <string>

#include "fake_chats.h"

namespace vtest {

FakeJson cannedMagic(const std::string& action, const std::string& messageId);

}  // namespace vtest
