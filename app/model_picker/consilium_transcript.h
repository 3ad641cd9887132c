#pragma once

// The course of a finished consilium: one page per round with every
// member's answer, and the verdict page; loaded from the server when shown.

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>

#include "model_picker/consilium_model.h"
#include "platform/task_set.h"
#include "reply/reply_body.h"

class QVBoxLayout;

class ConsiliumTranscript : public QWidget {
  Q_OBJECT
 public:
  ConsiliumTranscript(feed::RichBlockContext env, QString turnId, ConsiliumBlock block, QWidget* parent = nullptr);

  // The request path: the turn id as one segment.
  static QString pathOf(const QString& turnId);
  const std::optional<ConsiliumState>& status() const { return _status; }
  bool failed() const { return _failed; }
  // The page shown now: the one picked, else the verdict or the last round.
  int page() const;
  void showPage(int index);
  QCoro::Task<> load();

 private:
  void _rebuild();
  QWidget* _pages();
  QWidget* _round(const ConsiliumRound& round);
  QWidget* _answer(const ConsiliumAnswer& answer, bool review);
  QWidget* _verdict();

  feed::RichBlockContext _env;
  QString _turnId;
  ConsiliumBlock _block;
  std::optional<ConsiliumState> _status;
  bool _failed = false;
  std::optional<int> _picked;
  QVBoxLayout* _column = nullptr;
  QPointer<QWidget> _shown;
  platform::TaskSet _tasks;  // its transcript loads; they are aborted with it
};

// Opens the transcript over `context`: a dialog on wide windows, a sheet on
// narrow ones; ends when it closes.
QCoro::Task<> showConsiliumTranscript(QWidget* context, ConsiliumBlock block, feed::RichBlockContext env,
                                      QString turnId);
