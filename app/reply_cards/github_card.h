#pragma once

// Live GitHub status cards: one card per canonical GitHub link, in a GitHub
// block ("velmora-github", "kavri-github") or under a finished reply whose
// prose names GitHub items. A card seeds from the GitHub client's cache,
// loads the status, and follows a live item with quiet polls every 15 s
// while it is on screen and the app is active, at most 20 until a refresh.
//
//   auto card = GithubCard::create(env, "https://github.com/o/r/pull/1", true);
//   column->add(card);

#include <QPointer>
#include <QRectF>
#include <QString>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "codehost/code_host_labels.h"
#include "codehost/github_api.h"
#include "platform/task_set.h"
#include "reply/reply_body.h"
#include "reply_cards/live_code_card.h"
#include "ui/blocks/feed_block.h"

namespace reply_cards {

// A detail line of a card: its text and, for a toned line, the tone.
struct GhLine {
  QString text;
  std::optional<codehost::GhTone> tone;
  bool operator==(const GhLine&) const = default;
};
// The lines of a branch's detail object.
std::vector<GhLine> githubBranchLines(const Json& detail);
// The detail lines of a status by kind (branches: githubBranchLines).
std::vector<GhLine> githubDetailLines(const codehost::GhStatus& s);
// Failed items first, then active ones, then the rest, each in server order.
std::vector<codehost::GhItem> githubRanked(const std::vector<codehost::GhItem>& items);

class GithubCard : public LiveCodeCard {
 public:
  static constexpr int kPollSeconds = 15;
  static constexpr int kPollSpanSeconds = 300;

  static std::shared_ptr<GithubCard> create(feed::RichBlockContext env, QString link, bool placeholder);
  ~GithubCard() override;
  // Another link or client starts over; the same keeps everything.
  void update(feed::RichBlockContext env, QString link);

  QString key() const { return QStringLiteral("gh|") + _link; }
  const std::optional<codehost::GhStatus>& status() const { return _status; }
  const std::optional<codehost::GithubFail>& failure() const { return _failure; }
  int polls() const { return _polls; }
  bool polling() const;  // the poll timer runs

  void tick() override;
  void setActive(bool active) override;

 protected:
  void _rebuild() override;
  void _backOnScreen() override;

 private:
  GithubCard(feed::RichBlockContext env, QString link, bool placeholder);
  void _start();
  void _bind();
  void _seedOrLoad();
  void _load(bool fresh, bool quiet);
  static QCoro::Task<> _run(std::weak_ptr<GithubCard> weak, QString link, bool fresh, quint64 generation);
  void _schedule();
  bool _allowed() const { return _polls * kPollSeconds < kPollSpanSeconds; }
  void _connectionChanged();
  void _refresh();
  void _open(const QString& url);

  std::optional<codehost::GhStatus> _status;
  std::optional<codehost::GithubFail> _failure;
  std::exception_ptr _error;
  int _polls = 0;
  QPointer<codehost::GithubApi> _github;
  std::shared_ptr<Api> _githubOf;
  platform::TaskSet _tasks;
};

feed::BlockPtr buildGithubBlock(const md::BuildContext& context, const feed::RichBlockContext& env, const QString& body);
feed::BlockPtr githubBelowCards(QWidget* context, const rich::ReplyInfo& info);

}  // namespace reply_cards
