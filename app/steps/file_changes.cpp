#include "steps/file_changes.h"

#include <QClipboard>
#include <QGuiApplication>

#include "core/failures.h"
#include "core/ru_plural.h"
#include "platform/async.h"
#include "state/live_phase.h"
#include "steps/diff_parse.h"
#include "steps/diff_view.h"
#include "steps/rollback.h"

VELMORA_LOG_AREA("velmora.steps")

namespace steps {

namespace {

QString toolOf(const Json& step) {
  const Json* v = jsonFind(step, "tool");
  return v && !v->is_null() ? jsonTextForm(*v) : QString();
}

bool wholeFile(const QString& tool) { return tool == u"write_file" || tool == u"device_write"; }

// "+add −del" in the caption style, each part only when above 0.
BlockPtr counts(qint64 add, qint64 del) {
  const AppTokens& t = stepTokens();
  const TextStyle style = AppText::weight(caption(), 600);
  QString s;
  std::vector<feed::TextBlock::Run> runs;
  if (add > 0) {
    const QString part = u'+' + QString::number(add);
    runs.push_back({0, int(part.size()), t.green, false, 0});
    s += part;
  }
  if (add > 0 && del > 0) s += u' ';
  if (del > 0) {
    const QString part = QStringLiteral("−") + QString::number(del);
    runs.push_back({int(s.size()), int(part.size()), t.red, false, 0});
    s += part;
  }
  if (s.isEmpty()) return gap(0, 0);
  auto block = std::make_shared<feed::TextBlock>(s, style, t.text2, 1);
  block->setSingleLine(true);
  block->setRuns(std::move(runs));
  return block;
}

BlockPtr chevron(bool open, qreal size = 14) {
  return icon(open ? QStringLiteral("chevron-up") : QStringLiteral("chevron-right"), size, stepTokens().text3);
}

}  // namespace

bool isFileTool(const QString& tool) {
  return tool == u"write_file" || tool == u"edit_file" || tool == u"device_write" || tool == u"device_edit";
}

std::optional<Json> diffOf(const Json& step) {
  if (!isFileTool(toolOf(step)) || jsonString(step, "status") != u"done") return std::nullopt;
  const Json* d = jsonFind(step, "diff");
  if (!d || !d->is_object() || !jsonString(*d, "path")) return std::nullopt;
  return *d;
}

qint64 wholeOr0(const Json* value) { return value ? jsonWhole(*value).value_or(0) : 0; }

QString FileChange::name() const {
  const QStringList parts = path.split(u'/', Qt::SkipEmptyParts);
  return parts.isEmpty() ? path : parts.back();
}

QString FileChange::dir() const {
  const qsizetype slash = path.lastIndexOf(u'/');
  return slash > 0 ? path.left(slash + 1) : QString();
}

std::vector<FileChange> fileChangesOf(const std::vector<Json>& steps) {
  std::vector<FileChange> out;
  for (const Json& step : steps) {
    const std::optional<Json> d = diffOf(step);
    if (!d) continue;
    const QString path = *jsonString(*d, "path");
    auto it = std::find_if(out.begin(), out.end(), [&](const FileChange& c) { return c.path == path; });
    if (it == out.end()) {
      out.push_back({path, {}, 0, 0});
      it = out.end() - 1;
    }
    it->steps.push_back(step);
    // Held within range: hostile counts cannot overflow the sums.
    const auto bounded = [](qint64 v) { return std::clamp<qint64>(v, -(qint64(1) << 52), qint64(1) << 52); };
    it->add += bounded(wholeOr0(jsonFind(*d, "add")));
    it->del += bounded(wholeOr0(jsonFind(*d, "del")));
  }
  return out;
}

QString fileChangesTitle(const std::vector<FileChange>& changes) {
  qint64 add = 0, del = 0;
  for (const FileChange& c : changes) {
    add += c.add;
    del += c.del;
  }
  const qint64 n = qint64(changes.size());
  return QStringLiteral("Изменено ") + QString::number(n) + u' ' +
         ruPlural(n, QStringLiteral("файл"), QStringLiteral("файла"), QStringLiteral("файлов")) + QStringLiteral(" · +") +
         QString::number(add) + QStringLiteral(" −") + QString::number(del);
}

// ---- FileDiffBody -------------------------------------------------------------------

FileDiffBody::FileDiffBody(Json step, StepEnv env, QString key) : _step(std::move(step)), _env(std::move(env)) {
  _d = diffOf(_step).value_or(Json::object());
  if (key.isEmpty()) key = QStringLiteral("diff-") + actionIdOf(_step);
  _state = _env.states->get<State>(key);
  _state->redraw = redrawer();
  if (!_state->text && !_state->started) {
    if (auto text = jsonString(_d, "text")) _state->text = *text;
    else if (!jsonTrue(_d, "big")) platform::quietly(_fetch());
  }
  setMake([this] { return _make(); });
}

QCoro::Task<> FileDiffBody::_fetch() {
  std::weak_ptr<State> weak = _state;
  _state->started = true;
  auto load = _env.loadOutput(actionIdOf(_step));
  try {
    const Json answer = co_await std::move(load);
    if (auto st = weak.lock()) {
      const Json* d = jsonFind(answer, "diff");
      const Json* text = d && d->is_object() ? jsonFind(*d, "text") : nullptr;
      st->text = text && !text->is_null() ? jsonTextForm(*text) : QString();
      st->redraw();
    }
  } catch (...) {
    logDropped(lcArea(), "diff");
    if (auto st = weak.lock()) {
      st->failed = true;
      st->redraw();
    }
  }
}

BlockPtr FileDiffBody::_make() const {
  const AppTokens& t = stepTokens();
  const qint64 add = wholeOr0(jsonFind(_d, "add")), del = wholeOr0(jsonFind(_d, "del"));
  if (jsonTrue(_d, "big"))
    return text(QStringLiteral("слишком большой, +") + QString::number(add) + QStringLiteral(" −") + QString::number(del),
                caption(), t.text3);
  if (_state->failed) return text(QStringLiteral("Не удалось загрузить правку"), caption(), t.text3);
  if (!_state->text) return text(QStringLiteral("Загрузка…"), caption(), t.text3);
  std::vector<DiffLine> lines = parseDiff(*_state->text);
  auto col = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 4);
  const bool whole = wholeFile(toolOf(_step));
  const qint64 n = wholeOr0(jsonFind(_d, "lines"));
  if (whole) {
    col->add(text((jsonTrue(_d, "new") ? QStringLiteral("новый файл, ") : QStringLiteral("записан файл, ")) +
                      QString::number(n) + u' ' +
                      ruPlural(n, QStringLiteral("строка"), QStringLiteral("строки"), QStringLiteral("строк")),
                  caption(), t.text3));
    lines = firstLines(lines);
  }
  if (lines.empty()) col->add(text(QStringLiteral("Пусто"), caption(), t.text3));
  else col->add(std::make_shared<DiffView>(std::move(lines), 320));
  if (whole && n > 30)
    col->add(text(QStringLiteral("показаны первые 30 из ") + QString::number(n) + QStringLiteral(" строк"), caption(), t.text3));
  return col;
}

