#include "composer/gallery_stand_in.h"

#include <QFile>
#include <QFileInfo>
#include <QWidget>
#include <QPointer>

#include "platform/file_dialogs.h"
#include "state/sending_face.h"

QCoro::Task<std::optional<GalleryChoice>> showGalleryStandIn(QWidget* context) {
  QPointer<QWidget> guard(context);
  const QStringList paths = platform::askOpenFiles(
      context, QStringLiteral("Галерея"),
      QStringLiteral("Изображения (*.png *.jpg *.jpeg *.webp *.gif *.bmp *.heic)"));
  if (paths.isEmpty()) co_return std::nullopt;
  GalleryChoice choice;
  for (const QString& path : paths) {
    QFile file(path);
    const QString name = QFileInfo(path).fileName();
    // A large picture is read from disk by the upload itself.
    if (file.size() > SendingFace::inMemoryLimit()) {
      choice.picks.push_back(GalleryPick{path, name, {}});
      continue;
    }
    if (!file.open(QIODevice::ReadOnly)) {
      ++choice.failed;
      continue;
    }
    choice.picks.push_back(GalleryPick{path, name, file.readAll()});
  }
  co_return choice;
}
