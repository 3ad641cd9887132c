#include "media_studio/media_sheet.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <set>

#include "core/errors.h"
#include "core/js_text.h"
#include "media/media_composer.h"
#include "platform/async.h"
#include "ui/kit/field.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/lucide.h"
#include "ui/kit/sheet.h"
#include "ui/kit/wrap_layout.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace {

const QString kNote = QStringLiteral(
    "Каталог не гарантирует доступность у провайдера. Перед отправкой проверим исходники, параметры и цену.");
const QString kGeneralNote = QStringLiteral(
    "Каталог не гарантирует доступность у провайдера. Перед отправкой проверим исходники, параметры и цену "
    "всего задания.");

// The capability lists are read leniently here: a malformed one counts as none.
template <class F>
auto lenient(F f) -> decltype(f()) {
  try {
    return f();
  } catch (const FormatError&) {
    // A list of another shape reads as none, so nothing is offered.
    return {};
  }
}
std::vector<int> durationsOf(const MediaModel& m) {
  return lenient([&] { return m.durations(); });
}
QStringList resolutionsOf(const MediaModel& m) {
  return lenient([&] { return m.resolutions(); });
}
QStringList voicesOf(const MediaModel& m) {
  return lenient([&] { return m.voices(); });
}

bool subscription(const MediaModel& m) { return m.billingKind == QLatin1String("subscription"); }
bool tagged(const MediaModel& m, const char* tag) { return m.tags.contains(QLatin1String(tag)); }
bool hasResolution(const MediaModel& m, std::initializer_list<const char*> marks) {
  for (const QString& r : resolutionsOf(m))
    for (const char* mark : marks)
      if (r.toUpper() == QLatin1String(mark)) return true;
  return false;
}
int longest(const MediaModel& m) {
  const auto d = durationsOf(m);
  return d.empty() ? 0 : *std::max_element(d.begin(), d.end());
}

QString priceText(const MediaModel& m) {
  if (subscription(m)) return QStringLiteral("Без доплаты по подписке");
  if (m.isIncluded()) return QStringLiteral("Без доплаты · на сервере");
  if (m.isFree()) return QStringLiteral("Бесплатно");
  if (!m.priceText.isEmpty()) return m.priceText;
  return QStringLiteral("Цена пока неизвестна");
}

QString features(const MediaModel& m, const QString& kind) {
  QStringList f;
  const int d = longest(m);
  if (kind == QLatin1String("audio")) {
    if (const auto v = voicesOf(m); !v.isEmpty()) f << QString::number(v.size()) + QStringLiteral(" гол.");
    if (m.supportsSpeed()) f << QStringLiteral("скорость");
    if (m.supportsTimestamps()) f << QStringLiteral("таймкоды");
    if (m.supportsInstructions()) f << QStringLiteral("эмоции");
    if (d > 0) f << QStringLiteral("до %1 с").arg(d);
  } else if (kind == QLatin1String("video")) {
    if (d > 0) f << QStringLiteral("до %1 с").arg(d);
    const QStringList res = resolutionsOf(m);
    auto has = [&](const char* mark, bool upper) {
      for (const QString& r : res)
        if ((upper ? r.toUpper() : r.toLower()) == QLatin1String(mark)) return true;
      return false;
    };
    if (has("4K", true))
      f << QStringLiteral("4K");
    else if (has("2K", true))
      f << QStringLiteral("2K");
    else if (has("1080p", false))
      f << QStringLiteral("1080p");
    else if (has("720p", false))
      f << QStringLiteral("720p");
    if (m.alwaysAudio() || m.supportsAudio()) f << QStringLiteral("со звуком");
    if (m.hasLastFrame()) f << QStringLiteral("Start+End");
    if (m.canExtend()) f << QStringLiteral("продление");
    if (m.supportsVideoRef()) f << QStringLiteral("правка видео");
  } else {
    if (const int r = m.maxRefs(); r > 0) f << QStringLiteral("правка до %1 фото").arg(r);
    if (hasResolution(m, {"4K"}))
      f << QStringLiteral("4K");
    else if (hasResolution(m, {"2K"}))
      f << QStringLiteral("2K");
    if (m.supportsTransparent()) f << QStringLiteral("прозрачный фон");
  }
  return f.join(QStringLiteral(", "));
}

