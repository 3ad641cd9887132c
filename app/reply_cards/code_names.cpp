#include "reply_cards/code_names.h"

#include <QByteArray>
#include <QStringList>
#include <QUrl>
#include <array>

#include "core/js_text.h"
#include "core/ru_plural.h"

namespace reply_cards {

namespace {

struct Naming {
  const char* words;  // space separated
  const char* name;
  const char* extension;  // null: none ("txt")
};

constexpr std::array kNaming{
    Naming{"python py python3", "Python", "py"},
    Naming{"bash sh zsh", "Bash", "sh"},
    Naming{"shell console terminal", "Shell", "sh"},
    Naming{"json jsonc json5", "JSON", "json"},
    Naming{"dart", "Dart", "dart"},
    Naming{"javascript js node", "JavaScript", "js"},
    Naming{"jsx", "JSX", "jsx"},
    Naming{"typescript ts", "TypeScript", "ts"},
    Naming{"tsx", "TSX", "tsx"},
    Naming{"sql postgresql mysql sqlite psql", "SQL", "sql"},
    Naming{"yaml yml", "YAML", "yaml"},
    Naming{"toml", "TOML", "toml"},
    Naming{"ini", "INI", "ini"},
    Naming{"html", "HTML", "html"},
    Naming{"xml", "XML", "xml"},
    Naming{"svg", "SVG", "svg"},
    Naming{"css", "CSS", "css"},
    Naming{"kotlin kt", "Kotlin", "kt"},
    Naming{"swift", "Swift", "swift"},
    Naming{"go golang", "Go", "go"},
    Naming{"rust rs", "Rust", "rs"},
    Naming{"java", "Java", "java"},
    Naming{"c", "C", "c"},
    Naming{"cpp c++", "C++", "cpp"},
    Naming{"markdown md", "Markdown", "md"},
    Naming{"diff", "Diff", "diff"},
    Naming{"patch", "Diff", "patch"},
    Naming{"text txt plaintext", "Текст", nullptr},
};

const Naming* namingOf(const QString& language) {
  const QString word = jsTrim(language).toLower();
  if (word.isEmpty()) return nullptr;
  for (const Naming& n : kNaming)
    if (QString::fromUtf8(n.words).split(u' ').contains(word)) return &n;
  return nullptr;
}

bool isHex(QChar c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }

// decodeURIComponent, or none for a text that is no valid encoding.
std::optional<QString> decodeComponent(const QString& text) {
  if (!text.contains(u'%')) return text;
  QByteArray bytes;
  bytes.reserve(text.size());
  qsizetype i = 0;
  while (i < text.size()) {
    const qsizetype at = text.indexOf(u'%', i);
    if (at < 0) {
      bytes += text.mid(i).toUtf8();
      break;
    }
    bytes += text.mid(i, at - i).toUtf8();
    if (at + 2 >= text.size() || !isHex(text.at(at + 1)) || !isHex(text.at(at + 2))) return std::nullopt;
    bytes += char(text.mid(at + 1, 2).toInt(nullptr, 16));
    i = at + 3;
  }
  // Invalid UTF-8 fails as in JavaScript.
  const QString out = QString::fromUtf8(bytes);
  if (out.toUtf8() != bytes) return std::nullopt;
  return out;
}

}  // namespace

FenceWord parseFenceWord(const QString& word) {
  const qsizetype colon = word.indexOf(u':');
  if (colon <= 0 || colon == word.size() - 1) return {word, std::nullopt};
  const QString raw = word.mid(colon + 1);
  // A reply may write an unencoded title ("%" alone): it is taken as written.
  const QString title = decodeComponent(raw).value_or(raw);
  if (title.contains(u'.') || title.contains(u'/')) return {word.left(colon), title};
  return {word, std::nullopt};
}

QString codeLanguageName(const QString& language) {
  if (jsTrim(language).isEmpty()) return QStringLiteral("Код");
  if (const Naming* n = namingOf(language)) return QString::fromUtf8(n->name);
  return language.size() > 24 ? language.left(24) : language;
}

QString codeExtension(const QString& language) {
  const Naming* n = namingOf(language);
  return n && n->extension ? QString::fromUtf8(n->extension) : QStringLiteral("txt");
}

QString codeFileName(const QString& language, const std::optional<QString>& title) {
  if (title) {
    QString path = *title;
    path.replace(u'\\', u'/');
    const QStringList pieces = path.split(u'/', Qt::SkipEmptyParts);
    QString name = pieces.isEmpty() ? QString() : pieces.last();
    for (QChar& c : name)
      if (QStringLiteral("<>:\"|?*").contains(c) || c.unicode() < 0x20) c = u'_';
    name = jsTrim(name);
    if (!name.isEmpty() && name != QStringLiteral(".") && name != QStringLiteral("..")) return name;
  }
  return QStringLiteral("код.") + codeExtension(language);
}

bool isDiffLanguage(const QString& language) {
  const QString w = jsTrim(language).toLower();
  return w == QStringLiteral("diff") || w == QStringLiteral("patch");
}

DiffKind diffKind(const QString& line) {
  for (const char* meta : {"+++", "---", "diff ", "index "})
    if (line.startsWith(QLatin1String(meta))) return DiffKind::meta;
  if (line.startsWith(QStringLiteral("@@"))) return DiffKind::hunk;
  if (line.startsWith(u'+')) return DiffKind::add;
  if (line.startsWith(u'-')) return DiffKind::del;
  return DiffKind::none;
}

QString linesWord(qint64 count) {
  return ruPlural(count, QStringLiteral("строку"), QStringLiteral("строки"), QStringLiteral("строк"));
}

}  // namespace reply_cards
