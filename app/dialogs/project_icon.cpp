#include "dialogs/project_icon.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QRegularExpression>
#include <algorithm>
#include <chrono>

#include "core/js_text.h"
#include "ui/kit/lucide.h"
#include "ui/tokens/app_motion.h"
#include "ui/tokens/app_text.h"

using namespace std::chrono_literals;

const QList<ProjectPaletteEntry>& projectPalette() {
  static const QList<ProjectPaletteEntry> palette = {
      {QStringLiteral("teal"), 0xFF2F6B5E, 0xFF5DB39F},
      {QStringLiteral("blue"), 0xFF3B6FB6, 0xFF7FA8E0},
      {QStringLiteral("violet"), 0xFF6E56B0, 0xFFA592E0},
      {QStringLiteral("rose"), 0xFFB24A6A, 0xFFE08AA6},
      {QStringLiteral("coral"), 0xFFC0573A, 0xFFE8957A},
      {QStringLiteral("amber"), 0xFFA9781A, 0xFFE0B45A},
      {QStringLiteral("olive"), 0xFF5C7F2E, 0xFF9CC069},
      {QStringLiteral("slate"), 0xFF5B6B7A, 0xFF9AAABB},
  };
  return palette;
}

namespace {

struct GlyphRow {
  const char* key;
  const char* icon;  // null: the key names the line icon
  const char* words;
};

struct GroupRow {
  const char* title;
  std::initializer_list<GlyphRow> glyphs;
};

// clang-format off
const GroupRow kGroups[] = {
  {"Работа", {
    {"briefcase", nullptr, "работа портфель офис карьера briefcase work job"},
    {"building", "building-2", "здание офис компания бизнес building office"},
    {"calendar", nullptr, "календарь дата план расписание calendar schedule"},
    {"chart", "trending-up", "рост график тренд аналитика chart growth"},
    {"pie", "chart-pie", "диаграмма доля статистика отчёт pie chart"},
    {"checklist", "list-checks", "задачи список дела чек-лист todo checklist"},
    {"presentation", nullptr, "презентация доклад слайды выступление presentation slides"},
    {"target", nullptr, "цель мишень фокус результат target goal"},
    {"handshake", nullptr, "сделка партнёры договор рукопожатие handshake deal"},
    {"wallet", nullptr, "кошелёк деньги бюджет финансы wallet money"},
    {"money", "banknote", "деньги купюры оплата зарплата money cash"},
    {"receipt", nullptr, "чек счёт расходы бухгалтерия receipt invoice"},
    {"scale", nullptr, "весы право закон суд scale law justice"},
    {"bank", "landmark", "банк финансы кредит вклад bank finance"},
    {"mail", nullptr, "почта email письма рассылка mail letter"},
  }},
  {"Учёба и наука", {
    {"graduation", "graduation-cap", "учёба выпуск университет диплом graduation study"},
    {"book", "book-open", "книга чтение литература роман book reading"},
    {"notebook", "notebook-pen", "блокнот заметки конспект дневник notebook notes"},
    {"library", nullptr, "библиотека книги архив полка library"},
    {"translate", "languages", "перевод языки иностранный словарь translate language"},
    {"calculator", nullptr, "калькулятор расчёты математика смета calculator math"},
    {"science", "flask-conical", "химия наука опыты лаборатория science chemistry lab"},
    {"atom", nullptr, "физика атом ядро частицы atom physics"},
    {"brain", nullptr, "мозг психология мышление память brain mind"},
    {"idea", "lightbulb", "идея лампочка мысль изобретение idea light"},
    {"globe", nullptr, "глобус мир география планета globe world"},
    {"biology", "microscope", "биология микроскоп исследование клетки biology microscope"},
    {"school", nullptr, "школа уроки класс домашка school lessons"},
  }},
  {"Творчество", {
    {"palette", nullptr, "рисование краски искусство живопись palette art"},
    {"pen", "pen-tool", "дизайн перо графика вектор pen design"},
    {"draw", "pencil-ruler", "чертёж карандаш линейка эскиз draw sketch"},
    {"camera", nullptr, "фото камера съёмка фотограф camera photo"},
    {"film", nullptr, "кино фильм плёнка сериал film movie"},
    {"music", nullptr, "музыка песня мелодия ноты music song"},
    {"mic", nullptr, "микрофон подкаст голос запись mic podcast voice"},
    {"headphones", nullptr, "наушники звук аудио слушать headphones audio"},
    {"guitar", nullptr, "гитара группа репетиция концерт guitar band"},
    {"theater", "drama", "театр маски сцена комедия драма theater drama"},
    {"tent", nullptr, "цирк шатёр палатка кемпинг шапито circus tent"},
    {"clapper", "clapperboard", "съёмки хлопушка видео монтаж clapper video"},
    {"sparkles", nullptr, "магия идеи искры ии ai magic sparkles"},
    {"feather", nullptr, "перо поэзия стихи писатель feather poetry"},
  }},
  {"Дом и люди", {
    {"house", nullptr, "дом квартира ремонт жильё house home"},
    {"sofa", nullptr, "диван уют интерьер мебель sofa interior"},
    {"baby", nullptr, "ребёнок малыш дети семья baby kids"},
    {"people", "users", "люди команда друзья сообщество people team"},
    {"heart", nullptr, "сердце любовь отношения свидание heart love"},
    {"gift", nullptr, "подарок праздник день рождения gift birthday"},
    {"cart", "shopping-cart", "покупки магазин корзина шопинг cart shopping"},
    {"shirt", nullptr, "одежда мода гардероб стиль shirt fashion clothes"},
    {"key", "key-round", "ключ доступ пароль аренда key access"},
    {"tools", "wrench", "инструменты ремонт настройка мастер tools repair"},
    {"hammer", nullptr, "молоток стройка мастерская гвозди hammer construction"},
    {"car", nullptr, "машина авто автомобиль гараж car auto"},
  }},
  {"Спорт и здоровье", {
    {"dumbbell", nullptr, "спорт гантели тренировки фитнес dumbbell gym fitness"},
    {"bike", nullptr, "велосипед велик прогулка bike cycling"},
    {"run", "footprints", "бег пробежка шаги ходьба run running"},
    {"pulse", "heart-pulse", "здоровье пульс кардио сердцебиение pulse health"},
    {"pill", nullptr, "лекарства таблетки аптека витамины pill medicine"},
    {"doctor", "stethoscope", "врач доктор медицина клиника doctor clinic"},
    {"apple", nullptr, "яблоко фрукты питание apple fruit"},
    {"diet", "salad", "диета салат овощи рацион diet salad"},
    {"trophy", nullptr, "кубок победа награда турнир trophy win"},
    {"medal", nullptr, "медаль достижение соревнования рекорд medal award"},
  }},
  {"Путешествия", {
    {"plane", nullptr, "самолёт перелёт путешествие авиабилеты plane flight travel"},
    {"map", nullptr, "карта маршрут навигация map route"},
    {"mountain", nullptr, "горы поход вершина альпинизм mountain hiking"},
    {"camping", "tent-tree", "кемпинг лес природа костёр camping forest"},
    {"compass", nullptr, "компас ориентир направление север compass direction"},
    {"luggage", nullptr, "багаж чемодан поездка отпуск luggage suitcase"},
    {"ship", nullptr, "корабль море круиз яхта ship sea"},
    {"train", "train-front", "поезд железная дорога train railway"},
    {"palm", "tree-palm", "пальма пляж тропики курорт palm beach"},
    {"sun", nullptr, "солнце лето погода жара sun summer"},
  }},
  {"Техника", {
    {"code", nullptr, "код программирование разработка сайт code dev"},
    {"terminal", nullptr, "терминал консоль командная строка terminal shell"},
    {"chip", "cpu", "процессор железо компьютер электроника chip hardware"},
    {"robot", "bot", "бот робот ии нейросеть bot robot ai"},
    {"server", nullptr, "сервер хостинг инфраструктура бэкенд server hosting"},
    {"database", nullptr, "база данные таблицы хранилище database sql"},
    {"phone", "smartphone", "телефон смартфон приложение мобильный phone mobile app"},
    {"game", "gamepad-2", "игры геймпад приставка гейминг game gaming"},
    {"rocket", nullptr, "ракета запуск стартап космос rocket launch startup"},
    {"bug", nullptr, "баг ошибка отладка жук bug debug"},
  }},
  {"Еда", {
    {"coffee", nullptr, "кофе кофейня завтрак утро coffee cafe"},
    {"restaurant", "utensils", "ресторан еда ужин обед restaurant food"},
    {"pizza", nullptr, "пицца фастфуд доставка pizza"},
    {"cake", nullptr, "торт выпечка десерт сладкое cake dessert"},
    {"wine", nullptr, "вино бар напитки дегустация wine bar"},
    {"cooking", "cooking-pot", "готовка рецепты кухня кастрюля cooking recipes"},
  }},
  {"Природа", {
    {"leaf", nullptr, "лист листья растения экология leaf plants"},
    {"flower", "flower-2", "цветы сад букет весна flower garden"},
    {"park", "trees", "парк деревья лес аллея park trees"},
    {"paw", "paw-print", "лапа животные зверь питомцы paw animals"},
    {"cat", nullptr, "кот кошка котик питомец cat pet"},
    {"dog", nullptr, "собака пёс щенок выгул dog puppy"},
    {"bird", nullptr, "птица птицы пернатые наблюдение bird"},
    {"fish", nullptr, "рыба рыбалка аквариум улов fish fishing"},
  }},
  {"Символы", {
    {"star", nullptr, "звезда избранное важное рейтинг star favorite"},
    {"flag", nullptr, "флаг страна отметка финиш flag"},
    {"bookmark", nullptr, "закладка сохранённое отложенное bookmark saved"},
    {"folder", nullptr, "папка разное общее folder misc"},
    {"puzzle", nullptr, "пазл головоломка модуль puzzle"},
    {"crown", nullptr, "корона лидер главное премиум crown king"},
    {"fire", "flame", "огонь горячее срочно пламя fire hot"},
    {"bolt", "zap", "молния энергия быстро электричество bolt energy"},
    {"infinity", nullptr, "бесконечность навсегда цикл infinity forever"},
    {"smile", nullptr, "улыбка радость настроение смайл smile happy"},
    {"ghost", nullptr, "призрак хэллоуин мистика привидение ghost halloween"},
    {"skull", nullptr, "череп опасность пираты хоррор skull danger"},
    {"moon", nullptr, "луна ночь сон астрология moon night sleep"},
  }},
};
// clang-format on

const QRegularExpression& keyShape() {
  static const QRegularExpression re(QStringLiteral("^[a-z0-9][a-z0-9-]{0,31}$"));
  return re;
}

bool isKeyShape(const QString& s) { return keyShape().match(s).hasMatch(); }

bool isTag(char32_t c) { return c >= 0xE0020 && c <= 0xE007F; }

bool emojiRune(char32_t c) {
  if ((c >= 0x1F000 && c <= 0x1FAFF) || (c >= 0x2600 && c <= 0x27BF) ||
      (c >= 0x2B00 && c <= 0x2BFF) || (c >= 0x2300 && c <= 0x23FF) || isTag(c))
    return true;
  switch (c) {
    case 0x200D: case 0xFE0F: case 0x20E3: case 0x00A9: case 0x00AE: case 0x203C:
    case 0x2049: case 0x2122: case 0x2139: case 0x3030: case 0x303D: case 0x3297:
    case 0x3299:
      return true;
    default:
      return false;
  }
}

bool keycapStart(char32_t c) { return (c >= '0' && c <= '9') || c == '#' || c == '*'; }

// The code points of a text with the UTF-16 length of each (a lone surrogate counts as one
// code point of its own that is no emoji).
struct Rune {
  char32_t c;
  int units;
};
QList<Rune> runes(const QString& text) {
  QList<Rune> out;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar a = text[i];
    if (a.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
      out.append({QChar::surrogateToUcs4(a, text[i + 1]), 2});
      ++i;
    } else {
      out.append({a.unicode(), 1});
    }
  }
  return out;
}

