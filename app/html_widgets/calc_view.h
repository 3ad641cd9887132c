#pragma once

// The calculator card: inputs as controls (number fields with plus and
// minus, sliders, option chips, switches, short texts), the results with
// the first one large, the chart of the block's series and the question
// button. Every change recomputes results and chart at once, locally.

#include <QPointer>
#include <QString>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "forms/block_parts.h"
#include "reply/reply_body.h"
#include "html_widgets/calculator.h"

class QLineEdit;
class QSlider;

namespace md {
struct BuildContext;
}

namespace html_widgets {

// The number field's filter: keeps one leading sign, the first decimal
// separator (written ",") and digits, groups the whole part by three with
// no-break spaces from five digits on, and keeps the caret after the same
// kept character. Gives the text and the caret.
std::pair<QString, int> groupedNumberEdit(const QString& text, int caret);

double niceStep(double x);
QString compactNumber(double x);

// What the chart draws for its data at a width.
struct UiChartPlan {
  bool bars = false;
  bool dots = false;
  bool area = false;
  double yMin = 0, yMax = 1;  // the axis
  double xMin = 0, xMax = 1;
  qreal barWidth = 0;
  std::vector<std::pair<double, QString>> bottom;  // x value (bars: group index), text
  std::vector<std::pair<double, QString>> left;    // y value, text
  QString accessible;
};
UiChartPlan planUiChart(const UiChartData& data, const UiChart& chart);

class UiBlockView : public forms::ActionBlock {
 public:
  UiBlockView(feed::RichBlockContext env, std::shared_ptr<const UiBlock> block, feed::BlockPtr pin = nullptr);
  ~UiBlockView() override;

  const UiBlock& block() const { return *_block; }
  const feed::BlockPtr& pin() const { return _pin; }
  // A later body of the same block: the maps made from the first one stay.
  void setBlock(std::shared_ptr<const UiBlock> block);
  const UiValues& values() const { return _values; }
  const UiTexts& texts() const { return _texts; }
  bool sent() const { return _sent; }
  // The results and the chart data of the last build.
  const std::vector<double>& results() const { return _results; }
  const std::optional<UiChartData>& chartData() const { return _chart; }
  bool askShown() const;
  static int columnsAt(qreal width) { return width >= 560 ? 2 : 1; }

  void set(const QString& id, double value);
  void bump(const QString& id, int direction);
  void ask();
  // The field of a number or text input, the slider of a slider; made on first use.
  QLineEdit* field(const QString& id);
  QSlider* slider(const QString& id);
  int sliderSteps(const QString& id) const;

 protected:
  feed::BlockPtr build() override;

 private:
  void _fill();
  const UiInput* _input(const QString& id) const;
  feed::BlockPtr _control(const UiInput& input);
  feed::BlockPtr _outputs();

  feed::RichBlockContext _env;
  std::shared_ptr<const UiBlock> _block;
  feed::BlockPtr _pin;
  bool _filled = false;
  UiValues _values;
  UiTexts _texts;
  std::map<QString, forms::Owned<QLineEdit>> _ctl;
  std::map<QString, forms::Owned<QSlider>> _sliders;
  std::vector<double> _results;
  std::optional<UiChartData> _chart;
  bool _sent = false;
  bool _syncing = false;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

feed::BlockPtr buildUiBlock(const md::BuildContext& context, const feed::RichBlockContext& env, const QString& body);

}  // namespace html_widgets
