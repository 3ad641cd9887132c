#include "home/thread_list_footer.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "api/human_error.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/progress_bar.h"
#include "ui/tokens/app_motion.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace {

// The footer's quiet text: caption style, muted, cut with an ellipsis.
KitLabel* small(const QString& text, int lines, QWidget* parent) {
  return new KitLabel(text, AppText::caption(), AppTokens::of(parent).text3, lines, parent);
}

}  // namespace

ThreadListFooter::ThreadListFooter(QString scope, std::function<void()> loadMore, std::function<void()> reload,
                                   QWidget* parent)
    : QWidget(parent), _scope(std::move(scope)), _loadMore(std::move(loadMore)), _reload(std::move(reload)) {
  setObjectName(QStringLiteral("thread-footer:") + _scope);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(8, 4, 8, 4);
  column->setSpacing(2);
  _loading = new QWidget(this);
  _loading->setObjectName(QStringLiteral("thread-loading:") + _scope);
  auto* row = new QHBoxLayout(_loading);
  row->setContentsMargins(0, 4, 0, 4);
  row->setSpacing(8);
  row->addStretch(1);
  row->addWidget(new CircleSpinner(14, 1.6, _loading));
  row->addWidget(small(QStringLiteral("Загрузка чатов…"), 1, _loading));
  row->addStretch(1);
  column->addWidget(_loading);
  const auto button = [&](const QString& label, const QString& key) {
    auto* b = new AppButton(label, {}, AppButtonKind::text, AppButtonSize::sm, this);
    b->setObjectName(key + _scope);
    column->addWidget(b, 0, Qt::AlignLeft);
    return b;
  };
  _reset = button(QStringLiteral("Список изменился · Обновить"), QStringLiteral("thread-reset:"));
  _load = button(QStringLiteral("Загрузить чаты"), QStringLiteral("thread-retry:"));
  _more = button(QStringLiteral("Ещё чаты"), QStringLiteral("thread-more:"));
  _error = small(QString(), 2, this);
  _error->setObjectName(QStringLiteral("thread-error:") + _scope);
  column->addWidget(_error);
  _retry = button(QStringLiteral("Повторить"), QStringLiteral("thread-retry:"));
  _reset->setOnPressed([this] {
    if (_reload) _reload();
  });
  _load->setOnPressed([this] {
    if (_reload) _reload();
  });
  _more->setOnPressed([this] {
    if (_loadMore) _loadMore();
  });
}

void ThreadListFooter::refresh(const ThreadListPage& page) {
  if (page.loadingMore || (page.loading && !page.loaded))
    _shows = Shows::loading;
  else if (!page.error || (page.loaded && !page.lastWasMore))
    _shows = Shows::buttons;  // a refresh that failed after a first page keeps the usual buttons
  else
    _shows = Shows::error;
  _loading->setVisible(_shows == Shows::loading);
  const bool buttons = _shows == Shows::buttons;
  _reset->setVisible(buttons && page.changed);
  _load->setVisible(buttons && !page.loaded);
  _more->setVisible(buttons && page.loaded && page.nextCursor.has_value());
  _error->setVisible(_shows == Shows::error);
  _retry->setVisible(_shows == Shows::error);
  if (_shows == Shows::error) {
    _error->setText(humanError(page.error));
    const bool more = page.lastWasMore;
    _retry->setOnPressed([this, more] {
      if (more ? _loadMore : _reload) (more ? _loadMore : _reload)();
    });
  }
}
