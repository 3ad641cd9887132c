#pragma once

// Terminal output of the agent's commands read into coloured runs: the 16
// foreground colours and bold of SGR, every other escape removed, and a
// carriage return erasing back to the start of its line.

#include <QString>
#include <QtGlobal>
#include <optional>
#include <vector>

struct AnsiSpan {
  QString text;
  std::optional<int> fg;  // palette index 0 to 15; none: the base colour
  bool bold = false;

  bool operator==(const AnsiSpan&) const = default;
  // "AnsiSpan(text, fg: 1, bold: true)", a long text cut to 20 characters and "…".
  QString toString() const;
};

size_t qHash(const AnsiSpan& span, size_t seed = 0) noexcept;

// The runs of raw terminal text in order; their texts joined are the visible text.
std::vector<AnsiSpan> parseAnsi(const QString& raw);
// The visible text alone (copying the output).
QString stripAnsi(const QString& raw);

// The colour of a palette index (clamped to 0 to 15) for a dark or light theme, as ARGB (a QRgb).
quint32 ansiColor(int fg, bool dark);
