#include "assistant_settings/block_parts.h"

#include <QVBoxLayout>

#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace assistant_settings {

QVBoxLayout* bareColumn(QWidget* w, int spacing) {
  auto* col = new QVBoxLayout(w);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(spacing);
  return col;
}

AppGroup* rowsGroup(QList<QWidget*> rows) {
  auto* g = new AppGroup(std::move(rows), QMargins(0, 0, 0, 0));
  g->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  return g;
}

QVBoxLayout* replacedBody(QWidget*& body, QVBoxLayout* column, QWidget* owner) {
  delete body;
  body = new QWidget(owner);
  auto* col = bareColumn(body, 8);
  column->addWidget(body);
  return col;
}

void addHeading(QVBoxLayout* col, const QString& title, const QString& caption, QWidget* parent) {
  col->addWidget(appSectionTitle(title, parent));
  col->addWidget(new KitLabel(caption, AppText::caption(), AppTokens::of(parent).text3, 0, parent));
}

}  // namespace assistant_settings
