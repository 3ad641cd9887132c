#include "media_studio/song_editor.h"

#include <QFontMetrics>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "core/js_text.h"
#include "core/json.h"
#include "media/media_composer.h"
#include "media_studio/media_sheet.h"
#include "platform/async.h"
#include "ui/kit/buttons.h"
#include "ui/kit/field.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/sheet.h"
#include "ui/kit/wrap_layout.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace {

struct SongEditorStyle {
  int padding = 16, gap = 12, chipGap = 8, lyricsLines = 4, styleLines = 1;
  static const SongEditorStyle& of() {
    static const SongEditorStyle s;
    return s;
  }
};

}  // namespace

const std::vector<MusicPreset>& musicPresets() {
  static const std::vector<MusicPreset> rows{
      {"pop", "Поп"},         {"lofi", "Лоу-фай"},   {"cinematic", "Кино"},     {"synthwave", "Синтвейв"},
      {"rock", "Рок"},        {"jazz", "Джаз"},      {"ambient", "Эмбиент"},    {"acoustic", "Акустика"},
      {"electronic", "Электроника"},
  };
  return rows;
}

// ---- The editor ----------------------------------------------------------------------

namespace {

// Cuts the field's text to `limit` units, keeping the cursor where it can stay.
void capField(AppTextField* field, int limit) {
  auto* edit = qobject_cast<QPlainTextEdit*>(field->input());
  if (!edit) return;
  const QString text = edit->toPlainText();
  if (text.size() <= limit) return;
  const QSignalBlocker quiet(edit);
  const int at = std::min(edit->textCursor().position(), limit);
  edit->setPlainText(text.left(limit));
  QTextCursor cursor = edit->textCursor();
  cursor.setPosition(at);
  edit->setTextCursor(cursor);
}

}  // namespace

SongEditor::SongEditor(StudioFace studio, std::shared_ptr<MediaComposer> composer, std::function<void()> close,
                       QWidget* parent)
    : QWidget(parent), _studio(std::move(studio)), _composer(std::move(composer)), _close(std::move(close)) {
  setObjectName(QStringLiteral("song-editor"));
  const auto& st = SongEditorStyle::of();
  const auto& t = AppTokens::of(this);
  _words = _composer->lyrics();
  _style = jsonMemberText(_composer->profile(), "style");

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(st.padding, 0, st.padding, st.padding);
  column->setSpacing(st.gap);
  column->addWidget(new KitLabel(
      QStringLiteral("Вставьте свои слова или подготовьте их с «Автором слов». Проверьте текст, затем выберите "
                     "музыкальную модель."),
      AppText::body(), t.text2, 0, this));

  const int line = QFontMetrics(AppText::body().font()).lineSpacing();
  AppTextField::Options lyrics;
  lyrics.label = QStringLiteral("Точные слова песни");
  lyrics.hint = QStringLiteral("Куплет и припев, по строкам");
  lyrics.maxLines = 12;
  lyrics.minHeight = st.lyricsLines * line + 24;
  lyrics.onChanged = [this](const QString&) {
    capField(_lyricsField, kMaxLyrics);
    _words = _lyricsField->text();
    save();
  };
  _lyricsField = new AppTextField(std::move(lyrics), this);
  _lyricsField->setObjectName(QStringLiteral("song-lyrics"));
  {
    const QSignalBlocker quiet(_lyricsField->input());
    _lyricsField->setText(_words.left(kMaxLyrics));
  }
  column->addWidget(_lyricsField);

  auto* take = new AppButton(QStringLiteral("Взять последний текстовый ответ"), [this] { takeLastReply(); },
                             AppButtonKind::tonal, AppButtonSize::md, this);
  take->setObjectName(QStringLiteral("song-take-reply"));
  column->addWidget(take, 0, Qt::AlignLeft);
  _takeNote = new KitLabel(QString(), AppText::caption(), AppTokens::of(this).amber, 2, this);
  _takeNote->setObjectName(QStringLiteral("song-take-note"));
  _takeNote->hide();
  column->addWidget(_takeNote);

  AppTextField::Options style;
  style.label = QStringLiteral("Стиль, настроение, голос и инструменты");
  style.maxLines = 3;
  style.minHeight = st.styleLines * line + 24;
  style.onChanged = [this](const QString&) {
    capField(_styleField, kMaxStyle);
    _style = _styleField->text();
    save();
  };
  _styleField = new AppTextField(std::move(style), this);
  _styleField->setObjectName(QStringLiteral("song-style"));
  {
    const QSignalBlocker quiet(_styleField->input());
    _styleField->setText(_style.left(kMaxStyle));
  }
  column->addWidget(_styleField);

  auto* presets = new QWidget(this);
  presets->setObjectName(QStringLiteral("song-presets"));
  new WrapLayout(presets, st.chipGap, st.chipGap);
  column->addWidget(presets);
  _refreshPresets();

  auto* buttons = new QWidget(this);
  auto* wrap = new WrapLayout(buttons, st.chipGap, st.chipGap);
  auto* first = new AppButton(QStringLiteral("Сначала написать слова"), [this] { stayWithWords(); },
                              AppButtonKind::tonal, AppButtonSize::md, buttons);
  first->setObjectName(QStringLiteral("song-to-lyrics"));
  auto* render = new AppButton(QStringLiteral("К музыкальной модели"), [this] { toRender(); },
                               AppButtonKind::primary, AppButtonSize::md, buttons);
  render->setObjectName(QStringLiteral("song-to-render"));
  wrap->addWidget(first);
  wrap->addWidget(render);
  column->addWidget(buttons);
  column->addWidget(new KitLabel(
      QStringLiteral("Песня запускается отдельно кнопкой отправки после расчёта цены. Изменить слова и модель можно "
                     "до запуска."),
      AppText::caption(), t.text3, 0, this));

  connect(_composer.get(), &MediaComposer::changed, this, [this] { _refreshPresets(); });
}