MediaSheetItem title(const QString& text) {
  MediaSheetItem i;
  i.kind = MediaSheetItem::Kind::title;
  i.text = text;
  return i;
}
MediaSheetItem note(const QString& text) {
  MediaSheetItem i;
  i.kind = MediaSheetItem::Kind::note;
  i.text = text;
  return i;
}
MediaSheetItem modelRow(const MediaModel& m, const QString& kind, const QString& current) {
  MediaSheetItem i;
  i.key = QStringLiteral("media-model-") + m.id;
  i.text = m.title.isEmpty() ? m.id : m.title;
  i.subtitle = mediaModelSubtitle(m, kind);
  if (m.id == current) i.icon = QStringLiteral("check");
  if (m.ready) i.choice = m.id;
  return i;
}

using Models = std::vector<const MediaModel*>;

void section(std::vector<MediaSheetItem>& out, const QString& heading, const Models& models, const QString& kind,
             const QString& current) {
  if (models.empty()) return;
  out.push_back(title(heading));
  for (const MediaModel* m : models) out.push_back(modelRow(*m, kind, current));
}

// Takes from `from` the models that pass and are not taken yet, at most `limit`.
Models take(const Models& from, std::set<const MediaModel*>& taken, const std::function<bool(const MediaModel&)>& f,
            size_t limit = SIZE_MAX) {
  Models out;
  for (const MediaModel* m : from) {
    if (out.size() >= limit) break;
    if (taken.count(m) || !f(*m)) continue;
    out.push_back(m);
  }
  for (const MediaModel* m : out) taken.insert(m);
  return out;
}

Models recentOf(const Models& ready, std::set<const MediaModel*>& taken, const QStringList& recent) {
  Models out;
  for (const QString& id : recent)
    for (const MediaModel* m : ready)
      if (out.size() < 3 && m->id == id && !taken.count(m) &&
          std::find(out.begin(), out.end(), m) == out.end())
        out.push_back(m);
  for (const MediaModel* m : out) taken.insert(m);
  return out;
}

QString optionLabel(const QString& key) {
  static const std::vector<std::pair<const char*, const char*>> labels = {{"aspect", "Формат"},
                                                                          {"n", "Количество вариантов"},
                                                                          {"duration", "Длительность"},
                                                                          {"resolution", "Качество"},
                                                                          {"voice", "Голос"}};
  for (const auto& [k, label] : labels)
    if (key == QLatin1String(k)) return QString::fromUtf8(label);
  return key;
}

const char* capabilityOf(const QString& key) {
  if (key == QLatin1String("aspect")) return "aspects";
  if (key == QLatin1String("duration")) return "dur";
  if (key == QLatin1String("resolution")) return "res";
  if (key == QLatin1String("voice")) return "voices";
  if (key == QLatin1String("n")) return "nmax";
  return nullptr;
}

}  // namespace

QString mediaSheetLayout(const QString& kind) {
  if (kind == QLatin1String("image") || kind == QLatin1String("video") || kind == QLatin1String("audio")) return kind;
  return QStringLiteral("general");
}

const std::vector<MediaSheetFilter>& mediaSheetFilters(const QString& layout) {
  static const std::vector<MediaSheetFilter> image = {
      {"all", "Все"},         {"subscription", "Подписки"}, {"top", "Топ"},    {"edit", "Правка"},
      {"design", "Дизайн и текст"}, {"fast", "Быстрые"},      {"hd", "2K / 4K"}};
  static const std::vector<MediaSheetFilter> video = {
      {"all", "Все"},           {"subscription", "Подписки"}, {"top", "Топ"},
      {"audio", "Со звуком"},   {"cinema", "Кино / 4K"},      {"animate", "Оживление"},
      {"keyframes", "Start+End"}, {"fast", "Быстрые"},        {"long", "Длинные"}};
  static const std::vector<MediaSheetFilter> audio = {
      {"all", "Все"},       {"subscription", "Подписки"},  {"local", "На сервере"}, {"free", "Бесплатные"},
      {"top", "Топ"},       {"expressive", "Выразительные"}, {"fast", "Быстрые"},   {"timestamps", "Таймкоды"}};
  static const std::vector<MediaSheetFilter> none;
  if (layout == QLatin1String("image")) return image;
  if (layout == QLatin1String("video")) return video;
  if (layout == QLatin1String("audio")) return audio;
  return none;
}

bool mediaSheetSearchPasses(const MediaModel& m, const QString& search) {
  if (search.isEmpty()) return true;
  const QString hay = QStringList{m.title, m.gateway, gatewayName(m.gateway), m.note, m.why, m.tags.join(u' ')}
                          .join(u' ')
                          .toLower();
  return hay.contains(search);
}

