#include "sharing/shared_copy.h"

#include <QUrl>
#include <QVBoxLayout>

#include "api/api.h"
#include "api/api_error.h"
#include "api/human_error.h"
#include "core/server_time.h"
#include "core/text_cut.h"
#include "core/url_path.h"
#include "sharing/share_link.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/sheet.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace sharing {

namespace {

constexpr int kMaxLink = 2048;
constexpr int kMaxToken = 128;

bool isTokenChar(QChar c) {
  const char16_t u = c.unicode();
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' || u == '_';
}

int portOf(const QUrl& url) { return url.port(url.scheme() == QLatin1String("https") ? 443 : 80); }

// The server's own path, without a trailing "/".
QString basePath(const QUrl& server) {
  QString path = server.path();
  while (path.endsWith(u'/')) path.chop(1);
  return path;
}

}  // namespace

std::variant<QString, LinkProblem> sharedLinkToken(const QString& link, const QString& server) {
  if (link.size() > kMaxLink) return LinkProblem::malformed;
  const QUrl url(link.trimmed(), QUrl::StrictMode);
  const QUrl home(server);
  if (!url.isValid() || url.host().isEmpty()) return LinkProblem::malformed;
  const QString scheme = url.scheme();
  if (scheme != QLatin1String("https") && scheme != QLatin1String("http")) return LinkProblem::malformed;
  if (url.scheme() != home.scheme() || url.host().compare(home.host(), Qt::CaseInsensitive) != 0 ||
      portOf(url) != portOf(home))
    return LinkProblem::otherServer;
  if (!url.userInfo().isEmpty() || url.hasQuery()) return LinkProblem::malformed;
  // Percent escapes stay as written: a token holds none.
  QString path = url.path(QUrl::FullyEncoded);
  const QString prefix = basePath(home) + QStringLiteral("/s/");
  if (!path.startsWith(prefix)) return LinkProblem::malformed;
  path = path.mid(prefix.size());
  if (path.endsWith(u'/')) path.chop(1);
  if (path.isEmpty() || path.size() > kMaxToken || !std::all_of(path.begin(), path.end(), isTokenChar))
    return LinkProblem::malformed;
  return path;
}

std::optional<SharedCopy> SharedCopy::parse(const Json& answer) {
  if (!answer.is_object()) return std::nullopt;
  SharedCopy copy;
  copy.title = cutWithEllipsis(jsonText(answer, "title").simplified(), kMaxTitle);
  if (const Json* created = jsonFind(answer, "created_at")) copy.created = parseServerTime(*created);
  if (const Json* messages = jsonFind(answer, "messages"); messages && messages->is_array())
    for (const Json& m : *messages) {
      if (int(copy.messages.size()) >= kMaxMessages) break;
      const QString text = jsonText(m, "text");
      if (text.trimmed().isEmpty()) continue;
      const bool mine = jsonText(m, "role") == QLatin1String("user");
      QString author = jsonText(m, "author_name").simplified();
      if (author.isEmpty()) author = jsonText(m, "author_username").simplified();
      copy.messages.push_back({mine, cutWithEllipsis(text, kMaxText), mine ? cutWithEllipsis(author, kMaxAuthor) : QString()});
    }
  return copy;
}

QCoro::Task<SharedCopy> fetchSharedCopy(std::shared_ptr<Api> api, QString token) {
  auto calling = api->call(QStringLiteral("GET"), QStringLiteral("/v1/shared/") + pathSegment(token));
  const Json answer = co_await std::move(calling);
  std::optional<SharedCopy> copy = SharedCopy::parse(answer);
  if (!copy) throw ApiError(502, QStringLiteral("bad_answer"));
  co_return std::move(*copy);
}

namespace {

// The host, with the port when it is not the scheme's own.
QString hostOf(const QUrl& url) {
  if (url.port() < 0 || url.port() == portOf(QUrl(url.scheme() + QStringLiteral("://h")))) return url.host();
  return url.host() + u':' + QString::number(url.port());
}

}  // namespace

