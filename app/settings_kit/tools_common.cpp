#include "settings_kit/tools_common.h"

#include "platform/async.h"
#include "platform/outliving.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <array>

#include "ui/kit/buttons.h"
#include "ui/kit/sheet.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/kit_paint.h"
#include "settings_kit/page_stack.h"
#include "settings_kit/settings_scope.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace settings {

namespace {

constexpr int kBodyMax = 860;
constexpr int kSubMax = 640;

// Centres `child` in a row at most `max` wide.
QWidget* centred(QWidget* child, int max, QMargins margins = {}) {
  auto* row = new QWidget;
  auto* lay = new QHBoxLayout(row);
  lay->setContentsMargins(margins);
  lay->addStretch(0);
  child->setMaximumWidth(max);
  lay->addWidget(child, 1);
  lay->addStretch(0);
  return row;
}

}  // namespace

// ---- PageHead ----

PageHead::PageHead(const QString& title, const QString& subtitle, AppButton* action, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("page-head"));
  const AppTokens& t = AppTokens::of(this);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 12);
  _column = new QVBoxLayout;
  _column->setSpacing(4);
  _title = new KitLabel(title, AppText::titleL(), t.text, 0, this);
  _title->setHeading(true);
  _subtitle = new KitLabel(subtitle, AppText::body(), t.text3, 0, this);
  _subtitle->setVisible(!subtitle.isEmpty());
  _column->addWidget(_title);
  _column->addWidget(_subtitle);
  row->addLayout(_column, 1);
  if (action) row->addWidget(action, 0, Qt::AlignTop);
  _sync();
}

bool PageHead::event(QEvent* event) {
  if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show) _sync();
  return QWidget::event(event);
}

void PageHead::_sync() {
  const bool inWindow = SettingsScope::of(this).has_value();
  _title->setVisible(!inWindow);
  // Setting a spacing invalidates the layout even when it stays: at every show, the page's
  // whole column would be laid out anew.
  if (const int spacing = inWindow ? 0 : 4; _column->spacing() != spacing) _column->setSpacing(spacing);
}

// ---- PageBody ----

PageBody::PageBody(QList<QWidget*> children, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("page-body"));
  _content = new QWidget;
  _column = new QVBoxLayout(_content);
  _column->setContentsMargins(0, 0, 0, 0);
  _column->setSpacing(0);
  for (QWidget* c : children)
    if (c) _column->addWidget(c);
  _column->addStretch(1);
  _row = centred(_content, kBodyMax);
  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  _place();
}

void PageBody::add(QWidget* child) {
  if (child) _column->insertWidget(_column->count() - 1, child);
}

bool PageBody::event(QEvent* event) {
  if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show) _place();
  return QWidget::event(event);
}

void PageBody::_place() {
  bool scrolled = false;
  for (QWidget* at = parentWidget(); at; at = at->parentWidget()) {
    if (qobject_cast<QScrollArea*>(at)) {
      scrolled = true;
      break;
    }
  }
  const bool wantScroll = !scrolled;
  if (_placed && wantScroll == bool(_scroll)) return;
  _placed = true;
  auto* lay = static_cast<QVBoxLayout*>(layout());
  if (wantScroll) {
    _scroll = new QScrollArea(this);
    _scroll->setObjectName(QStringLiteral("page-body-scroll"));
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setWidgetResizable(true);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->viewport()->setAutoFillBackground(false);
    _scroll->setWidget(_row);
    lay->addWidget(_scroll);
  } else {
    if (_scroll) {
      _scroll->takeWidget();
      delete _scroll;
      _scroll = nullptr;
    }
    _row->setParent(this);
    lay->addWidget(_row);
    _row->show();
  }
}

// ---- LoadError ----