bool mediaSheetFilterPasses(const QString& layout, const QString& f, const MediaModel& m) {
  const bool sub = subscription(m);
  if (layout == QLatin1String("image")) {
    if (f == QLatin1String("subscription")) return sub;
    if (f == QLatin1String("top")) return tagged(m, "top") || sub;
    if (f == QLatin1String("edit")) return m.maxRefs() >= 1;
    if (f == QLatin1String("design")) return tagged(m, "design") || tagged(m, "text");
    if (f == QLatin1String("fast")) return tagged(m, "fast") || m.isFree();
    if (f == QLatin1String("hd")) return tagged(m, "hd") || hasResolution(m, {"2K", "4K"});
  } else if (layout == QLatin1String("video")) {
    if (f == QLatin1String("subscription")) return sub;
    if (f == QLatin1String("top")) return tagged(m, "top") || sub;
    if (f == QLatin1String("audio")) return m.supportsAudio() || m.alwaysAudio() || tagged(m, "audio");
    if (f == QLatin1String("cinema"))
      return tagged(m, "cinema") || tagged(m, "hd") || hasResolution(m, {"1080P", "2K", "4K"});
    if (f == QLatin1String("animate")) return m.supportsEdit() || tagged(m, "animate");
    if (f == QLatin1String("keyframes")) return m.hasLastFrame() || tagged(m, "keyframes");
    if (f == QLatin1String("fast")) return tagged(m, "fast") || m.isFree();
    if (f == QLatin1String("long")) return tagged(m, "long") || longest(m) >= 10;
  } else if (layout == QLatin1String("audio")) {
    if (f == QLatin1String("subscription")) return sub || tagged(m, "subscription");
    if (f == QLatin1String("local")) return m.isLocal() || tagged(m, "local");
    if (f == QLatin1String("free")) return m.isFree() || tagged(m, "free");
    if (f == QLatin1String("top")) return tagged(m, "top") || sub;
    if (f == QLatin1String("expressive")) return tagged(m, "expressive") || m.supportsInstructions();
    if (f == QLatin1String("fast")) return tagged(m, "fast") || m.isLocal();
    if (f == QLatin1String("timestamps")) return m.supportsTimestamps() || tagged(m, "timestamps");
  }
  return true;
}

QString mediaModelSubtitle(const MediaModel& m, const QString& kind) {
  QStringList parts;
  parts << gatewayName(m.gateway);
  if (!m.note.isEmpty()) parts << m.note;
  if (m.ready) {
    if (const QString f = features(m, kind); !f.isEmpty()) parts << f;
    const QString price = priceText(m);
    if (!m.note.toLower().contains(price.toLower())) parts << price;
  } else {
    parts << (m.why.isEmpty() ? QStringLiteral("Недоступна") : m.why);
  }
  parts.removeAll(QString());
  return parts.join(QStringLiteral(" · "));
}

