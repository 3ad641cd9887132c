#pragma once

// The local server's lines for the media studio: "/media-hold quote" (or
// submit) holds the next such request before it is handled, "/media-release
// quote" lets it go, and "/media-state" prints "media " and
// {"posts": {submission id: job posts}, "quotes": N, "held": {"quote": N, "submit": N}}.

#include <functional>
#include <string>

#include "fake_media.h"

namespace vtest {

// False for other lines.
bool mediaLine(FakeMedia& media, const std::string& line, const std::function<void(const std::string&)>& say);

}  // namespace vtest
