#include "media_studio/photo_studio_bar.h"

#include <QPointer>
#include <cmath>

#include "core/errors.h"
#include "media/media_composer.h"
#include "ui/kit/kit_label.h"

namespace {

QStringList resolutionsOf(const MediaModel& m) {
  try {
    return m.resolutions();
  } catch (const FormatError&) {
    return {};  // a malformed list counts as none
  }
}

QStringList aspectsOf(const MediaModel& m) {
  try {
    return m.aspects();
  } catch (const FormatError&) {
    return {};
  }
}

}  // namespace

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
  return chosen ? resolutionsOf(*chosen) : QStringList();
}

QString photoShownResolution(const PhotoBarFacts& f) {
  if (!f.resolution.isEmpty()) return f.resolution;
  const QStringList all = photoResolutions(f.chosen);
  return all.isEmpty() ? QString() : all.first();
}

std::vector<StudioChip> photoBarChips(const PhotoBarFacts& f) {
  std::vector<StudioChip> out;
  out.reserve(16);
  auto add = [&](const char* key, const QString& icon, const QString& label) -> StudioChip& {
    StudioChip c;
    c.key = QLatin1String(key);
    c.icon = icon;
    c.label = label;
    out.push_back(std::move(c));
    return out.back();
  };
  add("photo-attach", QStringLiteral("images"), QStringLiteral("+ Фото"));
  add("photo-paste", QStringLiteral("clipboard-paste"), QStringLiteral("Буфер"));
  const QString aspect = photoAspect(f);
  const bool autoAspect = aspect == QLatin1String("auto");
  add("photo-aspect-chip", QStringLiteral("crop"), autoAspect ? QStringLiteral("Формат") : aspect).active = !autoAspect;
  out.back().sheet = true;
  if (const Json variants = photoVariants(f.chosen); variants.size() >= 2) {
    const int count = photoCount(f);
    StudioChip& c = add("photo-variants-chip", QStringLiteral("layers"), QStringLiteral("×") + QString::number(count));
    c.active = count > 1;
    c.next = studioStep(variants, Json(count));
  }
  if (const QStringList all = photoResolutions(f.chosen); all.size() >= 2) {
    const QString shown = photoShownResolution(f);
    StudioChip& c = add("photo-res-chip", QStringLiteral("sparkles"), shown);
    c.active = !f.resolution.isEmpty() && f.resolution != all.first();
    Json list = Json::array();
    for (const QString& r : all) list.push_back(r.toStdString());
    c.next = studioStep(list, Json(shown.toStdString()));
  }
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
  if (!f.dialog) {
    StudioChip& c = add("photo-context-chip", QStringLiteral("history"),
                        f.useContext ? QStringLiteral("Контекст") : QStringLiteral("Без контекста"));
    c.active = f.useContext;
    c.next = !f.useContext;
    StudioChip& p = add("photo-enhance-prompt", f.improving ? QStringLiteral("loader") : QStringLiteral("wand-sparkles"),
                        f.improving ? QStringLiteral("Собираю…") : QStringLiteral("Промпт"));
    p.active = f.canUndo;
    p.enabled = f.hasText && !f.improving;
  }
  return out;
}

StudioBadge photoBadge(const std::optional<MediaModel>& chosen, const std::optional<MediaQuote>& quote) {
  if (chosen && chosen->billingKind == QLatin1String("subscription")) return {QStringLiteral("Подписка"), true};
  if (chosen && chosen->isFree()) return {QStringLiteral("Бесплатно"), true};
  if (quote && quote->fresh() && quote->estimateUsd) return {mediaEstimate(quote->estimateUsd), false};
  if (chosen && chosen->estimateUsd) return {mediaEstimate(chosen->estimateUsd), false};
  return {};
}

QStringList photoAspectChoices(const std::optional<MediaModel>& chosen) {
  QStringList out{QStringLiteral("auto")};
  const QStringList own = chosen ? aspectsOf(*chosen) : QStringList();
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
    : StudioBarFrame(StudioLook::photo,
                     {QStringLiteral("photo"),
                      {QStringLiteral("direct"), QStringLiteral("Фото"), QStringLiteral("image")},
                      460,
                      1.25},
                     parent) {
  _refs = new StudioRefStrip(StudioLook::photo, this);
  _refs->setFixedHeight(50);
  _refsBox = studioBoxed(_refs, 6, this);
  _refsBox->hide();
  _insertBeforeChips(_refsBox);
}

void PhotoStudioBar::_build() {
  const auto composer = _in.composer;
  const MediaComposer& c = *composer;
  const PhotoBarFacts f = photoBarFacts(c, _in.hasText, _in.improving);
  const auto mode = c.mode();

  const QString label = c.modelLabel();
  const StudioBadge badge = photoBadge(f.chosen, c.currentQuote());
  _toggle->setDialog(f.dialog);
  _pill->set(c.model() == QLatin1String("auto") ? QStringLiteral("Авто → ") + label : label, badge.text, badge.tinted,
             QStringLiteral("Модель: ") + label);
  _showDialogLine(f.dialog,
                  QStringLiteral("Диалог: обсуждайте идеи и правки текстом — картинки нарисует ") + label);

  std::vector<StudioRefStrip::Ref> refs;
  const Json sources = c.sources();
  for (size_t i = 0; i < sources.size(); ++i) {
    const Json& s = sources[i];
    const Json* job = jsonFind(s, "job");
    const auto n = mediaNumber(s.value("n", Json()));
    refs.push_back({job && !job->is_null() ? jsonTextForm(*job) : QString(),
                    n && std::fabs(*n) < 1e15 ? qint64(*n) : 0, QStringLiteral("#") + QString::number(i + 1)});
  }
  _refs->show(composer, refs);
  _refsBox->setVisible(!refs.empty());

  QPointer<PhotoStudioBar> self(this);
  _chips->show(photoBarChips(f), [self](const StudioChip& chip) {
    if (self) self->_tap(chip);
  });
  _showBanner();
  _showPriceLine(!f.dialog);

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
  const QString current = composer->stylePreset();
  std::vector<StudioChoice> choices;
  choices.push_back({QStringLiteral("photo-preset-opt-none"), QStringLiteral("Без пресета"), current.isEmpty(), [weak] {
                       if (auto c = weak.lock()) c->setStylePreset(QString());
                     }});
  for (const StudioPreset& p : photoPresets())
    choices.push_back({QStringLiteral("photo-preset-opt-") + p.value, p.label, current == p.value, [weak, v = p.value] {
                         if (auto c = weak.lock()) c->setStylePreset(v);
                       }});
  studioChoiceSheet(this, QStringLiteral("Стиль и сценарий"), std::move(choices));
}

void PhotoStudioBar::_pickAspect(const QString& aspect) {
  const auto composer = _in.composer;
  std::weak_ptr<MediaComposer> weak = composer;
  std::vector<StudioChoice> choices;
  for (const QString& v : photoAspectChoices(composer->chosen()))
    choices.push_back({QStringLiteral("photo-aspect-opt-") + v,
                       v == QLatin1String("auto") ? QStringLiteral("Авто") : v, v == aspect, [weak, v] {
                         if (auto c = weak.lock()) c->setOption(QStringLiteral("aspect"), Json(v.toStdString()));
                       }});
  studioChoiceSheet(this, QStringLiteral("Формат кадра"), std::move(choices));
}
