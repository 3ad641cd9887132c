#include "ui/kit/centred_column.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>

#include "ui/kit/field.h"
#include "ui/kit/ring_room.h"

QVBoxLayout* centredColumn(QWidget* screen, int maxWidth, int margin) {
  auto* outer = new QVBoxLayout(screen);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* area = new QScrollArea(screen);
  // Only the column's controls take Tab stops.
  area->setFocusPolicy(Qt::NoFocus);
  area->setFrameShape(QFrame::NoFrame);
  area->setWidgetResizable(true);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area->viewport()->setAutoFillBackground(false);
  outer->addWidget(area);

  auto* body = new QWidget;
  body->setAutoFillBackground(false);
  auto* rows = new QVBoxLayout(body);
  rows->setContentsMargins(margin, margin, margin, margin);
  rows->addStretch(1);
  auto* line = new QHBoxLayout;
  line->addStretch(1);
  auto* column = new QWidget(body);
  column->setMaximumWidth(maxWidth);
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  policy.setHorizontalStretch(255);
  policy.setHeightForWidth(true);
  column->setSizePolicy(policy);
  line->addWidget(column);
  line->addStretch(1);
  rows->addLayout(line);
  rows->addStretch(1);
  area->setWidget(body);

  auto* items = new QVBoxLayout(column);
  items->setContentsMargins(0, 0, 0, 0);
  items->setSpacing(0);
  giveRingRoom(column, AppTextField::ringRoom());
  return items;
}
