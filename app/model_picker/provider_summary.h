#pragma once

// The status of one provider in the model picker: its balance, the share left
// of its most used window, a plan without percentages, or that nothing is
// known; the usage windows the picker may trust; the provider's group header.

#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "core/json.h"
#include "model_picker/line_cache.h"
#include "ui/kit/pressable.h"
#include "state/models_face.h"

class QVariantAnimation;

enum class ProviderSummaryKind { balance, quota, subscription, unavailable };
enum class LimitTone { calm, warn, danger };

struct ProviderSummary {
  QString text;
  QString description;
  std::optional<double> usedPercent;
  bool stale = false;
  ProviderSummaryKind kind = ProviderSummaryKind::unavailable;
  QString label;
  QString value;
  LimitTone tone = LimitTone::calm;
};

// {provider: {"windows": [...]}} of the windows the picker may show, or {}.
// `now` is in seconds since the epoch.
Json pickerLimits(const ModelsFace& state, const QString& provider, double now);
Json pickerLimits(const ModelsFace& state, const QString& provider);
ProviderSummary providerSummary(const ModelsFace& state, const QString& provider);

// The provider's square tile in its brand colour with its initial.
class ProviderTile : public QWidget {
  Q_OBJECT
 public:
  ProviderTile(QString provider, qreal size, QWidget* parent = nullptr);
  // The provider's tile colour (invalid for one not listed) and initial.
  static QColor brandColor(const QString& provider);
  static QString initial(const QString& provider);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString _provider;
  qreal _size;
};

// A group's header: tile, name, count, status and a chevron. One tap target.
class ModelProviderHeader : public Pressable {
  Q_OBJECT
 public:
  ModelProviderHeader(QString provider, int count, bool open, bool holdsCurrent, ProviderSummary summary,
                      std::function<void()> onTap, QWidget* parent = nullptr);

  const QString& provider() const { return _provider; }
  const ProviderSummary& summary() const { return _summary; }
  bool open() const { return _open; }
  bool holdsCurrent() const { return _holdsCurrent; }
  int count() const { return _count; }
  // A kept header's new member count and open state (a search or a toggle).
  void setShape(int count, bool open);
  // The status needs a line of its own at this width.
  bool wrapsAt(int width) const;
  bool wrapped() const { return wrapsAt(width()); }
  // The status box's width on one line, at the current text scale.
  qreal boxWidth() const;
  QRectF statusRect() const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  KitSemantics semantics() const override;

 protected:
  void paintContent(QPainter& p) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  qreal _nameWidth() const;
  qreal _countWidth() const;
  qreal _boxHeight() const;
  void _paintStatus(QPainter& p, const QRectF& box, bool wrappedLine);
  // Text measures at the current text scale; made again when it changes.
  struct Measures {
    qreal scale = -1;
    qreal name = 0, count = 0, box = 0, boxHeight = 0, line = 0, small = 0, label = 0, value = 0;
  };
  const Measures& _measures() const;
  mutable Measures _m;
  LineCache _lines;

  QString _provider;
  int _count;
  bool _open, _holdsCurrent;
  ProviderSummary _summary;
  bool _hover = false;
  QVariantAnimation* _turn = nullptr;
};
