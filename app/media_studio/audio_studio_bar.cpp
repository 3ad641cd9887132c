#include "media_studio/audio_studio_bar.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>
#include <cmath>

#include "core/js_text.h"
#include "files/media_cards.h"
#include "media/media_composer.h"
#include "ui/kit/buttons.h"
#include "ui/kit/field.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/lucide.h"
#include "ui/kit/sheet.h"
#include "ui/kit/wrap_layout.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace {

// Voices past this many are not listed (a hostile catalogue may send more).
constexpr int kMaxVoices = 1000;
// Voice lists longer than this get a search field.
constexpr int kSearchAbove = 8;

struct AudioNoteStyle {
  int padding = 8, gap = 6;
  qreal radius = 8;
  static const AudioNoteStyle& standard() {
    static const AudioNoteStyle s;
    return s;
  }
};

// The boxed note of a song mode without a music model.
class NoteBox : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    const auto& t = AppTokens::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(t.border, 1));
    p.setBrush(t.card);
    const qreal r = AudioNoteStyle::standard().radius;
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), r, r);
  }
};

// A source from an earlier job: "Запись из чата" with its remove cross.
class SourceChip : public QWidget {
 public:
  SourceChip(const QString& job, qint64 n, std::function<void()> onRemove, QWidget* parent) : QWidget(parent) {
    const auto& t = AppTokens::of(this);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 2, 2, 2);
    row->setSpacing(4);
    auto* icon = new LucideIcon(QStringLiteral("file-audio"), 13, this);
    icon->setColor(t.text2);
    row->addWidget(icon);
    row->addWidget(new KitLabel(QStringLiteral("Запись из чата"), AppText::caption(), t.text2, 1, this));
    auto* x = new AppIconButton(QStringLiteral("x"), std::move(onRemove), QStringLiteral("Убрать"), this);
    x->setSquareSize(20);
    x->setTapSize(24, 24);
    x->setObjectName(QStringLiteral("audio-ref-remove-") + job + u'-' + QString::number(n));
    row->addWidget(x);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const auto& t = AppTokens::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(t.border, 1));
    p.setBrush(t.card);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
  }
};

// The voice sheet: a search field above 8 voices and the rows.
class VoiceSheet : public QWidget {
 public:
  VoiceSheet(std::weak_ptr<MediaComposer> composer, QStringList voices, QString current, AppModalHost* host)
      : _composer(std::move(composer)), _voices(std::move(voices)), _current(std::move(current)), _host(host) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 0, 16, 16);
    column->setSpacing(8);
    if (_voices.isEmpty()) {
      column->addWidget(new KitLabel(QStringLiteral("Выбранная модель использует стандартный голос по умолчанию."),
                                     AppText::body(), AppTokens::of(this).text2, 0, this));
      return;
    }
    if (_voices.size() > kSearchAbove) {
      _search = new AppSearchField(QStringLiteral("Поиск голоса…"), [this](const QString& text) {
        _text = jsTrim(text).toLower();
        _fill();
      }, false, this);
      _search->setObjectName(QStringLiteral("audio-voice-search"));
      column->addWidget(_search);
    }
    _scroll = new QScrollArea(this);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setWidgetResizable(true);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->setMaximumHeight(360);
    column->addWidget(_scroll);
    _fill();
  }
  AppSearchField* search() const { return _search; }

 private:
  void _fill() {
    QList<QWidget*> rows;
    auto row = [&](const QString& key, const QString& title, const QString& value, bool checked) {
      AppRow::Options o;
      o.title = title;
      o.maxLines = 2;
      if (checked) {
        auto* check = new LucideIcon(QStringLiteral("check"), 18);
        check->setColor(AppTokens::of(this).accent);
        o.trailing = check;
      }
      o.onTap = [composer = _composer, value, host = _host] {
        if (auto c = composer.lock()) c->setAudioVoice(value);
        if (host) host->close(QVariant(true));
      };
      auto* r = new AppRow(o);
      r->setObjectName(key);
      rows << r;
    };
    row(QStringLiteral("audio-voice-opt-auto"), QStringLiteral("По умолчанию (") + _voices.first() + u')', QString(),
        _current.isEmpty());
    for (const QString& v : audioVoiceMatches(_voices, _text))
      row(QStringLiteral("audio-voice-opt-") + v, v, v, v == _current);
    auto* group = new AppGroup(rows, QMargins(0, 0, 0, 0));
    _scroll->setWidget(group);
    _scroll->setMinimumHeight(std::min(360, group->sizeHint().height()));
  }

  std::weak_ptr<MediaComposer> _composer;
  QStringList _voices;
  QString _current, _text;
  QPointer<AppModalHost> _host;
  AppSearchField* _search = nullptr;
  QScrollArea* _scroll = nullptr;
};

}  // namespace