// ---- FileStep -----------------------------------------------------------------------

FileStep::FileStep(Json step, StepEnv env) : _step(std::move(step)), _env(std::move(env)) {
  _state = _env.states->get<State>(QStringLiteral("step-") + actionIdOf(_step));
  _state->redraw = redrawer();
  setMake([this] { return _make(); });
}

void FileStep::toggle() {
  _state->opened = !_state->opened;
  rebuild();
}

BlockPtr FileStep::_make() const {
  const AppTokens& t = stepTokens();
  const Json d = diffOf(_step).value_or(Json::object());
  const QString tool = toolOf(_step);
  auto row = std::make_shared<LineRow>(0);
  row->add(icon(QStringLiteral("check"), 14, t.text3));
  row->add(gap(6));
  row->add(text(toolNoun(tool).value_or(tool), body13(), t.text2, 1));
  row->add(gap(8));
  row->add(text(toolLine(tool, jsonString(_step, "summary").value_or(QString())), code12(), t.text, 1), true);
  row->add(gap(6));
  row->add(counts(wholeOr0(jsonFind(d, "add")), wholeOr0(jsonFind(d, "del"))));
  row->add(gap(6));
  row->add(chevron(_state->opened));
  feed::BoxBlock::Look pad;
  pad.padding = QMarginsF(2, 4, 2, 4);
  pad.stretch = true;
  auto header = pressable(std::make_shared<feed::BoxBlock>(row, pad), QStringLiteral("step-") + actionIdOf(_step),
                          whileAlive<FileStep>([](FileStep& s) { s.toggle(); }));
  if (!_state->opened) return header;
  auto col = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 4);
  col->add(header);
  col->add(std::make_shared<FileDiffBody>(_step, _env));
  col->add(std::make_shared<RollbackLink>(_step, _env));
  return col;
}

