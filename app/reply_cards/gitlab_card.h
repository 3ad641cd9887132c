#pragma once

// Live GitLab status cards: one card per link in a GitLab block
// ("velmora-gitlab"), or under a finished reply for links to the GitLab
// server the user configured. A card shows the item, its state or
// delivery phase, a pipeline strip whose stages unfold their jobs, and
// asks again every 15 s while a pipeline runs and every 60 s while the
// item is otherwise live, only while on screen in an active app.

#include <QPointer>
#include <QString>
#include <memory>
#include <optional>

#include "codehost/gitlab_api.h"
#include "platform/task_set.h"
#include "reply/reply_body.h"
#include "reply_cards/live_code_card.h"

namespace reply_cards {

// The links of a GitLab block body: https with a host, at most 600
// characters, distinct, at most 3; none for a body over 4,000 characters.
QStringList gitlabBlockLinks(const QString& body);
// The detail lines of a status (merge request, branch).
QStringList gitlabDetailLines(const codehost::GlStatus& s);

class GitlabCard : public LiveCodeCard {
 public:
  static constexpr int kFastSeconds = 15;
  static constexpr int kSlowSeconds = 60;

  static std::shared_ptr<GitlabCard> create(feed::RichBlockContext env, QString link, bool placeholder);
  ~GitlabCard() override;
  void update(feed::RichBlockContext env, QString link);

  QString key() const { return QStringLiteral("gl|") + _link; }
  const std::optional<codehost::GlStatus>& status() const { return _status; }
  // The poll period running, in seconds; 0: none.
  int period() const;
  const std::optional<QString>& selectedStage() const { return _stage; }

  void tick() override;
  void setActive(bool active) override;

 protected:
  void _rebuild() override;
  void _backOnScreen() override;

 private:
  GitlabCard(feed::RichBlockContext env, QString link, bool placeholder);
  void _seedAndLoad();
  void _load(bool fresh);
  static QCoro::Task<> _run(std::weak_ptr<GitlabCard> weak, std::shared_ptr<Api> api, QString link, bool fresh,
                            quint64 generation);
  void _schedule();
  bool _live() const;
  void _open(const QString& url);
  void _tapStage(const QString& name);

  std::optional<codehost::GlStatus> _status;
  std::optional<QString> _error;
  std::optional<QString> _stage;
  bool _followed = false;
  int _period = 0;
  platform::TaskSet _tasks;
};

// The cards below a reply: empty until the GitLab settings say which host
// is the user's, then one card per link to that host.
class GitlabLinks : public feed::WrapperBlock {
 public:
  static std::shared_ptr<GitlabLinks> create(feed::RichBlockContext env, QString text);
  void update(feed::RichBlockContext env, QString text);
  const QStringList& links() const { return _links; }
  QString key() const { return QStringLiteral("gl-links|") + _env.turnId; }

 protected:
  QSizeF layout(qreal width) override;
  Block* inner() const override { return _column.get(); }

 private:
  GitlabLinks(feed::RichBlockContext env, QString text) : _env(std::move(env)), _text(std::move(text)) {}
  void _syncOrFind();
  static QCoro::Task<> _find(std::weak_ptr<GitlabLinks> weak, std::shared_ptr<Api> api);
  void _set(QStringList links);
  std::weak_ptr<GitlabLinks> _weak() const;

  feed::RichBlockContext _env;
  QString _text;
  QStringList _links;
  feed::BlockPtr _column;
  platform::TaskSet _tasks;
};

feed::BlockPtr buildGitlabBlock(const md::BuildContext& context, const feed::RichBlockContext& env, const QString& body);
feed::BlockPtr gitlabBelowCards(QWidget* context, const rich::ReplyInfo& info);

}  // namespace reply_cards
