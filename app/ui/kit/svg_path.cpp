#include "ui/kit/svg_path.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <numbers>
#include <optional>

namespace {

constexpr double kPi = std::numbers::pi;

bool isWsp(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Number of arguments of each command, or 0 for Z; -1 for characters that are no command.
int argumentCount(char c) {
  constexpr std::string_view kCommands = "mlhvcsqtaz";
  constexpr int kCounts[] = {2, 2, 1, 1, 6, 4, 4, 2, 7, 0};
  const char lower = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
  const std::size_t at = kCommands.find(lower);
  return at == std::string_view::npos ? -1 : kCounts[at];
}

// Adds the elliptical arc from `from` to `to` as cubic curves of at most a quarter turn each.
void arcTo(QPainterPath& path, QPointF from, double rx, double ry, double rotation, bool large,
           bool sweep, QPointF to) {
  if (from == to) return;
  rx = std::fabs(rx);
  ry = std::fabs(ry);
  if (rx == 0 || ry == 0) {
    path.lineTo(to);
    return;
  }
  const double phi = rotation * kPi / 180;
  const double cp = std::cos(phi), sp = std::sin(phi);
  const double dx = (from.x() - to.x()) / 2, dy = (from.y() - to.y()) / 2;
  const double x1 = cp * dx + sp * dy, y1 = -sp * dx + cp * dy;
  const double lambda = x1 * x1 / (rx * rx) + y1 * y1 / (ry * ry);
  if (lambda > 1) {
    rx *= std::sqrt(lambda);
    ry *= std::sqrt(lambda);
  }
  const double rx2 = rx * rx, ry2 = ry * ry;
  const double num = rx2 * ry2 - rx2 * y1 * y1 - ry2 * x1 * x1;
  const double den = rx2 * y1 * y1 + ry2 * x1 * x1;
  const double coef = (large != sweep ? 1 : -1) * std::sqrt(std::max(0.0, num / den));
  const double cxp = coef * rx * y1 / ry, cyp = -coef * ry * x1 / rx;
  const double cx = cp * cxp - sp * cyp + (from.x() + to.x()) / 2;
  const double cy = sp * cxp + cp * cyp + (from.y() + to.y()) / 2;

  auto angle = [](double ux, double uy, double vx, double vy) {
    return std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
  };
  const double ux = (x1 - cxp) / rx, uy = (y1 - cyp) / ry;
  const double vx = (-x1 - cxp) / rx, vy = (-y1 - cyp) / ry;
  const double start = angle(1, 0, ux, uy);
  double extent = angle(ux, uy, vx, vy);
  if (!sweep && extent > 0) extent -= 2 * kPi;
  if (sweep && extent < 0) extent += 2 * kPi;

  const int segments = std::max(1, int(std::ceil(std::fabs(extent) / (kPi / 2) - 1e-9)));
  const double delta = extent / segments;
  const double k = 4.0 / 3.0 * std::tan(delta / 4);
  auto point = [&](double t) {
    return QPointF(cx + rx * std::cos(t) * cp - ry * std::sin(t) * sp,
                   cy + rx * std::cos(t) * sp + ry * std::sin(t) * cp);
  };
  auto tangent = [&](double t) {
    return QPointF(-rx * std::sin(t) * cp - ry * std::cos(t) * sp,
                   -rx * std::sin(t) * sp + ry * std::cos(t) * cp);
  };
  for (int i = 0; i < segments; ++i) {
    const double t1 = start + i * delta, t2 = t1 + delta;
    const QPointF end = i + 1 == segments ? to : point(t2);
    path.cubicTo(point(t1) + k * tangent(t1), point(t2) - k * tangent(t2), end);
  }
}

class Parser {
 public:
  explicit Parser(std::string_view s) : _s(s) {}

  SvgPath run() {
    SvgPath out;
    skipWsp();
    bool first = true;
    while (_i < _s.size()) {
      const std::size_t at = _i;
      const char command = _s[_i];
      const int count = argumentCount(command);
      if (count < 0 || (first && command != 'M' && command != 'm')) {
        out.errorAt = std::ptrdiff_t(at);
        break;
      }
      first = false;
      ++_i;
      skipWsp();
      if (count == 0) {
        close(out.path);
        continue;
      }
      // One or more argument groups; repeats of M and m are line segments.
      char current = command;
      bool failed = false;
      do {
        std::array<double, 7> args{};
        if (!readArguments(current, count, args)) {
          failed = true;
          break;
        }
        apply(out.path, current, args);
        if (current == 'M') current = 'L';
        if (current == 'm') current = 'l';
      } while (_i < _s.size() && startsNumber(_s[_i]));
      if (failed || _trailingComma) {
        out.errorAt = std::ptrdiff_t(failed ? _i : _commaAt);
        break;
      }
    }
    return out;
  }

 private:
  void skipWsp() {
    while (_i < _s.size() && isWsp(_s[_i])) ++_i;
  }

  // Whitespace with at most one comma; remembers a comma that nothing followed yet.
  void skipCommaWsp() {
    skipWsp();
    _trailingComma = false;
    if (_i < _s.size() && _s[_i] == ',') {
      _commaAt = _i++;
      skipWsp();
      _trailingComma = true;
    }
  }

  static bool startsNumber(char c) { return isDigit(c) || c == '.' || c == '-' || c == '+'; }

  std::optional<double> number() {
    const std::size_t begin = _i;
    std::size_t j = _i;
    bool negative = false;
    if (j < _s.size() && (_s[j] == '+' || _s[j] == '-')) negative = _s[j++] == '-';
    const std::size_t digitsAt = j;
    bool digits = false;
    auto digitRun = [&] {
      const std::size_t from = j;
      while (j < _s.size() && isDigit(_s[j])) ++j;
      digits = digits || j > from;
    };
    digitRun();
    if (j < _s.size() && _s[j] == '.') {
      ++j;
      digitRun();
    }
    if (!digits) return std::nullopt;
    // An exponent counts only with digits after it.
    if (j < _s.size() && (_s[j] == 'e' || _s[j] == 'E')) {
      std::size_t k = j + 1;
      if (k < _s.size() && (_s[k] == '+' || _s[k] == '-')) ++k;
      if (k < _s.size() && isDigit(_s[k])) {
        while (k < _s.size() && isDigit(_s[k])) ++k;
        j = k;
      }
    }
    // from_chars takes no sign but does take ".5", "5." and "1.e5".
    const char* first = _s.data() + digitsAt;
    const char* last = _s.data() + j;
    double value = 0;
    const auto [end, ec] = std::from_chars(first, last, value);
    if (ec != std::errc() || end != last || !std::isfinite(value)) {
      _i = begin;
      return std::nullopt;
    }
    _i = j;
    return negative ? -value : value;
  }

  std::optional<double> flag() {
    if (_i < _s.size() && (_s[_i] == '0' || _s[_i] == '1')) return _s[_i++] == '1' ? 1 : 0;
    return std::nullopt;
  }

  bool readArguments(char command, int count, std::array<double, 7>& args) {
    const bool arc = command == 'A' || command == 'a';
    for (int k = 0; k < count; ++k) {
      const std::optional<double> v = arc && (k == 3 || k == 4) ? flag() : number();
      if (!v) return false;
      args[std::size_t(k)] = *v;
      skipCommaWsp();
    }
    return true;
  }

  // Starts a new sub-path at the current point when the last one was closed.
  void ensureStarted(QPainterPath& path) {
    if (_closed) {
      path.moveTo(_cur);
      _closed = false;
    }
  }

  void close(QPainterPath& path) {
    if (!_closed) path.closeSubpath();
    _cur = _start;
    _closed = true;
    _last = 'Z';
  }

  void apply(QPainterPath& path, char command, const std::array<double, 7>& a) {
    const bool rel = command >= 'a' && command <= 'z';
    const char c = char(rel ? command - 'a' + 'A' : command);
    const QPointF base = rel ? _cur : QPointF();
    auto pt = [&](int k) { return base + QPointF(a[std::size_t(k)], a[std::size_t(k + 1)]); };
    switch (c) {
      case 'M':
        _cur = _start = pt(0);
        path.moveTo(_cur);
        _closed = false;
        break;
      case 'L':
        ensureStarted(path);
        _cur = pt(0);
        path.lineTo(_cur);
        break;
      case 'H':
        ensureStarted(path);
        _cur.setX(rel ? _cur.x() + a[0] : a[0]);
        path.lineTo(_cur);
        break;
      case 'V':
        ensureStarted(path);
        _cur.setY(rel ? _cur.y() + a[0] : a[0]);
        path.lineTo(_cur);
        break;
      case 'C':
        ensureStarted(path);
        _ctrl = pt(2);
        _cur = pt(4);
        path.cubicTo(pt(0), _ctrl, _cur);
        break;
      case 'S': {
        ensureStarted(path);
        const QPointF c1 = _last == 'C' || _last == 'S' ? 2 * _cur - _ctrl : _cur;
        _ctrl = pt(0);
        _cur = pt(2);
        path.cubicTo(c1, _ctrl, _cur);
        break;
      }
      case 'Q':
        ensureStarted(path);
        _ctrl = pt(0);
        _cur = pt(2);
        path.quadTo(_ctrl, _cur);
        break;
      case 'T':
        ensureStarted(path);
        _ctrl = _last == 'Q' || _last == 'T' ? 2 * _cur - _ctrl : _cur;
        _cur = pt(0);
        path.quadTo(_ctrl, _cur);
        break;
      case 'A': {
        ensureStarted(path);
        const QPointF to = pt(5);
        arcTo(path, _cur, a[0], a[1], a[2], a[3] != 0, a[4] != 0, to);
        _cur = to;
        break;
      }
      default:
        break;
    }
    _last = c;
  }

  std::string_view _s;
  std::size_t _i = 0;
  bool _trailingComma = false;
  std::size_t _commaAt = 0;
  QPointF _cur, _start, _ctrl;
  bool _closed = false;
  char _last = 0;
};

}  // namespace

SvgPath parseSvgPath(std::string_view data) { return Parser(data).run(); }
