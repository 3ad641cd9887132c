#include "places/taxi_card.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QRegularExpression>
#include <QScrollArea>
#include <QVBoxLayout>
#include <cmath>

#include "platform/async.h"
#include "reply/rich_elements.h"
#include "tasks/read_aloud.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/lucide.h"
#include "ui/kit/sheet.h"
#include "ui/tokens/app_text_scale.h"

namespace places {

QString TaxiTarget::copyText() const { return address ? name + u'\n' + *address : name; }
QString TaxiTarget::spoken() const { return address ? name + QChar(0xFF0C) + *address : name; }

std::optional<QString> cjkPart(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  static const QRegularExpression run(QStringLiteral("[\\x{4E00}-\\x{9FFF}][\\x{4E00}-\\x{9FFF}0-9A-Za-z\\-\\x{2013}\\x{00B7}]*"));
  QStringList runs;
  for (auto it = run.globalMatch(*text); it.hasNext();) runs << it.next().captured(0);
  if (runs.isEmpty()) return std::nullopt;
  return runs.join(u' ');
}

std::optional<TaxiTarget> taxiTargetOf(const rich::RichPlace& place) {
  std::optional<QString> name = place.nameLocal ? place.nameLocal : cjkPart(place.name);
  std::optional<QString> address = place.addressLocal ? place.addressLocal : cjkPart(place.address);
  if (!name && !address) return std::nullopt;
  return TaxiTarget{name.value_or(place.name), address};
}

bool hasTaxiCard(const rich::RichPlace& place) { return taxiTargetOf(place).has_value(); }

namespace {

TextStyle taxiStyle(int size, int weight, double height) {
  TextStyle s = rich::richBody();
  s.size = size;
  s.weight = weight;
  s.height = height;
  s.letterSpacing = 0;
  return s;
}

int serial() {
  static int n = 0;
  return ++n;
}

// The page's own button, black on white whatever the theme: filled black
// when primary, else white with a black border.
struct TaxiButtonStyle {
  int height = 56, icon = 20, gap = 8, pad = 16, label = 15, border = 2;
  qreal radius = 14, stroke = 1.75;
  static const TaxiButtonStyle& of() {
    static const TaxiButtonStyle s;
    return s;
  }
};

}  // namespace

TaxiButton::TaxiButton(QString label, QString icon, bool primary, std::function<void()> tap, QWidget* parent)
    : Pressable(parent), _primary(primary) {
  const TaxiButtonStyle& s = TaxiButtonStyle::of();
  setRadius(s.radius);
  setFixedHeight(s.height);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setOnTap(std::move(tap));
  set(std::move(label), std::move(icon));
}

void TaxiButton::set(QString label, QString icon) {
  _label = std::move(label);
  _icon = std::move(icon);
  setSemanticLabel(_label);
  update();
}

QSize TaxiButton::contentSize() const {
  const TaxiButtonStyle& st = TaxiButtonStyle::of();
  return QSize(st.pad * 2 + st.icon + st.gap + int(std::ceil(textWidth(_label, taxiStyle(st.label, 600, 1.2)))), st.height);
}

void TaxiButton::paintContent(QPainter& p) {
  const TaxiButtonStyle& st = TaxiButtonStyle::of();
  const QColor fg = _primary ? QColor(Qt::white) : QColor(Qt::black);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(st.border / 2.0, st.border / 2.0, -st.border / 2.0, -st.border / 2.0);
  p.setPen(QPen(Qt::black, st.border));
  p.setBrush(_primary ? QColor(Qt::black) : QColor(Qt::white));
  p.drawRoundedRect(box, st.radius, st.radius);
  const TextStyle text = taxiStyle(st.label, 600, 1.2);
  const qreal room = std::max<qreal>(0, width() - 2 * st.pad - st.icon - st.gap);
  const qreal tw = std::min<qreal>(textWidth(_label, text), room);
  const qreal x = (width() - (st.icon + st.gap + tw)) / 2;
  LucideIcon::paint(p, QRectF(x, (height() - st.icon) / 2.0, st.icon, st.icon), LucideIcon::pathOf(_icon), fg, st.stroke);
  drawLine(p, _label, text, QRectF(x + st.icon + st.gap, 0, tw, height()), Qt::AlignLeft | Qt::AlignVCenter, fg);
}

int TaxiCardPage::fit(const QString& text, int weight, qreal lineHeight, qreal width, qreal limit, int largest, int smallest) {
  for (int size = largest; size > smallest; size -= 2) {
    const LaidText laid = layText(text, AppTextScale::apply(taxiStyle(size, weight, lineHeight), AppTextScale::instance().effective()),
                                  std::max<qreal>(width, 1), 0);
    if (laid.size.height() <= limit && laid.lines.size() <= 4) return size;
  }
  return smallest;
}

TaxiCardPage::TaxiCardPage(feed::RichBlockContext env, TaxiTarget target, QWidget* parent)
    : QWidget(parent), _env(std::move(env)), _target(std::move(target)) {
  setObjectName(QStringLiteral("taxi-card"));
  _tag = QStringLiteral("taxi|") + _target.name + u'|' + QString::number(serial());
  const QColor black(Qt::black), grey(0x44, 0x44, 0x44);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 12, 0, 16);
  column->setSpacing(0);
  auto* top = new QHBoxLayout();
  top->setContentsMargins(24, 0, 24, 0);
  top->addStretch(1);
  auto* close = new AppIconButton(QStringLiteral("x"), [this] {
    if (AppModalHost* host = AppModalHost::of(this)) host->close(QVariant());
  }, QStringLiteral("Закрыть"), this);
  close->setObjectName(QStringLiteral("taxi-close"));
  close->setColor(black);
  top->addWidget(close);
  column->addLayout(top);

