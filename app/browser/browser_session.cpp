#include "browser/browser_session.h"

#include "browser/address.h"
#include "core/js_text.h"
#include "core/link_target.h"

namespace browser {

QString BrowserTab::label() const {
  const BrowserValue& v = value();
  if (!v.error) {
    const QString title = jsTrim(v.title);
    if (!title.isEmpty()) return title;
  }
  const QString address = !v.url.isEmpty() ? v.url : v.errorUrl.value_or(QString());
  const QString host = hostOf(address);
  return host.isEmpty() ? QStringLiteral("Новая вкладка") : host;
}

BrowserSession::~BrowserSession() { dispose(); }

const BrowserTab* BrowserSession::tab() const {
  if (_tabs.empty()) return nullptr;
  return &_tabs[std::clamp(_index, 0, int(_tabs.size()) - 1)];
}

bool BrowserSession::open(const QString& address) {
  if (_disposed || !isWebLink(address)) return false;
  const std::optional<QString> url = canonicalWebUrl(address);
  if (!url) return false;
  for (int i = 0; i < int(_tabs.size()); ++i)
    if (_tabs[i].value().url == *url) {
      select(i);
      return true;
    }
  const BrowserEngines& factory = _engines;
  if (!factory || !*factory || int(_tabs.size()) >= kMaxTabs) return false;
  BrowserEngine* engine = (*factory)();
  if (!engine) return false;
  connect(engine, &BrowserEngine::changed, this, &BrowserSession::changed);
  _tabs.push_back(BrowserTab{engine});
  _index = int(_tabs.size()) - 1;
  Q_EMIT changed();
  engine->load(*url);
  return true;
}

bool BrowserSession::go(const QString& text) {
  const std::optional<QString> address = normalizeAddress(text);
  if (!address) return false;
  const BrowserTab* selected = tab();
  if (!selected) return open(*address);
  selected->engine->load(*address);
  return true;
}

void BrowserSession::select(int position) {
  if (position < 0 || position >= int(_tabs.size()) || position == _index) return;
  _index = position;
  Q_EMIT changed();
}

void BrowserSession::_drop(BrowserEngine* engine) {
  disconnect(engine, nullptr, this, nullptr);
  engine->dispose();
  delete engine;
}

void BrowserSession::close(int position) {
  if (position < 0 || position >= int(_tabs.size())) return;
  BrowserEngine* engine = _tabs[position].engine;
  _tabs.erase(_tabs.begin() + position);
  _drop(engine);
  if (position < _index || _index >= int(_tabs.size())) _index = std::max(0, int(_tabs.size()) - 1);
  Q_EMIT changed();
}

void BrowserSession::closeAll() {
  for (const BrowserTab& t : std::exchange(_tabs, {})) _drop(t.engine);
  _index = 0;
  Q_EMIT changed();
}

void BrowserSession::dispose() {
  if (_disposed) return;
  _disposed = true;
  for (const BrowserTab& t : std::exchange(_tabs, {})) _drop(t.engine);
  _index = 0;
}

}  // namespace browser