const std::vector<StudioPreset>& audioTasks() {
  static const std::vector<StudioPreset> table{
      {QStringLiteral("audio.song"), QStringLiteral("Песня"), QStringLiteral("music")},
      {QStringLiteral("audio.instrumental"), QStringLiteral("Инструментал"), QStringLiteral("headphones")},
      {QStringLiteral("audio.speech"), QStringLiteral("Озвучка"), QStringLiteral("mic")},
      {QStringLiteral("audio.transcribe"), QStringLiteral("Расшифровка"), QStringLiteral("file-text")},
      {QStringLiteral("audio.effect"), QStringLiteral("Эффект"), QStringLiteral("volume-2")},
  };
  return table;
}

const std::vector<StudioPreset>& audioMusicPresets() {
  static const std::vector<StudioPreset> table{
      {QString(), QStringLiteral("Авто"), QStringLiteral("sparkles")},
      {QStringLiteral("pop"), QStringLiteral("Поп"), QStringLiteral("music")},
      {QStringLiteral("lofi"), QStringLiteral("Лоу-фай"), QStringLiteral("coffee")},
      {QStringLiteral("cinematic"), QStringLiteral("Кино"), QStringLiteral("clapperboard")},
      {QStringLiteral("synthwave"), QStringLiteral("Синтвейв"), QStringLiteral("zap")},
      {QStringLiteral("rock"), QStringLiteral("Рок"), QStringLiteral("flame")},
      {QStringLiteral("jazz"), QStringLiteral("Джаз"), QStringLiteral("headphones")},
      {QStringLiteral("ambient"), QStringLiteral("Эмбиент"), QStringLiteral("moon")},
      {QStringLiteral("acoustic"), QStringLiteral("Акустика"), QStringLiteral("guitar")},
      {QStringLiteral("electronic"), QStringLiteral("Электроника"), QStringLiteral("atom")},
  };
  return table;
}

const std::vector<StudioPreset>& audioSpeechPresets() {
  static const std::vector<StudioPreset> table{
      {QString(), QStringLiteral("Естественно"), QStringLiteral("mic")},
      {QStringLiteral("narrator"), QStringLiteral("Диктор"), QStringLiteral("book-open")},
      {QStringLiteral("warm"), QStringLiteral("Тёплый"), QStringLiteral("sun")},
      {QStringLiteral("energetic"), QStringLiteral("Энергично"), QStringLiteral("zap")},
      {QStringLiteral("whisper"), QStringLiteral("Шёпот"), QStringLiteral("feather")},
      {QStringLiteral("dramatic"), QStringLiteral("Актёрски"), QStringLiteral("drama")},
  };
  return table;
}

const std::vector<StudioPreset>& audioEffectPresets() {
  static const std::vector<StudioPreset> table{
      {QString(), QStringLiteral("Свободный"), QStringLiteral("volume-2")},
      {QStringLiteral("nature"), QStringLiteral("Природа"), QStringLiteral("trees")},
      {QStringLiteral("cinema"), QStringLiteral("Кино / Фоли"), QStringLiteral("clapperboard")},
      {QStringLiteral("ambience"), QStringLiteral("Атмосфера"), QStringLiteral("headphones")},
      {QStringLiteral("ui"), QStringLiteral("UI / Сигнал"), QStringLiteral("bell")},
      {QStringLiteral("scifi"), QStringLiteral("Sci-Fi"), QStringLiteral("atom")},
  };
  return table;
}

