#include "settings_kit/tools_common.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QVBoxLayout>

#include "ui/kit/kit_label.h"

namespace {

class LayoutRequests : public QObject {
 public:
  int seen = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::LayoutRequest) ++seen;
    return false;
  }
};

void settle() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

// A kept page shown again (its holder hidden, then shown) lays its head out only when
// something in it changed: a layout asked again reaches the page's whole column.
TEST(SettingsPageHead, ShowingItAgainAsksForNoLayout) {
  QWidget holder;
  auto* column = new QVBoxLayout(&holder);
  auto* head = new settings::PageHead(QStringLiteral("Безопасность"), QStringLiteral("Входы и агенты"));
  column->addWidget(head);
  holder.resize(600, 200);
  holder.show();
  settle();
  LayoutRequests requests;
  head->installEventFilter(&requests);
  holder.hide();
  settle();
  holder.show();
  settle();
  EXPECT_EQ(requests.seen, 0);
  EXPECT_TRUE(head->titleLabel()->isVisible());
}

}  // namespace