bool SongEditor::_sameChat() {
  if (!_keyTaken) {
    _keyTaken = true;
    _keyAtOpen = _composer->boundKey();
  }
  return _composer->boundKey() == _keyAtOpen;
}

void SongEditor::save() {
  if (!_sameChat()) return;
  _composer->setValues(Json{{"lyrics", _words.toStdString()}, {"style", _style.toStdString()}});
}

void SongEditor::takeLastReply() {
  if (!_studio) return;
  const Json& messages = _studio.messages();
  if (!messages.is_array()) return;
  std::optional<QString> found;
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    if (!it->is_object() || jsonMemberText(*it, "role") != QLatin1String("assistant")) continue;
    if (jsonMemberText(*it, "provider") == QLatin1String("media")) continue;
    const QString text = jsonMemberText(*it, "text");
    if (text.contains(QLatin1String("velmora-media"))) continue;
    found = text;
    break;
  }
  if (!_sameChat()) return;
  const QString words = found ? songWords(*found) : QString();
  if (words.isEmpty()) return _notTaken(QStringLiteral("В чате пока нет текстового ответа со словами"));
  if (words.size() > kMaxLyrics) return _notTaken(QStringLiteral("Ответ длиннее 6000 знаков: вставьте нужный фрагмент"));
  _takeNote->hide();
  {
    const QSignalBlocker quiet(_lyricsField->input());
    _lyricsField->setText(words);
  }
  _words = words;
  save();
}

void SongEditor::_notTaken(const QString& why) {
  _takeNote->setText(why);
  _takeNote->show();
  _studio.say(why, FailureKind::other);
}

void SongEditor::stayWithWords() {
  save();
  if (!_sameChat()) return;
  _composer->setValue(QStringLiteral("stage"), "lyrics");
  if (_close) _close();
}

void SongEditor::toRender() {
  save();
  if (!_sameChat()) return;
  if (jsTrim(_words).isEmpty()) {
    _studio.say(QStringLiteral("Сначала добавьте слова"), FailureKind::other);
    return;
  }
  _composer->setValue(QStringLiteral("stage"), "render");
  if (_close) _close();
}

void SongEditor::tapPreset(const QString& value) {
  // The preset follows the bound chat as every write does.
  if (!_sameChat()) return;
  _composer->setStylePreset(value);
  if (!jsTrim(_style).isEmpty()) return;
  for (const MusicPreset& p : musicPresets())
    if (value == QLatin1String(p.value)) {
      _style = QString::fromUtf8(p.label);
      const QSignalBlocker quiet(_styleField->input());
      _styleField->setText(_style);
    }
  save();
}

void SongEditor::_refreshPresets() {
  auto* box = findChild<QWidget*>(QStringLiteral("song-presets"));
  if (!box) return;
  const QString current = _composer->stylePreset();
  bool same = _chips.size() == musicPresets().size();
  for (const auto& [value, chip] : _chips) same = same && chip->isSelected() == (value == current);
  if (same) return;
  for (const auto& [value, chip] : _chips) chip->deleteLater();
  _chips.clear();
  auto* wrap = static_cast<WrapLayout*>(box->layout());
  while (QLayoutItem* item = wrap->takeAt(0)) delete item;
  for (const MusicPreset& p : musicPresets()) {
    const QString value = QString::fromUtf8(p.value);
    auto* chip = new MediaChoiceChip(QString::fromUtf8(p.label), value == current, [this, value] { tapPreset(value); },
                                     box);
    chip->setObjectName(QStringLiteral("song-preset-") + value);
    wrap->addWidget(chip);
    _chips.emplace_back(value, chip);
  }
}

QCoro::Task<> showSongEditor(QWidget* context, StudioFace studio, std::shared_ptr<MediaComposer> composer) {
  AppSheetOptions options;
  options.title = QStringLiteral("Слова и исполнение");
  options.closable = true;
  options.scroll = true;
  auto shown = showAppSheet<bool>(
      context,
      [studio, composer](AppModalHost* host) -> QWidget* {
        QPointer<AppModalHost> h(host);
        return new SongEditor(studio, composer, [h] {
          if (h && !h->closing()) h->close(QVariant(true));
        });
      },
      options);
  co_await std::move(shown);
}