const std::vector<std::pair<QString, QString>>& audioLanguages() {
  static const std::vector<std::pair<QString, QString>> table{
      {QString(), QStringLiteral("Авто (определить по речи)")},
      {QStringLiteral("ru"), QStringLiteral("RU · Русский")},
      {QStringLiteral("en"), QStringLiteral("EN · English")},
      {QStringLiteral("zh"), QStringLiteral("ZH · 中文")},
  };
  return table;
}

AudioBarFacts audioBarFacts(const MediaComposer& c, bool hasText, bool improving) {
  AudioBarFacts f;
  f.mode = c.mode();
  f.chosen = c.chosen();
  f.dialog = c.isAudioDialog();
  f.options = c.options();
  const auto& quote = c.currentQuote();
  f.shown = quote && quote->effective.is_object() ? quote->effective : f.options;
  f.lyrics = c.lyrics();
  f.stylePreset = c.stylePreset();
  f.voice = c.audioVoice();
  f.language = c.audioLanguage();
  f.speed = c.audioSpeed();
  f.timestamps = c.audioTimestamps();
  f.canUndo = c.canUndoPrompt();
  f.improving = improving || c.enhancing();
  f.hasText = hasText;
  return f;
}

int audioDuration(const AudioBarFacts& f) { return studioDuration(f.shown, f.options); }

std::vector<int> audioDurationValues(const AudioBarFacts& f) { return studioDurations(f.chosen, f.mode); }

std::vector<int> audioDurationChoices(const AudioBarFacts& f) {
  std::vector<int> values = audioDurationValues(f);
  if (!values.empty() || !f.mode) return values;
  const QString& id = f.mode->id;
  if (id == QLatin1String("audio.song")) return {30, 60, 120, 180};
  if (id == QLatin1String("audio.instrumental")) return {15, 30, 60, 120};
  if (id == QLatin1String("audio.effect")) return {5, 10, 30};
  return values;
}

QStringList audioVoices(const AudioBarFacts& f) {
  QStringList out = f.chosen ? studioLenient([&] { return f.chosen->voices(); }) : QStringList();
  if (out.isEmpty() && f.mode)
    for (const Json& v : f.mode->option(QStringLiteral("voice"))) {
      if (out.size() >= kMaxVoices) break;
      out << jsonTextForm(v);
    }
  return out.mid(0, kMaxVoices);
}

QStringList audioVoiceMatches(const QStringList& voices, const QString& search) {
  if (search.isEmpty()) return voices;
  QStringList out;
  for (const QString& v : voices)
    if (v.toLower().contains(search)) out << v;
  return out;
}

double audioNextSpeed(double speed) {
  static const double cycle[] = {1.0, 1.2, 1.5, 0.8};
  int nearest = 0;
  for (int i = 1; i < 4; ++i)
    if (std::fabs(cycle[i] - speed) < std::fabs(cycle[nearest] - speed)) nearest = i;
  return cycle[(nearest + 1) % 4];
}

std::vector<StudioChip> audioTaskChips(const std::optional<MediaCatalog>& catalog, const QString& current) {
  std::vector<StudioChip> out;
  if (!catalog) return out;
  for (const StudioPreset& t : audioTasks()) {
    if (!catalog->mode(t.value)) continue;
    StudioChip c;
    c.key = QStringLiteral("audio-task-") + t.value;
    c.icon = t.icon;
    c.label = t.label;
    c.active = t.value == current;
    out.push_back(std::move(c));
  }
  return out;
}

