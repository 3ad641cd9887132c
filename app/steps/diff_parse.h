#pragma once

// A unified diff read into typed lines with their old and new line numbers.

#include <QString>
#include <optional>
#include <vector>

enum class DiffKind { hunk, note, add, del, context };

struct DiffLine {
  DiffKind kind = DiffKind::context;
  QString text;  // without the marker; for a hunk, the heading after its header
  std::optional<qint64> oldNo, newNo;

  bool operator==(const DiffLine&) const = default;
};

std::vector<DiffLine> parseDiff(const QString& text);
// The first 30 numbered lines with their notes, hunk lines left out.
std::vector<DiffLine> firstLines(const std::vector<DiffLine>& lines);
