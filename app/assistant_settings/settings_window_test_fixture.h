#pragma once

// Test ground for the blocks of the assistant settings page: a shown window
// without animations over the signed-in app state, and its widgets by key.

#include <gtest/gtest.h>

#include <QDir>
#include <QLineEdit>
#include <QWidget>
#include <memory>

#include "state/app_state_test_fixture.h"
#include "ui/kit/field.h"
#include "ui/tokens/app_motion.h"
#include "ui/ui_test_util.h"

namespace assistant_settings {

class SettingsWindowTest : public apptest::AppStateTest {
 protected:
  void openWindow(int width, int height) {
    window = std::make_unique<QWidget>();
    AppMotion::setDisableAnimations(window.get(), true);
    window->resize(width, height);
    window->show();
  }
  // The window goes first, then what it left queued.
  void closeWindow() {
    window.reset();
    uitest::settle();
  }
  template <class T = QWidget>
  T* find(const QString& key) {
    return window->findChild<T*>(key);
  }
  void press(const QString& key) {
    auto* w = find(key);
    ASSERT_NE(w, nullptr) << key.toStdString();
    uitest::click(w);
  }
  // Sets a field's text as the user's edit does.
  void type(const QString& key, const QString& text) {
    auto* f = find<AppTextField>(key);
    ASSERT_NE(f, nullptr) << key.toStdString();
    f->setText(text);
    if (QLineEdit* line = f->lineEdit()) Q_EMIT line->textEdited(text);
    uitest::settle();
  }
  // A picture of `w` among the test artifacts, as `name`.png.
  static void shot(QWidget* w, const QString& name) {
    QDir().mkpath(uitest::artifactDir());
    w->grab().save(uitest::artifactDir() + u'/' + name + QStringLiteral(".png"));
  }

  std::unique_ptr<QWidget> window;
};

}  // namespace assistant_settings
