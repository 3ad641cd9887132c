#pragma once

// The engine on the page of velmora-web (web_page.h): one page per tab in
// the browser's own profile. Pages stay on the web: any other address is
// refused, and an app link is handed out only after the user's yes.

#include <QVariant>
#include <functional>
#include <memory>
#include <optional>

#include "browser/browser_engine.h"

namespace browser {

class WebPage;
class WebPageHost;
struct PageLoad;

// The page maker, or none when the app runs headless or was built without
// QtWebEngine.
std::optional<BrowserEngineFactory> defaultBrowserEngineFactory();
// The maker of engines on velmora-web's pages; an engine is null when the
// library cannot be loaded.
BrowserEngineFactory webPageFactory();
// An engine on the page `open` makes for it, or null when it makes none.
BrowserEngine* pageEngine(const std::function<std::unique_ptr<WebPage>(WebPageHost*)>& open);
// Lets go of the resident code and read-only data of the libraries the
// engine brought, once no page lives: read again when a page next opens.
void letGoOfEnginePages();
// Whether this build has QtWebEngine.
bool webEngineBuilt();

// Whether a page goes to `url` (fully encoded) by itself; app links are
// offered to the user instead.
bool pageMayGo(const QString& url, bool mainFrame);
// The kind word of a failed load (describeLoadError), or none.
std::optional<QString> loadErrorKind(const PageLoad& load);
// The page state once `load` is reported.
BrowserValue valueAfterLoad(const BrowserValue& now, const PageLoad& load);
// A script result as the engine hands it over.
ScriptValue scriptValueOf(const QVariant& value);

}  // namespace browser
