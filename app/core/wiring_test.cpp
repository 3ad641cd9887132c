// The wiring names its empty slots, and a face nobody wired is a soft check
// where it is reached.

#include "core/wiring.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "core/failures.h"

namespace {

struct LinkFace {
  static constexpr const char* kName = "test.links";
  std::function<bool(const QString&)> open;
  bool (*outside)(const QString&) = nullptr;
  std::vector<int> kinds;
  template <class V>
  void slots(V&& v) const {
    v("open", open);
    v("outside", outside);
    v("kinds", kinds);
  }
};

struct OtherFace {
  static constexpr const char* kName = "test.other";
  std::function<void()> run;
  template <class V>
  void slots(V&& v) const {
    v("run", run);
  }
};

bool outsideLink(const QString&) { return true; }

std::vector<QString> seen;
void recordCheck(const char* expr, const char*, int) { seen.push_back(QString::fromLatin1(expr)); }
void failTheTest(const char* expr, const char* file, int line) {
  ADD_FAILURE_AT(file, line) << "check failed: " << expr;
}

TEST(Wiring, NamesEveryEmptySlotOfTheFacesFilled) {
  core::Wiring w;
  EXPECT_EQ(w.unfilled(), QStringList());
  LinkFace& links = w.fill<LinkFace>();
  EXPECT_EQ(w.unfilled(), (QStringList{"test.links.kinds", "test.links.open", "test.links.outside"}));
  links.open = [](const QString&) { return true; };
  links.outside = &outsideLink;
  links.kinds = {1};
  w.fill<OtherFace>().run = [] {};
  EXPECT_EQ(w.unfilled(), QStringList());
  EXPECT_EQ(w.faces(), (QStringList{"test.links", "test.other"}));
  EXPECT_EQ(&w.face<LinkFace>(), &links) << "one face per type, filled again in place";
  w.fill<LinkFace>().open = nullptr;
  EXPECT_EQ(w.unfilled(), QStringList{"test.links.open"});
}

TEST(Wiring, AFaceNobodyWiredIsASoftCheckAndAnswersEmpty) {
  seen.clear();
  setSoftCheckHandler(recordCheck);
  core::Wiring w;
  w.fill<OtherFace>();
  const LinkFace& links = w.face<LinkFace>();
  const LinkFace& none = core::faceOf<LinkFace>(nullptr);
  setSoftCheckHandler(failTheTest);
  EXPECT_FALSE(links.open);
  EXPECT_FALSE(none.open);
  EXPECT_EQ(seen, (std::vector<QString>{"the face is wired: test.links", "the face is wired: test.links"}));
  EXPECT_EQ(w.find<LinkFace>(), nullptr) << "reaching a face does not wire it";
}

}  // namespace
