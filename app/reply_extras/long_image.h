#pragma once

// A whole reply as tall PNG pictures for messengers: header, the reply as
// the chat draws it (in snapshot mode) and a footer, laid out off screen at
// 390 px in the light theme, cut at the bottoms of its blocks into parts of
// at most 16,000 pixels, each encoded off the UI thread and let go before the
// next one is painted.

#include <QByteArray>
#include <QCoroTask>
#include <QDateTime>
#include <QImage>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "reply/reply_slots.h"
#include "reply/snapshot_plate.h"

namespace reply_extras {

struct LongImageResult {
  std::vector<QByteArray> parts;  // PNG, top to bottom
  bool truncated = false;         // more than 12 parts were needed
};

struct LongImageCancel {
  bool cancelled = false;
  void cancel() { cancelled = true; }
};

struct LongImageRequest {
  // The reply body; its pictures' decodes go to the waiter.
  std::function<feed::BlockPtr(std::shared_ptr<rich::SnapshotWaiter>)> body;
  std::shared_ptr<LongImageCancel> cancel = std::make_shared<LongImageCancel>();
  QString model, question;
  QDateTime date;
  std::function<void(const QString&)> progress;
  rich::SnapshotClock clock = rich::SnapshotClock::steady();
  std::chrono::milliseconds pictureWait{8000};
  // Each part's PNG as soon as it is made (tests, the benchmark).
  std::function<void(int index, qreal height)> painted;
};

// None when cancelled; throws "long image: no layout" / "no PNG" on failure.
QCoro::Task<std::optional<LongImageResult>> renderLongImage(LongImageRequest request);

// Whether a web picture under `content` is still loading.
bool hasLoadingPicture(const feed::Block* content);

// The content's safe cut lines (bottoms of the body's top-level blocks) and
// its full height, for a body laid out inside the picture's column.
struct LongImageLayout {
  feed::BlockPtr content;
  qreal total = 0;
  std::vector<qreal> safe;
};
LongImageLayout layOutLongImage(feed::BlockPtr body, const QString& question, const QString& model,
                                const QDateTime& date);

// The window [offset, offset + height) of the content at the ratio, with the
// part's badge when `label` is not empty.
QImage paintLongImageWindow(feed::Block& content, qreal offset, qreal height, int ratio, const QString& label);

// The nearest user message before the reply in the open chat, trimmed.
std::optional<QString> replyQuestion(const rich::ReplyInfo& info);

// How the parts reach the disk and the personal-data question is asked; each
// empty: the system save dialog (the saved path, none when the user
// cancelled) and the app's dialog. Tests hand in their own.
struct LongImageHooks {
  std::function<QCoro::Task<std::optional<QString>>(QString name, QByteArray bytes)> save;
  std::function<QCoro::Task<bool>(QWidget* context, QString message)> confirm;
};

// The whole flow from the menu entry: the personal-data question, the
// progress dialog with "Отмена", the render and the saving part by part.
QCoro::Task<> shareLongImage(QPointer<QWidget> context, rich::ReplyInfo info,
                             rich::SnapshotClock clock = rich::SnapshotClock::steady(), LongImageHooks hooks = {});

}  // namespace reply_extras
