#include "home/push_prompt.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "platform/async.h"
#include "platform/notifier.h"
#include "platform/push.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/lucide.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace {

// The strip's card: the raised surface with a quiet outline.
class PromptCard : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    const AppTokens& t = AppTokens::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(t.divider, 1));
    p.setBrush(t.card);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
  }
};

}  // namespace

PushPrompt::PushPrompt(PushRegistrar* registrar, QWidget* parent, Asks asks)
    : QWidget(parent), _asks(std::move(asks)) {
  setObjectName(QStringLiteral("push-prompt-slot"));
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  const AppTokens& t = AppTokens::of(this);

  _strip = new PromptCard(this);
  _strip->setObjectName(QStringLiteral("push-prompt"));
  auto* column = new QVBoxLayout(_strip);
  column->setContentsMargins(12, 10, 12, 8);
  column->setSpacing(6);
  auto* top = new QHBoxLayout;
  top->setSpacing(10);
  auto* bell = new LucideIcon(QStringLiteral("bell-ring"), 18, _strip);
  bell->setColor(t.accentText);
  top->addWidget(bell, 0, Qt::AlignTop);
  auto* words = new QVBoxLayout;
  words->setSpacing(2);
  words->addWidget(new KitLabel(QStringLiteral("Включите уведомления"), AppText::weight(AppText::body(), 600),
                                t.text, 1, _strip));
  words->addWidget(new KitLabel(QStringLiteral("Узнавайте, когда ответ готов."),
                                AppText::caption(), t.text2, 3, _strip));
  top->addLayout(words, 1);
  column->addLayout(top);
  auto* actions = new QHBoxLayout;
  actions->setSpacing(4);
  actions->addStretch(1);
  auto* later = new AppButton(QStringLiteral("Не сейчас"), [this] {
    _declined = true;
    _setShown(false);
  }, AppButtonKind::text, AppButtonSize::sm, _strip);
  later->setObjectName(QStringLiteral("push-later"));
  actions->addWidget(later);
  _enableButton = new AppButton(
      QStringLiteral("Включить"), [this] { platform::outliving([&] { return _enable(); }); },
      AppButtonKind::primary, AppButtonSize::sm, _strip);
  _enableButton->setObjectName(QStringLiteral("push-enable"));
  actions->addWidget(_enableButton);
  column->addLayout(actions);
  outer->addWidget(_strip);
  _strip->hide();

  _lifecycleLink = connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
                           [this](Qt::ApplicationState s) {
                             if (s == Qt::ApplicationActive) _tasks.start([&] { return _check(); });
                           });
  _failureLink = connect(&Notifier::failure(), &NoticeFailure::changed, this,
                         [this] { _tasks.start([&] { return _check(); }); });
  _registrar = registrar;
  if (registrar)
    _statusLink = connect(registrar, &PushRegistrar::statusChanged, this,
                          [this] { _tasks.start([&] { return _check(); }); });
  _tasks.start([&] { return _check(); });
}

PushPrompt::~PushPrompt() {
  _disposed = true;
  disconnect(_lifecycleLink);
  disconnect(_statusLink);
  disconnect(_failureLink);
}

void PushPrompt::setRegistrar(PushRegistrar* registrar) {
  if (registrar == _registrar) return;
  disconnect(_statusLink);
  _registrar = registrar;
  if (registrar)
    _statusLink = connect(registrar, &PushRegistrar::statusChanged, this,
                          [this] { _tasks.start([&] { return _check(); }); });
  _tasks.start([&] { return _check(); });
}

QCoro::Task<> PushPrompt::_check() {
  const quint64 gen = ++_gen;
  QPointer<PushPrompt> self(this);
  auto decide = _asks;
  bool ask = false;
  if (decide) {
    auto deciding = decide(_registrar.data());
    ask = co_await std::move(deciding);
  }
  if (!self || self->_disposed || self->_gen != gen) co_return;
  self->_setShown(ask && !self->_declined);
}

QCoro::Task<> PushPrompt::_enable() {
  QPointer<PushPrompt> self(this);
  QPointer<PushRegistrar> registrar = _registrar;
  _enableButton->setBusy(true);
  if (registrar) {
    auto starting = registrar->ensureStarted();
    co_await std::move(starting);
  }
  if (!self || self->_disposed) co_return;
  self->_enableButton->setBusy(false);
  auto again = self->_check();
  co_await std::move(again);
}

void PushPrompt::_setShown(bool shown) {
  if (shown == _shown) return;
  _shown = shown;
  _strip->setVisible(shown);
  updateGeometry();
}

void PushPrompt::paintEvent(QPaintEvent*) {}
