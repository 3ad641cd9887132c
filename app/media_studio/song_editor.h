#pragma once

// The song editor: the sheet "Слова и исполнение" where the exact lyrics and
// the style of a song are written, a style preset is picked, the chat's last
// text reply is taken as the lyrics, and the song either stays with its words
// or moves on to the music model. Every keystroke goes into the audio profile
// of the media composer while it stays bound to the chat it had at the first
// write. Uses the media composer and the session state (messages, notices).
//
//   platform::quietly(showSongEditor(button, state, composer));

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "media_studio/song_words.h"
#include "state/studio_face.h"

class AppTextField;
class KitLabel;
class MediaComposer;
class MediaChoiceChip;

// A row of the music style presets: the stored "style_preset" value and its label.
struct MusicPreset {
  const char* value;
  const char* label;
};
// The music presets without the empty "Авто" row, in the bar's order.
const std::vector<MusicPreset>& musicPresets();

class SongEditor : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMaxLyrics = 6000;
  static constexpr int kMaxStyle = 2000;

  SongEditor(StudioFace studio, std::shared_ptr<MediaComposer> composer, std::function<void()> close,
             QWidget* parent = nullptr);

  // Writes the words and the style while the first chat is still bound.
  void save();
  void takeLastReply();
  void stayWithWords();
  void toRender();
  void tapPreset(const QString& value);

  QString words() const { return _words; }
  QString style() const { return _style; }

 private:
  bool _sameChat();
  void _refreshPresets();
  // Says in the sheet and as the session's notice why nothing was taken.
  void _notTaken(const QString& why);

  StudioFace _studio;
  std::shared_ptr<MediaComposer> _composer;
  std::function<void()> _close;
  QString _words, _style;
  bool _keyTaken = false;
  std::optional<QString> _keyAtOpen;
  AppTextField* _lyricsField;
  AppTextField* _styleField;
  KitLabel* _takeNote;  // why the last reply was not taken, under its button
  std::vector<std::pair<QString, MediaChoiceChip*>> _chips;
};

// Opens the editor in a sheet; completes when it closes.
QCoro::Task<> showSongEditor(QWidget* context, StudioFace studio, std::shared_ptr<MediaComposer> composer);