std::vector<MediaSheetItem> mediaSheetItems(const MediaMode& mode, const QString& search, const QString& filter,
                                            bool showUnavailable, const QString& current,
                                            const QStringList& recent) {
  const QString layout = mediaSheetLayout(mode.kind);
  const bool general = layout == QLatin1String("general");
  Models ready, unavailable;
  for (const MediaModel& m : mode.models) {
    if (!mediaSheetSearchPasses(m, search)) continue;
    if (!general && !mediaSheetFilterPasses(layout, filter, m)) continue;
    (m.ready ? ready : unavailable).push_back(&m);
  }
  const bool nothing = ready.empty() && unavailable.empty();
  const auto byDefault = mode.byDefault();
  std::vector<MediaSheetItem> out;
  auto all = [](const MediaModel&) { return true; };
  std::set<const MediaModel*> taken;

  if (general) {
    MediaSheetItem automatic;
    automatic.key = QStringLiteral("media-model-auto");
    automatic.text = QStringLiteral("Авто → ") +
                     (byDefault ? (byDefault->title.isEmpty() ? byDefault->id : byDefault->title)
                                : QStringLiteral("нет доступной модели"));
    automatic.subtitle = QStringLiteral("Подбор по задаче, исходникам и доступным подключениям");
    if (current == QLatin1String("auto")) automatic.icon = QStringLiteral("check");
    automatic.choice = QStringLiteral("auto");
    automatic.lines = 3;
    out.push_back(automatic);
    section(out, QStringLiteral("Рекомендуемые"), take(ready, taken, all, 3), mode.kind, current);
    section(out, QStringLiteral("Другие совместимые"), take(ready, taken, all), mode.kind, current);
    section(out, QStringLiteral("Недоступные — причина под моделью"), unavailable, mode.kind, current);
    if (nothing) out.push_back(note(QStringLiteral("Ничего не найдено")));
    out.push_back(note(kGeneralNote));
    return out;
  }

  section(out, QStringLiteral("Подписки · без доплаты"), take(ready, taken, subscription), mode.kind, current);
  if (layout == QLatin1String("audio"))
    section(out, QStringLiteral("На сервере · без доплаты"),
            take(ready, taken, [](const MediaModel& m) { return m.isLocal() && !subscription(m); }), mode.kind,
            current);
  section(out, QStringLiteral("Недавние"), recentOf(ready, taken, recent), mode.kind, current);
  const QString best = layout == QLatin1String("image")   ? QStringLiteral("Лучшие для фото и дизайна")
                       : layout == QLatin1String("video") ? QStringLiteral("Лучшие для видео")
                                                          : QStringLiteral("Лучшие для звука");
  section(out, best, take(ready, taken, all, 5), mode.kind, current);
  section(out, QStringLiteral("Все остальные модели"), take(ready, taken, all), mode.kind, current);

  if (!unavailable.empty()) {
    const bool open = showUnavailable || !search.isEmpty();
    const size_t n = unavailable.size();
    if (layout == QLatin1String("image") || n > 2) {
      MediaSheetItem toggle;
      toggle.kind = MediaSheetItem::Kind::toggle;
      toggle.key = layout == QLatin1String("image")   ? QStringLiteral("photo-toggle-unavailable")
                   : layout == QLatin1String("video") ? QStringLiteral("video-toggle-unavailable")
                                                      : QStringLiteral("audio-toggle-unavailable");
      toggle.text = QStringLiteral("Недоступные модели (%1)").arg(n);
      toggle.subtitle = open ? QStringLiteral("Скрыть список недоступных")
                        : layout == QLatin1String("image")
                            ? QStringLiteral("Показать причины (регион или подключение)")
                            : QStringLiteral("Показать причины (регион, настройки аккаунта)");
      toggle.icon = open ? QStringLiteral("chevron-up") : QStringLiteral("chevron-down");
      out.push_back(toggle);
      if (open)
        for (const MediaModel* m : unavailable) out.push_back(modelRow(*m, mode.kind, current));
    } else {
      section(out, QStringLiteral("Недоступные — причина под моделью"), unavailable, mode.kind, current);
    }
  }

  out.push_back(title(QStringLiteral("Автоматический выбор")));
  MediaSheetItem automatic;
  if (!byDefault) {
    automatic.key = QStringLiteral("media-model-none");
    automatic.text = QStringLiteral("Нет готовой модели");
    automatic.subtitle = mode.id == QLatin1String("audio.song")
                             ? QStringLiteral("Для песни с вокалом подключите Eleven Music: Настройки → Интеграции. "
                                              "Слова можно написать уже сейчас")
                             : QStringLiteral("Причины — под моделями выше. Проверьте подписки и ключи в настройках");
  } else {
    automatic.key = QStringLiteral("media-model-auto");
    automatic.text = QStringLiteral("Авто → ") + (byDefault->title.isEmpty() ? byDefault->id : byDefault->title);
    automatic.subtitle = QStringLiteral("Запасной режим автоподбора. Подписка не заменяется платным API незаметно");
    automatic.lines = 3;
    if (current == QLatin1String("auto")) automatic.icon = QStringLiteral("check");
    automatic.choice = QStringLiteral("auto");
  }
  out.push_back(automatic);
  if (nothing) out.push_back(note(QStringLiteral("Ничего не найдено")));
  out.push_back(note(kNote));
  return out;
}

Json mediaOptionValues(const QString& key, const MediaMode& mode, const std::optional<MediaModel>& chosen) {
  if (key == QLatin1String("duration") && mode.kind == QLatin1String("audio")) return mode.option(key);
  if (chosen) {
    if (const char* cap = capabilityOf(key)) {
      const Json* v = jsonFind(chosen->capabilities, cap);
      if (v && v->is_array() && !v->empty()) return *v;
      if (key == QLatin1String("n") && v && v->is_number()) {
        const double most = v->get<double>();
        Json out = Json::array();
        for (int n : {1, 2, 4})
          if (n <= most) out.push_back(n);
        return out;
      }
    }
  }
  return mode.option(key);
}

