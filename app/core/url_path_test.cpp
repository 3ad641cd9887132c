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
