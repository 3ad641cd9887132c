#include "media_studio/video_studio_bar.h"

#include <QPointer>
#include <QVBoxLayout>
#include <cmath>

#include "media/media_composer.h"
#include "media_studio/media_icon.h"
#include "ui/kit/group.h"
#include "ui/kit/lucide.h"
#include "ui/kit/sheet.h"
#include "ui/tokens/app_tokens.h"

namespace {

bool modeSound(const std::optional<MediaMode>& mode) {
  return mode && mode->options.is_object() && mode->options.value("sound", Json()) == Json(true);
}

}  // namespace

const std::vector<StudioPreset>& videoCameraMotions() {
  static const std::vector<StudioPreset> table{
      {QStringLiteral("static"), QStringLiteral("Штатив"), QStringLiteral("crop")},
      {QStringLiteral("dolly_in"), QStringLiteral("Наезд"), QStringLiteral("maximize")},
      {QStringLiteral("dolly_out"), QStringLiteral("Отъезд"), QStringLiteral("compass")},
      {QStringLiteral("pan"), QStringLiteral("Панорама"), QStringLiteral("layers")},
      {QStringLiteral("orbit"), QStringLiteral("Облет 360°"), QStringLiteral("refresh-cw")},
      {QStringLiteral("tracking"), QStringLiteral("Следование"), QStringLiteral("play")},
      {QStringLiteral("handheld"), QStringLiteral("С рук"), QStringLiteral("camera")},
      {QStringLiteral("drone"), QStringLiteral("Дрон / Сверху"), QStringLiteral("clapperboard")},
  };
  return table;
}

const std::vector<StudioPreset>& videoStyles() {
  static const std::vector<StudioPreset> table{
      {QStringLiteral("cinematic"), QStringLiteral("Кино"), QStringLiteral("clapperboard")},
      {QStringLiteral("commercial"), QStringLiteral("Реклама"), QStringLiteral("sparkles")},
      {QStringLiteral("documentary"), QStringLiteral("Док / Лайв"), QStringLiteral("camera")},
      {QStringLiteral("anime"), QStringLiteral("Аниме"), QStringLiteral("palette")},
      {QStringLiteral("3d"), QStringLiteral("3D / CGI"), QStringLiteral("blocks")},
      {QStringLiteral("minimal"), QStringLiteral("Минимал"), QStringLiteral("compass")},
  };
  return table;
}

const QStringList& videoTaskIds() {
  static const QStringList ids{QStringLiteral("video.text"),  QStringLiteral("video.animate"),
                               QStringLiteral("video.edit"),  QStringLiteral("video.extend"),
                               QStringLiteral("video.cinema"), QStringLiteral("video.long"),
                               QStringLiteral("video.draft")};
  return ids;
}

QString videoShortTaskLabel(const QString& id) {
  static const QStringList labels{QStringLiteral("С нуля"),  QStringLiteral("Оживить"), QStringLiteral("Править"),
                                  QStringLiteral("Продлить"), QStringLiteral("Кино"),    QStringLiteral("Длинное"),
                                  QStringLiteral("Черновик")};
  const qsizetype at = videoTaskIds().indexOf(id);
  return at < 0 ? QStringLiteral("Видео") : labels[at];
}

VideoBarFacts videoBarFacts(const MediaComposer& c, bool hasImage, bool hasVideo, bool hasText, bool improving) {
  VideoBarFacts f;
  f.mode = c.mode();
  f.chosen = c.chosen();
  f.dialog = c.isVideoDialog();
  f.options = c.options();
  const auto& quote = c.currentQuote();
  f.shown = quote && quote->effective.is_object() ? quote->effective : f.options;
  f.resolution = c.resolution();
  f.sources = int(c.sources().size());
  f.hasImage = hasImage;
  f.hasVideo = hasVideo;
  f.cameraMotion = c.cameraMotion();
  f.stylePreset = c.stylePreset();
  f.useContext = c.useContext();
  f.canUndo = c.canUndoPrompt();
  f.improving = improving || c.enhancing();
  f.hasText = hasText;
  return f;
}

int videoDuration(const VideoBarFacts& f) { return studioDuration(f.shown, f.options); }

std::vector<int> videoDurationChoices(const VideoBarFacts& f) { return studioDurations(f.chosen, f.mode); }

QStringList videoResolutionChoices(const VideoBarFacts& f) {
  if (f.chosen) {
    const QStringList own = studioLenient([&] { return f.chosen->resolutions(); });
    if (!own.isEmpty()) return own;
  }
  QStringList out;
  if (!f.mode) return out;
  for (const Json& v : f.mode->option(QStringLiteral("resolution"))) {
    if (out.size() >= 64) break;
    out << jsonTextForm(v);
  }
  return out;
}

