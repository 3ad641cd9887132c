#include "settings/section_helpers.h"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/kit/buttons.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/lucide.h"
#include "ui/kit/sheet.h"
#include "ui/kit/wrap_layout.h"
#include "ui/tokens/app_tokens.h"

namespace settings::lib {

namespace {

// The trailing views of a row, wrapping, at most 0.4 of the window wide.
class Trailing : public QWidget {
 public:
  explicit Trailing(QList<QWidget*> views) {
    setObjectName(QStringLiteral("row-trailing"));
    auto* wrap = new WrapLayout(this, 4, 4, Qt::AlignRight | Qt::AlignVCenter);
    wrap->setContentsMargins(0, 0, 0, 0);
    for (QWidget* v : views)
      if (v) wrap->addWidget(v);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  }
  QSize sizeHint() const override {
    QSize s = QWidget::sizeHint();
    s.setWidth(std::min(s.width(), cap()));
    return s;
  }
  int cap() const {
    const QWidget* w = window();
    return int(0.4 * (w ? w->width() : 800));
  }
};

}  // namespace

AppGroup* list(QList<QWidget*> rows) {
  auto* g = new AppGroup(std::move(rows), QMargins(0, 0, 0, 0), false, 14);
  g->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  return g;
}

void fitGroups(QWidget* root) {
  for (AppGroup* g : root->findChildren<AppGroup*>()) {
    QSizePolicy p = g->sizePolicy();
    p.setHorizontalPolicy(QSizePolicy::Ignored);
    g->setSizePolicy(p);
  }
}

QWidget* row(const QString& title, std::optional<QString> sub, QList<QWidget*> trailing) {
  AppRow::Options o;
  o.title = title;
  o.subtitle = std::move(sub);
  o.maxLines = 6;
  if (!trailing.isEmpty()) {
    auto* t = new Trailing(std::move(trailing));
    t->setMaximumWidth(t->cap());
    o.trailing = t;
  }
  return new AppRow(std::move(o));
}

AppButton* link(const QString& label, std::function<void()> action) {
  return new AppButton(label, std::move(action), AppButtonKind::text, AppButtonSize::sm);
}

KitLabel* err(const QString& message, const QString& key) {
  auto* l = new KitLabel(message, AppText::caption(), AppTokens::light().red, 0);
  l->setColor(AppTokens::of(l).red);
  if (!key.isEmpty()) l->setObjectName(key);
  return l;
}

TextStyle note(const QWidget* context, std::optional<QColor> color) {
  return AppText::caption().withColor(color.value_or(AppTokens::of(context).text3));
}

QWidget* heading(const QString& text) {
  TextStyle st = AppText::desktop().body;
  st.height = 1.4;
  auto* l = new KitLabel(text, st, AppTokens::light().text3, 0);
  l->setColor(AppTokens::of(l).text3);
  l->setObjectName(QStringLiteral("section-heading"));
  l->setContentsMargins(4, 0, 4, 16);
  return l;
}

QWidget* empty(const QString& icon, const QString& title, const QString& caption, QWidget* action) {
  auto* area = new QWidget;
  area->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
  auto* outer = new QVBoxLayout(area);
  outer->addStretch(1);
  auto* column = new QWidget(area);
  column->setMaximumWidth(380);
  auto* col = new QVBoxLayout(column);
  col->setSpacing(0);
  const AppTokens& t = AppTokens::of(area);
  auto* ic = new LucideIcon(icon, 36, column);
  ic->setColor(t.text4);
  ic->setStrokeWidth(1.75);
  col->addWidget(ic, 0, Qt::AlignHCenter);
  col->addSpacing(10);
  auto* tl = new KitLabel(title, AppText::weight(AppText::body(), 500), t.text, 0, column);
  tl->setAlignment(Qt::AlignHCenter);
  col->addWidget(tl);
  col->addSpacing(6);
  TextStyle cs = AppText::caption();
  cs.height = 1.4;
  auto* cl = new KitLabel(caption, cs, t.text3, 0, column);
  cl->setAlignment(Qt::AlignHCenter);
  col->addWidget(cl);
  col->addSpacing(6);
  if (action) col->addWidget(action, 0, Qt::AlignHCenter);
  outer->addWidget(column, 0, Qt::AlignHCenter);
  outer->addStretch(1);
  return area;
}

QCoro::Task<bool> sure(QWidget* context, QString title, QString message, QString action) {
  auto ask = AppDialog::confirm(context, message, action, title, QStringLiteral("Отмена"), true);
  const bool yes = co_await std::move(ask);
  co_return yes;
}

QString textOf(const Json& j, const char* key) {
  const Json* v = jsonFind(j, key);
  return v && !v->is_null() ? jsonTextForm(*v) : QString();
}

void clearBox(QVBoxLayout* box) {
  while (QLayoutItem* it = box->takeAt(0)) {
    if (QWidget* w = it->widget()) {
      w->hide();
      w->deleteLater();
    }
    if (QLayout* l = it->layout()) {
      while (QLayoutItem* inner = l->takeAt(0)) {
        if (inner->widget()) inner->widget()->deleteLater();
        delete inner;
      }
    }
    delete it;
  }
}

KitLabel* captionLine(QWidget* context, const QString& text, QColor colour) {
  return new KitLabel(text, AppText::caption(),
                      colour.isValid() ? colour : AppTokens::of(context).text3, 0);
}

QWidget* leadLine(QWidget* context, const QString& text) {
  auto* l = new KitLabel(text, AppText::body(), AppTokens::of(context).text3, 0);
  l->setContentsMargins(4, 0, 4, 16);
  return l;
}

AppButton* smallButton(const QString& label, AppButtonKind kind, std::function<void()> action,
                       bool enabled) {
  auto* b = new AppButton(label, std::move(action));
  b->setKind(kind);
  b->setSize(AppButtonSize::sm);
  b->setEnabled(enabled);
  return b;
}

AppRow* keyedRow(const QString& key, const QString& title, const QString& sub,
                 QList<QWidget*> trailing) {
  AppRow::Options o;
  o.title = title;
  if (!sub.isEmpty()) o.subtitle = sub;
  o.maxLines = 6;
  if (!trailing.isEmpty()) {
    auto* box = new QWidget;
    auto* h = new QHBoxLayout(box);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(4);
    for (QWidget* t : trailing) h->addWidget(t);
    o.trailing = box;
  }
  auto* r = new AppRow(o);
  r->setObjectName(key);
  r->setProperty("rowTitle", title);
  r->setProperty("rowSubtitle", sub);
  return r;
}

}  // namespace settings::lib