LoadError::LoadError(const QString& text, std::function<void()> retry, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("load-error"));
  const AppTokens& t = AppTokens::of(this);
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(8);
  _label = new KitLabel(text, AppText::body(), t.red, 0, this);
  _retry = new AppButton(QStringLiteral("Повторить"), std::move(retry), AppButtonKind::secondary,
                         AppButtonSize::md, this);
  _retry->setObjectName(QStringLiteral("load-error-retry"));
  col->addWidget(_label);
  col->addWidget(_retry, 0, Qt::AlignLeft);
}

// ---- StatusPill ----

StatusPill::StatusPill(const QString& text, Tone tone, bool dot, QWidget* parent)
    : QWidget(parent), _text(text), _tone(tone), _dot(dot) {
  setObjectName(QStringLiteral("status-pill"));
  setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  setAccessibleName(text);
}

void StatusPill::set(const QString& text, Tone tone) {
  _text = text;
  _tone = tone;
  setAccessibleName(text);
  updateGeometry();
  update();
}

QColor StatusPill::foreground() const { return foregroundOf(_tone, AppTokens::of(this)); }

QColor StatusPill::background() const { return backgroundOf(_tone, AppTokens::of(this)); }

QColor StatusPill::foregroundOf(Tone tone, const AppTokens& t) {
  switch (tone) {
    case Tone::ok: return t.green;
    case Tone::warn: return t.amber;
    case Tone::danger: return t.red;
    case Tone::neutral: break;
  }
  return t.text3;
}

QColor StatusPill::backgroundOf(Tone tone, const AppTokens& t) {
  switch (tone) {
    case Tone::ok: return t.greenTint;
    case Tone::warn: return t.amberTint;
    case Tone::danger: return t.redTint;
    case Tone::neutral: break;
  }
  return t.fill;
}

namespace {
TextStyle pillText() { return AppText::weight(AppText::caption(), 550); }
constexpr int kPillInset = 9, kPillDot = 6, kPillGap = 6, kPillHeight = 24;
}  // namespace

QSizeF StatusPill::measure(const QString& text, bool dot, const QWidget* context) {
  return QSizeF(qCeil(textWidth(context, text, pillText())) + 2 * kPillInset + (dot ? kPillDot + kPillGap : 0),
                kPillHeight);
}

QSize StatusPill::sizeHint() const { return measure(_text, _dot, this).toSize(); }

QSize StatusPill::minimumSizeHint() const {
  return QSize(2 * kPillInset + (_dot ? kPillDot + kPillGap : 0) + 12, kPillHeight);
}

void StatusPill::paint(QPainter& p, const QRectF& r, const QString& text, Tone tone, bool dot, const AppTokens& t) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  drawRoundedBox(p, r, 0, r.height() / 2, Qt::NoPen, backgroundOf(tone, t));
  qreal x = r.left() + kPillInset;
  const QColor fg = foregroundOf(tone, t);
  if (dot) {
    p.setBrush(fg);
    p.drawEllipse(QRectF(x, r.top() + (r.height() - kPillDot) / 2, kPillDot, kPillDot));
    x += kPillDot + kPillGap;
  }
  drawLine(p, text, pillText(),
           QRectF(x, r.top(), std::max(r.right() - x - kPillInset, 0.0), r.height()), Qt::AlignLeft | Qt::AlignVCenter,
           fg);
  p.restore();
}

void StatusPill::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paint(p, QRectF(rect()), _text, _tone, _dot, AppTokens::of(this));
}

// ---- FieldLabel ----

FieldLabel::FieldLabel(const QString& text, QWidget* link, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("field-label"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 16, 0, 6);
  _label = new KitLabel(text, AppText::weight(AppText::label(), 550), AppTokens::of(this).text, 0, this);
  row->addWidget(_label, 1);
  if (link) row->addWidget(link, 0, Qt::AlignRight | Qt::AlignVCenter);
}

// ---- EmptyHint ----

