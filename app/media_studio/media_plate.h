#pragma once

// The plate at the top of the chat composer in a media mode: the mode with
// its options sheet and the way back to text, the model line that opens the
// picker, the option summary, the price, and every message of the composer
// (blocked reason, the unknown send with its two ways out, quote failures,
// warnings, notes, the workspace sync). It keeps no state: the chat screen
// hands it its inputs on every change and it updates in place.

#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>

#include "core/json.h"

class AppButton;
class KitLabel;
class LucideIcon;
class MediaComposer;
class QVBoxLayout;
class StudioBarFrame;
class WorkspaceSyncNotice;

// "10 с · 1080p · 16:9 · 3 варианта": the parts that are set away from nothing.
QString mediaOptionSummary(const Json& options);
// The summary alone, or with the applied changes after " · ".
QString promptBannerText(const QString& summary, const QStringList& applied);

struct MediaPlateInputs {
  std::shared_ptr<MediaComposer> composer;
  bool hasImage = false, hasVideo = false, hasAudio = false, hasText = false;
  bool improving = false;
  QString chatModelLabel;
  std::function<void()> openPicker, attachPhoto, attachMediaForVideo, attachAudio, improve, undo, leave;
  // The studio bars' paste, the sheet of the chat's text model, the song
  // editor and the music provider's connection.
  std::function<void()> paste, textModel, songEditor, connectMusic;
};

// The strip shown after a prompt improvement: what it did, undo and dismiss.
class PromptEngineerBanner : public QWidget {
  Q_OBJECT

 public:
  PromptEngineerBanner(QString undoKey, std::function<void()> onUndo, std::function<void()> onDismiss,
                       QWidget* parent = nullptr);
  void setText(const QString& summary, const QStringList& applied);
  QString text() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  KitLabel* _text;
};

class MediaPlate : public QWidget {
  Q_OBJECT

 public:
  explicit MediaPlate(QWidget* parent = nullptr);
  void setInputs(MediaPlateInputs inputs);
  const MediaPlateInputs& inputs() const { return _in; }
  // The bar shown now; null in text mode and for the generic plate.
  StudioBarFrame* bar() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void _refresh();
  // Asks before the chat's unknown send stops blocking it.
  void _separate();

  // The studio bar of the active kind; none for the generic plate.
  StudioBarFrame* _bar(const QString& kind);

  MediaPlateInputs _in;
  QWidget* _generic;
  StudioBarFrame *_photo = nullptr, *_video = nullptr, *_audio = nullptr;
  LucideIcon* _icon;
  KitLabel* _title;
  AppButton *_attach, *_improve, *_sheet, *_close;
  QWidget* _modelLine;
  KitLabel* _model;
  KitLabel *_summary, *_price, *_source, *_why, *_quoteError, *_warnings, *_notes;
  AppButton* _reuse;
  AppButton* _lyrics;
  QWidget* _uncertain;
  PromptEngineerBanner* _banner;
  WorkspaceSyncNotice* _sync;
};
