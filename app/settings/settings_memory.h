#pragma once

// The memory section of the settings: the portrait ("О вас"), the chronicle of facts
// ("Факты"), and with a current project its page and roadmap. Reads and edits the server's
// memory through the page cache; long lists are built page by page as they scroll into view.

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

#include "core/json.h"
#include "platform/task_set.h"
#include "settings/memory_logic.h"
#include "state/account_face.h"

class AppSegmented;
class AppTextField;
class QScrollArea;
class QVBoxLayout;

namespace platform {
class Completion;
}

namespace settings {

// A list of rows in groups of 25, each group made only once it comes into view.
class LazyPages : public QWidget {
  Q_OBJECT
 public:
  using RowMaker = std::function<QWidget*(const Json& item)>;
  // `inView` makes each group as it comes into view; `whole` makes them all at construction:
  // the whole list the lazy one is measured against.
  enum class Build { inView, whole };
  LazyPages(QList<Json> items, RowMaker row, QList<QWidget*> head, QList<QWidget*> tail,
            Build build = Build::inView, QWidget* parent = nullptr);

  int pageCount() const { return _slots.size(); }
  int builtPages() const;
  QScrollArea* scrollArea() const { return _scroll; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void _fill();
  void _build(int page);

  QList<Json> _items;
  RowMaker _row;
  QScrollArea* _scroll = nullptr;
  QList<QWidget*> _slots;
  QList<bool> _built;
};

class MemoryPage : public QWidget {
  Q_OBJECT
 public:
  MemoryPage(AccountFace account, bool facts, QWidget* parent = nullptr,
             LazyPages::Build lists = LazyPages::Build::inView);
  ~MemoryPage() override;

  // The tab shown: 0 "О вас", 1 "Факты", 2 "Страница", 3 "План".
  int shownTab() const;
  void chooseTab(int tab);
  bool adding() const { return _adding; }
  void openAdd();
  AppTextField* whatField() const { return _what; }
  AppTextField* valueField() const { return _value; }
  AppSegmented* tabs() const { return _tabs; }
  LazyPages* list() const { return _list; }
  // The current load or edit; finished once its answer is applied.
  std::shared_ptr<platform::Completion> work() const { return _work; }
  // "Добавить" on the portrait's row, "Записать" on the facts' row.
  void submit();
  void removePortrait(const Json& item);
  void removeFact(const Json& fact);
  void copyForAll(const Json& fact);

 private:
  std::optional<QString> _pid() const;
  Json _projectRecord() const;
  QCoro::Task<> _load();
  QCoro::Task<> _edit(QString method, QString path, std::optional<Json> body, bool chronicle,
                      bool isAdd);
  QCoro::Task<> _forAll(Json fact);
  void _rebuild();
  QWidget* _addRow(bool facts);
  QWidget* _portraitRow(const Json& item);
  QWidget* _factRow(const Json& fact, bool withProject);
  QWidget* _aboutYou();
  QWidget* _facts();

  AccountFace _account;
  int _tab;
  LazyPages::Build _lists;
  std::optional<QList<Json>> _aboutList;
  Chronicle _chronicle;
  bool _adding = false;
  AppTextField* _what = nullptr;
  AppTextField* _value = nullptr;
  QWidget* _addBox = nullptr;
  AppSegmented* _tabs = nullptr;
  QVBoxLayout* _bodyLayout = nullptr;
  QWidget* _body = nullptr;
  LazyPages* _list = nullptr;
  std::shared_ptr<platform::Completion> _work;
  platform::TaskSet _tasks;  // its loads; they are aborted with it
};

}  // namespace settings
