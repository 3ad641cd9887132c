#pragma once

// The engine on QtWebEngine: one page per tab in the browser's own profile
// (its cookies and sign-ins kept apart from the user's browsers). Pages stay
// on the web: any other address is refused, and an app link is handed out
// only after the user's yes.

#include <optional>

#include "browser/browser_engine.h"

namespace browser {

// The QtWebEngine maker, or none when the app runs headless or was built
// without QtWebEngine.
std::optional<BrowserEngineFactory> defaultBrowserEngineFactory();
// Whether this build has QtWebEngine.
bool webEngineBuilt();

// How long a page script may take before it counts as unanswered.
int& scriptLimitMs();

}  // namespace browser
