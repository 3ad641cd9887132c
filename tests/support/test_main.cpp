#include <gtest/gtest.h>

#include <QApplication>

#include "core/failures.h"

namespace {

// After each test the loop runs once more, as the app's loop would: work
// queued by the test (a wake-up of an aborted request, a deferred delete)
// finishes instead of being left behind as a leak.
class DrainEvents : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo&) override {
    for (int i = 0; i < 3; ++i) {
      QCoreApplication::sendPostedEvents();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
  }
};

// A soft check that fails in a test fails the test.
void failTheTest(const char* expr, const char* file, int line) {
  ADD_FAILURE_AT(file, line) << "check failed: " << expr;
}

}  // namespace

// Every Qt test binary runs its tests on one QApplication (offscreen in CTest).
int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  setSoftCheckHandler(failTheTest);
  ::testing::UnitTest::GetInstance()->listeners().Append(new DrainEvents);
  return RUN_ALL_TESTS();
}