QString foldYo(QString s) { return s.replace(QChar(0x0451), QChar(0x0435)); }

}  // namespace

const QList<GlyphGroup>& glyphGroups() {
  static const QList<GlyphGroup> groups = [] {
    QList<GlyphGroup> out;
    for (const GroupRow& g : kGroups) {
      GlyphGroup group{QString::fromUtf8(g.title), {}};
      for (const GlyphRow& r : g.glyphs) {
        const QString key = QString::fromLatin1(r.key);
        group.glyphs.append({key, r.icon ? QString::fromLatin1(r.icon) : key,
                             QString::fromUtf8(r.words)});
      }
      out.append(std::move(group));
    }
    return out;
  }();
  return groups;
}

const QHash<QString, ProjectGlyph>& glyphByKey() {
  static const QHash<QString, ProjectGlyph> map = [] {
    QHash<QString, ProjectGlyph> out;
    for (const GlyphGroup& g : glyphGroups())
      for (const ProjectGlyph& glyph : g.glyphs) out.insert(glyph.key, glyph);
    return out;
  }();
  return map;
}

QList<ProjectGlyph> searchGlyphs(const QString& query) {
  const QString q = foldYo(jsTrim(query).toLower());
  QList<ProjectGlyph> out;
  if (q.isEmpty()) return out;
  static const QRegularExpression split(QStringLiteral("[\\s-]+"));
  for (const GlyphGroup& g : glyphGroups()) {
    for (const ProjectGlyph& glyph : g.glyphs) {
      bool hit = glyph.key.startsWith(q);
      if (!hit) {
        const QStringList words = foldYo(glyph.words).split(split, Qt::SkipEmptyParts);
        hit = std::any_of(words.begin(), words.end(),
                          [&](const QString& w) { return w.startsWith(q); });
      }
      if (hit) out.append(glyph);
    }
  }
  return out;
}