QString linkProblemText(LinkProblem problem, const QString& link, const QString& server) {
  if (problem == LinkProblem::otherServer) {
    const QString host = hostOf(QUrl(link.left(kMaxLink)));
    return QStringLiteral("Ссылка ведёт на другой сервер (%1), а Velmora работает с %2. Откройте её в браузере.")
        .arg(host.isEmpty() ? QStringLiteral("неизвестный") : cutWithEllipsis(host, 80), hostOf(QUrl(server)));
  }
  return QStringLiteral("Ссылка на копию чата повреждена. Проверьте, что она скопирована целиком.");
}

namespace {

QWidget* copyView(const SharedCopy& copy, const std::shared_ptr<const core::Wiring>& wiring, QWidget* parent) {
  const SharedCopyViews* views = core::findFace<SharedCopyViews>(wiring.get());
  const AppTokens& t = AppTokens::of(parent);
  auto* view = new QWidget(parent);
  view->setObjectName(QStringLiteral("shared-copy"));
  auto* column = new QVBoxLayout(view);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  QString note = QStringLiteral("Копия чата на момент создания ссылки");
  if (copy.created) note += QStringLiteral(" (") + shareDate(*copy.created) + u')';
  column->addWidget(new KitLabel(note + QStringLiteral(". Только для чтения."), AppText::caption(), t.text2, 0, view));
  if (copy.messages.empty())
    column->addWidget(new KitLabel(QStringLiteral("В копии нет сообщений."), AppText::body(), t.text2, 0, view));
  int index = 0;
  for (const SharedCopy::Message& m : copy.messages) {
    const QString caption = !m.mine ? QStringLiteral("Ответ") : m.author.isEmpty() ? QStringLiteral("Вопрос") : m.author;
    auto* who = new KitLabel(caption, AppText::label(), t.text2, 1, view);
    who->setObjectName(QStringLiteral("shared-author-%1").arg(index));
    QWidget* text = !m.mine && views && views->reply ? views->reply(m.text, wiring, view)
                                                     : new KitLabel(m.text, AppText::body(), t.text, 0, view);
    text->setObjectName(QStringLiteral("shared-message-%1").arg(index++));
    column->addWidget(who);
    column->addWidget(text);
  }
  return view;
}

}  // namespace

QCoro::Task<> openSharedLink(QPointer<QWidget> context, SessionFace session, QString link) {
  std::shared_ptr<Api> api = session.api();
  if (!api) co_return;
  const std::variant<QString, LinkProblem> token = sharedLinkToken(link, api->server);
  if (const LinkProblem* problem = std::get_if<LinkProblem>(&token)) {
    session.say(linkProblemText(*problem, link, api->server), FailureKind::other);
    co_return;
  }
  SharedCopy copy;
  try {
    auto fetching = fetchSharedCopy(api, std::get<QString>(token));
    copy = co_await std::move(fetching);
  } catch (...) {
    const std::exception_ptr why = std::current_exception();
    if (apiStatus(why) == 404)
      session.say(kRevokedLinkText, FailureKind::refused);
    else
      session.say(QStringLiteral("Не удалось открыть ссылку. ") + humanError(why), failureKind(why));
    co_return;
  }
  if (!context) co_return;
  AppModalBuilder make = [copy = std::move(copy), wiring = session.wiring()](AppModalHost* host) -> QWidget* {
    auto* close = new AppButton(QStringLiteral("Закрыть"), [host] { host->close(true); }, AppButtonKind::secondary);
    close->setObjectName(QStringLiteral("shared-close"));
    AppDialog::Options o;
    o.title = copy.title.isEmpty() ? QStringLiteral("Копия чата") : copy.title;
    o.content = copyView(copy, wiring, host);
    o.actions = {close};
    o.width = 560;
    return new AppDialog(std::move(o), host);
  };
  auto shown = showAppDialog<bool>(context, std::move(make));
  co_await std::move(shown);
}

}  // namespace sharing
