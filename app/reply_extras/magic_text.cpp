#include "reply_extras/magic_text.h"

#include <QRegularExpression>
#include <algorithm>
#include <deque>

#include "api/rich_api.h"
#include "core/js_text.h"

namespace reply_extras {

namespace {

TransformItem item(const char* id, const char* section, const char* label, const char* hint, const char* icon,
                   const char* mark = nullptr, bool needsSaved = false, const char* prompt = "") {
  TransformItem t;
  t.id = QString::fromUtf8(id);
  t.section = QString::fromUtf8(section);
  t.label = QString::fromUtf8(label);
  t.hint = QString::fromUtf8(hint);
  t.icon = QString::fromUtf8(icon);
  if (mark) t.mark = QString::fromUtf8(mark);
  t.needsSaved = needsSaved;
  t.prompt = QString::fromUtf8(prompt);
  return t;
}

const char* kShare = "Поделиться";
const char* kFile = "Скачать в файл";
const char* kForm = "Изменить форму ответа";
const char* kStyle = "Оформить и перевести";
const char* kSame = "Точный перевод с сохранением смысла";

const std::vector<TransformItem>& allItems() {
  static const std::vector<TransformItem> all{
      item("share:longimage", kShare, "Длинной картинкой", "Весь ответ одним PNG для WeChat и Telegram", "image-down"),
      item("widgets:my", kShare, "Мои виджеты", "Закреплённые карточки из чатов", "pin"),
      item("export:pdf", kFile, "PDF-документ", "Готовый документ с вёрсткой и таблицами", "file-text", ".pdf", true),
      item("export:docx", kFile, "Документ Word", "Редактируемый файл со стилями", "file-down", ".docx", true),
      item("export:xlsx", kFile, "Таблица Excel", "Таблицы и структура ответа в листах", "file-spreadsheet", ".xlsx",
           true),
      item("export:md", kFile, "Файл Markdown", "Точный исходный текст с разметкой", "code", ".md", true),
      item("magic:summary", kForm, "Краткая выжимка", "Главное в 3–5 тезисах без воды", "list", nullptr, false,
           "Перепиши свой последний ответ короче — главное в 3–5 пунктах."),
      item("magic:table", kForm, "Сводная таблица", "Разложить данные по колонкам", "table", nullptr, false,
           "Покажи это таблицей."),
      item("magic:checklist", kForm, "Чек-лист задач", "Список дел с пунктами", "square-check", nullptr, false,
           "Преврати свой последний ответ в список дел с галочками."),
      item("magic:steps", kForm, "Пошаговый план", "Пронумерованные шаги по порядку", "sliders-horizontal", nullptr,
           false, "Расскажи это пошагово — пронумерованными шагами."),
      item("magic:map", kForm, "Показать на карте", "Интерактивная карта мест из ответа", "map", nullptr, false,
           "Покажи это на карте."),
      item("magic:chart", kForm, "Построить график", "Диаграмма по числам из ответа", "bar-chart-3", nullptr, false,
           "Покажи это графиком."),
      item("magic:email", kStyle, "Деловое письмо", "Готовое письмо с темой и структурой", "mail", nullptr, false,
           "Оформи свой последний ответ как деловое письмо с темой и структурой."),
      item("magic:telegram", kStyle, "Пост для Telegram", "Коротко, структурно, для мессенджера", "send", nullptr,
           false, "Оформи свой последний ответ для Telegram: коротко, структурно, без сложной вёрстки."),
      item("magic:translate_ru", kStyle, "Перевести на русский", kSame, "languages", "RU", false,
           "Переведи свой последний ответ на русский."),
      item("magic:translate_en", kStyle, "Перевести на английский", kSame, "languages", "EN", false,
           "Переведи свой последний ответ на английский."),
      item("magic:translate_zh", kStyle, "Перевести на китайский", kSame, "languages", "中文", false,
           "Переведи свой последний ответ на китайский."),
  };
  return all;
}

}  // namespace

QString prose(const QString& text) {
  // "$" of a pattern without the multi-line flag: the very end only.
  static const QRegularExpression fence(QStringLiteral("```[\\s\\S]*?(?:```|\\z)"));
  QString out = withoutLoneSurrogates(text);
  out.replace(fence, QStringLiteral(" "));
  return out;
}

bool mentionsPlace(const QString& text) {
  static const QRegularExpression place(
      QStringLiteral("velmora-places|ui-places|(?<![\\p{L}0-9])(?:ул\\.|улица|улице|улицу|проспект|пр-т|переулок|"
                     "набережная|площадь|шоссе|street|avenue|road)(?![\\p{L}0-9])|[路街道巷]\\s*[0-9]*号?"),
      QRegularExpression::CaseInsensitiveOption);
  return place.match(withoutLoneSurrogates(text)).hasMatch();
}

int numbersIn(const QString& text) {
  static const QRegularExpression number(QStringLiteral("(?<![\\p{L}0-9])[0-9]+(?:[.,][0-9]+)?"));
  int n = 0;
  for (auto it = number.globalMatch(prose(text)); it.hasNext(); it.next()) ++n;
  return n;
}

bool needsRussianTranslation(const QString& text) {
  int cyrillic = 0, other = 0;
  for (const QChar c : prose(text)) {
    const char16_t u = c.unicode();
    if ((u >= u'а' && u <= u'я') || (u >= u'А' && u <= u'Я') || u == u'ё' || u == u'Ё')
      ++cyrillic;
    else if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= 0x4E00 && u <= 0x9FFF) ||
             (u >= 0x3040 && u <= 0x30FF) || (u >= 0xAC00 && u <= 0xD7AF))
      ++other;
  }
  return other > cyrillic;
}