  // The texts scroll when they outgrow a low window; they stand centred while they fit.
  _scroll = new QScrollArea(this);
  _scroll->setObjectName(QStringLiteral("taxi-scroll"));
  _scroll->setFrameShape(QFrame::NoFrame);
  _scroll->setWidgetResizable(true);
  _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  _scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: white; }"));
  auto* content = new QWidget();
  content->setObjectName(QStringLiteral("taxi-content"));
  _content = content;
  auto* texts = new QVBoxLayout(content);
  texts->setContentsMargins(24, 0, 24, 0);
  texts->setSpacing(0);
  texts->addStretch(1);
  _name = new KitLabel(_target.name, taxiStyle(_nameSize, 700, 1.2), black, 0, content);
  _name->setObjectName(QStringLiteral("taxi-name"));
  _name->setHeading(true);
  texts->addWidget(_name);
  if (_target.address) {
    texts->addSpacing(20);
    _address = new KitLabel(*_target.address, taxiStyle(_addressSize, 500, 1.2), grey, 0, content);
    _address->setObjectName(QStringLiteral("taxi-address"));
    texts->addWidget(_address);
  }
  texts->addSpacing(32);
  auto* rule = new QWidget(content);
  rule->setFixedHeight(2);
  rule->setStyleSheet(QStringLiteral("background: black"));
  texts->addWidget(rule);
  texts->addSpacing(20);
  _phrase = new KitLabel(QStringLiteral("请带我去这里"), taxiStyle(36, 700, 1.2), black, 0, content);
  _phrase->setObjectName(QStringLiteral("taxi-phrase"));
  texts->addWidget(_phrase);
  texts->addSpacing(6);
  texts->addWidget(new KitLabel(QStringLiteral("Пожалуйста, отвезите меня сюда"), taxiStyle(15, 400, 1.3), grey, 0, content));
  texts->addStretch(1);
  _scroll->setWidget(content);
  column->addWidget(_scroll, 1);

  auto* buttons = new QHBoxLayout();
  buttons->setContentsMargins(24, 12, 24, 0);
  buttons->setSpacing(12);
  _speak = new TaxiButton(QStringLiteral("Озвучить"), QStringLiteral("volume-2"), true, [this] { speak(); }, this);
  _speak->setObjectName(QStringLiteral("taxi-speak"));
  _copy = new TaxiButton(QStringLiteral("Копировать"), QStringLiteral("copy"), false, [this] { copy(); }, this);
  _copy->setObjectName(QStringLiteral("taxi-copy"));
  buttons->addWidget(_speak, 5);
  buttons->addWidget(_copy, 4);
  column->addLayout(buttons);
  connect(&tasks::readAloud(), &tasks::ReadAloud::changed, this, [this] { _speakChanged(); });
}

TaxiCardPage::~TaxiCardPage() {
  if (tasks::readAloud().isOn(_tag)) tasks::readAloud().stop(true);
}

void TaxiCardPage::speak() {
  tasks::ReadAloud& reader = tasks::readAloud();
  if (reader.isOn(_tag)) {
    reader.stop();
    return;
  }
  platform::outliving([&] { return reader.start(_env, _tag, _target.spoken()); });
}

void TaxiCardPage::copy() {
  QGuiApplication::clipboard()->setText(_target.copyText());
  if (_env.say) _env.say(QStringLiteral("Скопировано"), {});
  // The chat's notice sits under this page: the button says it too, for a moment.
  _copy->set(QStringLiteral("Скопировано"), QStringLiteral("check"));
  const int serial = ++_copies;
  QPointer<TaxiCardPage> self(this);
  core::Clock& clock = _env.clock ? *_env.clock : core::systemClock();
  clock.later(kCopiedMs, this, [self, serial] {
    if (self && self->_copies == serial) self->_copy->set(QStringLiteral("Копировать"), QStringLiteral("copy"));
  });
}

void TaxiCardPage::_speakChanged() {
  const tasks::ReadAloud& reader = tasks::readAloud();
  if (!reader.isOn(_tag))
    _speak->set(QStringLiteral("Озвучить"), QStringLiteral("volume-2"));
  else
    _speak->set(reader.playing() ? QStringLiteral("Остановить") : QStringLiteral("Готовлю…"), QStringLiteral("x"));
}

void TaxiCardPage::_fitTexts() {
  const qreal w = width() - 48, h = height();
  const bool wide = width() > 560;
  _phraseSize = wide ? 48 : 36;
  _phrase->setStyle(taxiStyle(_phraseSize, 700, 1.2));
  // At least the height left by the close button and the buttons.
  _content->setMinimumHeight(std::max(0, int(h) - 56 - 120));
  _nameSize = fit(_target.name, 700, 1.2, w, (_address ? 0.34 : 0.5) * h, wide ? 120 : 96, 28);
  _name->setStyle(taxiStyle(_nameSize, 700, 1.2));
  if (_address) {
    _addressSize = fit(*_target.address, 500, 1.2, w, 0.2 * h, wide ? 44 : 34, 18);
    _address->setStyle(taxiStyle(_addressSize, 500, 1.2));
  }
}

void TaxiCardPage::resizeEvent(QResizeEvent*) { _fitTexts(); }

void TaxiCardPage::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), Qt::white); }

QCoro::Task<> showTaxiCard(QWidget* context, feed::RichBlockContext env, rich::RichPlace place) {
  const std::optional<TaxiTarget> target = taxiTargetOf(place);
  if (!target || !context) co_return;
  AppModalBuilder builder = [env, t = *target](AppModalHost* host) -> QWidget* { return new TaxiCardPage(env, t, host); };
  auto showing = showAppPage<bool>(context, std::move(builder), QStringLiteral("taxi-card"));
  co_await std::move(showing);
}

}  // namespace places
