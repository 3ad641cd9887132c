#pragma once

// What the agent changed in files: a file step (header with the counts that
// opens to the step's diff and its rollback), the diff body that loads its
// text when the record lacks it, and the turn's card of changed files.

#include <QSet>
#include <optional>
#include <vector>

#include "core/json.h"
#include "steps/step_blocks.h"
#include "steps/step_env.h"

namespace steps {

// The file tools.
bool isFileTool(const QString& tool);
// The record's change record when it is a finished file step whose "diff" has a text "path".
std::optional<Json> diffOf(const Json& step);
// The whole part of a number; 0 for anything else.
qint64 wholeOr0(const Json* value);

struct FileChange {
  QString path;
  std::vector<Json> steps;
  qint64 add = 0, del = 0;
  QString name() const;
  QString dir() const;
};
std::vector<FileChange> fileChangesOf(const std::vector<Json>& steps);
QString fileChangesTitle(const std::vector<FileChange>& changes);

class FileDiffBody : public LiveBlock {
 public:
  struct State : StepViewState {
    std::optional<QString> text;
    bool failed = false, started = false;
  };
  FileDiffBody(Json step, StepEnv env, QString key = {});
  std::shared_ptr<State> state() const { return _state; }

 private:
  BlockPtr _make() const;
  QCoro::Task<> _fetch();
  Json _step;
  Json _d;
  StepEnv _env;
  std::shared_ptr<State> _state;
};

class FileStep : public LiveBlock {
 public:
  struct State : StepViewState {
    bool opened = false;
  };
  FileStep(Json step, StepEnv env);
  void toggle();

 private:
  BlockPtr _make() const;
  Json _step;
  StepEnv _env;
  std::shared_ptr<State> _state;
};

class FileChangesCard : public LiveBlock {
 public:
  struct State : StepViewState {
    bool all = false;
    QSet<QString> openPaths;
  };
  FileChangesCard(std::vector<FileChange> changes, StepEnv env, QString key);
  void toggle();
  void togglePath(const QString& path);

 private:
  BlockPtr _make() const;
  BlockPtr _fileRow(const FileChange& change) const;
  std::vector<FileChange> _changes;
  StepEnv _env;
  std::shared_ptr<State> _state;
};

}  // namespace steps
