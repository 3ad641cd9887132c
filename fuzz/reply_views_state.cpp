// The state calls of the reply views that come along with the scans (the
// pictures of link cards, the actions of a turn, a block's server client).
// No fuzz target makes a state or a block context, so none runs.

#include <cstdlib>

#include "reply/reply_body.h"
#include "state/open_chat_face.h"

SessionFace::SessionFace(const QPointer<AppState>&) { std::abort(); }
bool OpenChatFace::operator==(const OpenChatFace&) const { std::abort(); }
std::optional<QString> OpenChatFace::chatId() const { std::abort(); }
std::optional<QString> OpenChatFace::projectId() const { std::abort(); }
std::shared_ptr<FileShelf> OpenChatFace::shelf() const { std::abort(); }
Json OpenChatFace::actionsOf(const std::optional<QString>&) const { std::abort(); }
QCoro::Task<std::optional<QByteArray>> OpenChatFace::thumb(QString) const { std::abort(); }
std::optional<QByteArray> OpenChatFace::keptThumb(const QString&) const { std::abort(); }
bool OpenChatFace::tooBig(const PictureBytes&) { std::abort(); }
QCoro::Task<OpenChatFace::PictureBytes> OpenChatFace::projectPicture(QString, QString, std::optional<QString>,
                                                                       bool) const {
  std::abort();
}
OpenChatFace::PictureBytes OpenChatFace::keptPicture(const QString&, const QString&,
                                                     const std::optional<QString>&) const {
  std::abort();
}
RichApi* feed::RichBlockContext::net() const { std::abort(); }
