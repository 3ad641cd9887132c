#pragma once

// Opening a chat's public link ("<server>/s/<token>") in the app: the link
// is checked against the server the app talks to, the copy is read from it
// (GET /v1/shared/{token}) and shown read-only in a dialog.
//
//   auto opening = sharing::openSharedLink(window, session, link);
//   co_await std::move(opening);  // the copy was shown, or a notice says why not

#include <QCoroTask>
#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "core/json.h"
#include "core/wiring.h"
#include "state/session_face.h"

class Api;

namespace sharing {

// Why a link opens nothing.
enum class LinkProblem {
  otherServer,  // not the server the app talks to
  malformed,    // not "<server>/s/<token>", or a token out of its alphabet
};

// The token of a public link on `server`: 1 to 128 letters, digits, "-" and
// "_"; a trailing "/" and a fragment are allowed, a query or user info not.
std::variant<QString, LinkProblem> sharedLinkToken(const QString& link, const QString& server);

// The frozen copy as the server gives it, cut to what a dialog shows.
struct SharedCopy {
  struct Message {
    bool mine = false;  // the user's question, else a reply
    QString text;
    QString author;  // who asked, when the copy names them
  };
  QString title;
  std::optional<QDateTime> created;
  std::vector<Message> messages;

  static constexpr int kMaxMessages = 500;
  static constexpr int kMaxText = 20000;
  static constexpr int kMaxTitle = 200;
  static constexpr int kMaxAuthor = 80;
  // None when the answer is no object.
  static std::optional<SharedCopy> parse(const Json& answer);
};

// How the copy's replies are drawn, filled by the app: as the feed draws a
// reply's markdown. Not filled (the layer's own tests): their plain text.
struct SharedCopyViews {
  static constexpr const char* kName = "sharing.copy";
  std::function<QWidget*(const QString& markdown, std::shared_ptr<const core::Wiring> wiring, QWidget* parent)>
      reply;
  template <class V>
  void slots(V&& v) const {
    v("reply", reply);
  }
};

// The copy behind a token; throws the request's failure (404 once revoked).
QCoro::Task<SharedCopy> fetchSharedCopy(std::shared_ptr<Api> api, QString token);

// The Russian text of a link that opens nothing.
QString linkProblemText(LinkProblem problem, const QString& link, const QString& server);
inline const QString kRevokedLinkText =
    QStringLiteral("Ссылка не работает: её отозвали или она не существует.");

// Shows the copy the link names, or says why it cannot; never fails.
// Completes when the dialog closes.
QCoro::Task<> openSharedLink(QPointer<QWidget> context, SessionFace session, QString link);

}  // namespace sharing
