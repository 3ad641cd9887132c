#include "project/releases.h"

#include <QLayoutItem>
#include <QPointer>
#include <QRegularExpression>
#include <QVBoxLayout>
#include <algorithm>

#include "api/api.h"
#include "core/failures.h"
#include "core/js_text.h"
#include "platform/async.h"
#include "project/project_text.h"
#include "ui/kit/badge.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/progress_bar.h"
#include "ui/kit/sheet.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

VELMORA_LOG_AREA("velmora.project")

namespace project {

namespace {

// The updater's readers live above this layer; these follow the same rules.
std::optional<QString> versionOf(const Json& record) {
  static const QRegularExpression pattern(QStringLiteral("^[0-9]{1,4}\\.[0-9]{1,4}\\.[0-9]{1,7}$"));
  const auto v = jsonString(record, "version");
  if (!v) return std::nullopt;
  const QString t = jsTrim(*v);
  if (!pattern.match(t).hasMatch()) return std::nullopt;
  return t;
}

QStringList newsOf(const Json& record, int limit) {
  QStringList out;
  const Json* news = jsonFind(record, "news");
  if (!news || !news->is_array()) return out;
  for (const Json& item : *news) {
    if (!item.is_string()) continue;
    const QString line = jsTrim(QString::fromStdString(item.get<std::string>()));
    if (!line.isEmpty()) out << line;
  }
  if (out.size() > limit) out = out.mid(out.size() - limit);
  return out;
}

std::optional<QString> notesOf(const Json& record) {
  static const QRegularExpression merge(QStringLiteral("^Merge\\b"));
  static const QRegularExpression branch(QStringLiteral("^(?:feature|fix|docs)/(.+)$"),
                                         QRegularExpression::DotMatchesEverythingOption);
  const QString t = jsTrim(jsonText(record, "notes"));
  if (t.isEmpty() || merge.match(t).hasMatch()) return std::nullopt;
  if (const auto m = branch.match(t); m.hasMatch()) {
    bool blank = false;
    for (QChar c : m.captured(1)) blank = blank || c.isSpace() || c == QChar(0xFEFF);
    if (!blank) return std::nullopt;
  }
  return t;
}

Release releaseOf(const Json& o) {
  Release r;
  r.build = jsonInteger(o, "build").value_or(0);
  r.version = versionOf(o);
  if (auto c = jsonInteger(o, "created")) r.created = QDateTime::fromSecsSinceEpoch(*c).toLocalTime();
  r.news = newsOf(o, 1 << 20);
  return r;
}

}  // namespace

std::vector<Release> parseReleases(const Json& answer) {
  std::vector<Release> out;
  const Json* list = jsonFind(answer, "releases");
  if (!list || !list->is_array()) return out;
  for (const Json& o : *list)
    if (o.is_object() && jsonInteger(o, "build")) out.push_back(releaseOf(o));
  std::stable_sort(out.begin(), out.end(), [](const Release& a, const Release& b) { return a.build > b.build; });
  return out;
}

std::optional<Release> offeredRelease(const Json& record) {
  if (!record.is_object() || !jsonInteger(record, "build")) return std::nullopt;
  Release r = releaseOf(record);
  r.news = newsOf(record, 100);
  if (r.news.isEmpty())
    if (auto notes = notesOf(record)) r.news << *notes;
  return r;
}

QString releaseTitle(const Release& r, const QDateTime& now) {
  QString out = r.version ? QStringLiteral("Версия ") + *r.version : QStringLiteral("Сборка ") + QString::number(r.build);
  if (r.created) {
    const QDate d = r.created->toLocalTime().date();
    out += QStringLiteral(" · ") + QString::number(d.day()) + QLatin1Char(' ') + monthShort(d.month());
    if (d.year() != now.toLocalTime().date().year()) out += QLatin1Char(' ') + QString::number(d.year());
  }
  return out;
}

QString releaseTitle(const Release& r) { return releaseTitle(r, QDateTime::currentDateTime()); }

ReleasesDialog::ReleasesDialog(std::shared_ptr<Api> api, Json latest, qint64 currentBuild, bool webMode,
                               QWidget* parent)
    : QWidget(parent), _api(std::move(api)), _latest(std::move(latest)), _currentBuild(currentBuild), _webMode(webMode) {
  setObjectName(QStringLiteral("releases"));
  _col = new QVBoxLayout(this);
  _col->setContentsMargins(0, 0, 0, 0);
  _col->setSpacing(0);
  _show();
  _tasks.start([this] { return _load(); });
}

QCoro::Task<> ReleasesDialog::_load() {
  QPointer<ReleasesDialog> self(this);
  const std::optional<Release> offered = offeredRelease(_latest);
  std::optional<std::vector<Release>> list;
  try {
    auto ask = _api->call(QStringLiteral("GET"), QStringLiteral("/v1/app/releases?platform=windows"));
    Json answer = co_await std::move(ask);
    if (!self) co_return;
    list = parseReleases(answer);
    if (list->empty() && _webMode) {
      try {
        auto mac = _api->call(QStringLiteral("GET"), QStringLiteral("/v1/app/releases?platform=macos"));
        Json other = co_await std::move(mac);
        if (!self) co_return;
        list = parseReleases(other);
      } catch (const std::exception&) {
        logDropped(lcArea(), "the macOS release list");
      }
      if (!self) co_return;
    }
    if (list->empty() && offered) list = std::vector<Release>{*offered};
  } catch (const std::exception&) {
    logDropped(lcArea(), "loading the releases");
    if (!self) co_return;
    if (offered) list = std::vector<Release>{*offered};
  }
  _loading = false;
  _releases = std::move(list);
  _error = _releases ? std::nullopt
                     : std::optional<QString>(QStringLiteral("Не удалось загрузить список выпусков. Попробуйте позже"));
  _show();
}

void ReleasesDialog::_show() {
  while (QLayoutItem* item = _col->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  const AppTokens& t = AppTokens::of(this);
  if (_error) {
    auto* e = new KitLabel(*_error, AppText::body(), t.red, 0, this);
    e->setObjectName(QStringLiteral("releases-error"));
    _col->addWidget(e);
    return;
  }
  if (_loading) {
    auto* bar = new LinearProgress(this);
    bar->setObjectName(QStringLiteral("releases-loading"));
    _col->addWidget(bar);
    return;
  }
  if (_releases->empty()) {
    _col->addWidget(new KitLabel(QStringLiteral("Выпусков пока нет"), AppText::body(), t.text3, 0, this));
    return;
  }
  for (const Release& r : *_releases) {
    auto* block = new QWidget(this);
    block->setObjectName(QStringLiteral("release-") + QString::number(r.build));
    auto* col = new QVBoxLayout(block);
    col->setContentsMargins(0, 0, 0, 16);
    col->setSpacing(4);
    auto* head = new QHBoxLayout;
    head->setSpacing(8);
    TextStyle strong = AppText::body();
    strong.weight = 600;
    auto* title = new KitLabel(releaseTitle(r), strong, t.text, 0, block);
    head->addWidget(title);
    if (r.build == _currentBuild) {
      auto* b = new AppBadge(QStringLiteral("установлена"), BadgeOptions{.color = t.text2, .background = t.fill}, block);
      b->setObjectName(QStringLiteral("release-badge"));
      head->addWidget(b);
    } else if (r.build > _currentBuild) {
      auto* b = new AppBadge(QStringLiteral("новая"), BadgeOptions{.color = QColor(Qt::white), .background = t.accent}, block);
      b->setObjectName(QStringLiteral("release-badge"));
      head->addWidget(b);
    }
    head->addStretch(1);
    col->addLayout(head);
    if (r.news.isEmpty()) {
      col->addWidget(new KitLabel(QStringLiteral("Без изменений для пользователя"), AppText::caption(), t.text3, 0, block));
    } else {
      for (const QString& line : r.news) {
        auto* l = new KitLabel(QStringLiteral("· ") + line, AppText::body(), t.text, 0, block);
        col->addWidget(l);
      }
    }
    _col->addWidget(block);
  }
}

QCoro::Task<> showReleases(QWidget* context, std::shared_ptr<Api> api, Json latest, qint64 currentBuild, bool webMode) {
  auto shown = showAppDialog<bool>(context, [api, latest, currentBuild, webMode](AppModalHost* host) -> QWidget* {
    auto* body = new ReleasesDialog(api, latest, currentBuild, webMode);
    QPointer<AppModalHost> ref(host);
    auto* close = new AppButton(QStringLiteral("Закрыть"), [ref] {
      if (ref) ref->dismiss();
    }, AppButtonKind::primary, AppButtonSize::lg);
    close->setExpand(true);
    return new AppDialog(AppDialog::Options{.title = QStringLiteral("Что нового"), .content = body, .actions = {close},
                                            .width = 400});
  });
  co_await std::move(shown);
}

}  // namespace project
