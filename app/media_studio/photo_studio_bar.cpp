#include "media_studio/photo_studio_bar.h"

#include <QPointer>
#include <cmath>

#include "core/ru_plural.h"
#include "media/media_composer.h"
#include "ui/kit/kit_label.h"

const std::vector<StudioPreset>& photoPresets() {
  static const std::vector<StudioPreset> table{
      {QStringLiteral("photo"), QStringLiteral("Фото"), QStringLiteral("camera")},
      {QStringLiteral("design"), QStringLiteral("Дизайн"), QStringLiteral("pen-tool")},
      {QStringLiteral("typography"), QStringLiteral("Текст"), QStringLiteral("type")},
      {QStringLiteral("3d"), QStringLiteral("3D / Хром"), QStringLiteral("blocks")},
      {QStringLiteral("illustration"), QStringLiteral("Иллюстрация"), QStringLiteral("palette")},
      {QStringLiteral("minimal"), QStringLiteral("Минимал"), QStringLiteral("sparkles")},
  };
  return table;
}

const StudioPreset* studioPresetOf(const std::vector<StudioPreset>& table, const QString& value) {
  if (value.isEmpty()) return nullptr;
  for (const StudioPreset& p : table)
    if (p.value == value) return &p;
  return nullptr;
}

PhotoBarFacts photoBarFacts(const MediaComposer& c, bool hasText, bool improving) {
  PhotoBarFacts f;
  f.chosen = c.chosen();
  f.dialog = c.isPhotoDialog();
  f.options = c.options();
  const auto& quote = c.currentQuote();
  f.shown = quote && quote->effective.is_object() ? quote->effective : f.options;
  f.resolution = c.resolution();
  f.transparent = c.transparent();
  f.stylePreset = c.stylePreset();
  f.useContext = c.useContext();
  f.canUndo = c.canUndoPrompt();
  f.improving = improving || c.enhancing();
  f.hasText = hasText;
  return f;
}

Json studioShownOption(const Json& shown, const Json& options, const char* key) {
  if (const Json* v = jsonFind(shown, key); v && !v->is_null()) return *v;
  if (const Json* v = jsonFind(options, key); v && !v->is_null()) return *v;
  return Json();
}

int studioDuration(const Json& shown, const Json& options) {
  const auto d = mediaNumber(studioShownOption(shown, options, "duration"));
  if (!d || *d <= 0 || *d > 1e9) return 0;
  return int(std::trunc(*d));
}

std::vector<int> studioDurations(const std::optional<MediaModel>& chosen, const std::optional<MediaMode>& mode) {
  if (chosen) {
    const auto own = studioLenient([&] { return chosen->durations(); });
    if (!own.empty()) return own;
  }
  std::vector<int> out;
  if (!mode) return out;
  for (const Json& v : mode->option(QStringLiteral("duration"))) {
    if (out.size() >= 64) break;
    if (!v.is_number()) continue;
    const double d = v.get<double>();
    if (d > 0 && d <= 1e9) out.push_back(int(std::trunc(d)));
  }
  return out;
}

bool studioTrue(const Json& v) { return v.is_boolean() && v.get<bool>(); }

StudioChip& studioAddChip(std::vector<StudioChip>& out, const char* key, const QString& icon, const QString& label) {
  StudioChip c;
  c.key = QLatin1String(key);
  c.icon = icon;
  c.label = label;
  out.push_back(std::move(c));
  return out.back();
}

void studioAddResolutionChip(std::vector<StudioChip>& out, const QString& prefix, const QStringList& all,
                             const QString& shown, const QString& set) {
  if (all.size() < 2) return;
  StudioChip c;
  c.key = prefix + QStringLiteral("-res-chip");
  c.icon = QStringLiteral("sparkles");
  c.label = shown;
  c.what = QStringLiteral("Разрешение");
  c.active = !set.isEmpty() && set != all.first();
  Json list = Json::array();
  for (const QString& r : all) list.push_back(r.toStdString());
  c.next = studioStep(list, Json(shown.toStdString()));
  out.push_back(std::move(c));
}

