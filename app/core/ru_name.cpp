#include "core/ru_name.h"

namespace {

bool isCyrillicLetter(QChar c) { return (c >= u'а' && c <= u'я') || c == u'ё' || (c >= u'А' && c <= u'Я') || c == u'Ё'; }

}  // namespace

QString ruGenitive(const QString& name) {
  if (name.isEmpty()) return name;
  for (QChar c : name)
    if (!isCyrillicLetter(c) && c != u'-') return name;
  const QChar last = name.back().toLower();
  // Endings keep the case of the word: an upper-case name gets upper-case ones.
  const bool upper = name.size() > 1 && name == name.toUpper();
  const auto ending = [upper](const char16_t* text) {
    const QString s = QString::fromUtf16(text);
    return upper ? s.toUpper() : s;
  };
  if (last == u'й' || last == u'ь') return name.chopped(1) + ending(u"я");
  if (last == u'а') {
    const QChar before = name.size() > 1 ? name[name.size() - 2].toLower() : QChar();
    const bool soft = QStringView(u"гкхжшщч").contains(before);
    return name.chopped(1) + ending(soft ? u"и" : u"ы");
  }
  if (last == u'я') return name.chopped(1) + ending(u"и");
  if (QStringView(u"оеиуюэыё").contains(last)) return name;
  return name + ending(u"а");
}
