#include "steps/command_step.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPainter>
#include <QRegularExpression>

#include "core/failures.h"
#include "core/js_text.h"
#include "core/ru_plural.h"
#include "core/server_words.h"
#include "platform/async.h"
#include "state/activity.h"
#include "state/live_phase.h"
#include "steps/ansi.h"
#include "steps/rollback.h"

VELMORA_LOG_AREA("velmora.steps")

namespace steps {

namespace {

// Trailing white space removed, as JavaScript's trimRight does.
QString trimEnd(const QString& text) {
  qsizetype to = text.size();
  while (to > 0 && jsBlank(text[to - 1])) --to;
  return text.left(to);
}

std::optional<QDateTime> timeOf(const Json& step, const char* key) {
  const std::optional<QString> text = jsonString(step, key);
  if (!text) return std::nullopt;
  QDateTime t = QDateTime::fromString(*text, Qt::ISODateWithMs);
  if (!t.isValid()) return std::nullopt;
  return t.toLocalTime();
}

std::optional<double> exitCode(const Json& step) {
  const Json* v = jsonFind(step, "exit_code");
  if (!v || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

QString codeText(double code) {
  if (auto whole = jsonWhole(Json(code)); whole && double(*whole) == code) return QString::number(*whole);
  return QString::number(code);
}

// "output_len" says the server keeps output: any number above 0.
bool keepsOutput(const Json& step) {
  const Json* v = jsonFind(step, "output_len");
  return v && v->is_number() && v->get<double>() > 0;
}

QString toolOf(const Json& step) {
  const Json* v = jsonFind(step, "tool");
  return v && !v->is_null() ? jsonTextForm(*v) : QString();
}

}  // namespace

std::pair<int, QString> lastLines(const QString& output) {
  const QString trimmed = trimEnd(output);
  const QStringList lines = trimmed.split(u'\n');
  if (lines.size() <= 40) return {0, trimmed};
  return {int(lines.size() - 40), lines.mid(lines.size() - 40).join(u'\n')};
}

QString commandOf(const Json& step) {
  QString summary = jsonString(step, "summary").value_or(QString());
  static const QRegularExpression tag(QStringLiteral("^\\[[^\\]\\n]+\\] ?"));
  summary.remove(tag);
  QStringList lines = summary.split(u'\n');
  while (!lines.isEmpty() && lines.front().startsWith(serverwords::kFolderLine)) lines.removeFirst();
  return jsTrim(lines.join(u'\n'));
}

std::optional<std::chrono::milliseconds> actionTook(const Json& step, const QDateTime& now) {
  const std::optional<QDateTime> start = timeOf(step, "started_at");
  if (!start) return std::nullopt;
  if (const auto finish = timeOf(step, "finished_at")) return std::chrono::milliseconds(start->msecsTo(*finish));
  if (jsonString(step, "status") == u"running") return std::chrono::milliseconds(start->msecsTo(now));
  return std::nullopt;
}

QString linesWord(qint64 n) { return ruPlural(n, QStringLiteral("строка"), QStringLiteral("строки"), QStringLiteral("строк")); }

bool stepFailed(const Json& step) {
  const QString status = jsonString(step, "status").value_or(QString());
  if (status == u"failed" || status == u"declined") return true;
  const std::optional<double> code = exitCode(step);
  return code && *code != 0;
}

std::shared_ptr<feed::TextBlock> ansiSpan(const QString& raw, const TextStyle& base, const QColor& color, bool dark) {
  QString all;
  std::vector<feed::TextBlock::Run> runs;
  for (const AnsiSpan& span : parseAnsi(raw)) {
    if (span.fg || span.bold) {
      feed::TextBlock::Run run;
      run.start = int(all.size());
      run.length = int(span.text.size());
      if (span.fg) run.color = QColor::fromRgba(ansiColor(*span.fg, dark));
      if (span.bold) run.weight = 700;
      runs.push_back(run);
    }
    all += span.text;
  }
  auto block = std::make_shared<feed::TextBlock>(all, base, color);
  block->setRuns(std::move(runs));
  return block;
}

CommandStep::CommandStep(Json step, StepEnv env, std::function<QDateTime()> clock)
    : _step(std::move(step)), _env(std::move(env)), _clock(std::move(clock)) {
  if (!_clock) _clock = [] { return QDateTime::currentDateTime(); };
  _id = actionIdOf(_step);
  _state = _env.states->get<State>(QStringLiteral("step-") + _id);
  _state->redraw = redrawer();
  setMake([this] { return _make(); });
  _sync();
}

bool CommandStep::running() const { return jsonString(_step, "status") == u"running"; }

std::optional<QString> CommandStep::_inline() const { return jsonString(_step, "output"); }

bool CommandStep::open() const {
  if (_state->opened) return *_state->opened;
  return running() && !_inline().value_or(QString()).isEmpty();
}

void CommandStep::toggle() {
  const bool was = open();
  _state->opened = !was;
  if (!was) _sync();
  rebuild();
}

void CommandStep::showAll() {
  _state->all = true;
  rebuild();
}

void CommandStep::_sync() {
  if (running()) {
    if (!_state->timer) {
      _state->timer = std::make_unique<QTimer>();
      _state->timer->setInterval(1000);
      std::weak_ptr<State> weak = _state;
      QObject::connect(_state->timer.get(), &QTimer::timeout, [weak] {
        if (auto st = weak.lock()) st->redraw();
      });
      _state->timer->start();
    }
  } else {
    _state->timer.reset();
  }
  if (open() && !running() && !_inline() && !_state->output && !_state->fetching && keepsOutput(_step))
    platform::quietly(_fetch());
}

QCoro::Task<> CommandStep::_fetch() {
  std::shared_ptr<State> st = _state;
  std::weak_ptr<State> weak = st;
  st->fetching = true;
  auto load = _env.loadOutput(_id);
  st.reset();
  try {
    const Json answer = co_await std::move(load);
    if (auto s = weak.lock()) {
      s->output = jsonString(answer, "output").value_or(QString());
      s->fetching = false;
      s->redraw();
    }
  } catch (...) {
    logDropped(lcArea(), "command output");
    if (auto s = weak.lock()) {
      s->opened = false;
      s->fetching = false;
      s->redraw();
    }
  }
}

void CommandStep::_copy(const QString& text) const {
  QGuiApplication::clipboard()->setText(text);
  if (_env.say) _env.say(QStringLiteral("Скопировано"), {});
}

BlockPtr CommandStep::_make() const {
  const AppTokens& t = stepTokens();
  const QString tool = toolOf(_step);
  const bool failed = stepFailed(_step);
  auto row = std::make_shared<LineRow>(0);
  const qreal lead = running() ? 10 : 14;
  row->add(running() ? spinner(10, t.text3, 1.5)
                     : (failed ? icon(QStringLiteral("circle-alert"), 14, t.red) : icon(QStringLiteral("check"), 14, t.text3)));
  row->add(gap(20 - lead));
  row->add(text(toolNoun(tool).value_or(tool), body13(), t.text2, 1));
  row->add(gap(8));
  row->add(text(toolLine(tool, jsonString(_step, "summary").value_or(QString())), code12(), t.text, 1), true);
  if (const auto code = exitCode(_step); code && *code != 0)
    row->add(text(QStringLiteral("  код ") + codeText(*code), caption(), t.red, 1));
  row->add(icon(open() ? QStringLiteral("chevron-up") : QStringLiteral("chevron-right"), 14, t.text3));
  feed::BoxBlock::Look pad;
  pad.padding = QMarginsF(2, 4, 2, 4);
  pad.stretch = true;
  auto header = pressable(std::make_shared<feed::BoxBlock>(row, pad), QStringLiteral("step-") + _id,
                          whileAlive<CommandStep>([](CommandStep& s) { s.toggle(); }));
  if (!open()) return header;
  auto col = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 4);
  col->add(header);
  col->add(_block());
  return col;
}

BlockPtr CommandStep::_block() const {
  const AppTokens& t = stepTokens();
  const TextStyle code = code12(1.45);
  auto col = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 6);
  const QString command = commandOf(_step);
  auto prompt = std::make_shared<feed::TextBlock>(QStringLiteral("$ ") + command, code, t.text);
  prompt->setRuns({{0, 2, t.text3, false, 0}, {2, int(command.size()), QColor(), false, 600}});
  col->add(prompt);