std::vector<MediaOptionSection> mediaOptionSections(const QString& layout, const MediaMode& mode,
                                                    const std::optional<MediaModel>& chosen, const Json& options) {
  QStringList keys;
  if (layout == QLatin1String("image"))
    keys = {"aspect", "n", "resolution"};
  else if (layout == QLatin1String("video"))
    keys = {"aspect", "duration", "resolution"};
  else if (layout == QLatin1String("audio"))
    keys = {"duration"};
  else
    keys = {"aspect", "n", "duration", "resolution", "voice"};
  std::vector<MediaOptionSection> out;
  for (const QString& key : keys) {
    const Json values = mediaOptionValues(key, mode, chosen);
    if (!values.is_array() || values.size() < 2) continue;
    MediaOptionSection s{key, optionLabel(key), {}};
    const std::string k = key.toStdString();
    const Json* now = jsonFind(options, k.c_str());
    for (const Json& v : values) {
      MediaOptionChip chip{key, QString(), v, false};
      const QString text = jsonTextForm(v);
      if (key == QLatin1String("duration"))
        chip.label = text + QStringLiteral(" с");
      else
        chip.label = text == QLatin1String("auto") ? QStringLiteral("Авто") : text;
      if (key == QLatin1String("resolution"))
        chip.selected = (now && !now->is_null() ? jsonTextForm(*now) : QString()) == text;
      else
        chip.selected = now && *now == v;
      s.chips.push_back(std::move(chip));
    }
    out.push_back(std::move(s));
  }
  return out;
}

QString mediaSuggestionList(const Json& suggestions) {
  QStringList parts;
  if (suggestions.is_object())
    for (auto it = suggestions.begin(); it != suggestions.end(); ++it)
      parts << optionLabel(QString::fromStdString(it.key())) + QStringLiteral(": ") + jsonTextForm(it.value());
  return parts.join(QStringLiteral(", "));
}

// ---- The chip ------------------------------------------------------------------------

namespace {
struct ChoiceChipStyle {
  qreal radius = 8;
  int minHeight = 36, side = 12, vertical = 8, maxWidth = 320, lines = 3;
  qreal border = 1;
  static const ChoiceChipStyle& standard() {
    static const ChoiceChipStyle s;
    return s;
  }
};
}  // namespace

MediaChoiceChip::MediaChoiceChip(QString label, bool selected, std::function<void()> onTap, QWidget* parent)
    : Pressable(parent), _label(std::move(label)), _selected(selected) {
  setSemanticLabel(_label);
  setSelected(std::optional<bool>(_selected));
  setRadius(ChoiceChipStyle::standard().radius);
  setOnTap(std::move(onTap));
  setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

QSize MediaChoiceChip::contentSize() const {
  const auto& st = ChoiceChipStyle::standard();
  const LaidText laid = layText(_label, AppText::caption(), st.maxWidth, st.lines);
  qreal widest = 0;
  for (qreal w : laid.widths) widest = std::max(widest, w);
  return QSize(int(std::ceil(widest)) + 2 + 2 * st.side,
               std::max(st.minHeight, int(std::ceil(laid.size.height())) + 2 * st.vertical));
}

int MediaChoiceChip::heightForWidth(int width) const {
  const auto& st = ChoiceChipStyle::standard();
  const LaidText laid = layText(_label, AppText::caption(), std::max(1, width - 2 * st.side), st.lines);
  return std::max(st.minHeight, int(std::ceil(laid.size.height())) + 2 * st.vertical);
}

void MediaChoiceChip::paintContent(QPainter& p) {
  const auto& st = ChoiceChipStyle::standard();
  const auto& t = AppTokens::of(this);
  const QRectF r = QRectF(contentRect()).adjusted(st.border / 2, st.border / 2, -st.border / 2, -st.border / 2);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(_selected ? t.accent : t.border, st.border));
  p.setBrush(_selected ? t.accentTint : t.card);
  p.drawRoundedRect(r, st.radius, st.radius);
  const LaidText laid = layText(_label, AppText::caption(), std::max(1, contentRect().width() - 2 * st.side + 1), st.lines);
  const QRectF box(r.left() + st.side, r.center().y() - laid.size.height() / 2, r.width() - 2 * st.side,
                   laid.size.height());
  drawText(p, laid, box, Qt::AlignHCenter, _selected ? t.accentText : t.text);
}

// ---- The body ------------------------------------------------------------------------