QString videoShownResolution(const VideoBarFacts& f) {
  if (!f.resolution.isEmpty()) return f.resolution;
  if (const Json* r = jsonFind(f.shown, "resolution"); r && !r->is_null() && !jsonTextForm(*r).isEmpty())
    return jsonTextForm(*r);
  const QStringList all = videoResolutionChoices(f);
  return all.isEmpty() ? QString() : all.first();
}

bool videoSoundable(const VideoBarFacts& f) {
  if (!f.chosen) return modeSound(f.mode);
  if (f.chosen->supportsAudio() || f.chosen->alwaysAudio()) return true;
  return modeSound(f.mode) && !f.chosen->capabilities.contains("audio");
}

bool videoSoundOn(const VideoBarFacts& f) {
  if (f.chosen && f.chosen->alwaysAudio()) return true;
  return studioTrue(studioShownOption(f.shown, f.options, "sound"));
}

bool videoEndFrameOffered(const VideoBarFacts& f) {
  return f.chosen && f.chosen->hasLastFrame() && (f.sources >= 2 || f.hasImage);
}

std::vector<StudioChip> videoBarChips(const VideoBarFacts& f) {
  std::vector<StudioChip> out;
  out.reserve(16);
  const auto add = [&](const char* key, const QString& icon, const QString& label) -> StudioChip& {
    return studioAddChip(out, key, icon, label);
  };
  if (f.mode) {
    StudioChip& c = add("video-task-chip", mediaIcon(f.mode->icon, QStringLiteral("video")),
                        videoShortTaskLabel(f.mode->id));
    c.active = f.mode->id != QLatin1String("video.text");
    c.sheet = true;
  }
  add("video-attach", QStringLiteral("file-video"), QStringLiteral("+ Кадр/Видео"));
  add("video-paste", QStringLiteral("clipboard-paste"), QStringLiteral("Буфер"));
  const Json a = studioShownOption(f.shown, f.options, "aspect");
  QString aspect = a.is_null() ? QString() : jsonTextForm(a);
  if (aspect.isEmpty()) aspect = QStringLiteral("auto");
  const bool autoAspect = aspect == QLatin1String("auto");
  StudioChip& ac = add("video-aspect-chip", QStringLiteral("crop"), autoAspect ? QStringLiteral("Формат") : aspect);
  ac.active = !autoAspect;
  ac.sheet = true;
  ac.what = QStringLiteral("Формат");
  if (const std::vector<int> choices = videoDurationChoices(f); !choices.empty()) {
    const int d = videoDuration(f);
    StudioChip& c = add("video-duration-chip", QStringLiteral("clock"),
                        QString::number(d > 0 ? d : choices.front()) + QStringLiteral(" с"));
    c.active = d > 0;
    c.what = QStringLiteral("Длительность");
    if (choices.size() > 4) {
      c.sheet = true;
    } else {
      Json list = Json::array();
      for (int v : choices) list.push_back(v);
      c.next = studioStep(list, Json(d));
    }
  }
  studioAddResolutionChip(out, QStringLiteral("video"), videoResolutionChoices(f), videoShownResolution(f),
                          f.resolution);
  if (videoSoundable(f)) {
    const bool always = f.chosen && f.chosen->alwaysAudio();
    const bool on = videoSoundOn(f);
    StudioChip& c = add("video-sound-chip", QStringLiteral("volume-2"),
                        always ? QStringLiteral("Звук авто")
                               : (on ? QStringLiteral("Со звуком") : QStringLiteral("Без звука")));
    c.active = on;
    c.enabled = !always;
    c.next = !on;
  }
  if (videoEndFrameOffered(f)) {
    const bool set = studioTrue(f.options.value("end_frame", Json()));
    StudioChip& c = add("video-endframe-chip", QStringLiteral("layers"), QStringLiteral("Старт+Финиш"));
    c.active = set || f.sources >= 2;
    c.next = !set;
  }
  const StudioPreset* motion = studioPresetOf(videoCameraMotions(), f.cameraMotion);
  StudioChip& cam = add("video-camera-chip", motion ? motion->icon : QStringLiteral("compass"),
                        motion ? motion->label : QStringLiteral("Камера"));
  cam.active = motion != nullptr;
  cam.sheet = true;
  const StudioPreset* style = studioPresetOf(videoStyles(), f.stylePreset);
  StudioChip& st = add("video-style-chip", style ? style->icon : QStringLiteral("clapperboard"),
                       style ? style->label : QStringLiteral("Стиль"));
  st.active = style != nullptr;
  st.sheet = true;
  if (!f.dialog) studioAddPromptChips(out, QStringLiteral("video"), f.useContext, f.improving, f.canUndo, f.hasText);
  return out;
}