// ---- FileChangesCard ---------------------------------------------------------------

FileChangesCard::FileChangesCard(std::vector<FileChange> changes, StepEnv env, QString key)
    : _changes(std::move(changes)), _env(std::move(env)) {
  _state = _env.states->get<State>(key);
  _state->redraw = redrawer();
  setMake([this] { return _make(); });
}

void FileChangesCard::toggle() {
  _state->all = !_state->all;
  rebuild();
}

void FileChangesCard::togglePath(const QString& path) {
  if (!_state->openPaths.remove(path)) _state->openPaths.insert(path);
  rebuild();
}

BlockPtr FileChangesCard::_make() const {
  const AppTokens& t = stepTokens();
  auto row = std::make_shared<LineRow>(8);
  row->add(icon(QStringLiteral("square-pen"), 15, t.text2));
  row->add(text(fileChangesTitle(_changes), AppText::label(), t.text, 2), true);
  row->add(icon(_state->all ? QStringLiteral("chevron-up") : QStringLiteral("chevron-down"), 16, t.text3));
  feed::BoxBlock::Look pad;
  pad.padding = QMarginsF(12, 10, 12, 10);
  pad.stretch = true;
  auto col = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 0);
  col->add(pressable(std::make_shared<feed::BoxBlock>(row, pad), QStringLiteral("file-changes-title"),
                     whileAlive<FileChangesCard>([](FileChangesCard& c) { c.toggle(); })));
  if (_state->all)
    for (const FileChange& change : _changes) {
      feed::BoxBlock::Look line;
      line.minHeight = 1;
      line.fill = t.border;
      line.stretch = true;
      col->add(std::make_shared<feed::BoxBlock>(gap(1, 1), line));
      col->add(_fileRow(change));
    }
  feed::BoxBlock::Look card;
  card.border = t.border;
  card.radius = 14;
  card.stretch = true;
  return std::make_shared<feed::BoxBlock>(col, card);
}

BlockPtr FileChangesCard::_fileRow(const FileChange& change) const {
  const AppTokens& t = stepTokens();
  const bool open = _state->openPaths.contains(change.path);
  const QString dir = change.dir(), name = change.name();
  auto path = std::make_shared<feed::TextBlock>(dir + name, AppText::weight(code12(), 400), t.text3, 2);
  path->setRuns({{int(dir.size()), int(name.size()), t.text, false, 600}});
  auto row = std::make_shared<LineRow>(8);
  row->add(path, true);
  row->add(counts(change.add, change.del));
  row->add(chevron(open));
  feed::BoxBlock::Look pad;
  pad.padding = QMarginsF(12, 8, 12, 8);
  pad.stretch = true;
  const QString p = change.path;
  auto header = pressable(std::make_shared<feed::BoxBlock>(row, pad), QStringLiteral("file-") + p,
                          whileAlive<FileChangesCard>([p](FileChangesCard& c) { c.togglePath(p); }));
  if (!open) return header;
  auto col = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 6);
  col->add(header);
  auto body = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 6);
  for (const Json& step : change.steps)
    body->add(std::make_shared<FileDiffBody>(step, _env, QStringLiteral("diff-") + actionIdOf(step)));
  const auto say = _env.say;
  body->add(std::make_shared<StepLink>(QStringLiteral("Копировать путь"), QStringLiteral("copy"), [p, say] {
    QGuiApplication::clipboard()->setText(p);
    if (say) say(QStringLiteral("Скопировано"), {});
  }, QStringLiteral("copy-path-") + p), std::nullopt, feed::Cross::start);
  for (const Json& step : change.steps)
    if (hasCheckpoint(step)) {
      body->add(std::make_shared<RollbackLink>(step, _env, QStringLiteral("rollback-") + actionIdOf(step)),
                std::nullopt, feed::Cross::start);
      break;
    }
  feed::BoxBlock::Look inset;
  inset.padding = QMarginsF(12, 0, 12, 10);
  inset.stretch = true;
  col->add(std::make_shared<feed::BoxBlock>(body, inset));
  return col;
}

}  // namespace steps
