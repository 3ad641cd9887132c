#include "settings/settings_open.h"

#include <QApplication>
#include <QPointer>
#include <QResizeEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>

#include "core/failures.h"
#include "platform/async.h"
#include "platform/heap.h"
#include "platform/platform_utils.h"
#include "settings/notifications_page.h"
#include "settings/profile_section.h"
#include "settings/section_helpers.h"
#include "settings/security_page.h"
#include "settings/settings_shell.h"
#include "state/machines_face.h"
#include "state/session_prefs.h"
#include "ui/kit/keyboard.h"
#include "ui/kit/sheet.h"
#include "settings_kit/page_stack.h"

VELMORA_LOG_AREA("velmora.settings")

namespace settings {

namespace {

// The dialog's card: sized from the window, holding the two-pane frame.
class WindowCard : public QWidget {
 public:
  explicit WindowCard(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("settings-window"));
    if (parent && parent->window()) parent->window()->installEventFilter(this);
  }
  void setContent(QWidget* content) {
    _content = content;
    content->setParent(this);
  }
  QSize sizeHint() const override { return windowBox(window() ? window()->size() : QSize(1000, 700)); }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int) const override { return sizeHint().height(); }

 protected:
  void resizeEvent(QResizeEvent*) override {
    if (_content) _content->setGeometry(rect());
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == window() && event->type() == QEvent::Resize) updateGeometry();
    return QWidget::eventFilter(watched, event);
  }

 private:
  QWidget* _content = nullptr;
};

void addBuiltSections(SettingsRegistry& registry);

// The section the window showed last in this run.
QString& lastShownSection() {
  static QString last;
  return last;
}

}  // namespace

QSize windowBox(QSize window) {
  const int w = std::max(window.width(), 320), h = std::max(window.height(), 320);
  return QSize(std::min(int(0.92 * w), 960), std::min(int(0.92 * h), 680));
}

QString startSection(const QList<SettingsItem>& items, const OpenOptions& options) {
  const auto has = [&items](const QString& section) {
    return std::any_of(items.begin(), items.end(), [&](const SettingsItem& item) { return item.section == section; });
  };
  QString want = options.section;
  if (want.isEmpty()) want = has(options.last) ? options.last : QStringLiteral("models");
  if (want == QLatin1String("usage")) want = QStringLiteral("models");
  if (want == QLatin1String("account")) want = QStringLiteral("profile");
  if (options.facts) want = QStringLiteral("memory");
  if (has(want)) return want;
  return items.isEmpty() ? QString() : items.first().section;
}

QCoro::Task<> openSettings(QWidget* context, SettingsContext settingsContext, OpenOptions options) {
  if (!context) co_return;
  // The field in focus lets go while the settings are up, and has the focus
  // again when they close (unless a sheet or dialog opened meanwhile has it).
  QPointer<QWidget> back = QApplication::focusWidget();
  if (back) back->clearFocus();
  const auto handBack = [back] {
    QWidget* now = QApplication::focusWidget();
    const AppModalHost* over = now ? AppModalHost::of(now) : nullptr;
    if (back && back->isVisible() && back->isEnabled() && !(over && over->isVisible() && !over->closing()))
      back->setFocus(handBackFocusReason());
  };
  settingsContext.facts = options.facts;
  settingsContext.toolsTab = options.toolsTab;
  const QList<SettingsItem> items =
      settingsContext.sections ? settingsContext.sections->opening(settingsContext) : QList<SettingsItem>();
  options.last = lastShownSection();
  const QString start = startSection(items, options);
  platform::outliving([&] { return warmSettings(settingsContext.state, items); });
  QPointer<QWidget> ctx(context);
  if (!isNarrow(context)) {
    AppModalBuilder build = [items, settingsContext, start](AppModalHost* host) -> QWidget* {
      auto* card = new WindowCard(host);
      host->setAccessibleName(QStringLiteral("Настройки"));
      QPointer<AppModalHost> h(host);
      auto* desk = new SettingsDesktop(items, settingsContext, start, [h] {
        if (h) h->dismiss();
      });
      lastShownSection() = desk->current();
      desk->onSelect = [](const QString& section) { lastShownSection() = section; };
      card->setContent(desk);
      // The window opens on its list's chosen row, where the arrows move between sections,
      // not in a field of the page (the modal would give the focus to its first field).
      QPointer<SettingsDesktop> d(desk);
      QTimer::singleShot(0, desk, [d] {
        if (SettingsNavRow* row = d ? d->navRow(d->current()) : nullptr; row && row->isVisible())
          row->setFocus(handBackFocusReason());
      });
      return card;
    };
    auto shown = showAppModal(context, AppModalKind::dialog, true, std::move(build), AppSheetOptions(),
                              QStringLiteral("settings"));
    co_await std::move(shown);
    handBack();
    // The sections' pages are gone: what they held goes back to the system.
    platform::giveBackFreedHeapSoon();
    co_return;
  }
  PageStack* stack = PageStack::over(context);
  if (!stack) co_return;
  QString name;
  QString server;
  if (const MachinesFace session(settingsContext.state); session) {
    const Json me = session.me();
    name =
        jsonNonEmpty(me, "display_name").value_or(jsonNonEmpty(me, "username").value_or(QString()));
    server = session.serverLabel();
  }
  auto* root = new SettingsRoot(items, settingsContext, name, server);
  stack->push(root);
  if (!options.section.isEmpty() || options.facts) {
    for (const SettingsItem& item : items)
      if (item.section == start) pushSection(root, item, items, settingsContext);
  }
  auto popped = untilPopped(root);
  co_await std::move(popped);
  platform::giveBackFreedHeapSoon();
  handBack();
}

