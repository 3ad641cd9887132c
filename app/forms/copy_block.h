#pragma once

// The copy block's model: a ready text (a letter, a message, a post, a
// command) in up to eight versions, and the request that asks the agent to
// keep a letter as a mail draft.

#include <QRegularExpression>
#include <QString>
#include <optional>
#include <vector>

namespace forms {

struct CopyVariant {
  QString label, text;
};

struct CopyBlock {
  QString title;
  std::vector<CopyVariant> variants;
  QString kind;  // "email", "message", "post", "command", "text"
  QString to, subject;

  static constexpr int kMaxVariants = 8;
  static constexpr qsizetype kMaxBody = 200000;
  static std::optional<CopyBlock> parse(const QString& body);
};

// The text split at line feeds, each line counted as ceil(length / 60), at least 1.
qint64 copyRoughLines(const QString& text);
QString copyKindIcon(const QString& kind);
QString copyKindName(const QString& kind);
// One to five valid recipients joined with ", ", else "".
QString draftAddresses(const QString& to);
const QRegularExpression& copyAddressPattern();
// Both letter markers replaced by "-----" until neither occurs.
QString withoutLetterMarkers(QString text);
QString draftRequest(const CopyBlock& block, const QString& text);

}  // namespace forms