MediaSheetBody::MediaSheetBody(std::shared_ptr<MediaComposer> composer, std::optional<MediaMode> fixed,
                               std::function<void(const QString&)> onChoice, QWidget* parent)
    : QWidget(parent), _composer(std::move(composer)), _fixed(std::move(fixed)), _onChoice(std::move(onChoice)) {
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  connect(_composer.get(), &MediaComposer::changed, this, [this] { _schedule(); });
  rebuild();
}

std::optional<MediaMode> MediaSheetBody::_mode() const {
  if (_fixed) return _fixed;
  return _composer->mode();
}

void MediaSheetBody::_schedule() {
  // A tap's own handler may change the composer: the rows go after it returns.
  if (_scheduled) return;
  _scheduled = true;
  QPointer<MediaSheetBody> self(this);
  QTimer::singleShot(0, this, [self] {
    if (self && self->_scheduled) self->rebuild();
  });
}

void MediaSheetBody::rebuild() {
  _scheduled = false;
  auto* root = static_cast<QVBoxLayout*>(layout());
  const auto mode = _mode();
  const QString layoutName = mode ? mediaSheetLayout(mode->kind) : QString();
  // The search field outlives the rows, so typing keeps its focus.
  if (_search && (_searchLayout != layoutName || !mode)) {
    delete _search;
    _search = nullptr;
  }
  if (_search) {
    const bool focused = _search->lineEdit()->hasFocus();
    _search->hide();
    _search->setParent(this);
    _refocus = focused;
  }
  delete _content;
  _content = new QWidget(this);
  _content->setObjectName(QStringLiteral("media-sheet-content"));
  auto* column = new QVBoxLayout(_content);
  column->setContentsMargins(0, 0, 0, 16);
  column->setSpacing(8);
  root->addWidget(_content);
  const auto& t = AppTokens::of(this);
  if (!mode) {
    column->addWidget(new KitLabel(QStringLiteral("Загружаю модели…"), AppText::body(), t.text3, 0, _content));
    return;
  }
  if (!_search) {
    QString hint;
    if (layoutName == QLatin1String("image"))
      hint = QStringLiteral("Поиск фото-модели (Nano Banana, Grok, FLUX, Seedream, Recraft…)");
    else if (layoutName == QLatin1String("video"))
      hint = QStringLiteral("Поиск видео-модели (Seedance, Kling, Veo, Grok, Sora, Hailuo…)");
    else if (layoutName == QLatin1String("audio"))
      hint = QStringLiteral("Поиск аудио-модели (Grok, Piper, Whisper, ElevenLabs, Seed…)");
    else
      hint = QStringLiteral("Модель, подключение или задача");
    QPointer<MediaSheetBody> self(this);
    _search = new AppSearchField(hint, [self](const QString& text) {
      if (!self) return;
      const QString next = jsTrim(text).toLower();
      if (next == self->_text) return;
      self->_text = next;
      self->_schedule();
    });
    _search->setObjectName(QStringLiteral("media-model-search"));
    _searchLayout = layoutName;
  }
  const bool general = layoutName == QLatin1String("general");
  if (!_fixed && layoutName == QLatin1String("image") && mode->id == QLatin1String("image.edit")) {
    column->addWidget(appSectionTitle(QStringLiteral("Подсказки для описания"), _content));
    auto* hints = new QWidget(_content);
    auto* wrap = new WrapLayout(hints, 8, 8);
    wrap->setContentsMargins(16, 0, 16, 0);
    static const std::vector<std::pair<const char*, const char*>> table = {
        {"Фон", "Замени фон на "},
        {"Убрать объект", "Убери с фото "},
        {"Восстановить", "Восстанови фото, сохрани лица и детали. "},
        {"Стиль", "Измени стиль на "},
        {"Надпись", "Добавь чёткую читаемую надпись: "}};
    for (const auto& [label, text] : table) {
      std::weak_ptr<MediaComposer> weak = _composer;
      const QString inserted = QString::fromUtf8(text);
      wrap->addWidget(new MediaChoiceChip(QString::fromUtf8(label), false, [weak, inserted] {
        if (auto c = weak.lock()) c->insertPrompt(inserted);
      }));
    }
    column->addWidget(hints);
  }
  if (!_fixed) {
    _addOptions(column, layoutName, *mode);
    _addSound(column, layoutName, *mode);
  }
  auto* searchBox = new QWidget(_content);
  auto* searchRow = new QHBoxLayout(searchBox);
  searchRow->setContentsMargins(16, 4, 16, 0);
  _search->setParent(searchBox);
  searchRow->addWidget(_search);
  _search->show();
  column->addWidget(searchBox);
  if (_refocus) _search->lineEdit()->setFocus(Qt::OtherFocusReason);
  _refocus = false;
  if (!general) _addFilters(column, layoutName);
  _addModels(column, *mode, layoutName);
  column->addStretch(1);
}

