#include "settings/settings_appearance.h"

#include <QVBoxLayout>

#include "dialogs/text_scale_control.h"
#include "core/wiring.h"
#include "settings/page_blocks.h"
#include "state/view_settings.h"
#include "ui/kit/group.h"
#include "ui/kit/keyboard.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/lucide.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace settings {

namespace {

QWidget* heading(QWidget* w, const QString& text) {
  auto* l = new KitLabel(text, AppText::body(), AppTokens::of(w).text3, 0);
  l->setContentsMargins(4, 0, 4, 16);
  return l;
}

QWidget* sectionTitle(QWidget* w, const QString& text) {
  auto* l = new KitLabel(text, AppText::caption(), AppTokens::of(w).text3, 1);
  l->setHeading(true);
  l->setContentsMargins(4, 0, 4, 6);
  return l;
}

// A row that is chosen by a tap, with a check mark on the current one.
AppRow* choice(QWidget* w, const QString& key, const QString& title, std::optional<QString> sub, bool current,
               std::function<void()> tap) {
  AppRow::Options o;
  o.title = title;
  o.subtitle = std::move(sub);
  o.maxLines = 4;
  o.onTap = std::move(tap);
  if (current) {
    auto* check = new LucideIcon(QStringLiteral("check"), 20);
    check->setColor(AppTokens::of(w).accent);
    o.trailing = check;
  }
  auto* r = new AppRow(o);
  r->setObjectName(key);
  r->setProperty("rowTitle", title);
  r->setProperty("checked", current);
  r->setRadio(true);
  r->setToggled(current);
  return r;
}

void clear(QVBoxLayout* box) {
  while (QLayoutItem* it = box->takeAt(0)) {
    if (QWidget* w = it->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete it;
  }
}

}  // namespace

AppearancePage::AppearancePage(AccountFace account, QWidget* parent)
    : QWidget(parent), _account(std::move(account)) {
  setObjectName(QStringLiteral("settings-appearance"));
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  v->addWidget(heading(this, QStringLiteral("Тема и что видно в чате, пока модель работает.")));
  _themeBox = new QVBoxLayout;
  v->addLayout(_themeBox);
  auto* scale = new TextScaleSettingsSection(_account.prefs());
  scale->setObjectName(QStringLiteral("text-scale-settings-section"));
  v->addWidget(scale);
  _activityBox = new QVBoxLayout;
  v->addLayout(_activityBox);
  // The block on how links from replies open; none: no block.
  if (const auto* blocks = core::findFace<PageBlocks>(_account.wiring().get()); blocks && blocks->linkSettings) {
    QWidget* links = blocks->linkSettings();
    links->setObjectName(QStringLiteral("link-open-settings"));
    v->addSpacing(20);
    v->addWidget(links);
  }
  v->addStretch();
  _buildThemes();
  _buildActivity();
  connect(&AppThemeMode::instance(), &AppThemeMode::changed, this, [this] { _buildThemes(); });
  // Only a change of the activity view rebuilds its block.
  _account.onChanged(this, [this] {
    if (!(_account.activityView() == _shownActivity)) _buildActivity();
  });
}

void AppearancePage::_buildThemes() {
  clear(_themeBox);
  _themeRows.clear();
  _themeBox->addWidget(sectionTitle(this, QStringLiteral("Тема")));
  const ThemeMode now = AppThemeMode::instance().value();
  const struct {
    ThemeMode mode;
    const char* label;
  } modes[] = {{ThemeMode::system, "Как в системе"}, {ThemeMode::light, "Светлая"}, {ThemeMode::dark, "Тёмная"}};
  QList<QWidget*> rows;
  QWidget* chosen = nullptr;
  for (const auto& m : modes) {
    const ThemeMode mode = m.mode;
    auto* r = choice(this, QStringLiteral("theme-") + themeModeName(mode), QString::fromUtf8(m.label), std::nullopt,
                     mode == now, [mode, keep = _account.prefs()] { setThemeMode(keep, mode); });
    rows << r;
    _themeRows << r;
    if (mode == now) chosen = r;
  }
  // One stop for the three: the arrows walk them.
  setArrowGroup(rows, chosen);
  _themeBox->addWidget(new AppGroup(rows, QMargins()));
  _themeBox->addSpacing(20);
}

void AppearancePage::_buildActivity() {
  ++_activityBuilds;
  clear(_activityBox);
  _activityRows.clear();
  _shownActivity = _account.activityView();
  _activityBox->addSpacing(20);
  _activityBox->addWidget(sectionTitle(this, QStringLiteral("Ход работы в чате")));
  QList<QWidget*> rows;
  for (ActivityView::Mode mode : ActivityView::all) {
    const ActivityView view(mode);
    const AccountFace account = _account;
    auto* r = choice(this, QStringLiteral("activity-view-") + view.name(), view.label(),
                     view.description(), view == _shownActivity,
                     [account, view] { account.setActivityView(view); });
    rows << r;
    _activityRows << r;
  }
  _activityBox->addWidget(new AppGroup(rows, QMargins()));
  auto* foot = new KitLabel(QStringLiteral("Что видно само, пока модель думает и работает, и над готовым ответом."),
                            AppText::caption(), AppTokens::of(this).text3, 0);
  foot->setContentsMargins(4, 6, 4, 0);
  _activityBox->addWidget(foot);
}

AccessPage::AccessPage(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("settings-access"));
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  v->addWidget(heading(this, QStringLiteral("Уровень доступа выбирается в чате, рядом с моделью, и в проекте — для его "
                                           "новых чатов.")));
  auto info = [](const QString& title, const QString& sub) {
    AppRow::Options o;
    o.title = title;
    o.subtitle = sub;
    o.maxLines = 6;
    auto* r = new AppRow(o);
    r->setProperty("rowTitle", title);
    return r;
  };
  v->addWidget(new AppGroup({info(QStringLiteral("Ограниченный"),
                                  QStringLiteral("Агент спрашивает на карточках: ключи, команды, файлы на компьютерах.")),
                             info(QStringLiteral("Полный доступ"),
                                  QStringLiteral("Без карточек подтверждения. Включайте для задач и проектов, которым "
                                                 "доверяете."))},
                            QMargins()));
  auto* foot = new KitLabel(
      QStringLiteral("Агент будет работать без карточек подтверждения: сам использует все ваши ключи из хранилища, "
                     "выполняет команды, меняет файлы на ваших компьютерах, вливает merge request в main и выпускает "
                     "обновления. У администратора — ещё и команды прямо на сервере Velmora.\u2028\u2028"
                     "Если на странице или в файле окажется вредная инструкция, агент может выполнить её с этими "
                     "правами. Включайте для задач и проектов, которым доверяете. Вернуть «Ограниченный» можно в любой "
                     "момент — следующее действие снова спросит вас. Новый ключ (vault_request) и разовый SMS/2FA-код "
                     "по-прежнему вводите вы."),
      AppText::caption(), AppTokens::of(this).text3, 0);
  foot->setContentsMargins(4, 6, 4, 0);
  v->addWidget(foot);
  v->addStretch();
}

}  // namespace settings
