#pragma once

// What the composer's widgets (the area, the box, the chip row) ask of the
// screen they sit in: the flags they show, the pieces they hold and the
// actions of their controls. The chat screen is the one host.

#include <QCoroTask>
#include <QString>
#include <optional>

#include "state/federation.h"

class AppState;
class ComposerPart;
class QuoteHolder;
class QWidget;
struct ComposerFit;

// The flags every composer view reads, derived on each use.
struct ComposerFlags {
  bool assistant = false, media = false, narrow = false, recording = false, busy = false;
  bool canSend = true, hasContent = false, fedMirror = false, hideModel = false;
  std::optional<QString> mediaWhy;
  // Where a media mode's prompt goes, as a reader is told of it: «Студия: Создать изображение»;
  // empty in text mode.
  QString studio;
};

class ComposerHost {
 public:
  virtual ~ComposerHost() = default;

  // The session shown; null once it went away.
  virtual AppState* state() const = 0;
  virtual ComposerFlags composerFlags() const = 0;
  // The draft the field edits ("new:" or a chat id).
  virtual QString composerDraftKey() const = 0;
  virtual QString assistantName() const = 0;
  // The open chat is the assistant's.
  virtual bool assistantChat() const = 0;
  // The open chat's federation, when it is a federated one.
  virtual std::optional<FedChat> fedChat() const = 0;
  virtual QuoteHolder* quotes() const = 0;
  virtual void composerFocused() = 0;
  virtual void composerBlurred() = 0;

  // The column's pieces, each made once by the box.
  virtual ComposerPart* makeDictationLines(QWidget* parent) = 0;
  virtual ComposerPart* makeMediaPlate(QWidget* parent) = 0;
  virtual ComposerPart* makeAttachmentsStrip(QWidget* parent) = 0;
  virtual ComposerPart* makeMentionList(QWidget* parent) = 0;
  virtual ComposerPart* makeRecordingStrip(QWidget* parent) = 0;
  virtual ComposerPart* makeMicButton(QWidget* parent) = 0;

  // The chip row's controls.
  virtual ComposerFit composerFit(bool busy, bool narrow, qreal width) const = 0;
  virtual void agentChanged(bool on) = 0;
  virtual QCoro::Task<> toggleAutopilot() = 0;
  virtual void attachMenu() = 0;
  virtual void submit() = 0;
  // Asks whether to steer or queue behind the running reply, then sends.
  virtual QCoro::Task<> submitAsked() = 0;
  virtual QCoro::Task<> openModelPicker(bool withEffort) = 0;
};
