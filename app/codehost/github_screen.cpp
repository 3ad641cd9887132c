#include "codehost/github_screen.h"

#include <QPainter>
#include <QVBoxLayout>

#include "api/human_error.h"
#include "codehost/code_host_kit.h"
#include "codehost/code_host_labels.h"
#include "codehost/pull_refresh.h"
#include "platform/async.h"
#include "ui/kit/buttons.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/lucide.h"
#include "ui/kit/pressable.h"
#include "ui/kit/wrap_layout.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace codehost {

namespace {
settings::Tone toneOf(GhTone t) {
  switch (t) {
    case GhTone::ok: return settings::Tone::ok;
    case GhTone::warn: return settings::Tone::warn;
    case GhTone::danger: return settings::Tone::danger;
    case GhTone::neutral: break;
  }
  return settings::Tone::neutral;
}

// A list row; one that opens its item is a tap target: hover and press fill,
// focus by Tab, Enter or Space opens it.
class RowView : public Pressable {
 public:
  RowView(const GhRow& r, std::function<void()> open, QWidget* parent) : Pressable(parent) {
    setObjectName(r.key);
    const AppTokens& t = AppTokens::of(this);
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(14, 8, 10, 8);
    auto* col = new QVBoxLayout;
    col->setSpacing(2);
    line->addLayout(col, 1);
    const bool note = r.key == QLatin1String("note");
    TextStyle title = AppText::body();
    title.weight = note ? 500 : 550;
    col->addWidget(new KitLabel(r.title, title, note ? t.text2 : t.text, 2, this));
    if (!r.subtitle.isEmpty()) col->addWidget(new KitLabel(r.subtitle, AppText::caption(), t.text2, 2, this));
    if (!r.pills.empty()) {
      auto* pills = new QWidget(this);
      auto* wrap = new WrapLayout(pills, 6, 4);
      for (const auto& [label, tone] : r.pills) wrap->addWidget(new settings::StatusPill(label, toneOf(tone), true, pills));
      col->addSpacing(3);
      col->addWidget(pills);
    }
    setRadius(10);
    if (open) {
      setAttribute(Qt::WA_Hover);
      setSemanticLabel(r.title);
      setOnTap(std::move(open));
      auto* chevron = new LucideIcon(QStringLiteral("chevron-right"), 18, this);
      chevron->setColor(t.text4);
      line->addWidget(chevron, 0, Qt::AlignVCenter);
    }
  }

  QSize sizeHint() const override { return layout()->sizeHint(); }
  QSize minimumSizeHint() const override { return layout()->minimumSize(); }
  bool hasHeightForWidth() const override { return layout()->hasHeightForWidth(); }
  int heightForWidth(int width) const override { return layout()->totalHeightForWidth(width); }