void MediaSheetBody::_addOptions(QVBoxLayout* column, const QString& layout, const MediaMode& mode) {
  for (const MediaOptionSection& s : mediaOptionSections(layout, mode, _composer->chosen(), _composer->options())) {
    column->addWidget(appSectionTitle(s.label, _content));
    auto* chips = new QWidget(_content);
    auto* wrap = new WrapLayout(chips, 8, 8);
    wrap->setContentsMargins(16, 0, 16, 0);
    for (const MediaOptionChip& chip : s.chips) {
      QPointer<MediaSheetBody> self(this);
      auto* c = new MediaChoiceChip(chip.label, chip.selected, [self, layout, chip] {
        if (self) self->_tapOption(layout, chip);
      });
      c->setObjectName(QStringLiteral("media-opt-") + chip.key + u'-' + jsonTextForm(chip.value));
      wrap->addWidget(c);
    }
    column->addWidget(chips);
  }
}

void MediaSheetBody::_tapOption(const QString& layout, const MediaOptionChip& chip) {
  const bool pictureOrVideo = layout == QLatin1String("image") || layout == QLatin1String("video");
  const bool videoOrAudio = layout == QLatin1String("video") || layout == QLatin1String("audio");
  if (pictureOrVideo && chip.key == QLatin1String("resolution"))
    _composer->setResolution(jsonTextForm(chip.value));
  else if (videoOrAudio && chip.key == QLatin1String("duration") && chip.value.is_number())
    _composer->setDuration(Json(qint64(chip.value.get<double>())));
  else
    _composer->setOption(chip.key, chip.value);
}

void MediaSheetBody::_addSound(QVBoxLayout* column, const QString& layout, const MediaMode& mode) {
  const bool soundy = mode.options.is_object() && mode.options.value("sound", Json()) == Json(true);
  if (!soundy || (layout != QLatin1String("video") && layout != QLatin1String("general"))) return;
  AppRow::Options o;
  o.title = QStringLiteral("Со звуком");
  o.icon = QStringLiteral("volume-2");
  const Json options = _composer->options();
  const bool on = options.is_object() && options.value("sound", Json()) == Json(true);
  std::weak_ptr<MediaComposer> weak = _composer;
  if (layout == QLatin1String("general")) {
    o.switchValue = on;
    o.onSwitch = [weak](bool v) {
      if (auto c = weak.lock()) c->setOption(QStringLiteral("sound"), v);
    };
  } else {
    const auto chosen = _composer->chosen();
    const bool shown = !chosen || chosen->supportsAudio() || chosen->alwaysAudio() ||
                       !jsonFind(chosen->capabilities, "audio");
    if (!shown) return;
    if (chosen && chosen->alwaysAudio()) {
      o.subtitle = QStringLiteral("Эта модель всегда создаёт звук");
      o.switchValue = true;
    } else {
      o.switchValue = on;
      o.onSwitch = [weak](bool v) {
        if (auto c = weak.lock()) c->setSound(v);
      };
    }
  }
  auto* row = new AppRow(o);
  row->setObjectName(QStringLiteral("media-opt-sound"));
  column->addWidget(new AppGroup({row}, QMargins(16, 0, 16, 0), false, 14, _content));
}

void MediaSheetBody::_addFilters(QVBoxLayout* column, const QString& layout) {
  const QString prefix = layout == QLatin1String("image")   ? QStringLiteral("photo-filter-")
                         : layout == QLatin1String("video") ? QStringLiteral("video-filter-")
                                                            : QStringLiteral("audio-filter-");
  auto* scroll = new QScrollArea(_content);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidgetResizable(true);
  auto* strip = new QWidget;
  auto* row = new QHBoxLayout(strip);
  row->setContentsMargins(16, 0, 16, 6);
  row->setSpacing(8);
  const QString current = _filters.count(layout) ? _filters[layout] : QStringLiteral("all");
  int height = 0;
  for (const MediaSheetFilter& f : mediaSheetFilters(layout)) {
    QPointer<MediaSheetBody> self(this);
    const QString id = f.id;
    auto* chip = new MediaChoiceChip(f.label, f.id == current, [self, layout, id] {
      if (!self) return;
      self->_filters[layout] = id;
      self->_schedule();
    });
    chip->setObjectName(prefix + f.id);
    height = std::max(height, chip->sizeHint().height());
    row->addWidget(chip);
  }
  row->addStretch(1);
  scroll->setWidget(strip);
  scroll->setFixedHeight(height + 6 + scroll->horizontalScrollBar()->sizeHint().height());
  column->addWidget(scroll);
}

