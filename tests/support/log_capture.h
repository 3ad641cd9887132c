#pragma once

// Captures what one logging category writes while it lives.
//
//   vtest::LogCapture log("velmora.shelf");
//   ...
//   EXPECT_EQ(log.lines().size(), 1u);

#include <QString>
#include <QtGlobal>
#include <vector>

namespace vtest {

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

}  // namespace vtest
