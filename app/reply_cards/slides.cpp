#include "reply_cards/slides.h"

#include <QRegularExpression>

#include "core/js_text.h"

namespace reply_cards {

namespace {

bool barred(char16_t c) {
  if (c <= 0x20 || c == 0x7F || c == 0x85 || c == 0xA0 || c == 0x1680) return true;
  if ((c >= 0x2000 && c <= 0x200F) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F) return true;
  if (c == 0x3000 || c == 0xFEFF) return true;
  return QStringView(u"\"<>\\^`{|}").contains(QChar(c));
}

// A text trimmed, at most `limit` long (maybe empty); none for anything else.
std::optional<QString> boundedText(const Json& v, int limit) {
  if (!v.is_string()) return std::nullopt;
  const QString t = jsTrim(jsonQString(v));
  if (t.size() > limit) return std::nullopt;
  return t;
}

// An optional text: missing or null is empty; otherwise a text within the
// limit. None refuses the deck; an empty result means absent.
std::optional<QString> optionalText(const Json& obj, const char* key, int limit) {
  const Json* v = jsonFind(obj, key);
  if (!v || v->is_null()) return QString();
  return boundedText(*v, limit);
}

}  // namespace

bool slideLink(const Json& value, SlideRef kind) {
  if (!value.is_string()) return false;
  const QString t = jsonQString(value);
  if (t.size() > SlidesBlock::kMaxLink) return false;
  for (const QChar c : t)
    if (barred(c.unicode())) return false;
  if (t.contains(QLatin1String(".."))) return false;
  static const QRegularExpression https(QStringLiteral(R"(^https://[A-Za-z0-9_.\-]+(?::[0-9]{1,5})?(?:[/?#][\s\S]*)?$)"));
  static const QRegularExpression picture(QStringLiteral(R"(^/work/[^/][\s\S]*\.(?:png|jpg|jpeg|webp|gif)$)"),
                                          QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression deck(QStringLiteral(R"(^/work/[^/][\s\S]*\.(?:pptx|pdf|key|odp)$)"),
                                       QRegularExpression::CaseInsensitiveOption);
  if (https.match(t).hasMatch()) return true;
  return (kind == SlideRef::picture ? picture : deck).match(t).hasMatch();
}

std::optional<SlidesBlock> SlidesBlock::parse(const QString& body) {
  if (body.size() > kMaxBody) return std::nullopt;
  const Json j = jsonParseOrDiscarded(body);
  if (!j.is_object()) return std::nullopt;
  const Json* slides = jsonFind(j, "slides");
  if (!slides || !slides->is_array() || slides->empty() || slides->size() > std::size_t(kMaxSlides)) return std::nullopt;
  SlidesBlock deck;
  for (const Json& s : *slides) {
    if (!s.is_object()) return std::nullopt;
    const Json* title = jsonFind(s, "title");
    const auto t = title ? boundedText(*title, kMaxTitle) : std::nullopt;
    if (!t || t->isEmpty()) return std::nullopt;
    SlideItem item;
    item.title = *t;
    const auto notes = optionalText(s, "notes", kMaxNotes);
    if (!notes) return std::nullopt;
    if (!notes->isEmpty()) item.notes = *notes;
    if (const Json* bullets = jsonFind(s, "bullets"); bullets && !bullets->is_null()) {
      if (!bullets->is_array() || bullets->size() > std::size_t(kMaxBullets)) return std::nullopt;
      for (const Json& b : *bullets) {
        const auto text = boundedText(b, kMaxBullet);
        if (!text) return std::nullopt;
        if (!text->isEmpty()) item.bullets << *text;
      }
    }
    if (const Json* image = jsonFind(s, "image"); image && !image->is_null()) {
      if (!slideLink(*image, SlideRef::picture)) return std::nullopt;
      item.image = jsonQString(*image);
    }
    deck.slides.push_back(std::move(item));
  }
  const auto title = optionalText(j, "title", kMaxTitle);
  if (!title) return std::nullopt;
  if (!title->isEmpty()) deck.title = *title;
  if (const Json* file = jsonFind(j, "file"); file && !file->is_null()) {
    if (!slideLink(*file, SlideRef::deck)) return std::nullopt;
    deck.file = jsonQString(*file);
  }
  return deck;
}

}  // namespace reply_cards