void MediaSheetBody::_addModels(QVBoxLayout* column, const MediaMode& mode, const QString& layout) {
  const QString filter = _filters.count(layout) ? _filters[layout] : QStringLiteral("all");
  const auto items =
      mediaSheetItems(mode, _text, filter, _showUnavailable, _composer->model(), _composer->recentModels());
  const auto& t = AppTokens::of(this);
  QList<QWidget*> group;
  auto flush = [&] {
    if (group.isEmpty()) return;
    column->addWidget(new AppGroup(group, QMargins(16, 0, 16, 0), false, 14, _content));
    group.clear();
  };
  QPointer<MediaSheetBody> self(this);
  for (const MediaSheetItem& item : items) {
    switch (item.kind) {
      case MediaSheetItem::Kind::title:
        flush();
        column->addWidget(appSectionTitle(item.text, _content));
        break;
      case MediaSheetItem::Kind::note: {
        flush();
        auto* label = new KitLabel(item.text, AppText::caption(), t.text3, 0, _content);
        label->setContentsMargins(16, 4, 16, 0);
        column->addWidget(label);
        break;
      }
      case MediaSheetItem::Kind::toggle:
      case MediaSheetItem::Kind::row: {
        AppRow::Options o;
        o.title = item.text;
        o.subtitle = item.subtitle;
        o.maxLines = item.lines;
        if (!item.icon.isEmpty()) {
          auto* mark = new LucideIcon(item.icon, 18);
          mark->setColor(item.icon == QLatin1String("check") ? t.accent : t.text3);
          o.trailing = mark;
        }
        if (item.kind == MediaSheetItem::Kind::toggle)
          o.onTap = [self] {
            if (!self) return;
            self->_showUnavailable = !self->_showUnavailable;
            self->_schedule();
          };
        else if (item.choice)
          o.onTap = [self, id = *item.choice] {
            if (self) platform::outliving([&] { return self->choose(id); });
          };
        auto* row = new AppRow(o);
        row->setObjectName(item.key);
        group.append(row);
        break;
      }
    }
  }
  flush();
}

QCoro::Task<> MediaSheetBody::choose(QString id) {
  QPointer<MediaSheetBody> self(this);
  const auto mode = _mode();
  if (!mode) co_return;
  const std::shared_ptr<MediaComposer> composer = _composer;
  const auto thread = composer->thread();
  const auto before = composer->mode();
  const QString modeId = before ? before->id : QString();
  const auto candidate = id == QLatin1String("auto") ? mode->byDefault() : mode->modelOf(id);
  const Json suggestions = _fixed ? Json::object() : composer->suggestedOptions(candidate);
  const bool suggest = suggestions.is_object() && !suggestions.empty();
  auto same = [&] {
    const auto now = composer->mode();
    return composer->thread() == thread && (now ? now->id : QString()) == modeId;
  };
  if (suggest) {
    auto asked = AppDialog::confirm(
        this,
        QStringLiteral("Выбранная модель использует другие параметры (") + mediaSuggestionList(suggestions) +
            QStringLiteral("). Применить?"),
        QStringLiteral("Применить"), QStringLiteral("Подобрать параметры модели?"));
    const bool yes = co_await std::move(asked);
    if (!yes || !self || !same()) co_return;
  }
  if (self->_onChoice)
    self->_onChoice(id);
  else
    composer->setModel(id);
  const auto now = composer->mode();
  if (suggest && composer->thread() == thread && now && now->id == mode->id && composer->model() == id)
    composer->setOptions(suggestions);
}

QCoro::Task<> showMediaSheet(QWidget* context, std::shared_ptr<MediaComposer> composer) {
  const auto mode = composer->mode();
  AppSheetOptions options;
  options.title = mode ? mode->title : QStringLiteral("Модель и параметры");
  options.closable = false;
  options.scroll = true;
  auto shown = showAppSheet<bool>(
      context, [composer](AppModalHost*) -> QWidget* { return new MediaSheetBody(composer); }, options);
  co_await std::move(shown);
}
