#pragma once

// The dialogs a tap on a reply's meta line opens: "Об ответе" with the detail
// rows, and "Откуда модель взяла сведения" with the memory items the reply
// used. Each task ends when its dialog has closed.
//
//   QPointer<QWidget> self(this);
//   co_await replyDetails(this, rows, sources, chatId, [self](const Json& chat) { ... });

#include <QString>
#include <QWidget>

#include <QCoroTask>

#include <functional>
#include <vector>

#include "core/json.h"
#include "feed/reply_labels.h"

class KitLabel;

// Opens another chat: a record with "id", "title" and "project_id".
using OpenThread = std::function<void(const Json& chat)>;

// A value this long is put under its label; a narrow column stacks from 27.
inline constexpr int kDetailWideChars = 52;
inline constexpr int kDetailNarrowChars = 26;
// A column narrower than this is narrow.
inline constexpr int kDetailNarrowWidth = 340;
// Whether a detail value goes under its label rather than beside it.
bool detailStacked(const QString& value, bool narrow);

// The detail rows laid out for their width: each label beside its value, or
// above it when the value is long.
class DetailRowsView : public QWidget {
  Q_OBJECT
 public:
  explicit DetailRowsView(const DetailRows& rows, QWidget* parent = nullptr);

  KitLabel* label(int i) const { return _rows.at(i).label; }
  KitLabel* value(int i) const { return _rows.at(i).value; }
  int count() const { return int(_rows.size()); }
  // Whether row i is stacked at the present width.
  bool stacked(int i) const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  int _lay(int width, bool apply) const;

  struct Row {
    KitLabel* label = nullptr;
    KitLabel* value = nullptr;
    mutable bool captioned = false;  // the label is in the stacked form's style
  };
  std::vector<Row> _rows;
};

// "Об ответе": the rows, "Показать память" when there are sources (closes,
// then opens the sources), "Закрыть".
QCoro::Task<> replyDetails(QWidget* context, DetailRows rows, Json sources, QString openChatId,
                           OpenThread openThread);
// "Откуда модель взяла сведения": one row per memory item; an item of another
// chat closes the dialog and opens that chat.
QCoro::Task<> replySources(QWidget* context, Json sources, QString openChatId, OpenThread openThread);

// The title line of a memory item: chat title, who wrote it, its date.
QString sourceTitle(const Json& source);
