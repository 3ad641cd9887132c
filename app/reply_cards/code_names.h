#pragma once

// What stands in front of a code block: the fence word split into language
// and title, the languages' display names and file extensions, the file name
// of a download, and the line kinds of diffs.
//
//   FenceWord w = parseFenceWord(u"python:src/main.py"_s);  // "python", "src/main.py"
//   codeFileName(w.language, w.title);                        // "main.py"

#include <QString>
#include <optional>

namespace reply_cards {

struct FenceWord {
  QString language;
  std::optional<QString> title;
};

// "language" or "language:title" (the title percent-encoded but for "/").
FenceWord parseFenceWord(const QString& word);

// The header's name of a language: "Код" for none.
QString codeLanguageName(const QString& language);
// The download's extension: "txt" for a language the table lacks.
QString codeExtension(const QString& language);
// The title's last path piece, cleaned, else "код." and the extension.
QString codeFileName(const QString& language, const std::optional<QString>& title);

bool isDiffLanguage(const QString& language);
enum class DiffKind { none, add, del, hunk, meta };
DiffKind diffKind(const QString& line);

// "строку", "строки" or "строк" after a count.
QString linesWord(qint64 count);

}  // namespace reply_cards