std::vector<TransformItem> magicItems(const QString& replyText) {
  const auto& all = allItems();
  std::vector<TransformItem> out(all.begin(), all.begin() + 10);
  if (mentionsPlace(replyText)) out.push_back(all[10]);
  if (numbersIn(replyText) >= 3) out.push_back(all[11]);
  out.push_back(all[12]);
  out.push_back(all[13]);
  if (needsRussianTranslation(replyText)) out.push_back(all[14]);
  out.push_back(all[15]);
  out.push_back(all[16]);
  return out;
}

// ---- The long picture ----

int longImageRatio(qreal totalHeight) { return 3 * totalHeight > kLongImageMaxPixels ? 2 : 3; }

qreal longImagePartHeight(int ratio) { return std::max(1, kLongImageMaxPixels / std::max(1, ratio)); }

std::vector<qreal> planLongImageCuts(const std::vector<qreal>& safe, qreal total, qreal maxPart) {
  const qreal m = std::max<qreal>(1, maxPart);
  std::vector<qreal> out{0};
  qreal c = 0;
  while (total - c > m + 0.5) {
    qreal next = c + m;
    std::optional<qreal> best;
    for (qreal s : safe)
      if (s > c + m / 2 && s <= c + m && (!best || s > *best)) best = s;
    if (best) next = *best;
    out.push_back(next);
    c = next;
  }
  out.push_back(total);
  return out;
}

QString longImageFileName(const QDateTime& date, int count, int number) {
  QString name = QStringLiteral("Velmora-") + date.toString(QStringLiteral("yyyy-MM-dd-HHmm"));
  if (count >= 2) name += QStringLiteral("-%1of%2").arg(number).arg(count);
  return name + QStringLiteral(".png");
}

QString longImageDate(const QDateTime& date) { return date.toString(QStringLiteral("dd.MM.yyyy HH:mm")); }

QStringList personalKindsIn(const QString& replyText) {
  if (!replyText.contains(QStringLiteral("velmora-"))) return {};
  static const QRegularExpression fence(
      QStringLiteral("^ {0,3}(?:`{3,}|~{3,})[ \\t]*velmora-(contact|parcel|form)\\b"),
      QRegularExpression::MultilineOption);
  QStringList seen;
  for (auto it = fence.globalMatch(withoutLoneSurrogates(replyText)); it.hasNext();) seen << it.next().captured(1);
  QStringList out;
  for (const char* kind : {"contact", "parcel", "form"})
    if (seen.contains(QLatin1String(kind))) out << QLatin1String(kind);
  return out;
}

QString personalNote(const QStringList& kinds) {
  QStringList names;
  for (const QString& k : kinds) {
    if (k == QStringLiteral("contact")) names << QStringLiteral("контакты");
    else if (k == QStringLiteral("parcel")) names << QStringLiteral("код выдачи");
    else if (k == QStringLiteral("form")) names << QStringLiteral("данные из формы");
  }
  return QStringLiteral("В картинке будут ") + names.join(QStringLiteral(", ")) + u'.';
}

QString shortened(const QString& text, int limit) {
  static const QRegularExpression blanks(QStringLiteral("[%1]+").arg(jsSpaceClass()));
  QString s = jsTrim(QString(text).replace(blanks, QStringLiteral(" ")));
  if (s.size() <= limit) return s;
  QString cut = s.left(std::max(0, limit - 1));
  while (!cut.isEmpty() && jsBlank(cut.back())) cut.chop(1);
  return cut + QStringLiteral("…");
}

// ---- Files ----

QString offeredFileName(const QString& name, const QString& fallback) {
  QString last = name;
  const qsizetype cut = std::max(last.lastIndexOf(u'/'), last.lastIndexOf(u'\\'));
  if (cut >= 0) last = last.mid(cut + 1);
  last = jsTrim(last);
  for (const QChar c : last)
    if (c.unicode() < 0x20 || c == u':' || c.unicode() == 0x7f) return fallback;
  if (last.isEmpty() || last == QStringLiteral(".") || last == QStringLiteral("..") || last.size() > 200 ||
      last.startsWith(u'.'))
    return fallback;
  return last;
}

QString magicMarkdownName(const QString& action) {
  QString safe = action;
  for (QChar& c : safe) {
    const char16_t u = c.unicode();
    const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' ||
                    u == '-';
    if (!ok) c = u'_';
  }
  return QStringLiteral("magic-") + safe + QStringLiteral(".md");
}

// ---- The rewrites' cache ----

namespace {

std::deque<QString>& cacheOrder() {
  static std::deque<QString> order;
  return order;
}

}  // namespace

QString magicCacheKey(const QString& chatId, const QString& messageId, const QString& action) {
  return chatId + u':' + messageId + u':' + action;
}

std::optional<Json> magicCached(const QString& key) {
  auto& cache = RichApi::magicCache();
  auto it = cache.find(key);
  if (it == cache.end()) return std::nullopt;
  return it->second;
}

void magicRemember(const QString& key, Json result) {
  auto& cache = RichApi::magicCache();
  auto& order = cacheOrder();
  // The map may have been emptied at sign-out behind the order's back.
  std::erase_if(order, [&](const QString& k) { return k == key || !cache.count(k); });
  cache[key] = std::move(result);
  order.push_back(key);
  while (cache.size() > std::size_t(kMagicCacheSize) && !order.empty()) {
    cache.erase(order.front());
    order.pop_front();
  }
}

void magicForget(const QString& key) {
  RichApi::magicCache().erase(key);
  std::erase(cacheOrder(), key);
}

}  // namespace reply_extras