std::vector<StudioChip> audioOptionChips(const AudioBarFacts& f) {
  std::vector<StudioChip> out;
  out.reserve(16);
  if (!f.mode) return out;
  const QString& id = f.mode->id;
  const auto add = [&](const char* key, const QString& icon, const QString& label, bool active) -> StudioChip& {
    StudioChip& c = studioAddChip(out, key, icon, label);
    c.active = active;
    return c;
  };
  auto preset = [&](const std::vector<StudioPreset>& table, const QString& icon, const QString& label) {
    const StudioPreset* p = studioPresetOf(table, f.stylePreset);
    add("audio-preset-chip", p ? p->icon : icon, p ? p->label : label, p != nullptr).sheet = true;
  };
  auto duration = [&] {
    const int d = audioDuration(f);
    StudioChip& c = add("audio-duration-chip", QStringLiteral("clock"),
                        d >= 1 ? QString::number(d) + QStringLiteral(" с") : QStringLiteral("Длительность"), d > 0);
    c.sheet = true;
    c.what = QStringLiteral("Длительность");
  };
  const bool lyrics = !jsTrim(f.lyrics).isEmpty();
  auto improve = [&] {
    if (f.dialog) return;
    StudioChip& c = add("audio-enhance-chip", f.improving ? QStringLiteral("loader") : QStringLiteral("wand-sparkles"),
                        f.improving ? QStringLiteral("Собираю…") : QStringLiteral("✨ Улучшить"), f.canUndo);
    const bool song = id == QLatin1String("audio.song");
    c.enabled = !f.improving && (f.hasText || (song && lyrics));
  };
  if (id == QLatin1String("audio.song")) {
    // The label's tick says the lyrics are there; the icon stays the pen.
    add("song-editor-open", QStringLiteral("notebook-pen"),
        lyrics ? QStringLiteral("Слова песни ✓") : QStringLiteral("Слова песни"), lyrics);
    preset(audioMusicPresets(), QStringLiteral("music"), QStringLiteral("Жанр / Стиль"));
    duration();
    improve();
  } else if (id == QLatin1String("audio.instrumental")) {
    preset(audioMusicPresets(), QStringLiteral("headphones"), QStringLiteral("Жанр"));
    duration();
    improve();
  } else if (id == QLatin1String("audio.speech")) {
    StudioChip& voice = add("audio-voice-chip", QStringLiteral("mic"), f.voice.isEmpty() ? QStringLiteral("Голос") : f.voice,
                            !f.voice.isEmpty());
    voice.sheet = true;
    voice.what = QStringLiteral("Голос");
    if (f.chosen && f.chosen->supportsSpeed()) {
      const bool plain = !(std::fabs(f.speed - 1.0) >= 0.01);
      StudioChip& c = add("audio-speed-chip", QStringLiteral("gauge"),
                          plain ? QStringLiteral("Скорость 1×") : files::formatRate(f.speed), !plain);
      c.next = audioNextSpeed(f.speed);
      c.what = QStringLiteral("Скорость");
    }
    preset(audioSpeechPresets(), QStringLiteral("sparkles"), QStringLiteral("Подача"));
    improve();
  } else if (id == QLatin1String("audio.transcribe")) {
    add("audio-attach", QStringLiteral("file-audio"), QStringLiteral("+ Аудио"), false);
    StudioChip& language = add("audio-language-chip", QStringLiteral("globe"),
                               f.language.isEmpty() ? QStringLiteral("Язык: Авто") : f.language.toUpper(),
                               !f.language.isEmpty());
    language.sheet = true;
    language.what = QStringLiteral("Язык");
    if (f.chosen && f.chosen->supportsTimestamps()) {
      StudioChip& c = add("audio-timestamps-chip", QStringLiteral("list-checks"), QStringLiteral("Таймкоды"), f.timestamps);
      c.next = !studioTrue(f.options.value("timestamps", Json()));
    }
  } else if (id == QLatin1String("audio.effect")) {
    preset(audioEffectPresets(), QStringLiteral("volume-2"), QStringLiteral("Категория"));
    duration();
    improve();
  }
  return out;
}