EmptyHint::EmptyHint(const QString& title, const QString& text, QWidget* button, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("empty-hint"));
  const AppTokens& t = AppTokens::of(this);
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(24, 32, 24, 32);
  col->setSpacing(8);
  _title = new KitLabel(title, AppText::title(), t.text, 2, this);
  _title->setAlignment(Qt::AlignHCenter);
  col->addWidget(_title);
  _text = new KitLabel(text, AppText::body(), t.text3, 0, this);
  _text->setAlignment(Qt::AlignHCenter);
  col->addWidget(_text);
  if (button) {
    button->setParent(this);
    col->addSpacing(8);
    col->addWidget(button, 0, Qt::AlignHCenter);
  }
}

// ---- AccentLink ----

AccentLink::AccentLink(const QString& text, std::function<void()> onTap, QWidget* parent) : Pressable(parent) {
  setObjectName(QStringLiteral("accent-link"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  _label = new KitLabel(text, AppText::weight(AppText::label(), 600), AppTokens::of(this).accentText, 1, this);
  _label->setAttribute(Qt::WA_TransparentForMouseEvents);
  row->addWidget(_label);
  setSemanticLabel(text);
  setOnTap(std::move(onTap));
  setCursor(Qt::PointingHandCursor);
}

QSize AccentLink::sizeHint() const { return _label->sizeHint(); }

// ---- FooterForm ----

FooterForm::FooterForm(QWidget* parent) : QWidget(parent) {
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  _scroll = new QScrollArea(this);
  _scroll->setObjectName(QStringLiteral("form-scroll"));
  _scroll->setFrameShape(QFrame::NoFrame);
  _scroll->setWidgetResizable(true);
  _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  _scroll->viewport()->setAutoFillBackground(false);
  _content = new QWidget;
  _column = new QVBoxLayout(_content);
  _column->setContentsMargins(0, 0, 0, 0);
  _column->setSpacing(0);
  _scroll->setWidget(_content);
  _content->setAutoFillBackground(false);  // setWidget turns it on
  _content->installEventFilter(this);
  col->addWidget(_scroll, 1);
  _bar = new QWidget(this);
  _bar->setObjectName(QStringLiteral("form-footer"));
  _footer = new QHBoxLayout(_bar);
  _footer->setContentsMargins(0, 16, 0, 0);
  col->addWidget(_bar);
}

bool FooterForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _content && event->type() == QEvent::LayoutRequest) updateGeometry();
  return QWidget::eventFilter(watched, event);
}

int FooterForm::heightForWidth(int width) const {
  const QLayout* content = _content->layout();
  const int bodyH = content->hasHeightForWidth() ? content->totalHeightForWidth(width) : content->totalSizeHint().height();
  return bodyH + _bar->sizeHint().height();
}

QSize FooterForm::sizeHint() const {
  const int w = std::max(_content->sizeHint().width(), _bar->sizeHint().width());
  return QSize(w, heightForWidth(w));
}

// ---- showToolsForm ----

