#include "machines/install_parts.h"

#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "machines/grants.h"
#include "ui/kit/kit_parts.h"
#include "ui/kit/progress_bar.h"
#include "ui/tokens/app_fonts.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace machines {

void retire(QWidget*& w) {
  if (!w) return;
  w->hide();
  w->setParent(nullptr);
  w->deleteLater();
  w = nullptr;
}

QWidget* addGrantBox(QVBoxLayout* col, const AppTokens& t, QWidget* parent, int stretch) {
  col->addWidget(keyedLabel(QStringLiteral("Доступы агента. Агент запросит отмеченное сразу после установки; список можно "
                                           "изменить потом, в настройках машины."),
                            AppText::desktop().caption, t.text3, parent));
  auto* box = new QWidget(parent);
  new QVBoxLayout(box);
  box->layout()->setContentsMargins(0, 0, 0, 0);
  col->addWidget(box, stretch);
  return box;
}

void fillGrantBox(QWidget* box, CatalogLoader& loader, const QStringList& chosen,
                  std::function<void(QStringList)> onPicked, const GrantBoxLook& look) {
  auto* col = static_cast<QVBoxLayout*>(box->layout());
  while (QLayoutItem* item = col->takeAt(0)) {
    if (QWidget* w = item->widget()) retire(w);
    delete item;
  }
  if (loader.catalogProblem()) {
    col->addWidget(loader.catalogProblemRow(box));
  } else if (!loader.catalog()) {
    col->addWidget(new LinearProgress(box));
  } else {
    auto* scroll = new QScrollArea(box);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(look.frame);
    if (look.maxHeight) scroll->setMaximumHeight(*look.maxHeight);
    QPointer<QWidget> guard(box);
    auto* list = new GrantList(*loader.catalog(), chosen, [guard, onPicked](QStringList next) {
      if (!guard) return;
      onPicked(next);
      if (auto* l = guard->findChild<GrantList*>()) l->setPicked(next);
    }, look.showPlatforms);
    list->setObjectName(look.name);
    scroll->setWidget(list);
    col->addWidget(scroll);
  }
}

QPlainTextEdit* installLog(const AppTokens& t, const QString& name, int maxHeight, QWidget* parent) {
  auto* log = new QPlainTextEdit(parent);
  log->setObjectName(name);
  log->setReadOnly(true);
  log->setMaximumHeight(maxHeight);
  log->setFrameShape(QFrame::NoFrame);
  QFont mono(AppFonts::familyOf(AppText::code()));
  mono.setPixelSize(12);
  log->setFont(mono);
  QPalette pal = log->palette();
  pal.setColor(QPalette::Text, t.text2);
  pal.setColor(QPalette::Base, t.fill);
  log->setPalette(pal);
  return log;
}

void scrollToEndSoon(QPlainTextEdit* log) {
  QPointer<QPlainTextEdit> keep(log);
  QTimer::singleShot(0, log, [keep] {
    if (keep) keep->verticalScrollBar()->setValue(keep->verticalScrollBar()->maximum());
  });
}

}  // namespace machines