 protected:
  void paintContent(QPainter& p) override {
    if (!active() || !(pressed() || underMouse())) return;
    const AppTokens& t = AppTokens::of(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(roundedRect(QRectF(rect()), radius()), pressed() ? t.selected : t.fill);
  }
  bool event(QEvent* e) override {
    if (e->type() == QEvent::HoverEnter || e->type() == QEvent::HoverLeave) update();
    return Pressable::event(e);
  }
};
}  // namespace

QWidget* codeHostRow(const GhRow& r, std::function<void()> open, QWidget* parent) {
  return new RowView(r, std::move(open), parent);
}

void fillCodeHostList(QVBoxLayout* column, const std::vector<GhRow>& rows, std::function<void(const QString&)> open,
                      bool noteAsHint) {
  QWidget* host = column->parentWidget();
  const AppTokens& t = AppTokens::of(host);
  QList<QWidget*> group;
  auto flush = [&] {
    if (group.isEmpty()) return;
    column->addWidget(new AppGroup(group, QMargins(16, 0, 16, 0), false, 14, host));
    column->addSpacing(8);
    group.clear();
  };
  for (const GhRow& r : rows) {
    if (r.key.isEmpty()) {
      flush();
      column->addWidget(appSectionTitle(r.title, host));
    } else if (r.key == QLatin1String("repo") || r.key == QLatin1String("project")) {
      flush();
      auto* line = new QWidget(host);
      auto* inset = new QHBoxLayout(line);
      inset->setContentsMargins(20, 4, 20, 2);
      inset->addWidget(new KitLabel(r.title, AppText::caption(), t.text3, 1, line));
      column->addWidget(line);
    } else if (r.key == QLatin1String("note") && noteAsHint) {
      flush();
      column->addWidget(emptyHint(QStringLiteral("code-host-note"), r.title, r.subtitle, nullptr, host));
    } else {
      std::function<void()> tap;
      if (r.url && open) tap = [open, url = *r.url] { open(url); };
      group << codeHostRow(r, tap, host);
    }
  }
  flush();
}

GithubScreen::GithubScreen(SessionFace session, QWidget* parent)
    : settings::SubScreen(QStringLiteral("GitHub"), new PageFill,
                          {new AppIconButton(QStringLiteral("refresh-cw"), {}, QStringLiteral("Обновить"))}, nullptr,
                          parent),
      _session(std::move(session)) {
  setObjectName(QStringLiteral("github-screen"));
  _refresh = findChild<AppIconButton*>();
  for (auto* b : findChildren<AppIconButton*>())
    if (b->objectName() != QLatin1String("sub-screen-back")) _refresh = b;
  _refresh->setObjectName(QStringLiteral("github-screen-refresh"));
  _refresh->setOnPressed([this] {
    if (_loading) return;
    _loading = true;
    load();
  });
  _page = new QVBoxLayout(body());
  _page->setContentsMargins(0, 0, 0, 0);
  load();
}

void GithubScreen::load() {
  const quint64 gen = ++_generation;
  if (_loading) _show();
  QPointer<GithubScreen> self(this);
  std::shared_ptr<Api> api = _session.api();
  if (!api) return;
  _tasks.start([&] { return [](QPointer<GithubScreen> self, std::shared_ptr<Api> api, quint64 gen) -> QCoro::Task<> {
    std::optional<GhOverview> got;
    std::optional<QString> error;
    bool setup = false;
    try {
      got = co_await GithubApi::of(api).overview();
    } catch (const GithubFail& e) {
      error = e.message;
      setup = e.notConfigured();
    } catch (...) {
      error = humanError(std::current_exception());
    }
    if (!self || self->_generation != gen) co_return;
    self->_loading = false;
    self->_needsSetup = setup;
    if (self->_list) self->_list->finish();
    if (got) {
      self->_overview = std::move(got);
      self->_error.reset();
    } else {
      self->_error = error;
    }
    self->_show();
  }(self, api, gen); });
}

void GithubScreen::_show() {
  _refresh->setEnabled(!_loading);
  const bool listed = !(_loading && !_overview) && !_needsSetup && _overview;
  if (!listed && _list) {
    _list->setParent(nullptr);
    _list->deleteLater();
    _list = nullptr;
  }
  while (QLayoutItem* item = _page->takeAt(0)) {
    if (QWidget* w = item->widget(); w && w != _list) {
      w->setParent(nullptr);
      w->deleteLater();
    }
    delete item;
  }
  if (_loading && !_overview) {
    _page->addWidget(new settings::ListSkeleton(4, body()));
    _page->addStretch(1);
    return;
  }
  if (_needsSetup) {
    _page->addWidget(emptyHint(QStringLiteral("github-setup"), QStringLiteral("Подключите GitHub"),
                               QStringLiteral("Здесь будут ваши открытые PR, запросы на ревью и запуски Actions. Нужен "
                                              "токен в Настройках → Интеграции."),
                               new AppButton(QStringLiteral("Настройки"), [this] {
                                 if (onSettings)
                                   onSettings();
                                 else
                                   goBack();
                               }, AppButtonKind::secondary, AppButtonSize::md),
                               body()));
    _page->addStretch(1);
    return;
  }
  if (!_overview) {
    _page->addWidget(emptyHint(QStringLiteral("github-retry"), QStringLiteral("Не загрузилось"),
                               _error.value_or(QStringLiteral("Попробуйте ещё раз.")),
                               new AppButton(QStringLiteral("Повторить"), [this] {
                                 _loading = true;
                                 load();
                               }, AppButtonKind::secondary, AppButtonSize::md),
                               body()));
    _page->addStretch(1);
    return;
  }
  if (!_list) {
    _list = new PullRefresh(body());
    _list->onRefresh = [this] { load(); };
  }
  _page->addWidget(_list, 1);
  QVBoxLayout* column = _list->column();
  while (QLayoutItem* item = column->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->setParent(nullptr);
      w->deleteLater();
    }
    delete item;
  }
  QWidget* host = column->parentWidget();
  if (_error) column->addWidget(new settings::LoadError(*_error, [this] { load(); }, host));
  fillCodeHostList(
      column, githubScreenRows(*_overview), [session = _session](const QString& url) { openOutside(session, url); },
      false);
  column->addSpacing(24);
  column->addStretch(1);
}

}  // namespace codehost
