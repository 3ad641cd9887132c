#pragma once

// Full pages pushed over a top-level window, the narrow layouts' navigator:
// push, pop (which a page's guard may refuse), pop to the first page. The
// stack covers the window while it holds a page and goes away when empty; Tab walks the top
// page top to bottom, left to right.
//
//   PageStack::over(window())->push(page);
//   PageStack::setPopGuard(page, [] () -> QCoro::Task<bool> { co_return askLeave(); });

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>

class QStackedLayout;

namespace settings {

class PageStack : public QWidget {
  Q_OBJECT
 public:
  using PopGuard = std::function<QCoro::Task<bool>()>;

  // The stack of w's window, made when there is none.
  static PageStack* over(QWidget* w);
  // The stack w's window has, or none.
  static PageStack* of(const QWidget* w);
  ~PageStack() override;

  void push(QWidget* page);
  // Pops the top page unless its guard says no; true when it went.
  QCoro::Task<bool> pop();
  // Pops `page` when it is the top one (a back button's request).
  QCoro::Task<bool> popPage(QWidget* page);
  // Every page above the first, without asking their guards.
  void popToFirst();
  // Every page, without asking.
  void clear();

  int depth() const { return int(_pages.size()); }
  QWidget* top() const { return _pages.isEmpty() ? nullptr : _pages.last().data(); }
  QList<QWidget*> pages() const;

  static void setPopGuard(QWidget* page, PopGuard guard);

 Q_SIGNALS:
  // After `page` left the stack; it is deleted later.
  void popped(QWidget* page);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  // Tab walks the top page in reading order, round from its last stop to its first: the focus
  // chain follows creation, which blocks built or rebuilt out of their place scramble.
  bool focusNextPrevChild(bool next) override;

 private:
  explicit PageStack(QWidget* window);
  void _drop(QWidget* page);
  void _sync();

  QStackedLayout* _stack;
  QList<QPointer<QWidget>> _pages;
  bool _asking = false;
};

// Completes when page leaves its stack (or is destroyed).
QCoro::Task<> untilPopped(QWidget* page);

}  // namespace settings