void studioAddPromptChips(std::vector<StudioChip>& out, const QString& prefix, bool useContext, bool improving,
                          bool canUndo, bool hasText) {
  StudioChip c;
  c.key = prefix + QStringLiteral("-context-chip");
  c.icon = QStringLiteral("history");
  c.label = useContext ? QStringLiteral("Контекст") : QStringLiteral("Без контекста");
  c.active = useContext;
  c.next = !useContext;
  out.push_back(std::move(c));
  StudioChip p;
  p.key = prefix + QStringLiteral("-enhance-prompt");
  p.icon = improving ? QStringLiteral("loader") : QStringLiteral("wand-sparkles");
  p.label = improving ? QStringLiteral("Собираю…") : QStringLiteral("Промпт");
  p.active = canUndo;
  p.enabled = hasText && !improving;
  out.push_back(std::move(p));
}

std::vector<StudioChoice> studioPresetChoices(const QString& keyBase, const QString& noneLabel, const QString& current,
                                              const std::vector<StudioPreset>& table,
                                              std::function<void(const QString&)> set) {
  std::vector<StudioChoice> choices;
  choices.push_back({keyBase + QStringLiteral("none"), noneLabel, current.isEmpty(), [set] { set(QString()); }});
  for (const StudioPreset& p : table)
    choices.push_back({keyBase + p.value, p.label, current == p.value, [set, v = p.value] { set(v); }});
  return choices;
}

std::vector<StudioChoice> studioAspectChoices(const QString& keyBase, const QStringList& values, const QString& current,
                                              std::weak_ptr<MediaComposer> composer) {
  std::vector<StudioChoice> choices;
  for (const QString& v : values)
    choices.push_back({keyBase + v, v == QLatin1String("auto") ? QStringLiteral("Авто") : v, v == current,
                       [composer, v] {
                         if (auto c = composer.lock()) c->setOption(QStringLiteral("aspect"), Json(v.toStdString()));
                       }});
  return choices;
}

std::vector<StudioChoice> studioDurationChoices(const QString& keyBase, const std::vector<int>& values, int current,
                                                std::weak_ptr<MediaComposer> composer) {
  std::vector<StudioChoice> choices;
  for (int d : values)
    choices.push_back({keyBase + QString::number(d), QString::number(d) + QStringLiteral(" с"), d == current,
                       [composer, d] {
                         if (auto c = composer.lock()) c->setDuration(d);
                       }});
  return choices;
}

QString photoAspect(const PhotoBarFacts& f) {
  const Json a = studioShownOption(f.shown, f.options, "aspect");
  const QString text = a.is_null() ? QString() : jsonTextForm(a);
  return text.isEmpty() ? QStringLiteral("auto") : text;
}

int photoCount(const PhotoBarFacts& f) {
  const auto n = mediaNumber(studioShownOption(f.shown, f.options, "n"));
  if (!n || *n < 1 || *n > 1000) return 1;
  return int(std::trunc(*n));
}

Json photoVariants(const std::optional<MediaModel>& chosen) {
  const int limit = chosen ? chosen->maxVariants() : 4;
  Json out = Json::array();
  for (int n : {1, 2, 4})
    if (n <= limit) out.push_back(n);
  return out;
}

QStringList photoResolutions(const std::optional<MediaModel>& chosen) {
  return chosen ? studioLenient([&] { return chosen->resolutions(); }) : QStringList();
}

QString photoShownResolution(const PhotoBarFacts& f) {
  if (!f.resolution.isEmpty()) return f.resolution;
  const QStringList all = photoResolutions(f.chosen);
  return all.isEmpty() ? QString() : all.first();
}

