#pragma once

// The chat screen's voice recording: the gesture, the recorder under way and
// the composer pieces that show them (the microphone, the recording strip and
// the lines of dictations still being recognised).

#include <QDateTime>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "state/app_state.h"
#include "chat/chat_screen_faces.h"
#include "composer/composer_part.h"
#include "composer/voice_recorder.h"
#include "ui/kit/kit_accessible.h"
#include "ui/kit/kit_paint.h"

struct ChatVoice;
class AppButton;
class AppIconButton;
class KitLabel;
class LucideIcon;
class SendButton;

// A release after at least this long sends; a shorter press goes hands-free.
inline constexpr std::chrono::milliseconds shortestVoice{700};

// The round 34 px microphone of the chip row; takes the raw pointer events.
class VoiceMicControl : public QWidget, public KitAccessible {
  Q_OBJECT
 public:
  VoiceMicControl(ChatVoiceHost& screen, QWidget* parent);
  QSize sizeHint() const override { return QSize(36, 36); }
  // A button: pressed, it starts a hands-free recording, as Enter does.
  KitSemantics semantics() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool event(QEvent* event) override;

 private:
  ChatVoiceHost& _screen;
  std::weak_ptr<ChatVoice> _voice;  // gone while the screen is torn down
};

// The enlarged microphone while holding: drawn over the screen so that it can
// leave the chip row; takes no input.
class VoiceMicFloat : public QWidget {
 public:
  explicit VoiceMicFloat(QWidget* parent);
  // `centre`: the microphone's centre in the parent's coordinates.
  void follow(QPoint centre, qreal left, qreal up);
  qreal scale() const;
  QPointF shift() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Tween _scale, _dx, _dy;
};

// The microphone, or while recording hands-free the button that ends it.
class VoiceMicPart : public ComposerPart {
  Q_OBJECT
 public:
  VoiceMicPart(ChatVoiceHost& screen, QWidget* parent);
  ~VoiceMicPart() override;
  void refresh() override;

  VoiceMicControl* control() const { return _control; }
  SendButton* doneButton() const { return _done; }
  // The enlarged microphone that follows the drag while holding.
  VoiceMicFloat* floatView() const { return _float; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void _placeFloat();

  ChatVoiceHost& _screen;
  QWidget* _screenView;  // the screen's widget
  VoiceMicControl* _control;
  SendButton* _done;
  QPointer<VoiceMicFloat> _float;
  QSize _screenSize;
};

// The row over the hidden text field while recording.
class VoiceRecordingStrip : public ComposerPart {
  Q_OBJECT
 public:
  VoiceRecordingStrip(ChatVoiceHost& screen, QWidget* parent);
  void refresh() override;
  // Takes the whole width the column gives.
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  KitLabel* clockLabel() const { return _clock; }
  qreal dotOpacity() const { return _dotOpacity; }
  // The hints now shown; their opacities.
  QString hintText() const;
  qreal cancelHintOpacity() const;
  AppButton* cancelButton() const { return _cancel; }

 private:
  class Dot;
  class Hint;

  ChatVoiceHost& _screen;
  Dot* _dot;
  KitLabel* _clock;
  Hint* _lockedHint;
  Hint* _leftHint;
  LucideIcon* _lock;
  Hint* _upHint;
  AppButton* _cancel;
  qreal _dotOpacity = 1;
};

// One dictation of the composer's key: running or failed.
class DictationLine : public ComposerPart {
  Q_OBJECT
 public:
  DictationLine(AppState& state, AppState::DictationPtr dictation, QWidget* parent);
  void refresh() override;
  const AppState::DictationPtr& dictation() const { return _dictation; }

  KitLabel* caption() const { return _caption; }
  AppButton* retryButton() const { return _retry; }
  AppIconButton* dropButton() const { return _drop; }

 private:
  QPointer<AppState> _state;
  AppState::DictationPtr _dictation;
  QWidget* _spinner;
  LucideIcon* _failedIcon;
  KitLabel* _caption;
  AppButton* _retry;
  AppIconButton* _drop;
  std::optional<bool> _failedSeen;
};

// The lines of `dictationsOf(_draftKey)`, kept in place between refreshes.
class DictationLines : public ComposerPart {
  Q_OBJECT
 public:
  DictationLines(ChatVoiceHost& screen, QWidget* parent);
  void refresh() override;
  const std::vector<DictationLine*>& lines() const { return _lines; }
  // The microphone's last failure, over the lines while it stands.
  QWidget* problemLine() const { return _problem; }
  KitLabel* problemText() const { return _problemText; }

 private:
  ChatVoiceHost& _screen;
  QWidget* _problem;
  KitLabel* _problemText;
  std::vector<DictationLine*> _lines;
};

// The voice state of one chat screen.
struct ChatVoice {
  ~ChatVoice();

  VoiceGesture gesture;
  VoicePtr recorder;                    // the one being recorded
  std::optional<QDateTime> startedAt;   // when recording really began
  QPointer<QTimer> tick;                // 200 ms while recording
  QString key;                          // the composer key the recording began under
  QString problem;                      // why the last recording failed, until dismissed or retried
  QPointer<VoiceMicPart> mic;
  QPointer<VoiceRecordingStrip> strip;
  QPointer<DictationLines> lines;
};