quint32 shareAvatarHash(const QString& text) {
  quint32 h = 2166136261u;
  for (const QChar c : text) {
    h = (h ^ c.unicode()) * 16777619u;
    h &= 0x7FFFFFFFu;
  }
  return h;
}

std::optional<QString> projectEmoji(const Json& project) {
  const std::optional<QString> icon = jsonNonEmpty(project, "icon");
  if (!icon || isKeyShape(*icon)) return std::nullopt;
  return icon;
}

QString projectColorKey(const Json& project) {
  const QList<ProjectPaletteEntry>& palette = projectPalette();
  if (const std::optional<QString> color = jsonString(project, "color")) {
    for (const ProjectPaletteEntry& e : palette)
      if (e.key == *color) return e.key;
  }
  const Json* id = jsonFind(project, "id");
  const QString text = id ? jsonTextForm(*id) : QStringLiteral("null");
  return palette[qsizetype(shareAvatarHash(text) % quint32(palette.size()))].key;
}

QColor paletteColor(const QString& key, Brightness brightness) {
  const QList<ProjectPaletteEntry>& palette = projectPalette();
  const ProjectPaletteEntry* entry = &palette.last();
  for (const ProjectPaletteEntry& e : palette)
    if (e.key == key) entry = &e;
  return QColor::fromRgba(brightness == Brightness::dark ? entry->dark : entry->light);
}