QString audioModelLabel(const MediaComposer& c) {
  const auto& quote = c.currentQuote();
  if (quote && quote->fresh() && !quote->modelTitle.isEmpty()) return quote->modelTitle;
  if (const auto chosen = c.chosen()) return chosen->title;
  const QString model = c.model();
  return model == QLatin1String("auto") ? QStringLiteral("Выбрать модель") : model;
}

StudioBadge audioBadge(const std::optional<MediaModel>& chosen, std::optional<double> estimate) {
  if (chosen && chosen->billingKind == QLatin1String("subscription")) return {QStringLiteral("Подписка"), true};
  if (chosen && chosen->isIncluded()) return {QStringLiteral("На сервере"), true};
  if (chosen && chosen->isFree()) return {QStringLiteral("Бесплатно"), true};
  if (estimate) return {mediaEstimate(estimate), false};
  return {};
}

// ---- The bar -----------------------------------------------------------------------------

AudioStudioBar::AudioStudioBar(QWidget* parent)
    : StudioBarFrame(StudioLook::audio,
                     {QStringLiteral("audio"),
                      {QStringLiteral("direct"), QStringLiteral("Звук"), QStringLiteral("music")},
                      380,
                      1.3},
                     parent) {
  const auto& st = AudioNoteStyle::standard();
  const auto& t = AppTokens::of(this);
  _sources = new StudioStrip(6, this);
  _sourcesBox = _insertBeforeChips(_sources, 6);
  _tasks = new StudioChipRow(StudioLook::audio, this);
  _tasksBox = _insertBeforeChips(_tasks, 6);

  QPointer<AudioStudioBar> self(this);
  _noMusic = new NoteBox;
  _noMusic->setObjectName(QStringLiteral("audio-no-music-model-banner"));
  auto* column = new QVBoxLayout(_noMusic);
  column->setContentsMargins(st.padding, st.padding, st.padding, st.padding);
  column->setSpacing(st.gap);
  _noMusicText = new KitLabel(QString(), AppText::weight(AppText::caption(), 600), t.text, 0, _noMusic);
  column->addWidget(_noMusicText);
  auto* buttons = new QWidget(_noMusic);
  auto* wrap = new WrapLayout(buttons, 6, 4);
  wrap->setContentsMargins(0, 0, 0, 0);
  _toDialog = new AppButton(QStringLiteral("Написать слова в Диалоге"), [self] {
    if (self && self->_in.composer) self->_in.composer->setAudioChatMode(QStringLiteral("dialog"));
  }, AppButtonKind::tonal, AppButtonSize::sm, buttons);
  _toDialog->setObjectName(QStringLiteral("audio-song-to-dialog"));
  _toInstrumental = new AppButton(QStringLiteral("Сделать инструментал"), [self] {
    if (self) self->_pickFor(QStringLiteral("audio.instrumental"));
  }, AppButtonKind::tonal, AppButtonSize::sm, buttons);
  _toInstrumental->setObjectName(QStringLiteral("audio-song-to-instrumental"));
  _connect = new AppButton(QStringLiteral("Подключить Eleven Music"), [self] {
    if (self && self->_in.connectMusic) self->_in.connectMusic();
  }, AppButtonKind::text, AppButtonSize::sm, buttons);
  _connect->setObjectName(QStringLiteral("audio-connect-music"));
  for (AppButton* b : {_toDialog, _toInstrumental, _connect}) wrap->addWidget(b);
  column->addWidget(buttons);
  _messages->setExtra(_noMusic);
  _noMusic->hide();
}