std::vector<StudioChip> photoBarChips(const PhotoBarFacts& f) {
  std::vector<StudioChip> out;
  out.reserve(16);
  const auto add = [&](const char* key, const QString& icon, const QString& label) -> StudioChip& {
    return studioAddChip(out, key, icon, label);
  };
  add("photo-attach", QStringLiteral("images"), QStringLiteral("+ Фото"));
  add("photo-paste", QStringLiteral("clipboard-paste"), QStringLiteral("Буфер"));
  const QString aspect = photoAspect(f);
  const bool autoAspect = aspect == QLatin1String("auto");
  add("photo-aspect-chip", QStringLiteral("crop"), autoAspect ? QStringLiteral("Формат") : aspect).active = !autoAspect;
  out.back().sheet = true;
  out.back().what = QStringLiteral("Формат");
  if (const Json variants = photoVariants(f.chosen); variants.size() >= 2) {
    const int count = photoCount(f);
    StudioChip& c = add("photo-variants-chip", QStringLiteral("layers"), QStringLiteral("×") + QString::number(count));
    c.active = count > 1;
    c.next = studioStep(variants, Json(count));
    c.what = QStringLiteral("Вариантов");
  }
  studioAddResolutionChip(out, QStringLiteral("photo"), photoResolutions(f.chosen), photoShownResolution(f),
                          f.resolution);
  if (f.chosen && f.chosen->supportsTransparent()) {
    StudioChip& c = add("photo-transparent-chip", QStringLiteral("eraser"), QStringLiteral("Без фона"));
    c.active = f.transparent;
    c.next = !f.transparent;
  }
  const StudioPreset* preset = studioPresetOf(photoPresets(), f.stylePreset);
  StudioChip& style = add("photo-preset-chip", preset ? preset->icon : QStringLiteral("palette"),
                          preset ? preset->label : QStringLiteral("Стиль"));
  style.active = preset != nullptr;
  style.sheet = true;
  if (!f.dialog) studioAddPromptChips(out, QStringLiteral("photo"), f.useContext, f.improving, f.canUndo, f.hasText);
  return out;
}

StudioBadge photoBadge(const PhotoBarFacts& f, const std::optional<MediaQuote>& quote) {
  const std::optional<MediaModel>& chosen = f.chosen;
  if (chosen && chosen->billingKind == QLatin1String("subscription")) return {QStringLiteral("Подписка"), true};
  if (chosen && chosen->isFree()) return {QStringLiteral("Бесплатно"), true};
  const int count = photoCount(f);
  // In the price line's own words: "$0,30 за картинку".
  const QString what = count == 1 ? QStringLiteral(" за картинку")
                                  : QStringLiteral(" за ") + ruCount(count, QStringLiteral("картинку"),
                                                                     QStringLiteral("картинки"),
                                                                     QStringLiteral("картинок"));
  // A fresh quote prices the whole job; the model's own price is for one picture.
  if (quote && quote->fresh() && quote->estimateUsd) return {mediaEstimate(quote->estimateUsd) + what, false};
  if (chosen && chosen->estimateUsd) return {mediaEstimate(*chosen->estimateUsd * count) + what, false};
  return {};
}

QStringList photoAspectChoices(const std::optional<MediaModel>& chosen) {
  QStringList out{QStringLiteral("auto")};
  const QStringList own = chosen ? studioLenient([&] { return chosen->aspects(); }) : QStringList();
  if (!own.isEmpty()) {
    out << own.mid(0, 10);
  } else {
    out << QStringLiteral("1:1") << QStringLiteral("4:3") << QStringLiteral("3:4") << QStringLiteral("16:9")
        << QStringLiteral("9:16") << QStringLiteral("3:2") << QStringLiteral("2:3");
  }
  return out;
}

// ---- The bar -----------------------------------------------------------------------------

PhotoStudioBar::PhotoStudioBar(QWidget* parent)
    : StudioRefBar(StudioLook::photo,
                   {QStringLiteral("photo"),
                    {QStringLiteral("direct"), QStringLiteral("Фото"), QStringLiteral("image")},
                    460,
                    1.25},
                   50, 6, parent) {}

