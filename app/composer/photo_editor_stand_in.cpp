// The photo editor stand-in: a preview, quarter turns, done or cancel.

#include "composer/photo_editor_stand_in.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QPointer>
#include <QTransform>
#include <QVBoxLayout>
#include <memory>

#include "reply/pictures.h"
#include "ui/kit/buttons.h"
#include "ui/kit/sheet.h"
#include "ui/tokens/app_tokens.h"

namespace {

QString extension(const QString& name) {
  const qsizetype dot = name.lastIndexOf(u'.');
  return dot < 0 ? QString() : name.mid(dot + 1).toLower();
}

constexpr int kPreview = 280;

// The picture as it will come out, fitted in a square.
class TurnPreview : public QWidget {
 public:
  TurnPreview(QImage image, QWidget* parent) : QWidget(parent), _image(std::move(image)) {
    setObjectName(QStringLiteral("photo-editor-preview"));
    setFixedSize(kPreview, kPreview);
  }
  void setTurns(int turns) {
    _turns = turns;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.fillRect(rect(), AppTokens::of(this).sidebar);
    if (_image.isNull()) return;
    const QImage shown = _image.transformed(QTransform().rotate(90.0 * _turns));
    const QSize fit = shown.size().scaled(size(), Qt::KeepAspectRatio);
    p.drawImage(QRect(QPoint((width() - fit.width()) / 2, (height() - fit.height()) / 2), fit), shown);
  }

 private:
  QImage _image;
  int _turns = 0;
};

}  // namespace

bool canEditPhoto(const QString& name) {
  static const QStringList kinds = {"png", "jpg", "jpeg", "webp", "bmp"};
  return kinds.contains(extension(name));
}

std::optional<QByteArray> turnedPhoto(const QByteArray& bytes, const QString& name, int quarterTurns) {
  const feed::DecodedPicture decoded = feed::decodePicture(bytes, QSize());
  if (decoded.image.isNull()) return std::nullopt;
  const QImage turned = decoded.image.transformed(QTransform().rotate(90.0 * (((quarterTurns % 4) + 4) % 4)));
  QString format = extension(name);
  if (format == QLatin1String("jpeg")) format = QStringLiteral("jpg");
  QByteArray out;
  QBuffer buffer(&out);
  buffer.open(QIODevice::WriteOnly);
  if (!turned.save(&buffer, format.toLatin1().constData(), 92) || out.isEmpty()) return std::nullopt;
  return out;
}

QCoro::Task<std::optional<EditedPhoto>> editPhoto(QWidget* context, QString name, QByteArray bytes) {
  if (!context) co_return std::nullopt;
  // A small preview only: the full picture is decoded when it is saved.
  const QImage preview = feed::decodePicture(bytes, QSize(2 * kPreview, 2 * kPreview)).image;
  auto turns = std::make_shared<int>(0);
  AppModalBuilder build = [preview, turns](AppModalHost* host) -> QWidget* {
    QPointer<AppModalHost> target(host);
    auto* content = new QWidget(host);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    auto* view = new TurnPreview(preview, content);
    column->addWidget(view, 0, Qt::AlignHCenter);
    auto* turn = new AppButton(
        QStringLiteral("Повернуть"),
        [turns, view] {
          *turns = (*turns + 1) % 4;
          view->setTurns(*turns);
        },
        AppButtonKind::secondary, AppButtonSize::lg);
    turn->setIcon(QStringLiteral("rotate-cw"));
    turn->setObjectName(QStringLiteral("photo-editor-turn"));
    auto* cancel = new AppButton(
        QStringLiteral("Отмена"),
        [target] {
          if (target && !target->closing()) target->close(false);
        },
        AppButtonKind::secondary, AppButtonSize::lg);
    cancel->setObjectName(QStringLiteral("photo-editor-cancel"));
    auto* done = new AppButton(
        QStringLiteral("Готово"),
        [target] {
          if (target && !target->closing()) target->close(true);
        },
        AppButtonKind::primary, AppButtonSize::lg);
    done->setObjectName(QStringLiteral("photo-editor-done"));
    AppDialog::Options o;
    o.title = QStringLiteral("Фото");
    o.content = content;
    o.actions = {turn, cancel, done};
    auto* dialog = new AppDialog(std::move(o), host);
    dialog->setObjectName(QStringLiteral("photo-editor"));
    return dialog;
  };
  auto shown = showAppDialog<bool>(context, std::move(build));
  const std::optional<bool> accepted = co_await std::move(shown);
  if (!accepted.value_or(false) || *turns == 0) co_return std::nullopt;
  const std::optional<QByteArray> out = turnedPhoto(bytes, name, *turns);
  if (!out) co_return std::nullopt;
  co_return EditedPhoto{name, *out};
}