QColor projectColor(const QWidget* context, const Json& project) {
  return paletteColor(projectColorKey(project), AppTokens::of(context).brightness);
}

QString nextProjectColor(const Json& projects) {
  const QList<ProjectPaletteEntry>& palette = projectPalette();
  if (!projects.is_array() || projects.empty()) return palette.first().key;
  const Json* newest = nullptr;
  QString newestAt;
  for (const Json& p : projects) {
    const QString at = jsonString(p, "created_at").value_or(QString());
    if (!newest || at > newestAt) {
      newest = &p;
      newestAt = at;
    }
  }
  const QString key = projectColorKey(*newest);
  qsizetype i = 0;
  while (i < palette.size() && palette[i].key != key) ++i;
  return palette[(i + 1) % palette.size()].key;
}

bool isEmojiIcon(const QString& text) {
  if (text.isEmpty() || text.size() > 16) return false;
  const QList<Rune> rs = runes(text);
  const char32_t first = rs.first().c;
  if (keycapStart(first)) {
    if (rs.size() < 2) return false;
    bool keycap = false;
    for (qsizetype i = 1; i < rs.size(); ++i) {
      if (!emojiRune(rs[i].c)) return false;
      keycap = keycap || rs[i].c == 0x20E3;
    }
    return keycap;
  }
  if (first == 0x200D || first == 0xFE0F || first == 0x20E3 || isTag(first)) return false;
  return std::all_of(rs.begin(), rs.end(), [](const Rune& r) { return emojiRune(r.c); });
}