StudioBadge videoBadge(const std::optional<MediaModel>& chosen, std::optional<double> estimate) {
  if (chosen && chosen->billingKind == QLatin1String("subscription")) return {QStringLiteral("Подписка"), true};
  if (chosen && chosen->isFree()) return {QStringLiteral("Бесплатно"), true};
  if (estimate) return {mediaEstimate(estimate), false};
  return {};
}

QStringList videoAspectChoices(const std::optional<MediaModel>& chosen) {
  QStringList all{QStringLiteral("auto")};
  const QStringList own = chosen ? studioLenient([&] { return chosen->aspects(); }) : QStringList();
  if (!own.isEmpty())
    all << own;
  else
    all << QStringLiteral("16:9") << QStringLiteral("9:16") << QStringLiteral("1:1") << QStringLiteral("4:3")
        << QStringLiteral("3:4") << QStringLiteral("21:9");
  // A value met again later is dropped.
  QStringList out;
  for (const QString& v : all)
    if (!out.contains(v)) out << v;
  return out;
}

QStringList videoInputLabels(int count, bool framed) {
  QStringList out;
  for (int i = 0; i < count; ++i) {
    if (framed && count >= 2 && i == 0)
      out << QStringLiteral("Старт");
    else if (framed && count >= 2 && i == 1)
      out << QStringLiteral("Финиш");
    else
      out << QStringLiteral("#") + QString::number(i + 1);
  }
  return out;
}

// ---- The bar -----------------------------------------------------------------------------

VideoStudioBar::VideoStudioBar(QWidget* parent)
    : StudioRefBar(StudioLook::video,
                   {QStringLiteral("video"),
                    {QStringLiteral("direct"), QStringLiteral("Видео"), QStringLiteral("film")},
                    380,
                    1.3},
                   53, 3, parent) {}

void VideoStudioBar::_build() {
  const auto composer = _in.composer;
  const MediaComposer& c = *composer;
  const VideoBarFacts f = videoBarFacts(c, _in.hasImage, _in.hasVideo, _in.hasText, _in.improving);
  const QString label = c.modelLabel();
  _showModel(f.dialog,
             c.model() == QLatin1String("auto") ? QStringLiteral("Авто → ") + label : label,
             videoBadge(f.chosen, c.estimate()), QStringLiteral("Модель видео: ") + label,
             QStringLiteral("Диалог с режиссёром: сценарий, раскадровка и правки — ролик снимет ") +
                 label);

  const Json sources = c.sources();
  const bool framed = (f.chosen && f.chosen->hasLastFrame()) || studioTrue(f.options.value("end_frame", Json()));
  _showRefs(composer, sources, videoInputLabels(int(sources.size()), framed));

  _showChips(videoBarChips(f), f.dialog);
  QPointer<VideoStudioBar> self(this);

  const QString modeId = f.mode ? f.mode->id : QString();
  const auto& catalog = c.catalog();
  auto has = [&](const char* id) { return catalog && catalog->mode(QLatin1String(id)).has_value(); };
  std::vector<StudioHint> hints;
  if (!f.dialog && modeId == QLatin1String("video.text") && _in.hasImage && !_in.hasVideo && has("video.animate"))
    hints.push_back({QStringLiteral("Приложено фото — можно оживить кадр"), QStringLiteral("Переключить на «Оживить фото»"),
                     QStringLiteral("video-switch-animate"), [self] {
                       if (self) self->_pickFor(QStringLiteral("video.animate"));
                     }});
  if (!f.dialog && (modeId == QLatin1String("video.text") || modeId == QLatin1String("video.animate")) &&
      _in.hasVideo && has("video.edit"))
    hints.push_back({QStringLiteral("Приложено видео — можно отредактировать ролик"),
                     QStringLiteral("Переключить на «Править видео»"), QStringLiteral("video-switch-edit"), [self] {
                       if (self) self->_pickFor(QStringLiteral("video.edit"));
                     }});
  const auto why = c.blocked(false, _in.hasImage, _in.hasVideo);
  const bool hasInput = _in.hasImage || _in.hasVideo || !sources.empty();
  std::optional<StudioHint> create;
  if (why &&
      (modeId == QLatin1String("video.animate") || modeId == QLatin1String("video.edit") ||
       modeId == QLatin1String("video.extend")) &&
      !hasInput && has("video.text"))
    create = StudioHint{QString(), QStringLiteral("Создать с нуля"), QStringLiteral("video-switch-create"), [self] {
                          if (self) self->_pickFor(QStringLiteral("video.text"));
                        }};
  _messages->show(why, hints, create);
}

