#include "chat/live_text_cuts.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

namespace {

using Segments = std::vector<std::tuple<qsizetype, qsizetype, bool>>;

Segments flat(const std::vector<LiveTextSpan>& spans) {
  Segments out;
  for (const auto& s : spans) out.emplace_back(s.from, s.size, s.sealed);
  return out;
}

// The cutting of `text` from nothing, as the first tick of a reply makes it.
Segments fresh(const QString& text, const LiveTextSeals& sealed) {
  LiveTextCutting none;
  return flat(cutLiveText(text, sealed, none));
}

QString paragraph(int n, int words) {
  QString p = QStringLiteral("Абзац %1.").arg(n);
  for (int i = 0; i < words; ++i) p += QStringLiteral(" слово");
  return p;
}

struct Step {
  std::string what;
  QString text;
  LiveTextSeals sealed;
};

// A cutting that goes on from the one before cuts every text as a cutting from nothing.
TEST(LiveTextCutsTest, GoingOnFromTheLastCutCutsAsAFreshCutting) {
  const QString a = paragraph(1, 40) + QStringLiteral("\n\n") + paragraph(2, 40) + QStringLiteral("\n\n");
  const QString fence = QStringLiteral("```\nкод\n\nещё код\n\n");
  QString long_;
  for (int i = 0; i < 12; ++i) long_ += paragraph(i, 30) + QStringLiteral("\n\n");
  const qsizetype p1 = paragraph(1, 40).size() + 2;
  const std::vector<Step> steps = {
      {"a first paragraph growing", paragraph(1, 10), {}},
      {"its end", paragraph(1, 40) + QStringLiteral("\n\n"), {}},
      {"the second starts", paragraph(1, 40) + QStringLiteral("\n\nАбзац"), {}},
      {"the first sealed", paragraph(1, 40) + QStringLiteral("\n\nАбзац 2"), {{0, p1}}},
      {"two done", a + QStringLiteral("Третий"), {{0, p1}}},
      {"a fence opens after the cut", a + fence, {{0, p1}}},
      {"blank lines in the fence cut nothing", a + fence + QStringLiteral("конец\n\nи ещё"), {{0, p1}}},
      {"the fence closes", a + fence + QStringLiteral("```\n\nпосле"), {{0, p1}}},
      {"the seal goes", a + fence + QStringLiteral("```\n\nпосле"), {}},
      {"text before the cut replaced, same length", QString(a).replace(0, 5, QStringLiteral("Иное ")) + fence, {}},
      {"a fence opened before the old cut", QStringLiteral("```\n") + a + QStringLiteral("x"), {}},
      {"cleared", QString(), {}},
      {"begun anew", QStringLiteral("Новый"), {}},
      {"long paragraphs in thousands", long_ + QStringLiteral("хвост"), {}},
      {"one more", long_ + paragraph(20, 30) + QStringLiteral("\n\nхвост"), {}},
      {"shrunk inside the last cut", long_.left(long_.size() - 40), {}},
      {"a seal inside a thousand", long_ + QStringLiteral("хвост"), {{long_.indexOf(QStringLiteral("Абзац 3")), paragraph(3, 30).size() + 2}}},
      {"a blank line at the very end", long_ + QStringLiteral("x\n\n"), {}},
  };
  LiveTextCutting last;
  for (const Step& s : steps) {
    EXPECT_EQ(flat(cutLiveText(s.text, s.sealed, last)), fresh(s.text, s.sealed)) << s.what;
    // Twice over the same text: the kept cut serves as it is.
    EXPECT_EQ(flat(cutLiveText(s.text, s.sealed, last)), fresh(s.text, s.sealed)) << s.what << ", again";
  }
}

TEST(LiveTextCutsTest, CutsAtBlankLinesOutsideFencesInThousands) {
  // Small paragraphs gather into one finished segment; the growing rest stands alone.
  const QString small = QStringLiteral("один\n\nдва\n\nтри");
  EXPECT_EQ(fresh(small, {}), (Segments{{0, 11, false}, {11, 3, false}}));
  // A blank line inside a fence is no cut.
  const QString fenced = QStringLiteral("```\nа\n\nб\n```\n\nв");
  EXPECT_EQ(fresh(fenced, {}), (Segments{{0, 14, false}, {14, 1, false}}));
  // A sealed paragraph is a segment of its own.
  EXPECT_EQ(fresh(small, {{6, 5}}), (Segments{{0, 6, false}, {6, 5, true}, {11, 3, false}}));
  // Past 1,000 characters a segment ends at the next cut.
  const QString big = QString(1200, u'а') + QStringLiteral("\n\nб\n\nв");
  EXPECT_EQ(fresh(big, {}), (Segments{{0, 1202, false}, {1202, 3, false}, {1205, 1, false}}));
}

}  // namespace
