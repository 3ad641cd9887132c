#pragma once

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

#include "core/json.h"

class AppChip;
class AppSearchField;
class AppTextField;
class KitLabel;
class LookCell;
class LookSwatch;
class ProjectIcon;
class QScrollArea;
class QVariantAnimation;

// Shows the icon and colour picker for a look ("id", "icon", "color",
// "title"); onPick gets (icon, colour) after every choice, the icon none for
// the folder glyph. Completes when the dialog closes.
QCoro::Task<> showProjectLookPicker(QWidget* context,
                                    std::function<void(std::optional<QString> icon, QString color)> onPick,
                                    Json look);

// The picker's fixed emoji, one user-perceived character each, in order.
const QStringList& pickerEmoji();

// The picker's page: header, colours, glyph search and groups, emoji and the field for other
// emoji, in one scrolling list. It never closes itself.
class ProjectLookPicker : public QWidget {
  Q_OBJECT
 public:
  using OnPick = std::function<void(std::optional<QString> icon, QString color)>;

  ProjectLookPicker(Json project, OnPick onPick, QWidget* parent = nullptr);

  // The choice as it stands: none for the folder glyph, a glyph key or emoji text.
  const std::optional<QString>& icon() const { return _icon; }
  const QString& color() const { return _color; }
  // The project with the current icon and colour.
  Json look() const;
  // Sets the icon (when iconGiven) and the colour (when given), redraws, then reports.
  void pick(std::optional<QString> newIcon, std::optional<QString> newColor, bool iconGiven = false);

  // Columns of the grids: 7 on a window narrower than 500 px, else 8.
  int columns() const;
  QScrollArea* scrollArea() const { return _scroll; }
  AppSearchField* searchField() const { return _search; }
  AppTextField* pasteField() const { return _paste; }
  ProjectIcon* headerIcon() const { return _headerIcon; }

  QSize sizeHint() const override { return QSize(400, 540); }
  QSize minimumSizeHint() const override { return QSize(0, 0); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void _build();
  void _sync();
  void _relayout();
  int _lay(int width, bool apply);
  void _jump(QWidget* heading);
  QString _query() const;

  Json _project;
  OnPick _onPick;
  std::optional<QString> _icon;
  QString _color;

  QScrollArea* _scroll = nullptr;
  QWidget* _body = nullptr;
  ProjectIcon* _headerIcon = nullptr;
  KitLabel* _title = nullptr;
  QList<LookSwatch*> _swatches;
  AppSearchField* _search = nullptr;
  QScrollArea* _chipRow = nullptr;
  QList<AppChip*> _chips;
  QList<KitLabel*> _groupHeads;
  QList<QList<LookCell*>> _glyphCells;
  KitLabel* _nothing = nullptr;
  KitLabel* _emojiHead = nullptr;
  QList<LookCell*> _emojiCells;
  AppTextField* _paste = nullptr;
  QVariantAnimation* _jumpAnim = nullptr;
  QPointer<QWidget> _watchedWindow;
  bool _laidOut = false;
  bool _laying = false;
};
