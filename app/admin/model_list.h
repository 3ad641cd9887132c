#pragma once

// The models list of a user's profile: provider sections with their model
// rows, painted by one widget. Only the lines in the exposed area are drawn;
// taps, keys and the accessibility layer find lines by their keys:
// "toggle-provider-" + provider (the section header), "policy-provider-" +
// provider (its group button) and "policy-model-" + model id (a row).

#include <QFont>
#include <QFontMetricsF>
#include <QHash>
#include <QPixmap>
#include <QSet>
#include <QStaticText>

#include <functional>
#include <optional>
#include <vector>

#include "ui/kit/painted_list.h"
#include "ui/tokens/app_text.h"

namespace admin {

struct ModelListRow {
  QString id;
  QString title;
  std::optional<QString> subtitle;
};

struct ModelListSection {
  QString provider;
  QString label;
  int picked = 0;
  int total = 0;
  bool available = true;
  bool folded = false;
  QList<ModelListRow> rows;  // none while folded
};

class ModelList : public PaintedList {
  Q_OBJECT
 public:
  struct Actions {
    std::function<void(const QString& id)> toggle;
    std::function<void(const QString& provider, bool shownFolded)> fold;
    std::function<void(const QString& provider, bool select)> group;
  };
  enum class Part { header, group, model };

  explicit ModelList(Actions actions, QWidget* parent = nullptr);

  // Replaces what is shown; the focused line stays when its key is still there.
  void setSections(QList<ModelListSection> sections, QSet<QString> checked, bool busy);

  Part partOf(int item) const { return _items[size_t(item)].part; }
  // In this widget's coordinates; empty when the key is absent.
  QRect itemRect(const QString& key) const { return itemRect(indexOf(key)); }
  QString keyAt(QPoint pos) const { return keyOf(itemAt(pos)); }
  // Whether the item's section shows folded.
  bool folded(int item) const;
  bool checked(const QString& id) const { return _checked.contains(id); }
  QString accessibleNameOf(int item) const;
  QString accessibleDescriptionOf(int item) const;
  // The keys the last paint drew.
  const QStringList& paintedKeys() const { return _painted; }

  int itemCount() const override { return int(_items.size()); }
  QString keyOf(int item) const override;
  bool itemEnabled(int item) const override;
  QRect itemRect(int item) const override;
  int itemAt(QPoint pos) const override;
  Node nodeOf(int item) const override;
  // Runs what a tap on the line does.
  void activate(int item) override;

 protected:
  void layoutItems() override;
  // Overlays and card edges reach past an item's line: the whole list.
  void updateItem(int) override { update(); }
  void paintEvent(QPaintEvent* event) override;

 private:
  struct Item {
    Part part;
    int section;
    int row;   // -1 for the header and its button
    int line;  // index into lines()
  };
  // A text laid out once, cut to a width.
  struct Shaped {
    QStaticText text;
    qreal width = 0;
  };
  // A text style's font and metrics, and the texts drawn in it so far:
  // shaping a line costs more than drawing it, and a keystroke of the
  // search mostly shows rows drawn before.
  struct Font {
    QFont font;
    QFontMetricsF metrics{QFont()};
    qreal line = 0, baseline = 0;
    mutable QHash<QString, Shaped> shaped;  // by box width and text
    void set(const TextStyle& style);
    const Shaped& shape(const QString& text, qreal boxWidth) const;
  };
  // Sizes at the text scale of the last layout.
  struct Metrics {
    Font title, subtitle, heading, pill, button;
    int headerHeight = 48, rowHeight = 44, tallRowHeight = 54;
    int titleLine = 19, subtitleLine = 17;
  };
  struct Colors;

  QRect _groupRect(const Line& line) const;
  QRect _cardRect(int section) const;
  QString _groupLabel(const ModelListSection& s) const;
  // The card under a section's rows, from a cached picture of its edges.
  void _paintCard(QPainter& p, const Colors& c, const QRect& card, int bandTop, int bandBottom);
  void _paintHeader(QPainter& p, const Colors& c, const Line& line);
  void _paintRow(QPainter& p, const Colors& c, const Line& line);
  // A row's check box with its top left at `at`.
  void _paintBox(QPainter& p, const Colors& c, QPointF at, bool on, bool enabled);
  // One line of text cut with an ellipsis, centred down in `box`.
  static void _text(QPainter& p, const QString& text, const Font& f, const QRectF& box, Qt::Alignment align,
                    const QColor& color);

  Actions _actions;
  QList<ModelListSection> _sections;
  QSet<QString> _checked;
  bool _busy = false;
  std::vector<Item> _items;
  std::vector<int> _headerItem;  // per section: its header's item
  std::vector<int> _lineItem;    // per line: its header's or row's item
  Metrics _m;
  QStringList _painted;
  QPixmap _cardPicture;  // a short card with its shadow: the edges and one row to stretch
  QString _cardKey;
  QHash<QString, QPixmap> _boxPictures;  // check boxes by look and place within a pixel
};

}  // namespace admin