std::optional<QString> leadingEmoji(const QString& text) {
  qsizetype from = 0;
  auto blank = [](QChar c) { return (c.isSpace() && c != QChar(0x85)) || c == QChar(0xFEFF); };
  while (from < text.size() && blank(text[from])) ++from;
  const QString rest = text.mid(from);
  if (rest.isEmpty()) return std::nullopt;
  const QList<Rune> rs = runes(rest);
  qsizetype units = 0;
  for (qsizetype i = 0; i < rs.size(); ++i) {
    if (!emojiRune(rs[i].c) && !(i == 0 && keycapStart(rs[i].c))) break;
    units += rs[i].units;
  }
  const QString candidate = rest.left(units);
  if (!isEmojiIcon(candidate)) return std::nullopt;
  return candidate;
}

QString projectGlyphIcon(const Json& project, bool open) {
  QString name = QStringLiteral("folder");
  if (!projectEmoji(project)) {
    if (const std::optional<QString> icon = jsonString(project, "icon")) {
      auto it = glyphByKey().constFind(*icon);
      if (it != glyphByKey().constEnd()) name = it->icon;
    }
  }
  if (open && name == QLatin1String("folder")) name = QStringLiteral("folder-open");
  return name;
}

ProjectIcon::ProjectIcon(Json project, qreal size, bool tile, bool muted, bool open, QWidget* parent)
    : QWidget(parent), _project(std::move(project)), _size(size), _tile(tile), _muted(muted),
      _open(open), _tint(this) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setFixedSize(sizeHint());
  _sync();
}

void ProjectIcon::setProject(Json project) {
  _project = std::move(project);
  _sync();
}

QColor ProjectIcon::color() const {
  return _muted ? AppTokens::of(this).text4 : projectColor(this, _project);
}

QSize ProjectIcon::sizeHint() const {
  const int side = int(std::ceil(_tile ? 1.7 * _size : _size + 2));
  return QSize(side, side);
}

void ProjectIcon::_sync() {
  _emoji = projectEmoji(_project);
  _iconName = projectGlyphIcon(_project, _open);
  QColor tint = color();
  tint.setAlphaF(0.14f);
  _tint.to(QVariant(tint), AppMotion::d(this, 150ms), QEasingCurve::OutCubic);
  update();
}

void ProjectIcon::changeEvent(QEvent* event) {
  // A new theme or palette changes the colour.
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) _sync();
  QWidget::changeEvent(event);
}

void ProjectIcon::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  const QRectF r(rect());
  if (_tile) {
    const qreal side = 1.7 * _size;
    const QRectF tile(r.center().x() - side / 2, r.center().y() - side / 2, side, side);
    p.fillPath(roundedRect(tile, 0.27 * side), _tint.color());
  }
  const QRectF box(r.center().x() - _size / 2, r.center().y() - _size / 2, _size, _size);
  if (!_emoji) {
    LucideIcon::paint(p, box, LucideIcon::pathOf(_iconName), color(), 1.75);
    return;
  }
  // The emoji at the body style, scaled to fit the square.
  TextStyle style = AppText::body();
  style.height = 1.1;
  const QFont font = style.font();
  const QFontMetricsF fm(font);
  const qreal w = std::max<qreal>(fm.horizontalAdvance(*_emoji), 1);
  const qreal h = std::max<qreal>(style.lineHeight().value_or(fm.height()), 1);
  const qreal k = std::min(_size / w, _size / h);
  p.translate(box.center());
  p.scale(k, k);
  const QRectF natural(-w / 2, -h / 2, w, h);
  p.setFont(font);
  p.setPen(AppTokens::of(this).text);
  p.drawText(natural, Qt::AlignCenter | Qt::TextSingleLine, *_emoji);
}
