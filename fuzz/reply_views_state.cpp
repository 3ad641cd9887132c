// The state calls of the reply views that come along with the scans (the
// pictures of link cards, the actions of a turn, a block's server client).
// No fuzz target makes a state or a block context, so none runs.

#include <cstdlib>

#include "reply/reply_body.h"
#include "state/app_state.h"

std::optional<QString> AppState::currentThreadId() const { std::abort(); }
std::optional<QString> AppState::projectId() const { std::abort(); }
Json AppState::actionsOf(const std::optional<QString>&) const { std::abort(); }
QCoro::Task<std::optional<QByteArray>> AppState::thumb(QString) { std::abort(); }
std::optional<QByteArray> AppState::keptThumb(const QString&) { std::abort(); }
QCoro::Task<AppState::PictureBytes> AppState::projectPicture(QString, QString, std::optional<QString>, bool) {
  std::abort();
}
AppState::PictureBytes AppState::keptPicture(const QString&, const QString&, const std::optional<QString>&) {
  std::abort();
}
RichApi* feed::RichBlockContext::net() const { std::abort(); }
