#include "assistant/assistant_pages.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "assistant/activity_lines.h"
#include "assistant/activity_model.h"
#include "assistant/doctor_model.h"
#include "assistant/task_labels.h"
#include "core/ru_name.h"
#include "ui/kit/buttons.h"
#include "ui/kit/controls.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/lucide.h"
#include "ui/kit/progress_bar.h"
#include "settings_kit/tools_common.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace assistant {

namespace {

// A rounded card with a thin border.
class RoundCard : public QWidget {
 public:
  explicit RoundCard(QWidget* parent = nullptr) : QWidget(parent) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    const AppTokens& t = AppTokens::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(t.divider, 1));
    p.setBrush(t.card);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 18, 18);
  }
};

KitLabel* label(const QString& text, const TextStyle& style, const QColor& color, QWidget* parent, int lines = 0) {
  return new KitLabel(text, style, color, lines, parent);
}

QWidget* centredLine(QWidget* w, QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(0, 24, 0, 24);
  row->addStretch(1);
  row->addWidget(w);
  row->addStretch(1);
  return box;
}

// A fresh scrolling column in place of the old content of `column`.
QVBoxLayout* freshColumn(QVBoxLayout* column, QWidget*& content, QWidget* owner) {
  if (content) {
    content->hide();
    content->deleteLater();
  }
  auto* scroll = new QScrollArea(owner);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  auto* inner = new QWidget(scroll);
  auto* col = new QVBoxLayout(inner);
  col->setContentsMargins(16, 12, 16, 24);
  col->setSpacing(8);
  scroll->setWidget(inner);
  column->addWidget(scroll);
  content = scroll;
  return col;
}

// Keeps a body as tall as its holder: the sub-page pins bodies to the top at
// their own height, and these bodies scroll inside.
class FillHeight : public QObject {
 public:
  explicit FillHeight(QWidget* body) : QObject(body), _body(body) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == _body->parentWidget() && event->type() == QEvent::Resize)
      _body->setFixedHeight(_body->parentWidget()->height());
    if (watched == _body && event->type() == QEvent::ParentChange && _body->parentWidget())
      _body->parentWidget()->installEventFilter(this);
    return false;
  }

 private:
  QWidget* _body;
};

void fillHeight(QWidget* body) { body->installEventFilter(new FillHeight(body)); }

}  // namespace

// ---- Activity ----------------------------------------------------------------------------

ActivityBody::ActivityBody(std::shared_ptr<Api> api, QWidget* parent)
    : QWidget(parent), _model(new ActivityModel(std::move(api), this)) {
  setObjectName(QStringLiteral("activity-body"));
  fillHeight(this);
  _column = new QVBoxLayout(this);
  _column->setContentsMargins(0, 0, 0, 0);
  connect(_model, &ActivityModel::changed, this, &ActivityBody::_rebuild);
  _rebuild();
  _model->load();
}

