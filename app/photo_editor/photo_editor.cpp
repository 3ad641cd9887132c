// The routines that open the editor page and read what it closed with.

#include "photo_editor/photo_editor.h"

#include <QPointer>

#include "photo_editor/photo_editor_page.h"
#include "ui/kit/sheet.h"

namespace {

using Result = std::shared_ptr<const EditedPhoto>;

// Pushes the page; none when it closed without a value (close button, Escape).
QCoro::Task<std::optional<Result>> push(QWidget* context, QString name, QByteArray bytes, PhotoMode mode,
                                        PhotoFallback fallback) {
  if (!context) co_return std::nullopt;
  auto result = std::make_shared<Result>();
  AppModalBuilder build = [name, bytes, mode, fallback, result](AppModalHost* host) -> QWidget* {
    QPointer<AppModalHost> target(host);
    return new photo::PhotoEditorPage(name, bytes, mode, fallback, [target, result](Result r) {
      if (!target || target->closing()) return;
      if (!r) {
        target->dismiss();
        return;
      }
      *result = std::move(r);
      target->close(true);
    }, host);
  };
  auto shown = showAppPage<bool>(context, std::move(build), QStringLiteral("photo-editor"));
  const std::optional<bool> closed = co_await std::move(shown);
  if (!closed.value_or(false) || !*result) co_return std::nullopt;
  co_return std::optional<Result>(*result);
}

}  // namespace

QCoro::Task<std::optional<EditedPhoto>> editPhoto(QWidget* context, QString name, QByteArray bytes) {
  auto pushed = push(context, std::move(name), std::move(bytes), PhotoMode::draw, {});
  const std::optional<Result> r = co_await std::move(pushed);
  if (!r || *r == photo::unchangedPhoto()) co_return std::nullopt;
  co_return std::optional<EditedPhoto>(**r);
}

QCoro::Task<std::optional<PickedEdit>> editPicked(QWidget* context, QString name, QByteArray bytes, PhotoMode mode,
                                                  PhotoFallback fallback) {
  auto pushed = push(context, std::move(name), std::move(bytes), mode, std::move(fallback));
  const std::optional<Result> r = co_await std::move(pushed);
  if (!r) co_return std::nullopt;
  if (*r == photo::unchangedPhoto()) co_return std::optional<PickedEdit>(PickedEdit{});
  co_return std::optional<PickedEdit>(PickedEdit{**r});
}