namespace {

constexpr int kFormMaxWidth = 440;

// The form's card: a head with the title and "x", then the body, which
// scrolls when the card reaches its height limit.
class FormCard : public QWidget {
 public:
  FormCard(const QString& title, AppModalHost* host) : QWidget(host), _host(host) {
    setObjectName(QStringLiteral("tools-form"));
    const AppTokens& t = AppTokens::of(this);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(20, 14, 20, 20);
    col->setSpacing(8);
    auto* head = new QHBoxLayout;
    auto* label = new KitLabel(title, AppText::title(), t.text, 2, this);
    label->setHeading(true);
    head->addWidget(label, 1);
    auto* close = new AppIconButton(QStringLiteral("x"), [host] { host->dismiss(); }, QStringLiteral("Закрыть"), this);
    close->setObjectName(QStringLiteral("tools-form-close"));
    head->addWidget(close, 0, Qt::AlignTop);
    _close = close;
    col->addLayout(head);
    _scroll = new QScrollArea(this);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setWidgetResizable(true);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->viewport()->setAutoFillBackground(false);
    col->addWidget(_scroll, 1);
    _head = label;
  }
  void setBody(QWidget* body) {
    _body = body;
    if (qobject_cast<FooterForm*>(body)) {
      // It scrolls above its own buttons.
      _scroll->hide();
      static_cast<QVBoxLayout*>(layout())->addWidget(body, 1);
      return;
    }
    _scroll->setWidget(body);
    body->setAutoFillBackground(false);  // setWidget turns it on
    body->installEventFilter(this);
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == _body && event->type() == QEvent::LayoutRequest) updateGeometry();
    return QWidget::eventFilter(watched, event);
  }
  QSize sizeHint() const override { return QSize(kFormMaxWidth, heightForWidth(kFormMaxWidth)); }
  bool hasHeightForWidth() const override { return true; }
  bool event(QEvent* event) override {
    // The body asks for another height: the host places the card anew.
    if (event->type() == QEvent::LayoutRequest) updateGeometry();
    return QWidget::event(event);
  }
  int heightForWidth(int width) const override {
    const int inner = std::max(width - 40, 1);
    // A layout's minimum can exceed its height for a width; the body never gets less.
    const int bodyH = !_body ? 0
                      : std::max(_body->hasHeightForWidth() ? _body->heightForWidth(inner) : _body->sizeHint().height(),
                                 _body->minimumSizeHint().height());
    const int headH = std::max(_head->heightForWidth(inner - _close->sizeHint().width()), _close->sizeHint().height());
    // As tall as what it holds; the host keeps it within the window.
    return 14 + headH + 8 + bodyH + 20;
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintDialogCard(p, QRectF(rect()), AppTokens::of(this));
  }

 private:
  AppModalHost* _host;
  KitLabel* _head = nullptr;
  QWidget* _close = nullptr;
  QScrollArea* _scroll = nullptr;
  QWidget* _body = nullptr;
};

}  // namespace

QCoro::Task<std::optional<QVariant>> showToolsFormRaw(
    QWidget* context, std::function<QWidget*(QWidget* host, std::function<void(QVariant)> done)> builder,
    QString title) {
  AppModalBuilder build = [builder = std::move(builder), title](AppModalHost* host) -> QWidget* {
    auto* card = new FormCard(title, host);
    QPointer<AppModalHost> guard(host);
    card->setBody(builder(card, [guard](QVariant v) {
      if (guard && !guard->closing()) guard->close(v);
    }));
    return card;
  };
  auto shown = showAppDialog<QVariant>(context, std::move(build), true, QStringLiteral("tools-form"));
  std::optional<QVariant> out = co_await std::move(shown);
  co_return out;
}

// ---- SubScreen ----

SubScreen::SubScreen(const QString& title, QWidget* body, QList<QWidget*> actions, QWidget* bottom, QWidget* parent)
    : QWidget(parent), _body(body) {
  setObjectName(QStringLiteral("sub-screen"));
  const AppTokens& t = AppTokens::of(this);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, t.bg);
  setPalette(pal);
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  auto* bar = new QHBoxLayout;
  bar->setContentsMargins(4, 4, 8, 4);
  auto* back = new AppIconButton(QStringLiteral("arrow-left"), [this] { goBack(); }, QStringLiteral("Назад"), this);
  back->setObjectName(QStringLiteral("sub-screen-back"));
  _back = back;
  _title = new KitLabel(title, AppText::appbar(), t.text, 1, this);
  _title->setHeading(true);
  bar->addWidget(back);
  bar->addWidget(_title, 1);
  for (QWidget* a : actions)
    if (a) bar->addWidget(a);
  col->addLayout(bar);
  if (body) {
    auto* holder = new QWidget(this);
    auto* h = new QHBoxLayout(holder);
    h->setContentsMargins(0, 0, 0, 0);
    h->addStretch(0);
    body->setMaximumWidth(kSubMax);
    h->addWidget(body, 1, Qt::AlignTop);
    h->addStretch(0);
    col->addWidget(holder, 1);
  } else {
    col->addStretch(1);
  }
  if (bottom) col->addWidget(centred(bottom, kSubMax, QMargins(16, 8, 16, 16)));
}

