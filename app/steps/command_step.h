#pragma once

// A command the agent ran: a one-line header that opens to a terminal-like
// block with the command, its coloured output (the last 40 lines unless all
// are asked for), its status and the links to copy it and roll it back.

#include <QDateTime>
#include <QTimer>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "core/json.h"
#include "steps/step_blocks.h"
#include "steps/step_env.h"

namespace steps {

// The output's trailing white space removed; (hidden lines, the last 40 lines).
std::pair<int, QString> lastLines(const QString& output);
// The command from the summary: no machine tag, no "# папка:" lines, trimmed.
QString commandOf(const Json& step);
// From "started_at" to "finished_at", or to `now` while it runs.
std::optional<std::chrono::milliseconds> actionTook(const Json& step, const QDateTime& now);
// "строка", "строки", "строк".
QString linesWord(qint64 n);
// The status is "failed" or "declined", or the exit code a number other than 0.
bool stepFailed(const Json& step);

// The raw output as one text block coloured by its escapes (palette of the
// theme's brightness); `base` is the block's style.
std::shared_ptr<feed::TextBlock> ansiSpan(const QString& raw, const TextStyle& base, const QColor& color, bool dark);

class CommandStep : public LiveBlock {
 public:
  struct State : StepViewState {
    std::optional<bool> opened;
    bool all = false;
    std::optional<QString> output;
    bool fetching = false;
    std::unique_ptr<QTimer> timer;
  };
  CommandStep(Json step, StepEnv env, std::function<QDateTime()> clock = {});
  std::shared_ptr<State> state() const { return _state; }
  bool running() const;
  bool open() const;
  // The header's tap.
  void toggle();
  // The whole output is shown.
  void showAll();

 private:
  BlockPtr _make() const;
  BlockPtr _block() const;
  BlockPtr _status() const;
  void _sync();
  QCoro::Task<> _fetch();
  std::optional<QString> _inline() const;
  void _copy(const QString& text) const;
  Json _step;
  StepEnv _env;
  std::function<QDateTime()> _clock;
  std::shared_ptr<State> _state;
  QString _id;
};

}  // namespace steps
