#include "places/taxi_card.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QRegularExpression>
#include <QVBoxLayout>
#include <cmath>

#include "platform/async.h"
#include "reply/rich_elements.h"
#include "tasks/read_aloud.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/kit_paint.h"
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

}  // namespace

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
  column->setContentsMargins(24, 12, 24, 16);
  column->setSpacing(0);
  auto* top = new QHBoxLayout();
  top->addStretch(1);
  auto* close = new AppIconButton(QStringLiteral("x"), [this] {
    if (AppModalHost* host = AppModalHost::of(this)) host->close(QVariant());
  }, QStringLiteral("Закрыть"), this);
  close->setObjectName(QStringLiteral("taxi-close"));
  close->setColor(black);
  top->addWidget(close);
  column->addLayout(top);
  column->addStretch(1);
  _name = new KitLabel(_target.name, taxiStyle(_nameSize, 700, 1.2), black, 0, this);
  _name->setObjectName(QStringLiteral("taxi-name"));
  _name->setHeading(true);
  column->addWidget(_name);
  if (_target.address) {
    column->addSpacing(20);
    _address = new KitLabel(*_target.address, taxiStyle(_addressSize, 500, 1.2), grey, 0, this);
    _address->setObjectName(QStringLiteral("taxi-address"));
    column->addWidget(_address);
  }
  column->addSpacing(32);
  auto* rule = new QWidget(this);
  rule->setFixedHeight(2);
  rule->setStyleSheet(QStringLiteral("background: black"));
  column->addWidget(rule);
  column->addSpacing(20);
  auto* phrase = new KitLabel(QStringLiteral("请带我去这里"), taxiStyle(36, 700, 1.2), black, 0, this);
  phrase->setObjectName(QStringLiteral("taxi-phrase"));
  column->addWidget(phrase);
  column->addSpacing(6);
  column->addWidget(new KitLabel(QStringLiteral("Пожалуйста, отвезите меня сюда"), taxiStyle(15, 400, 1.3), grey, 0, this));
  column->addStretch(1);
  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(12);
  _speak = new AppButton(QStringLiteral("Озвучить"), [this] { speak(); }, AppButtonKind::primary, AppButtonSize::lg, this);
  _speak->setObjectName(QStringLiteral("taxi-speak"));
  _speak->setIcon(QStringLiteral("volume-2"));
  auto* copyButton = new AppButton(QStringLiteral("Копировать"), [this] { copy(); }, AppButtonKind::secondary, AppButtonSize::lg, this);
  copyButton->setObjectName(QStringLiteral("taxi-copy"));
  copyButton->setIcon(QStringLiteral("copy"));
  for (AppButton* b : {_speak, copyButton}) {
    b->setExpand(true);
    b->setFixedHeight(56);
  }
  buttons->addWidget(_speak, 5);
  buttons->addWidget(copyButton, 4);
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
  platform::quietly(reader.start(_env, _tag, _target.spoken()));
}

void TaxiCardPage::copy() {
  QGuiApplication::clipboard()->setText(_target.copyText());
  if (_env.say) _env.say(QStringLiteral("Скопировано"), false);
}

void TaxiCardPage::_speakChanged() {
  const tasks::ReadAloud& reader = tasks::readAloud();
  if (!reader.isOn(_tag)) {
    _speak->setLabel(QStringLiteral("Озвучить"));
    _speak->setIcon(QStringLiteral("volume-2"));
  } else {
    _speak->setLabel(reader.playing() ? QStringLiteral("Остановить") : QStringLiteral("Готовлю…"));
    _speak->setIcon(QStringLiteral("x"));
  }
}

void TaxiCardPage::_fitTexts() {
  const qreal w = width() - 48, h = height();
  const bool wide = width() > 560;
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
