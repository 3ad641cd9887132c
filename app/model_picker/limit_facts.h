#pragma once

// The facts of the chat's model that its chip shows: the share of a usage
// window, money spent on a pay-per-token model, or the plan and recent tokens.
// Beside them the picker's compact usage strip and the money and token texts.

#include <QColor>
#include <QString>
#include <QWidget>
#include <optional>

#include "core/json.h"
#include "model_picker/line_cache.h"
#include "model_picker/model_sheet.h"
#include "state/models_face.h"

struct AppTokens;
class QPainter;

struct ChipFacts {
  QString label;                // without the provider prefix
  std::optional<double> used;   // 0..100, with a window
  QString qualifier;            // the window's short name, or the plan
  QString tip;                  // the whole sentence
  QString fact;                 // "42 %", "$1,25", "12 тыс ток."; may be empty
};

ChipFacts chipFactsOf(const ModelsFace& state, const Json& model);

// Red from 90 % used, amber from 70 %, else the secondary text colour.
QColor limitColor(const AppTokens& t, double used);
// A 34 x 4 bar with round ends: the track, filled from the left to used %.
void paintUsageBar(QPainter& p, const QRectF& box, double used, const QColor& fill, const QColor& track);

// A number, or text that spells a finite one (blanks around allowed).
std::optional<double> numberOf(const Json* v);

namespace billing {

// "$0", "<$0,0001", "$1,25", "$0,0042"; "неизвестно" for a value that is no number.
QString moneyText(const Json& value);
// "−$3", "$12", "$1,50"; smaller amounts as moneyText.
QString usdText(double value);
// "1,2 млрд", "3 млн", "12 тыс", "950".
QString tokensShort(double n);
// input − cached (kept in 0..input) + output of a usage row.
double freshTokens(const Json& row);

}  // namespace billing

// The short name, what remains and a bar of one usage window.
class LimitStrip : public QWidget {
  Q_OBJECT
 public:
  explicit LimitStrip(WindowLimit window, QWidget* parent = nullptr);

  const WindowLimit& window() const { return _window; }
  QString remainingText() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // The texts' widths and the line height at the current text scale.
  struct Measures {
    qreal scale = -1;
    qreal head = 0, rest = 0, line = 0;
  };
  const Measures& _measures() const;

  WindowLimit _window;
  mutable Measures _m;
  LineCache _lines;
};
