#include "settings_kit/page_stack.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QLayout>
#include <QStackedLayout>

#include "ui/kit/keyboard.h"
#include "ui/kit/one_answer.h"
#include "ui/kit/sheet.h"
#include "ui/tokens/app_tokens.h"

namespace settings {

namespace {

// Holds a page's guard as its child.
class GuardHolder : public QObject {
 public:
  GuardHolder(PageStack::PopGuard guard, QObject* page) : QObject(page), guard(std::move(guard)) {
    setObjectName(QStringLiteral("page-pop-guard"));
  }
  PageStack::PopGuard guard;
};

GuardHolder* guardOf(QWidget* page) {
  return page ? page->findChild<GuardHolder*>(QStringLiteral("page-pop-guard"), Qt::FindDirectChildrenOnly)
              : nullptr;
}

}  // namespace

PageStack::PageStack(QWidget* window) : QWidget(window) {
  setObjectName(QStringLiteral("page-stack"));
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, AppTokens::of(window).bg);
  setPalette(pal);
  _stack = new QStackedLayout(this);
  _stack->setContentsMargins(0, 0, 0, 0);
  window->installEventFilter(this);
  setGeometry(window->rect());
  hide();
}

PageStack::~PageStack() {
  // The pages go after us, with nothing left to tell.
  for (const auto& page : _pages)
    if (page) page->disconnect(this);
}

PageStack* PageStack::of(const QWidget* w) {
  QWidget* window = w ? w->window() : nullptr;
  if (!window) return nullptr;
  return window->findChild<PageStack*>(QStringLiteral("page-stack"), Qt::FindDirectChildrenOnly);
}

PageStack* PageStack::over(QWidget* w) {
  if (PageStack* have = of(w)) return have;
  QWidget* window = w ? w->window() : nullptr;
  return window ? new PageStack(window) : nullptr;
}

QList<QWidget*> PageStack::pages() const {
  QList<QWidget*> out;
  for (const auto& p : _pages)
    if (p) out << p.data();
  return out;
}

void PageStack::push(QWidget* page) {
  if (!page) return;
  _pages.append(page);
  _stack->addWidget(page);
  connect(page, &QObject::destroyed, this, [this] {
    _pages.removeAll(nullptr);
    _sync();
  });
  _stack->setCurrentWidget(page);
  _sync();
}

void PageStack::setPopGuard(QWidget* page, PopGuard guard) {
  if (!page) return;
  delete guardOf(page);
  if (guard) new GuardHolder(std::move(guard), page);
}

QCoro::Task<bool> PageStack::pop() {
  QPointer<PageStack> self(this);
  QPointer<QWidget> page = top();
  if (!page || _asking) co_return false;
  if (GuardHolder* holder = guardOf(page)) {
    PageStack::PopGuard guard = holder->guard;
    _asking = true;
    auto ask = guard();
    const bool leave = co_await std::move(ask);
    if (!self) co_return false;
    _asking = false;
    if (!leave || !page || top() != page) co_return false;
  }
  _drop(page);
  co_return true;
}

QCoro::Task<bool> PageStack::popPage(QWidget* page) {
  if (!page || top() != page) co_return false;
  auto going = pop();
  const bool went = co_await std::move(going);
  co_return went;
}

void PageStack::popToFirst() {
  while (_pages.size() > 1) _drop(top());
}

void PageStack::clear() {
  while (!_pages.isEmpty()) _drop(top());
}

void PageStack::_drop(QWidget* page) {
  if (!page) return;
  _pages.removeAll(page);
  _pages.removeAll(nullptr);
  _stack->removeWidget(page);
  page->hide();
  page->disconnect(this);
  Q_EMIT popped(page);
  page->deleteLater();
  if (QWidget* now = top()) _stack->setCurrentWidget(now);
  _sync();
}

void PageStack::_sync() {
  if (_pages.isEmpty()) {
    hide();
    return;
  }
  setGeometry(parentWidget()->rect());
  show();
  raise();
  if (QWidget* now = top(); now && !now->isAncestorOf(QApplication::focusWidget())) {
    // The page's first stop, seen: with its ring when a key brought the page.
    if (QLayout* l = layout()) l->activate();
    const QList<QWidget*> stops = tabStopsIn(now);
    if (stops.isEmpty()) now->setFocus(Qt::OtherFocusReason);
    else stops.first()->setFocus(handBackFocusReason());
  }
}

bool PageStack::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
  return QWidget::eventFilter(watched, event);
}

void PageStack::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    auto going = pop();
    Q_UNUSED(going);
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

bool PageStack::focusNextPrevChild(bool next) {
  // Only a step from inside the top page: a page being hidden hands its focus on the usual way,
  // and the page shown next takes its first stop in _sync.
  QWidget* page = top();
  if (!page || !page->isAncestorOf(QApplication::focusWidget())) return QWidget::focusNextPrevChild(next);
  stepFocusIn(page, next);
  return true;
}

QCoro::Task<> untilPopped(QWidget* page) {
  if (!page) co_return;
  OneAnswer<bool> done;
  QObject::connect(page, &QObject::destroyed, [done] { done.answer(true); });
  if (PageStack* stack = PageStack::of(page)) {
    QObject::connect(stack, &PageStack::popped, page, [done, page](QWidget* gone) {
      if (gone == page) done.answer(true);
    });
  }
  co_await done;
}

}  // namespace settings
