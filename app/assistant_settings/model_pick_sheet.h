#pragma once

// The model picker sheet of the assistant settings: the automatic row, then
// the session's catalogue grouped by provider (subscriptions first, routers
// paid per token last), the current model checked and the recommended one
// badged. The list is painted by one widget, so a catalogue of thousands
// opens at once.

#include <QCoroTask>
#include <QString>
#include <QWidget>
#include <optional>
#include <vector>

#include "assistant_settings/pick_one.h"
#include "core/json.h"
#include "ui/kit/painted_list.h"

class QScrollArea;

namespace assistant_settings {

struct ModelSheetArgs {
  QString title;
  std::optional<QString> current;    // a model id, or the automatic value
  std::optional<QString> autoValue;  // null or "auto"
  QString autoLabel;
  std::optional<QString> autoNote;
  std::optional<QString> recommendedId;
  bool agentOnly = false;
  Json models;  // the session's catalogue
};

struct ModelOffer {
  QString id, label;  // label: without its provider word
  std::optional<QString> note;
  bool missing = false, recommended = false, current = false;
};

struct ModelOfferGroup {
  QString provider, header;
  bool router = false;
  std::vector<ModelOffer> models;
};

// The offered models in their groups and order.
std::vector<ModelOfferGroup> offeredModels(const ModelSheetArgs& args);
// Whether the automatic row carries the check mark.
bool autoChecked(const ModelSheetArgs& args);

// The painted rows of the sheet: keys "pick-0" (automatic) and "pick-" + id.
// The automatic and model rows are its items: reached with the arrows, named
// for assistive technology and chosen with Enter or Space.
class ModelPickList : public PaintedList {
  Q_OBJECT
 public:
  struct Row {
    enum Kind { automatic, header, model, empty } kind = model;
    QString key, title;
    std::optional<QString> note;
    bool checked = false, badge = false, missing = false;
    std::optional<QString> value;
    int top = 0, height = 0;
  };

  ModelPickList(const ModelSheetArgs& args, std::function<void(std::optional<QString>)> onPick,
                QWidget* parent = nullptr);
  const std::vector<Row>& rows() const { return _rows; }
  const Row* row(const QString& key) const;
  // Acts as a tap on the row; false for a key without a choice.
  bool tap(const QString& key);

  int itemCount() const override { return int(_items.size()); }
  QString keyOf(int item) const override;
  bool itemEnabled(int item) const override { return item >= 0 && item < itemCount(); }
  QRect itemRect(int item) const override;
  int itemAt(QPoint pos) const override;
  Node nodeOf(int item) const override;
  void activate(int item) override;

  QSize sizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int) const override { return _height; }

 protected:
  void layoutItems() override;
  void paintEvent(QPaintEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;

 private:
  const Row& _rowOf(int item) const { return _rows[size_t(_items[size_t(item)])]; }

  std::vector<Row> _rows;
  std::vector<int> _items;  // the rows that can be chosen
  std::function<void(std::optional<QString>)> _onPick;
  int _height = 0;
  QString _start;  // the row focused first: the checked one
};

// The sheet's body: the list in a scroller at most 72 % of the window's height.
class ModelPickBody : public QWidget {
  Q_OBJECT
 public:
  ModelPickBody(const ModelSheetArgs& args, std::function<void(std::optional<QString>)> onPick,
                QWidget* parent = nullptr);
  ModelPickList* list() const { return _list; }
  QSize sizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 private:
  ModelPickList* _list;
  QScrollArea* _scroll;
};

// Shows the sheet; the choice with whether it differs from `current`, or none when closed.
QCoro::Task<std::optional<Picked<std::optional<QString>>>> pickModelSheet(QWidget* context, ModelSheetArgs args);

}  // namespace assistant_settings
