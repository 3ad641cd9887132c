#pragma once

// Helpers shared by the UI kit's tests.

#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QString>
#include <QTest>
#include <QWidget>

#include <ostream>
#include <string>

#include "ui/kit/keyboard.h"
#include "ui/kit/mac_menu.h"
#include "ui/kit/sheet.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_motion.h"
#include "ui/tokens/app_tokens.h"

inline void PrintTo(Brightness b, std::ostream* os) {
  *os << (b == Brightness::dark ? "dark" : "light");
}

namespace uitest {

// A colour as the design writes it: #RRGGBB when opaque, rgba(r, g, b, a) when translucent.
inline std::string css(const QColor& c) {
  if (!c.isValid()) return "none";
  if (c.alpha() == 255) return c.name(QColor::HexRgb).toUpper().toStdString();
  return QStringLiteral("rgba(%1, %2, %3, %4)")
      .arg(c.red())
      .arg(c.green())
      .arg(c.blue())
      .arg(QString::number(c.alphaF(), 'g', 3))
      .toStdString();
}

// A transparent premultiplied image to paint on.
inline QImage canvas(int w, int h) {
  QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  return image;
}

// The folder under the build tree where tests leave pictures to look at.
inline QString artifactDir() { return QStringLiteral(VELMORA_TEST_ARTIFACTS "/ui"); }

// Runs what is queued, deletions included.
inline void settle() {
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
}

// A left click in the middle of a widget, then settle().
inline void click(QWidget* w) {
  ASSERT_NE(w, nullptr);
  QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
  settle();
}

// The modal layer open over a window, leaving out one that is closing; with
// a name, only the layer of that route.
inline AppModalHost* openModal(QWidget& window, const QString& name = QString()) {
  for (auto* h : window.findChildren<AppModalHost*>(Qt::FindDirectChildrenOnly))
    if (!h->closing() && (name.isEmpty() || h->objectName() == name)) return h;
  return nullptr;
}

// The popup menu shown over a window.
inline MacMenuPopover* openMenu(QWidget& window) {
  for (auto* m : window.findChildren<MacMenuPopover*>())
    if (m->isVisible()) return m;
  return nullptr;
}

// A shown 1280 × 800 window in the light theme, without animations, for
// tests that open sheets and dialogs over it.
class ModalWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    AppTheme::install(kavriTheme(Brightness::light));
    AppMotion::setDisableAnimations(&window, true);
    window.resize(1280, 800);
    window.show();
    QCoreApplication::processEvents();
  }
  void TearDown() override {
    // A test that stopped early leaves its modal open; its answer must land while we exist.
    if (AppModalHost* h = host()) h->dismiss();
    settle();
    settle();
    AppTheme::uninstall();
  }
  void settle() {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  AppModalHost* host() { return window.findChild<AppModalHost*>(); }

  QWidget window;
};

// A window in the light theme with a layout to add kit widgets to.
template <class Layout>
class KitWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    AppTheme::install(kavriTheme(Brightness::light));
    layout = new Layout(&window);
  }
  void TearDown() override { AppTheme::uninstall(); }
  void show() {
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  }

  const AppTokens& t = AppTokens::light();
  QWidget window;
  Layout* layout = nullptr;
};

// A soft keyboard of a set height (0: down) that counts the requests to hide it.
class FakeKeyboard : public SoftKeyboard {
 public:
  qreal inset(const QWidget*) const override { return height; }
  void hide() override { ++hides; }
  void set(qreal h) {
    height = h;
    Q_EMIT insetChanged();
  }

  qreal height = 0;
  int hides = 0;
};

}  // namespace uitest
