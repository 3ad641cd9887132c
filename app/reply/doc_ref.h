#pragma once

// A document citation's target: a chat attachment ("att:ID?name=…#page=3&q=…")
// or a project file with a page ("/project/a.pdf#page=2"); and the pill's
// label rule.

#include <QString>
#include <optional>

namespace rich {

struct DocRef {
  std::optional<QString> attachmentId;
  std::optional<QString> projectPath;  // the server's form
  QString name;
  std::optional<int> page;  // 1 or more
  std::optional<QString> quote;

  static std::optional<DocRef> parse(const QString& target);
  bool operator==(const DocRef&) const = default;
};

// The pill's text: a leading page reference alone, else the label cut to 28.
QString citeLabel(const QString& label);

}  // namespace rich
