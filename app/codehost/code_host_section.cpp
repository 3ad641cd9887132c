#include "codehost/code_host_section.h"

#include <QPointer>
#include <QVBoxLayout>

#include "codehost/code_host_kit.h"
#include "codehost/github_api.h"
#include "codehost/github_settings_page.h"
#include "codehost/gitlab_api.h"
#include "codehost/gitlab_pages.h"
#include "platform/async.h"
#include "ui/kit/brand_logo.h"
#include "ui/kit/group.h"
#include "ui/kit/lucide.h"
#include "settings_kit/page_stack.h"

namespace codehost {

CodeHostSection::CodeHostSection(SessionFace session, QWidget* parent) : QWidget(parent), _session(std::move(session)) {
  setObjectName(QStringLiteral("code-hosts"));
  _column = new QVBoxLayout(this);
  _column->setContentsMargins(0, 16, 0, 0);
  _column->setSpacing(0);
  _rebuild();
  reload();
}

void CodeHostSection::reload() {
  const quint64 gen = ++_generation;
  std::shared_ptr<Api> api = _session.api();
  if (!api) return;
  QPointer<CodeHostSection> self(this);
  _tasks.start([&] { return [](QPointer<CodeHostSection> self, std::shared_ptr<Api> api, quint64 gen) -> QCoro::Task<> {
    std::optional<bool> github;
    try {
      github = (co_await GithubApi::of(api).settings()).configured;
    } catch (...) {
      // Unknown: the row reads without a state.
      platform::logDropped(std::current_exception());
    }
    if (!self) co_return;
    const GlSettings gitlab = co_await GitlabCache::of(api).settings(api, true);
    if (!self || self->_generation != gen) co_return;
    self->_github = github;
    self->_gitlab = gitlab.configured;
    self->_rebuild();
  }(self, std::move(api), gen); });
}

void CodeHostSection::open(const QString& service) {
  QWidget* page = nullptr;
  if (service == QLatin1String("github"))
    page = new GithubSettingsPage(_session);
  else if (service == QLatin1String("gitlab"))
    page = new GitlabSettingsPage(_session);
  if (!page) return;
  pushPage(this, page);
  QPointer<CodeHostSection> self(this);
  _tasks.start([&] { return [](QPointer<CodeHostSection> self, QWidget* page) -> QCoro::Task<> {
    co_await settings::untilPopped(page);
    if (self) self->reload();
  }(self, page); });
}

void CodeHostSection::_rebuild() {
  while (QLayoutItem* item = _column->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->setParent(nullptr);
      w->deleteLater();
    }
    delete item;
  }
  auto state = [](const std::optional<bool>& on) -> std::optional<QString> {
    if (!on) return std::nullopt;
    return *on ? QStringLiteral("Подключён") : QStringLiteral("Не подключён");
  };
  AppRow::Options gh;
  gh.title = QStringLiteral("GitHub");
  gh.subtitle = QStringLiteral("Статусы PR, запусков Actions и коммитов под ссылками");
  gh.value = state(_github);
  gh.leading = new BrandLogo(Brand::github, 22);
  gh.chevron = true;
  gh.onTap = [this] { open(QStringLiteral("github")); };
  auto* ghRow = new AppRow(gh, this);
  ghRow->setObjectName(QStringLiteral("integration-github"));
  AppRow::Options gl;
  gl.title = QStringLiteral("GitLab");
  gl.subtitle = QStringLiteral("MR и конвейеры вашего сервера GitLab");
  gl.value = state(_gitlab);
  gl.icon = QStringLiteral("git-compare");
  gl.chevron = true;
  gl.onTap = [this] { open(QStringLiteral("gitlab")); };
  auto* glRow = new AppRow(gl, this);
  glRow->setObjectName(QStringLiteral("integration-gitlab"));
  _column->addWidget(appSectionTitle(QStringLiteral("Код"), this));
  _column->addWidget(new AppGroup({ghRow, glRow}, QMargins(16, 0, 16, 0), false, 14, this));
}

}  // namespace codehost