void SubScreen::goBack() {
  if (PageStack* stack = PageStack::of(this)) {
    // The pushed page may be a page that holds this screen.
    QWidget* page = stack->top();
    if (page && (page == this || page->isAncestorOf(this)))
      platform::outlivingCall([](QPointer<PageStack> stack, QPointer<QWidget> page) -> QCoro::Task<> {
        if (!stack || !page) co_return;
        auto going = stack->popPage(page);
        co_await std::move(going);
      }, stack, page);
    return;
  }
  close();
}

// ---- ListSkeleton ----

namespace {
constexpr int kSkeletonRow = 54;
}

ListSkeleton::ListSkeleton(int rows, QWidget* parent) : QWidget(parent), _rows(std::max(rows, 0)) {
  setObjectName(QStringLiteral("list-skeleton"));
  setAccessibleName(QStringLiteral("Загрузка"));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize ListSkeleton::sizeHint() const { return QSize(240, _rows * kSkeletonRow); }

void ListSkeleton::paintEvent(QPaintEvent*) {
  const AppTokens& t = AppTokens::of(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(t.card);
  p.drawRoundedRect(QRectF(rect()), 12, 12);
  p.setBrush(t.fill);
  for (int i = 0; i < _rows; ++i) {
    const qreal y = i * kSkeletonRow;
    p.drawRoundedRect(QRectF(14, y + 13, 28, 28), 8, 8);
    p.drawRoundedRect(QRectF(54, y + 12, 120, 12), 4, 4);
    p.drawRoundedRect(QRectF(54, y + 31, 190, 10), 4, 4);
  }
}

// ---- TimePicker24 ----

QVBoxLayout* scrollColumn(QWidget* body, int spacing) {
  auto* frame = new QVBoxLayout(body);
  frame->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(body);
  frame->addWidget(scroll);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* content = new QWidget(scroll);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(16, 8, 16, 24);
  column->setSpacing(spacing);
  scroll->setWidget(content);
  return column;
}

TimePicker24::TimePicker24(QTime time, QWidget* parent) : QTimeEdit(time, parent) {
  setObjectName(QStringLiteral("time-picker"));
  setDisplayFormat(QStringLiteral("HH:mm"));
  setWrapping(true);
}

QString TimePicker24::text() const { return time().toString(QStringLiteral("HH:mm")); }

// ---- Texts ----

QString two(qint64 n) { return QString::number(n).rightJustified(2, QLatin1Char('0')); }

QString monthGenitive(int month) {
  static const std::array<const char*, 12> kMonths = {"января", "февраля", "марта",    "апреля",  "мая",    "июня",
                                                      "июля",   "августа", "сентября", "октября", "ноября", "декабря"};
  if (month < 1 || month > 12) return {};
  return QString::fromUtf8(kMonths[size_t(month - 1)]);
}

QString midSentence(const QString& text) {
  if (text.isEmpty() || !text.front().isUpper()) return text;
  return text.front().toLower() + text.mid(1);
}

QString dayTime(const QDateTime& moment, const QDateTime& now) {
  const QDateTime m = moment.toLocalTime(), n = now.toLocalTime();
  const QString hm = two(m.time().hour()) + QLatin1Char(':') + two(m.time().minute());
  // Calendar days between the two local dates, whatever the clock change between.
  const qint64 days = m.date().daysTo(n.date());
  if (days == 0) return QStringLiteral("Сегодня, ") + hm;
  if (days == 1) return QStringLiteral("Вчера, ") + hm;
  QString out = QString::number(m.date().day()) + QLatin1Char(' ') + monthGenitive(m.date().month());
  if (m.date().year() != n.date().year()) out += QLatin1Char(' ') + QString::number(m.date().year());
  return out + QStringLiteral(", ") + hm;
}

}  // namespace settings
