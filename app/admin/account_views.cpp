#include "admin/account_views.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include "admin/admin_rules.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/sheet.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace admin {

UserAvatar::UserAvatar(const QString& name, int size, bool active, bool admin, QWidget* parent)
    : QWidget(parent), _letter(avatarInitial(name)), _size(size), _active(active), _admin(admin) {
  setFixedSize(size, size);
}

void UserAvatar::set(const QString& name, bool active, bool admin) {
  _letter = avatarInitial(name);
  _active = active;
  _admin = admin;
  update();
}

QColor UserAvatar::circleColor() const {
  const AppTokens& t = AppTokens::of(this);
  if (!_active) return t.inset();
  return _admin ? t.greenTint : t.accentTint;
}

QColor UserAvatar::letterColor() const {
  const AppTokens& t = AppTokens::of(this);
  if (!_active) return t.text3;
  return _admin ? t.green : t.accentText;
}

void UserAvatar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(circleColor());
  p.drawEllipse(QRectF(0, 0, _size, _size));
  const TextStyle style = AppText::weight(_size >= 48 ? AppText::title() : AppText::body(), 600);
  p.setFont(style.font());
  p.setPen(letterColor());
  p.drawText(QRectF(0, 0, _size, _size), Qt::AlignCenter, _letter);
}

namespace {

void closeWith(const QPointer<AppModalHost>& host, bool answer) {
  if (host && !host->closing()) host->close(answer);
}

// The sign-in text in a recessed box, selectable.
class CredentialsBox : public QWidget {
 public:
  CredentialsBox(const QString& text, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    auto* label = new QLabel(text, this);
    label->setObjectName(QStringLiteral("credentials-text"));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label->setFont(AppText::code().font());
    label->setWordWrap(true);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, AppTokens::of(this).text);
    label->setPalette(pal);
    layout->addWidget(label);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(AppTokens::of(this).inset());
    p.drawRoundedRect(QRectF(rect()), 10, 10);
  }
};

}  // namespace

QCoro::Task<bool> showUserCredentialsDialog(QWidget* context, Json answer, QString server, bool offerConfigure) {
  const QString text = credentialsText(answer, server);
  AppModalBuilder build = [text, offerConfigure](AppModalHost* modal) -> QWidget* {
    QPointer<AppModalHost> host(modal);
    const AppTokens& t = AppTokens::of(modal);
    auto* content = new QWidget(modal);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new KitLabel(
        QStringLiteral("Передайте лично. Пароль показывается один раз; при первом входе его потребуется сменить."),
        AppText::body(), t.text2, 0, content));
    column->addSpacing(12);
    column->addWidget(new CredentialsBox(text, content));
    column->addSpacing(10);
    auto* copy = new AppButton(QStringLiteral("Скопировать всё"), {}, AppButtonKind::secondary, AppButtonSize::sm, content);
    copy->setObjectName(QStringLiteral("credentials-copy"));
    copy->setIcon(QStringLiteral("copy"));
    QPointer<AppButton> copyButton(copy);
    copy->setOnPressed([text, copyButton] {
      QGuiApplication::clipboard()->setText(text);
      if (!copyButton) return;
      copyButton->setLabel(QStringLiteral("Скопировано"));
      copyButton->setIcon(QStringLiteral("check"));
    });
    column->addWidget(copy, 0, Qt::AlignLeft);

    QList<QWidget*> actions;
    auto* close = new AppButton(QStringLiteral("Закрыть"), [host] { closeWith(host, false); },
                                offerConfigure ? AppButtonKind::text : AppButtonKind::primary, AppButtonSize::lg);
    close->setObjectName(QStringLiteral("credentials-close"));
    actions << close;
    if (offerConfigure) {
      auto* configure = new AppButton(QStringLiteral("Настроить доступы"), [host] { closeWith(host, true); },
                                      AppButtonKind::primary, AppButtonSize::lg);
      configure->setObjectName(QStringLiteral("credentials-configure"));
      actions << configure;
    }
    AppDialog::Options d;
    d.title = QStringLiteral("Данные для первого входа");
    d.content = content;
    d.actions = actions;
    d.width = 400;
    auto* dialog = new AppDialog(std::move(d), modal);
    dialog->setObjectName(QStringLiteral("credentials-dialog"));
    return dialog;
  };
  auto shown = showAppDialog<bool>(context, std::move(build));
  const std::optional<bool> picked = co_await std::move(shown);
  co_return picked.value_or(false);
}

}  // namespace admin
