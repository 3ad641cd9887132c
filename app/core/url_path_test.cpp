#include "core/url_path.h"

#include <gtest/gtest.h>

TEST(UrlPath, SegmentsAndQueryComponents) {
  struct Case {
    const char* in;
    const char* segment;
    const char* query;
  };
  for (const Case& c : {Case{"abc-123_~.", "abc-123_~.", "abc-123_~."}, Case{"a/b", "a%2Fb", "a%2Fb"},
                        Case{"x?y#z", "x%3Fy%23z", "x%3Fy%23z"}, Case{"50%", "50%25", "50%25"},
                        Case{"a b", "a%20b", "a%20b"}, Case{"k=v&w", "k=v&w", "k%3Dv%26w"},
                        Case{"..", "%2E%2E", ".."}, Case{".", "%2E", "."}, Case{"a..b", "a..b", "a..b"}, Case{"чат", "%D1%87%D0%B0%D1%82", "%D1%87%D0%B0%D1%82"}}) {
    EXPECT_EQ(pathSegment(QString::fromUtf8(c.in)), QString::fromLatin1(c.segment)) << c.in;
    EXPECT_EQ(queryComponent(QString::fromUtf8(c.in)), QString::fromLatin1(c.query)) << c.in;
  }
}

TEST(UrlPath, WirePathKeepsEscapesAndDelimiters) {
  EXPECT_EQ(wirePath(QStringLiteral("/v1/a%2E%2E/b?x=%2F&y=1")), QByteArray("/v1/a%2E%2E/b?x=%2F&y=1"));
  EXPECT_EQ(wirePath(QString::fromUtf8("/v1/ч т#\"")), QByteArray("/v1/%D1%87%20%D1%82%23%22"));
}

TEST(UrlPath, SafeIdsAreOpaqueButBounded) {
  struct Case {
    QString id;
    bool safe;
  } cases[] = {
      {QStringLiteral("11111111-1111-4111-8111-111111111111"), true},
      {QStringLiteral("c1"), true},
      {QStringLiteral("thr_Anna.2024~x"), true},
      {QString(128, u'a'), true},
      {QString(129, u'a'), false},
      {QString(), false},
      {QStringLiteral("."), false},
      {QStringLiteral(".."), false},
      {QStringLiteral("a..b"), true},
      {QStringLiteral("a/b"), false},
      {QStringLiteral("a b"), false},
      {QStringLiteral("a%2Fb"), false},
      {QStringLiteral("project:p1"), false},
      {QStringLiteral("a?b#c"), false},
      {QString::fromUtf8("чат"), false},
      {QStringLiteral("a\nb"), false},
  };
  for (const Case& c : cases) EXPECT_EQ(isSafeId(c.id), c.safe) << c.id.toStdString();
}