void PhotoStudioBar::_build() {
  const auto composer = _in.composer;
  const MediaComposer& c = *composer;
  const PhotoBarFacts f = photoBarFacts(c, _in.hasText, _in.improving);
  const auto mode = c.mode();

  const QString label = c.modelLabel();
  _showModel(
      f.dialog, c.model() == QLatin1String("auto") ? QStringLiteral("Авто → ") + label : label,
      photoBadge(f, c.currentQuote()), QStringLiteral("Модель: ") + label,
      QStringLiteral("Диалог: обсуждайте идеи и правки текстом — картинки нарисует ") + label);

  const Json sources = c.sources();
  QStringList numbers;
  for (size_t i = 0; i < sources.size(); ++i)
    numbers << QStringLiteral("#") + QString::number(i + 1);
  _showRefs(composer, sources, numbers);

  _showChips(photoBarChips(f), f.dialog);
  QPointer<PhotoStudioBar> self(this);

  // The hint of a model that takes no pictures while pictures are given.
  const bool hasInput = _in.hasImage || c.hasAnySource();
  std::vector<StudioHint> hints;
  if (!f.dialog && hasInput && f.chosen && f.chosen->maxRefs() <= 0) {
    StudioHint h;
    h.text = QStringLiteral("Эта модель не принимает фото-референсы");
    h.key = QStringLiteral("photo-switch-edit-model");
    if (const auto edit = c.compatibleEditModel()) {
      h.button = QStringLiteral("Переключить на ") + edit->title;
      h.onTap = [self, id = edit->id] {
        if (!self || !self->_in.composer) return;
        const auto& catalog = self->_in.composer->catalog();
        if (catalog && catalog->mode(QStringLiteral("image.edit")))
          self->_pickFor(QStringLiteral("image.edit"), id);
        else
          self->_in.composer->setModel(id);
      };
    }
    hints.push_back(std::move(h));
  }
  const auto why = c.blocked(false, _in.hasImage, false);
  std::optional<StudioHint> create;
  if (why && mode && mode->id == QLatin1String("image.edit") && !hasInput && c.catalog() &&
      c.catalog()->mode(QStringLiteral("image.create"))) {
    create = StudioHint{QString(), QStringLiteral("Создать с нуля"), QStringLiteral("photo-switch-create"), [self] {
                          if (self) self->_pickFor(QStringLiteral("image.create"));
                        }};
  }
  _messages->show(why, hints, create);
}

void PhotoStudioBar::_tap(const StudioChip& chip) {
  const auto composer = _in.composer;
  if (!composer) return;
  const QString& key = chip.key;
  if (key == QLatin1String("photo-attach")) {
    if (_in.attachPhoto) _in.attachPhoto();
  } else if (key == QLatin1String("photo-paste")) {
    if (_in.paste) _in.paste();
  } else if (key == QLatin1String("photo-aspect-chip")) {
    _pickAspect(photoAspect(photoBarFacts(*composer, _in.hasText, _in.improving)));
  } else if (key == QLatin1String("photo-variants-chip")) {
    composer->setOption(QStringLiteral("n"), chip.next);
  } else if (key == QLatin1String("photo-res-chip")) {
    composer->setResolution(jsonTextForm(chip.next));
  } else if (key == QLatin1String("photo-transparent-chip")) {
    composer->setTransparent(chip.next == Json(true));
  } else if (key == QLatin1String("photo-preset-chip")) {
    _pickPreset();
  } else if (key == QLatin1String("photo-context-chip")) {
    composer->setUseContext(chip.next == Json(true));
  } else if (key == QLatin1String("photo-enhance-prompt")) {
    if (_in.improve) _in.improve();
  }
}

void PhotoStudioBar::_pickPreset() {
  const auto composer = _in.composer;
  std::weak_ptr<MediaComposer> weak = composer;
  studioChoiceSheet(this, QStringLiteral("Стиль и сценарий"),
                    studioPresetChoices(QStringLiteral("photo-preset-opt-"), QStringLiteral("Без пресета"),
                                        composer->stylePreset(), photoPresets(), [weak](const QString& v) {
                                          if (auto c = weak.lock()) c->setStylePreset(v);
                                        }));
}

void PhotoStudioBar::_pickAspect(const QString& aspect) {
  const auto composer = _in.composer;
  studioChoiceSheet(this, QStringLiteral("Формат кадра"),
                    studioAspectChoices(QStringLiteral("photo-aspect-opt-"), photoAspectChoices(composer->chosen()),
                                        aspect, composer));
}