void VideoStudioBar::_tap(const StudioChip& chip) {
  const auto composer = _in.composer;
  if (!composer) return;
  const QString& key = chip.key;
  if (key == QLatin1String("video-task-chip")) {
    _pickTask();
  } else if (key == QLatin1String("video-attach")) {
    if (_in.attachMediaForVideo) _in.attachMediaForVideo();
  } else if (key == QLatin1String("video-paste")) {
    if (_in.paste) _in.paste();
  } else if (key == QLatin1String("video-aspect-chip")) {
    const Json a = studioShownOption(composer->currentQuote() ? composer->currentQuote()->effective : Json::object(),
                                     composer->options(), "aspect");
    const QString text = a.is_null() ? QString() : jsonTextForm(a);
    _pickAspect(text.isEmpty() ? QStringLiteral("auto") : text);
  } else if (key == QLatin1String("video-duration-chip")) {
    const VideoBarFacts f = videoBarFacts(*composer, _in.hasImage, _in.hasVideo, _in.hasText, _in.improving);
    if (chip.sheet)
      _pickDuration(videoDurationChoices(f), videoDuration(f));
    else
      composer->setDuration(chip.next);
  } else if (key == QLatin1String("video-res-chip")) {
    composer->setResolution(jsonTextForm(chip.next));
  } else if (key == QLatin1String("video-sound-chip")) {
    composer->setSound(chip.next == Json(true));
  } else if (key == QLatin1String("video-endframe-chip")) {
    composer->setEndFrame(chip.next == Json(true));
  } else if (key == QLatin1String("video-camera-chip")) {
    _pickCamera();
  } else if (key == QLatin1String("video-style-chip")) {
    _pickStyle();
  } else if (key == QLatin1String("video-context-chip")) {
    composer->setUseContext(chip.next == Json(true));
  } else if (key == QLatin1String("video-enhance-prompt")) {
    if (_in.improve) _in.improve();
  }
}

void VideoStudioBar::_pickTask() {
  const auto composer = _in.composer;
  const auto& catalog = composer->catalog();
  if (!catalog) return;
  std::vector<MediaMode> tasks;
  for (const QString& id : videoTaskIds())
    if (auto m = catalog->mode(id)) tasks.push_back(std::move(*m));
  if (tasks.empty()) return;
  const auto current = composer->mode();
  const QString currentId = current ? current->id : QString();
  QPointer<VideoStudioBar> self(this);
  AppSheetOptions options;
  options.title = QStringLiteral("Режим видео");
  auto build = [self, tasks, currentId](AppModalHost* host) -> QWidget* {
    QList<QWidget*> rows;
    QPointer<AppModalHost> h(host);
    for (const MediaMode& m : tasks) {
      AppRow::Options o;
      o.title = m.title;
      if (!m.hint.isEmpty()) o.subtitle = m.hint;
      o.icon = LucideIcon::pathOf(m.icon).isEmpty() ? QStringLiteral("film") : m.icon;
      if (m.id == currentId) {
        auto* check = new LucideIcon(QStringLiteral("check"), 18);
        if (self) check->setColor(AppTokens::of(self).accent);
        o.trailing = check;
      }
      o.onTap = [self, h, id = m.id] {
        if (self) self->_pickFor(id);
        if (h) h->close(QVariant(true));
      };
      auto* row = new AppRow(o);
      row->setObjectName(QStringLiteral("video-task-opt-") + m.id);
      rows << row;
    }
    return new AppGroup(rows, QMargins(16, 0, 16, 0));
  };
  studioSheet(this, std::move(build), options);
}

void VideoStudioBar::_pickStyle() {
  std::weak_ptr<MediaComposer> weak = _in.composer;
  studioChoiceSheet(this, QStringLiteral("Стиль видео"),
                    studioPresetChoices(QStringLiteral("video-style-opt-"), QStringLiteral("Без пресета"),
                                        _in.composer->stylePreset(), videoStyles(), [weak](const QString& v) {
                                          if (auto c = weak.lock()) c->setStylePreset(v);
                                        }));
}

void VideoStudioBar::_pickCamera() {
  std::weak_ptr<MediaComposer> weak = _in.composer;
  studioChoiceSheet(this, QStringLiteral("Движение камеры"),
                    studioPresetChoices(QStringLiteral("video-camera-opt-"), QStringLiteral("Авто (по сцене)"),
                                        _in.composer->cameraMotion(), videoCameraMotions(), [weak](const QString& v) {
                                          if (auto c = weak.lock()) c->setCameraMotion(v);
                                        }));
}

void VideoStudioBar::_pickAspect(const QString& aspect) {
  studioChoiceSheet(this, QStringLiteral("Формат видео"),
                    studioAspectChoices(QStringLiteral("video-aspect-opt-"), videoAspectChoices(_in.composer->chosen()),
                                        aspect, _in.composer));
}

void VideoStudioBar::_pickDuration(const std::vector<int>& durations, int duration) {
  studioChoiceSheet(this, QStringLiteral("Длительность ролика"),
                    studioDurationChoices(QStringLiteral("video-dur-opt-"), durations, duration, _in.composer));
}
