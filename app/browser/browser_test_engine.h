#pragma once

// An engine without a web view for the tests: loads are recorded and
// published at once, script answers come from the test.

#include <gtest/gtest.h>

#include <QCoroSignal>
#include <QPointer>
#include <QDir>
#include <QStringList>
#include <QTest>
#include <functional>
#include <memory>

#include "browser/browser_engine.h"
#include "browser/browser_panel.h"

namespace browsertest {

class FakeEngine : public browser::BrowserEngine {
 public:
  FakeEngine() : _view(new QWidget) { _view->setObjectName(QStringLiteral("fake-page")); }
  ~FakeEngine() override {
    if (_view) delete _view.data();
  }

  QStringList loads;
  int reloads = 0, stops = 0, backs = 0;
  // The answer to a script; none: no answer. While `hold` is set the answer
  // waits for it to be raised.
  std::function<std::optional<QString>(const QString& script)> answer;
  QPointer<browser::Flag> hold;
  int scripts = 0;

  void load(const QString& address) override {
    loads << address;
    _set(_v().copyWith({.url = address, .loading = false, .clearError = true}));
  }
  QCoro::Task<std::optional<QString>> runJs(QString script) override {
    ++scripts;
    QPointer<FakeEngine> self(this);
    if (hold && !hold->up()) {
      browser::Flag* waiting = hold;
      co_await qCoro(waiting, &browser::Flag::raised);
    }
    if (!self || self->disposed() || !self->answer) co_return std::nullopt;
    co_return self->answer(script);
  }
  void back() override { ++backs; }
  void forward() override {}
  void reload() override { ++reloads; }
  void stop() override { ++stops; }
  QWidget* view() override { return _view; }

  // Publishes a page state as the page would.
  void publish(const browser::BrowserValue::Change& change) { _set(_v().copyWith(change)); }

 private:
  QPointer<QWidget> _view;
};

// A factory of fake engines, for a session or a panel (its setEngines).
class FakeFactory {
 public:
  // Fake engines, recorded in `made`.
  browser::BrowserEngineFactory get() {
    return [this]() -> browser::BrowserEngine* {
      auto* e = new FakeEngine;
      e->answer = answer;
      made.push_back(e);
      return e;
    };
  }
  std::vector<QPointer<FakeEngine>> made;
  std::function<std::optional<QString>(const QString&)> answer;
};

// Saves a picture of the widget under artifacts/browser in the build tree.
inline void saveShot(QWidget* w, const char* name) {
#ifdef VELMORA_TEST_ARTIFACTS
  const QString dir = QStringLiteral(VELMORA_TEST_ARTIFACTS) + QStringLiteral("/browser");
  QDir().mkpath(dir);
  w->grab().save(dir + u'/' + QString::fromLatin1(name) + QStringLiteral(".png"));
#else
  Q_UNUSED(w);
  Q_UNUSED(name);
#endif
}

// A left click in the middle of a shown widget.
inline void click(QWidget* w) {
  ASSERT_TRUE(w);
  QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
}

}  // namespace browsertest
