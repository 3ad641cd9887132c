#pragma once

// The line under a paged chat list: loading, more rows, a changed list, and
// load errors with a retry. Stateless over the scope's page: refresh() shows
// what the page holds now.

#include <QVariantAnimation>
#include <QWidget>
#include <functional>

#include "state/thread_lists.h"

class AppButton;
class KitLabel;

class ThreadListFooter : public QWidget {
  Q_OBJECT
 public:
  ThreadListFooter(QString scope, std::function<void()> loadMore, std::function<void()> reload,
                   QWidget* parent = nullptr);
  void refresh(const ThreadListPage& page);
  const QString& scope() const { return _scope; }

  enum class Shows { loading, buttons, error };
  Shows shows() const { return _shows; }

 private:
  QString _scope;
  Shows _shows = Shows::buttons;
  QWidget* _loading = nullptr;
  AppButton* _reset = nullptr;
  AppButton* _load = nullptr;
  AppButton* _more = nullptr;
  KitLabel* _error = nullptr;
  AppButton* _retry = nullptr;
  std::function<void()> _loadMore, _reload;
};
