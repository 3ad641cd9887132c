#include "platform/async.h"

#include <gtest/gtest.h>

#include <QString>
#include <stdexcept>
#include <vector>

namespace {

// Messages of one category logged while it lives.
class LogCapture {
 public:
  explicit LogCapture(const char* category) {
    _category = category;
    _lines().clear();
    _old = qInstallMessageHandler(&LogCapture::handle);
  }
  ~LogCapture() { qInstallMessageHandler(_old); }
  const std::vector<QString>& lines() const { return _lines(); }

 private:
  static std::vector<QString>& _lines() {
    static std::vector<QString> lines;
    return lines;
  }
  static void handle(QtMsgType, const QMessageLogContext& context, const QString& text) {
    if (context.category && QLatin1String(context.category) == QLatin1String(_category))
      _lines().push_back(text);
  }
  static inline const char* _category = nullptr;
  QtMessageHandler _old;
};

QCoro::Task<> failing(bool standard) {
  if (standard) throw std::runtime_error("disk full");
  throw 42;
  co_return;
}

}  // namespace

TEST(QuietlyTest, DropsFailuresButLogsThem) {
  LogCapture log("velmora.tasks");
  platform::quietly(failing(true));
  platform::quietly(failing(false));
  ASSERT_EQ(log.lines().size(), 2u);
  EXPECT_TRUE(log.lines()[0].contains(QStringLiteral("disk full"))) << log.lines()[0].toStdString();
  EXPECT_TRUE(log.lines()[1].contains(QStringLiteral("unknown"))) << log.lines()[1].toStdString();
}