  std::optional<QString> output = _inline();
  if (!output) output = _state->output;
  if (!output && (running() || !keepsOutput(_step))) output = QString();
  if (!output) {
    col->add(text(QStringLiteral("Загрузка…"), caption(), t.text3));
  } else {
    QString shown;
    int hidden = 0;
    if (running()) shown = lastLines(*output).second;
    else if (_state->all) shown = trimEnd(*output);
    else std::tie(hidden, shown) = lastLines(*output);
    if (hidden > 0) {
      const QString label = QStringLiteral("Показать весь вывод · ещё ") + QString::number(hidden) + u' ' +
                            linesWord(hidden) + QStringLiteral(" выше");
      col->add(pressable(text(label, caption(), t.accentText, 1), QStringLiteral("terminal-all-") + _id,
                         whileAlive<CommandStep>([](CommandStep& s) { s.showAll(); })));
    }
    if (!shown.isEmpty())
      col->add(std::make_shared<ClipBox>(ansiSpan(shown, code, t.text, t.brightness == Brightness::dark),
                                         _state->all ? 480 : 320, running()));
  }
  col->add(_status(), 6);
  auto links = std::make_shared<feed::WrapBlock>(4, 4, Qt::AlignLeft, false);
  const QString copyCommand = command;
  links->add(std::make_shared<StepLink>(QStringLiteral("Копировать команду"), QStringLiteral("copy"),
                                        whileAlive<CommandStep>([copyCommand](CommandStep& s) { s._copy(copyCommand); }),
                                        QStringLiteral("copy-command-") + _id));
  if (output && !output->isEmpty()) {
    const QString whole = *output;
    links->add(std::make_shared<StepLink>(QStringLiteral("Копировать вывод"), QStringLiteral("copy"),
                                          whileAlive<CommandStep>([whole](CommandStep& s) { s._copy(trimEnd(stripAnsi(whole))); }),
                                          QStringLiteral("copy-output-") + _id));
  }
  if (!running() && hasCheckpoint(_step)) links->add(std::make_shared<RollbackLink>(_step, _env));
  col->add(links);
  feed::BoxBlock::Look look;
  look.padding = QMarginsF(10, 8, 10, 8);
  look.fill = t.inset();
  look.radius = 10;
  look.stretch = true;
  return std::make_shared<feed::BoxBlock>(col, look);
}

BlockPtr CommandStep::_status() const {
  const AppTokens& t = stepTokens();
  const bool failed = stepFailed(_step);
  const std::optional<std::chrono::milliseconds> took = actionTook(_step, _clock());
  QString line;
  QColor color = failed ? t.red : t.text2;
  if (running()) {
    line = jsTrim(QStringLiteral("выполняется… ") + (took ? tookShort(*took) : QString()));
    color = t.text2;
  } else {
    if (const auto code = exitCode(_step)) line = QStringLiteral("код ") + codeText(*code);
    else line = failed ? QStringLiteral("не выполнено") : QStringLiteral("готово");
    if (took) line += QStringLiteral(" · ") + tookShort(*took);
  }
  auto row = std::make_shared<LineRow>(6);
  {
    const QColor dot = failed ? t.red : t.green;
    row->add(std::make_shared<feed::PaintedBlock>(
        [](qreal) { return QSizeF(8, 8); },
        [dot](QPainter& p, const QRectF& r, const feed::PaintEnv&) {
          p.save();
          p.setRenderHint(QPainter::Antialiasing);
          p.setPen(Qt::NoPen);
          p.setBrush(dot);
          p.drawEllipse(r);
          p.restore();
        }));
  }
  row->add(text(line, caption(), color, 1));
  return row;
}

}  // namespace steps