void AudioStudioBar::_build() {
  const auto composer = _in.composer;
  const MediaComposer& c = *composer;
  const AudioBarFacts f = audioBarFacts(c, _in.hasText, _in.improving);
  const QString modeId = f.mode ? f.mode->id : QString();
  const QString label = audioModelLabel(c);
  const bool autoModel = c.model() == QLatin1String("auto") && f.chosen.has_value();
  const QString chip = autoModel ? QStringLiteral("Авто → ") + label : label;
  _showModel(f.dialog, chip, audioBadge(f.chosen, c.estimate()),
             QStringLiteral("Аудио-модель: ") + chip,
             QStringLiteral("Обсуждайте песню, текст, озвучку или звук — ИИ вызовет ") + label +
                 QStringLiteral(" по просьбе"));
  _showSources(c.sources());

  QPointer<AudioStudioBar> self(this);
  const auto tasks = audioTaskChips(c.catalog(), modeId);
  _tasks->show(tasks, [self](const StudioChip& chip) {
    if (self) self->_pickFor(chip.key.mid(int(qstrlen("audio-task-"))));
  });
  _tasksBox->setVisible(!tasks.empty());
  _showChips(audioOptionChips(f), f.dialog);

  std::vector<StudioHint> hints;
  const auto& catalog = c.catalog();
  if (_in.hasAudio && !f.dialog && modeId != QLatin1String("audio.transcribe") && catalog &&
      catalog->mode(QStringLiteral("audio.transcribe")))
    hints.push_back({QStringLiteral("Прикреплена запись — переключить на Расшифровку?"), QStringLiteral("Расшифровать"),
                     QStringLiteral("audio-switch-transcribe"),
                     [self] {
                       if (self) self->_pickFor(QStringLiteral("audio.transcribe"));
                     },
                     true});
  _showNoMusic(f);
  _messages->show(c.blocked(_in.hasAudio, _in.hasImage, _in.hasVideo), hints, std::nullopt);
}

void AudioStudioBar::_showSources(const Json& sources) {
  QStringList keys;
  std::vector<std::pair<QString, qint64>> items;
  for (const Json& s : sources) {
    const StudioRefStrip::Ref ref = StudioRefStrip::of(s, QString());
    items.emplace_back(ref.job, ref.n);
    keys << ref.job + u'-' + QString::number(ref.n);
  }
  if (keys != _sourceKeys) {
    QHBoxLayout* row = _sources->row();
    while (row->count() > 1) {
      QLayoutItem* item = row->takeAt(0);
      if (item->widget()) {
        item->widget()->hide();
        item->widget()->deleteLater();
      }
      delete item;
    }
    std::weak_ptr<MediaComposer> weak = _in.composer;
    int at = 0;
    for (const auto& [job, n] : items)
      row->insertWidget(at++, new SourceChip(job, n, [weak, job = job, n = n] {
        if (auto c = weak.lock()) c->removeSource(job, int(n));
      }, _sources->widget()));
    _sourceKeys = keys;
  }
  _sourcesBox->setVisible(!items.empty());
}

void AudioStudioBar::_showNoMusic(const AudioBarFacts& f) {
  const bool shown = !f.dialog && f.mode && f.mode->id == QLatin1String("audio.song") && !f.mode->ready();
  _noMusic->setVisible(shown);
  if (!shown) return;
  const MediaComposer& c = *_in.composer;
  const bool writing = c.songWriting();
  const QString text = writing
                           ? QStringLiteral("Слова можно написать уже сейчас. Для исполнения с вокалом нужна музыкальная модель")
                           : QStringLiteral("Нет готовой модели для рендера песни с вокалом");
  if (_noMusicText->text() != text) _noMusicText->setText(text);
  _toDialog->setVisible(!writing);
  const auto instrumental = c.catalog() ? c.catalog()->mode(QStringLiteral("audio.instrumental")) : std::nullopt;
  _toInstrumental->setVisible(instrumental && instrumental->ready());
}

