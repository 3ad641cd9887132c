// The integrations catalogue as the production wiring builds it opens the
// phone page over the window for the "phone" service.

#include <gtest/gtest.h>

#include <QTest>

#include "integrations/integrations_page.h"
#include "integrations/integrations_phone.h"
#include "settings/settings_registry.h"
#include "settings_kit/page_stack.h"
#include "shell/production_wiring.h"
#include "state/app_state_test_fixture.h"
#include "ui/theme/app_theme.h"

namespace {

class PhoneEntryTest : public apptest::AppStateTest {};

TEST_F(PhoneEntryTest, ThePhoneServicePushesThePhonePage) {
  AppTheme::install(kavriTheme(Brightness::light));
  const auto prod = shell::productionWiring();
  const auto& items = prod->face<settings::SettingsRegistry>().items;
  const auto it = std::find_if(items.begin(), items.end(),
                               [](const settings::SettingsItem& i) { return i.section == QLatin1String("integrations"); });
  ASSERT_NE(it, items.end());
  auto& s = makeState();
  auto* window = new QWidget;
  window->resize(900, 800);
  settings::SettingsContext c;
  c.state = &s;
  c.parent = window;
  QWidget* page = it->page(c);
  ASSERT_NE(page, nullptr);
  window->show();
  auto* catalogue = qobject_cast<integrations::IntegrationsPage*>(page);
  ASSERT_NE(catalogue, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  catalogue->open(Json{{"id", "phone"}, {"title", "Телефон"}, {"status", "not_connected"}});
  settings::PageStack* stack = settings::PageStack::of(window);
  ASSERT_NE(stack, nullptr);
  auto* phone = qobject_cast<settings::PhonePage*>(stack->top());
  ASSERT_NE(phone, nullptr);
  EXPECT_TRUE(eventually([&] { return phone->loaded()->finished(); }));
  delete window;
  AppTheme::uninstall();
}

}  // namespace