Opener registerSettings(SettingsRegistry& registry, SessionOf sessionOf) {
  addBuiltSections(registry);
  const SettingsRegistry* sections = &registry;
  return [sessionOf, sections](QWidget* context, bool facts, QString section, int toolsTab) {
    std::optional<SettingsContext> session = sessionOf ? sessionOf(context) : std::nullopt;
    if (!session) {
      qCWarning(lcArea) << "settings asked where no session is";
      return;
    }
    session->sections = sections;
    platform::outliving([&] { return openSettings(context, *session, OpenOptions{facts, section, toolsTab}); });
  };
}

namespace {

void addBuiltSections(SettingsRegistry& registry) {
  SettingsItem profile;
  profile.section = QStringLiteral("profile");
  profile.title = QStringLiteral("Профиль");
  profile.icon = QStringLiteral("user");
  profile.group = SettingsGroup::account;
  profile.order = 12;
  profile.present = [](const SettingsContext& c, SettingsItem& item) {
    if (const Json me = SessionFace(c.state).me(); !me.is_null()) {
      const QString name = jsonNonEmpty(me, "display_name")
                               .value_or(jsonNonEmpty(me, "username").value_or(QString()));
      if (!name.isEmpty()) item.subtitle = name;
    }
    return true;
  };
  profile.page = [](SettingsContext& c) -> QWidget* { return new ProfileSection(c.state, sessionPrefs(*c.state), c.signOut, c.parent); };
  registry.add(std::move(profile));

  SettingsItem notices;
  notices.section = QStringLiteral("notifications");
  notices.title = QStringLiteral("Уведомления");
  notices.icon = QStringLiteral("bell");
  notices.group = SettingsGroup::app;
  notices.order = 7;
  notices.prefetch = {QStringLiteral("/v1/notices/prefs")};
  notices.page = [](SettingsContext& c) -> QWidget* {
    auto* page = new QWidget(c.parent);
    auto* col = new QVBoxLayout(page);
    col->setContentsMargins(0, 0, 0, 0);
    col->addWidget(lib::heading(QStringLiteral("Когда и куда приходят ответы агента, карточки и напоминания.")));
    col->addWidget(new NotificationsPage(c.state, page));
    return page;
  };
  // The app's own notifications section (with the reminders under this page) stays.
  const QList<SettingsItem>& have = registry.items;
  if (std::none_of(have.begin(), have.end(), [](const SettingsItem& it) { return it.section == QLatin1String("notifications"); }))
    registry.add(std::move(notices));

  SettingsItem security;
  security.section = QStringLiteral("security");
  security.title = QStringLiteral("Безопасность");
  security.icon = QStringLiteral("lock");
  security.group = SettingsGroup::account;
  security.subtitle = QStringLiteral("Активные сессии, агенты и история входов");
  security.order = 13;
  security.fills = true;
  security.prefetch = {QStringLiteral("/v1/me/sessions"), QStringLiteral("/v1/devices"),
                       QStringLiteral("/v1/me/security-events")};
  security.page = [](SettingsContext& c) -> QWidget* { return new SecurityPage(c.state, c.signOut, c.parent); };
  registry.add(std::move(security));
}

}  // namespace

}  // namespace settings