void AudioStudioBar::_tap(const StudioChip& chip) {
  const auto composer = _in.composer;
  if (!composer) return;
  const QString& key = chip.key;
  const AudioBarFacts f = audioBarFacts(*composer, _in.hasText, _in.improving);
  const QString modeId = f.mode ? f.mode->id : QString();
  if (key == QLatin1String("song-editor-open")) {
    if (_in.songEditor) _in.songEditor();
  } else if (key == QLatin1String("audio-preset-chip")) {
    if (modeId == QLatin1String("audio.song"))
      _pickPreset(QStringLiteral("Жанр и стиль песни"), audioMusicPresets());
    else if (modeId == QLatin1String("audio.instrumental"))
      _pickPreset(QStringLiteral("Жанр инструментала"), audioMusicPresets());
    else if (modeId == QLatin1String("audio.speech"))
      _pickPreset(QStringLiteral("Подача речи"), audioSpeechPresets());
    else
      _pickPreset(QStringLiteral("Категория эффекта"), audioEffectPresets());
  } else if (key == QLatin1String("audio-duration-chip")) {
    _pickDuration(audioDurationChoices(f), audioDuration(f));
  } else if (key == QLatin1String("audio-enhance-chip")) {
    if (_in.improve) _in.improve();
  } else if (key == QLatin1String("audio-voice-chip")) {
    _pickVoice();
  } else if (key == QLatin1String("audio-speed-chip")) {
    _cycleSpeed();
  } else if (key == QLatin1String("audio-attach")) {
    if (_in.attachAudio) _in.attachAudio();
  } else if (key == QLatin1String("audio-language-chip")) {
    _pickLanguage();
  } else if (key == QLatin1String("audio-timestamps-chip")) {
    composer->setAudioTimestamps(chip.next == Json(true));
  }
}

void AudioStudioBar::_cycleSpeed() {
  if (_in.composer) _in.composer->setAudioSpeed(audioNextSpeed(_in.composer->audioSpeed()));
}

void AudioStudioBar::_pickPreset(const QString& title, const std::vector<StudioPreset>& table) {
  std::weak_ptr<MediaComposer> weak = _in.composer;
  const QString current = _in.composer->stylePreset();
  std::vector<StudioChoice> choices;
  for (const StudioPreset& p : table)
    choices.push_back({QStringLiteral("audio-preset-opt-") + (p.value.isEmpty() ? QStringLiteral("auto") : p.value),
                       p.label, current == p.value, [weak, v = p.value] {
                         auto c = weak.lock();
                         if (!c) return;
                         if (v.isEmpty())
                           c->setOption(QStringLiteral("style_preset"), Json());
                         else
                           c->setStylePreset(v);
                       }});
  studioChoiceSheet(this, title, std::move(choices));
}

void AudioStudioBar::_pickDuration(const std::vector<int>& values, int current) {
  studioChoiceSheet(this, QStringLiteral("Длительность"),
                    studioDurationChoices(QStringLiteral("audio-dur-opt-"), values, current, _in.composer));
}

void AudioStudioBar::_pickLanguage() {
  std::weak_ptr<MediaComposer> weak = _in.composer;
  const QString current = _in.composer->audioLanguage();
  std::vector<StudioChoice> choices;
  for (const auto& [value, label] : audioLanguages())
    choices.push_back({QStringLiteral("audio-lang-opt-") + (value.isEmpty() ? QStringLiteral("auto") : value), label,
                       current == value, [weak, v = value] {
                         if (auto c = weak.lock()) c->setAudioLanguage(v);
                       }});
  studioChoiceSheet(this, QStringLiteral("Язык записи"), std::move(choices));
}

void AudioStudioBar::_pickVoice() {
  const auto composer = _in.composer;
  const QStringList voices = audioVoices(audioBarFacts(*composer, _in.hasText, _in.improving));
  AppSheetOptions options;
  options.title = voices.isEmpty() ? QStringLiteral("Голос озвучки")
                                   : QStringLiteral("Голос (") + QString::number(voices.size()) + u')';
  options.scroll = false;
  auto build = [weak = std::weak_ptr<MediaComposer>(composer), voices, current = composer->audioVoice()](
                   AppModalHost* host) -> QWidget* { return new VoiceSheet(weak, voices, current, host); };
  studioSheet(this, std::move(build), options);
}