void ActivityBody::_rebuild() {
  const AppTokens& t = AppTokens::of(this);
  QVBoxLayout* col = freshColumn(_column, _content, this);
  QWidget* host = col->parentWidget();
  ActivityModel* m = _model;
  const auto& journal = m->journal();
  if (m->loading() && !journal) {
    auto* spin = new CircleSpinner(28, 3, host);
    spin->setObjectName(QStringLiteral("activity-loading"));
    col->addWidget(centredLine(spin, host));
  } else if (m->error() && !journal) {
    auto* err = label(*m->error(), AppText::body(), t.red, host);
    err->setObjectName(QStringLiteral("activity-error"));
    err->setAlignment(Qt::AlignHCenter);
    col->addWidget(err);
    auto* retry = new AppButton(QStringLiteral("Повторить"), [m] { m->load(); }, AppButtonKind::tonal,
                                AppButtonSize::lg, host);
    retry->setObjectName(QStringLiteral("activity-retry"));
    col->addWidget(retry, 0, Qt::AlignHCenter);
  } else if (m->missing() || !journal) {
    auto* missing = label(QStringLiteral("Сервер пока не ведёт журнал"), AppText::body(), t.text3, host);
    missing->setObjectName(QStringLiteral("activity-missing"));
    col->addWidget(centredLine(missing, host));
  } else {
    auto* chips = new QWidget(host);
    auto* chipRow = new QHBoxLayout(chips);
    chipRow->setContentsMargins(0, 0, 0, 0);
    for (const auto& [days, text] : {std::pair{7, "Неделя"}, std::pair{30, "Месяц"}}) {
      const int d = days;
      auto* chip = new AppChip(QString::fromUtf8(text), m->days() == d, [m, d] { m->choose(d); }, chips);
      chip->setObjectName(QStringLiteral("activity-days-%1").arg(d));
      chipRow->addWidget(chip);
    }
    chipRow->addStretch(1);
    col->addWidget(chips);

    auto* card = new RoundCard(host);
    card->setObjectName(QStringLiteral("activity-summary"));
    auto* cardCol = new QVBoxLayout(card);
    cardCol->setContentsMargins(16, 14, 16, 14);
    cardCol->setSpacing(4);
    cardCol->addWidget(label(periodHeading(m->days()), AppText::weight(AppText::body(), 600), t.text, card));
    for (const QString& line : summaryLines(journal->summary))
      cardCol->addWidget(label(line, AppText::caption(), t.text2, card));
    col->addWidget(card);

    if (journal->feed.empty()) {
      auto* empty = label(QStringLiteral("За этот период помощник ничего не делал"), AppText::body(), t.text3, host);
      empty->setObjectName(QStringLiteral("activity-empty"));
      col->addWidget(centredLine(empty, host));
    }
    if (!journal->feed.empty()) {
      col->addSpacing(8);
      col->addWidget(new ActivityLines(journal->feed, host));
    }
  }
  col->addStretch(1);
}

// ---- Self-check --------------------------------------------------------------------------

DoctorBody::DoctorBody(std::shared_ptr<Api> api, std::function<void()> reload, QWidget* parent)
    : QWidget(parent), _model(new DoctorModel(std::move(api), std::move(reload), this)) {
  setObjectName(QStringLiteral("doctor-body"));
  fillHeight(this);
  _column = new QVBoxLayout(this);
  _column->setContentsMargins(0, 0, 0, 0);
  connect(_model, &DoctorModel::changed, this, &DoctorBody::_rebuild);
  _rebuild();
  _model->check();
}

