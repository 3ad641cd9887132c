#pragma once

// The "Режим и модель" sheet: switches the chat's composer between text and
// the media kinds, picks a kind's task and its model, and for songs the
// lyrics author or the music model. Tabs only change the view; the composer
// changes on a button, a model or an author.
//
//   platform::quietly(showWorkspacePicker(view, state, composer));

#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "api/media_records.h"
#include "state/studio_face.h"

class MediaComposer;
class MediaSheetBody;
class ModelPicker;

// The tasks of a kind: the catalogue's in their fixed order, then the chat's
// saved mode of that kind when the catalogue has it elsewhere.
std::vector<MediaMode> workspaceTasks(const MediaComposer& composer, const QString& kind);

// The chat models from which the author of a song's lyrics is picked.
class LyricsAuthorPicker : public QWidget {
  Q_OBJECT

 public:
  LyricsAuthorPicker(StudioFace studio, std::shared_ptr<MediaComposer> composer, std::function<void()> done,
                     QWidget* parent = nullptr);
  void rebuild();

 private:
  void _choose(const QString& id);

  StudioFace _studio;
  std::shared_ptr<MediaComposer> _composer;
  std::function<void()> _done;
  QWidget* _rows = nullptr;
};

class WorkspacePicker : public QWidget {
  Q_OBJECT

 public:
  WorkspacePicker(StudioFace studio, bool withEffort, std::shared_ptr<MediaComposer> composer,
                  std::function<void()> close, QWidget* parent = nullptr);

  const QString& shownKind() const { return _kind; }
  void showKind(const QString& kind);
  void rebuild();

 private:
  void _schedule();
  void _addText(class QVBoxLayout* column);
  void _addTask(class QVBoxLayout* column, const MediaMode& task, const std::vector<MediaMode>& tasks);
  void _close();

  StudioFace _studio;
  bool _withEffort;
  std::shared_ptr<MediaComposer> _composer;
  std::function<void()> _close_;
  QString _kind;
  std::optional<QString> _chosenTask;
  bool _listOpen = false;
  bool _scheduled = false;
  QWidget* _content = nullptr;
  // Kept across rebuilds so their search and scroll stay.
  ModelPicker* _models = nullptr;
  MediaSheetBody* _body = nullptr;
  QString _bodyTask;
};

QCoro::Task<> showWorkspacePicker(QWidget* context, StudioFace studio, std::shared_ptr<MediaComposer> composer,
                                  bool withEffort = false);
