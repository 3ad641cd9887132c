#pragma once

// The sheet of the open chat's bookmarks: loads them, lists them (tap: go to
// the message; "x": remove the bookmark once the server agrees), and offers a
// retry when the load failed.
//
//   platform::quietly(feed::showBookmarks(this, state));

#include <QCoroTask>
#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "api/message_extras_api.h"
#include "platform/task_set.h"
#include "state/open_chat_face.h"

class QScrollArea;
class QVBoxLayout;

namespace feed {

// The text in one line: every run of white space one space, trimmed.
QString bookmarkTitle(const QString& text);
// "5 мар, 9:07"; empty without a time.
QString bookmarkWhen(const std::optional<QDateTime>& time);
// "Вы" or "Ответ", " · ", the time.
QString bookmarkSubtitle(const Bookmark& bookmark);

class BookmarksList : public QWidget {
  Q_OBJECT
 public:
  using Load = std::function<QCoro::Task<std::vector<Bookmark>>()>;
  using Remove = std::function<QCoro::Task<>(Bookmark)>;
  using Open = std::function<void(Bookmark)>;

  // The share of the window's height the list may take.
  static constexpr qreal kMaxShare = 0.6;
  // Rows made at most.
  static constexpr int kMaxRows = 1000;

  BookmarksList(Load load, Remove remove, Open open, QWidget* parent = nullptr);

  const std::optional<std::vector<Bookmark>>& items() const { return _items; }
  bool failed() const { return _failed; }
  // Runs the load again (the retry button's action).
  void retry();
  void remove(const Bookmark& bookmark);
  QScrollArea* list() const { return _scroll; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QCoro::Task<> _load();
  void _rebuild();
  void _fit();
  int _listHeight(int width) const;
  int _maxListHeight() const;

  Load _loadFn;
  Remove _removeFn;
  Open _openFn;
  std::optional<std::vector<Bookmark>> _items;
  bool _failed = false;
  quint64 _gen = 0;
  QVBoxLayout* _column = nullptr;
  QWidget* _content = nullptr;
  QScrollArea* _scroll = nullptr;
  QWidget* _rows = nullptr;
  platform::TaskSet _tasks;  // the list's load; it is aborted with it
};

// The sheet "Закладки" of the open chat; completes when it closes, at once
// when no chat is open.
QCoro::Task<> showBookmarks(QPointer<QWidget> context, OpenChatFace chat);

}  // namespace feed