void DoctorBody::_rebuild() {
  const AppTokens& t = AppTokens::of(this);
  QVBoxLayout* col = freshColumn(_column, _content, this);
  QWidget* host = col->parentWidget();
  DoctorModel* m = _model;
  const auto& report = m->report();
  const bool busy = m->loading() || m->fixing();
  if (m->loading() && !report) {
    auto* spin = new CircleSpinner(28, 3, host);
    spin->setObjectName(QStringLiteral("doctor-loading"));
    col->addWidget(centredLine(spin, host));
  } else if (m->missing()) {
    auto* missing =
        label(QStringLiteral("Сервер пока не умеет проверять здоровье помощника"), AppText::body(), t.text3, host);
    missing->setObjectName(QStringLiteral("doctor-missing"));
    col->addWidget(centredLine(missing, host));
  } else if (report) {
    auto* summary = new QWidget(host);
    summary->setObjectName(QStringLiteral("doctor-summary"));
    auto* row = new QHBoxLayout(summary);
    row->setContentsMargins(0, 0, 0, 0);
    const bool problems = report->problems() > 0, warnings = report->warnings() > 0;
    auto* icon = new LucideIcon(problems   ? QStringLiteral("circle-x")
                                : warnings ? QStringLiteral("triangle-alert")
                                           : QStringLiteral("circle-check"),
                                22, summary);
    icon->setColor(problems ? t.red : warnings ? t.amber : t.green);
    row->addWidget(icon, 0, Qt::AlignTop);
    auto* text = new QVBoxLayout;
    text->addWidget(label(report->summary, AppText::weight(AppText::body(), 600), t.text, summary));
    if (const QString usage = doctorUsageText(*report); !usage.isEmpty())
      text->addWidget(label(usage, AppText::caption(), t.text3, summary));
    row->addLayout(text, 1);
    col->addWidget(summary);

    if (!m->done().isEmpty()) {
      auto* done = new QWidget(host);
      done->setObjectName(QStringLiteral("doctor-done"));
      auto* dcol = new QVBoxLayout(done);
      dcol->setContentsMargins(0, 4, 0, 4);
      dcol->addWidget(label(QStringLiteral("Сделано"), AppText::label(), t.text2, done));
      for (const QString& line : m->done()) dcol->addWidget(label(line, AppText::caption(), t.text2, done));
      col->addWidget(done);
    }
    if (m->error()) {
      auto* err = label(*m->error(), AppText::caption(), t.red, host);
      err->setObjectName(QStringLiteral("doctor-error"));
      col->addWidget(err);
    }
    for (const DoctorCheck& c : report->checks) {
      auto* rowBox = new QWidget(host);
      rowBox->setObjectName(QStringLiteral("doctor-check-") + c.id);
      auto* r = new QHBoxLayout(rowBox);
      r->setContentsMargins(0, 6, 0, 6);
      const bool ok = c.status == u"ok", fail = c.status == u"fail";
      auto* mark = new LucideIcon(ok ? QStringLiteral("circle-check") : fail ? QStringLiteral("circle-x")
                                                                             : QStringLiteral("triangle-alert"),
                                  22, rowBox);
      const QColor tone = ok ? t.green : fail ? t.red : t.amber;
      mark->setColor(tone);
      mark->setSemanticLabel(ok ? QStringLiteral("ок") : fail ? QStringLiteral("проблема") : QStringLiteral("внимание"));
      r->addWidget(mark, 0, Qt::AlignTop);
      auto* texts = new QVBoxLayout;
      texts->addWidget(label(c.title, AppText::body(), t.text, rowBox));
      texts->addWidget(label(c.detail, AppText::caption(), ok ? t.text3 : tone, rowBox));
      if (!ok && c.how && !c.how->isEmpty())
        texts->addWidget(label(QStringLiteral("Как исправить: ") + *c.how, AppText::caption(), t.text2, rowBox));
      r->addLayout(texts, 1);
      if (c.fix) {
        const QString fix = *c.fix;
        auto* button = new AppButton(QStringLiteral("Починить"), {}, AppButtonKind::tonal, AppButtonSize::sm, rowBox);
        button->setIcon(QStringLiteral("wrench"));
        button->setObjectName(QStringLiteral("doctor-fix-") + fix);
        if (!m->fixing()) button->setOnPressed([m, fix] { m->fix(QStringList{fix}); });
        r->addWidget(button, 0, Qt::AlignTop);
      }
      col->addWidget(rowBox);
    }
    if (report->fixable()) {
      auto* all = new AppButton(QStringLiteral("Починить всё безопасное"), {}, AppButtonKind::tonal,
                                AppButtonSize::lg, host);
      all->setIcon(QStringLiteral("wrench"));
      all->setObjectName(QStringLiteral("doctor-fix-all"));
      all->setBusy(m->fixing());
      if (!busy) all->setOnPressed([m] { m->fix(); });
      col->addWidget(all);
    }
    auto* again = new AppButton(QStringLiteral("Проверить ещё раз"), {}, AppButtonKind::secondary,
                                AppButtonSize::lg, host);
    again->setIcon(QStringLiteral("refresh-cw"));
    again->setObjectName(QStringLiteral("doctor-recheck"));
    again->setBusy(m->loading());
    if (!busy) again->setOnPressed([m] { m->check(); });
    col->addWidget(again);
  } else {
    auto* err = label(m->error().value_or(QStringLiteral("Не удалось проверить")), AppText::body(), t.red, host);
    err->setObjectName(QStringLiteral("doctor-error"));
    err->setAlignment(Qt::AlignHCenter);
    col->addWidget(err);
    auto* retry = new AppButton(QStringLiteral("Повторить"), [m] { m->check(); }, AppButtonKind::tonal,
                                AppButtonSize::lg, host);
    retry->setObjectName(QStringLiteral("doctor-retry"));
    col->addWidget(retry, 0, Qt::AlignHCenter);
  }
  col->addStretch(1);
}

settings::SubScreen* makeActivityPage(std::shared_ptr<Api> api, const QString& name, QWidget* parent) {
  return new settings::SubScreen(QStringLiteral("Что делал ") + name, new ActivityBody(std::move(api)), {}, nullptr, parent);
}

settings::SubScreen* makeDoctorPage(std::shared_ptr<Api> api, const QString& name, std::function<void()> reload,
                          QWidget* parent) {
  return new settings::SubScreen(QStringLiteral("Здоровье ") + ruGenitive(name), new DoctorBody(std::move(api), std::move(reload)), {},
                       nullptr, parent);
}

}  // namespace assistant
