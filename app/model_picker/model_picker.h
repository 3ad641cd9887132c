#pragma once

// Who answers the chat: automatic routing, a consilium, or one model of one
// provider. The picker lists the loaded models by provider with each
// provider's status and the models' own limits; choices go to the state and
// the owner's surface is closed through `onPicked`.
//
//   co_await showModelPicker(limitChip, state);   // a popover at the chip
//   co_await showModelSheet(composer, state, withEffort);

#include <QHash>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include <QCoroTask>

#include "core/json.h"
#include "model_picker/line_cache.h"
#include "model_picker/model_sheet.h"
#include "ui/kit/anchored_popover.h"
#include "ui/kit/pressable.h"
#include "state/models_face.h"

class AppSearchField;
class EffortPanel;
class QVBoxLayout;

struct ModelPickerOptions {
  std::function<void()> onPicked;
  std::function<bool()> beforeSelect;  // false drops the choice
  bool withEffort = false;
  bool effortOnTop = false;
  bool keepOpenForEffort = false;
};

// A row of the picker: the Auto and consilium rows and one model's row.
class PickerRow : public Pressable {
  Q_OBJECT
 public:
  enum class Kind { top, model };
  PickerRow(Kind kind, QString icon, QString title, QString subtitle, bool selected, bool accent,
            std::function<void()> onTap, QWidget* parent = nullptr);

  const QString& title() const { return _title; }
  const QString& subtitle() const { return _subtitle; }
  bool isSelected() const { return _isSelected; }
  void setNew(bool isNew);
  void setLimit(std::optional<WindowLimit> limit);
  const std::optional<WindowLimit>& limit() const { return _limit; }
  QWidget* check() const { return _check; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  KitSemantics semantics() const override;

 protected:
  void paintContent(QPainter& p) override;
  void resizeEvent(QResizeEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void _place();
  qreal _labelWidth() const;
  // The title's width and the line heights at the current text scale.
  struct Measures {
    qreal scale = -1;
    qreal label = 0, line = 0, sub = 0;
  };
  const Measures& _measures() const;
  mutable Measures _m;
  LineCache _lines;

  Kind _kind;
  QString _icon, _title, _subtitle;
  bool _isSelected, _accent;
  bool _hover = false;
  bool _new = false;
  std::optional<WindowLimit> _limit;
  QWidget* _badge = nullptr;
  QWidget* _strip = nullptr;
  QWidget* _check = nullptr;
};

// The picker's groups: headers, rules and rows stacked at their heights. An
// item out of sight keeps its place but stays hidden until it is scrolled
// into sight (or shown a few per turn of the event loop while the picker
// waits), so a search that brings many rows shows only a screenful at once.
class PickerColumn : public QWidget {
 public:
  explicit PickerColumn(QWidget* parent);

  // Children of this, top to bottom; the items left out are the caller's.
  void setItems(std::vector<QWidget*> items);
  const std::vector<QWidget*>& items() const { return _items; }
  // The part of the column on screen, in its own coordinates.
  QRect sight() const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  const std::vector<int>& _heights(int width) const;
  void _place();
  void _reveal();
  void _showRest();
  void _watchScroll();

  std::vector<QWidget*> _items;
  mutable std::vector<int> _measured;
  mutable int _measuredWidth = -1;
  QPointer<QWidget> _viewport;
  QMetaObject::Connection _scrolled;
  QTimer _rest;
};

class ModelPicker : public QWidget {
  Q_OBJECT
 public:
  ModelPicker(ModelsFace state, ModelPickerOptions options, QWidget* parent = nullptr);
  ~ModelPicker() override;

  // The search text; the groups follow it at once.
  void setQuery(const QString& query);
  const QString& query() const { return _query; }
  const std::optional<QString>& openProvider() const { return _open; }
  void toggleProvider(const QString& provider);
  AppSearchField* searchField() const { return _search; }
  EffortPanel* effortPanel() const { return _effort; }
  // The 60 s facts reload; `reloadFacts` is what it runs.
  QTimer* factsTimer() { return &_facts; }
  void reloadFacts();
  // The providers of the groups as last built, in order.
  const QStringList& providers() const { return _providers; }
  void rebuild();

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  // Up and Down walk the search field and the rows; the rows take Enter themselves.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void _pick(const Json& model);
  void _pickAuto();
  void _openConsilium();
  bool _allowed() const;
  // Takes a kept widget made for `key`; none when there is none.
  QWidget* _reused(const QString& key);
  // With `keep`, only the query or the open group changed: the top rows stay
  // and kept rows and headers wait hidden for the next time they are shown.
  void _rebuild(bool keep);
  void _buildTopRows(bool autoOffered, bool consilium, bool many);
  // Gives the focus to the shown widget named `name` unless one holds it.
  void _refocus(const QString& name, bool ring);
  void _addGroup(std::vector<QWidget*>& into, const QString& provider, const std::vector<const Json*>& members,
                 bool searching, bool first);
  // A model's row, kept or new; with `take` false a new one waits in the kept
  // set and none is returned when one waits already.
  QWidget* _modelRow(const Json& model, const QString& provider, const Json& limits,
                     const std::optional<WindowLimit>& providerWindow, bool take);
  void _warmRows();

  ModelsFace _state;
  ModelPickerOptions _options;
  QString _query;
  std::optional<QString> _open;
  QTimer _facts;
  QTimer _warm;
  size_t _warmAt = 0;
  QVBoxLayout* _column = nullptr;
  QWidget* _top = nullptr;
  PickerColumn* _bottom = nullptr;
  AppSearchField* _search = nullptr;
  EffortPanel* _effort = nullptr;
  QWidget* _effortRule = nullptr;
  QStringList _providers;
  QHash<QString, QWidget*> _reuse;
  bool _rebuildQueued = false;
};

// The popover's place in a window: its width, left edge, bottom edge and the
// most height it may take, given the anchor's top and right edge. Given the
// anchor's bottom too, an anchor with less than the least height above it (the
// chat header's chip) opens the popover below it, from `top` down.
struct PickerPlacement {
  int width = 0, left = 0, bottom = 0, maxHeight = 0;
  bool below = false;
  int top = 0;  // when below
};
PickerPlacement pickerPlacement(QSize window, QMargins insets, int anchorTop, int anchorRight,
                                int anchorBottom = -1);

// The modal layer of the popover: a transparent barrier and the card.
class ModelPopover : public AnchoredPopover {
  Q_OBJECT
 public:
  ModelPopover(QWidget* window, QRect anchorGlobal, ModelsFace state);
  ~ModelPopover() override;

  ModelPicker* picker() const { return _picker; }
  const PickerPlacement& placement() const { return _placement; }
  void setOnFinished(std::function<void()> f) { _onFinished = std::move(f); }

 protected:
  void placeCard(QWidget* window, QRect anchor) override;
  CardLook cardLook(const AppTokens& t) const override;
  void answered() override;

 private:
  ModelPicker* _picker = nullptr;
  PickerPlacement _placement;
  std::function<void()> _onFinished;
};

// The picker as a popover anchored at `anchor`; ends when it closes.
QCoro::Task<> showModelPicker(QWidget* anchor, ModelsFace state);
// The composer's sheet "Текстовая модель для диалога" holding one picker.
QCoro::Task<> showModelSheet(QWidget* context, ModelsFace state, bool withEffort);
