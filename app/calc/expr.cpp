#include "calc/expr.h"

#include "core/js_text.h"

#include <algorithm>
#include <array>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <vector>

namespace calc {

ExprError::ExprError(const QString& message)
    : std::runtime_error(("ExprError: " + message).toStdString()), message_(message) {}

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int kMaxLength = 500;
constexpr int kMaxDepth = 50;

enum class Kind { Num, Var, Un, Bin, Cond, Call };

}  // namespace

struct ExprNode {
  Kind kind = Kind::Num;
  double value = 0;
  QString text;  // the name, the operator or the function
  std::vector<std::unique_ptr<ExprNode>> kids;
};

namespace {

using NodePtr = std::unique_ptr<ExprNode>;

struct Tok {
  char kind = 'e';  // n number, i name, o operator, e end
  QString text;
  double value = 0;
};

[[noreturn]] void fail(const QString& message) { throw ExprError(message); }

QString quoted(const QString& head, const QString& what) {
  return head + QStringLiteral("«") + what + QStringLiteral("»");
}

bool isDigit(QChar c) { return c >= u'0' && c <= u'9'; }
bool startsName(QChar c) {
  const char16_t u = c.unicode();
  return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || u == u'_' || (u >= 0x0400 && u <= 0x04FF);
}

// The characters of a number token, read as C reads a decimal.
double readNumber(const QString& chars) {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
  const QByteArray bytes = chars.toLatin1();
  char* end = nullptr;
  const double v = strtod_l(bytes.constData(), &end, c);
  if (end != bytes.constData() + bytes.size() || !std::isfinite(v)) fail(QStringLiteral("число"));
  return v;
}

std::vector<Tok> lex(const QString& s) {
  std::vector<Tok> toks;
  const qsizetype n = s.size();
  qsizetype i = 0;
  auto at = [&](qsizetype k) { return k < n ? s.at(k) : QChar(); };
  while (i < n) {
    const QChar c = s.at(i);
    const char16_t u = c.unicode();
    if (u == u'\t' || u == u'\n' || u == u'\r' || u == u' ' || u == 0x00A0) {
      ++i;
      continue;
    }
    if (isDigit(c) || (u == u'.' && isDigit(at(i + 1)))) {
      const qsizetype from = i;
      while (isDigit(at(i))) ++i;
      if (at(i) == u'.') {
        ++i;
        while (isDigit(at(i))) ++i;
      }
      if (at(i) == u'e' || at(i) == u'E') {
        qsizetype k = i + 1;
        if (at(k) == u'+' || at(k) == u'-') ++k;
        if (isDigit(at(k))) {
          while (isDigit(at(k))) ++k;
          i = k;
        }
      }
      const QString chars = s.mid(from, i - from);
      toks.push_back({'n', chars, readNumber(chars)});
      continue;
    }
    if (startsName(c)) {
      const qsizetype from = i;
      while (i < n && (startsName(s.at(i)) || isDigit(s.at(i)))) ++i;
      toks.push_back({'i', s.mid(from, i - from), 0});
      continue;
    }
    static const std::array<const char16_t*, 6> pairs{u"<=", u">=", u"==", u"!=", u"&&", u"||"};
    bool paired = false;
    for (const char16_t* p : pairs) {
      if (u == p[0] && at(i + 1) == p[1]) {
        toks.push_back({'o', QString::fromUtf16(p, 2), 0});
        i += 2;
        paired = true;
        break;
      }
    }
    if (paired) continue;
    QChar op = c;
    if (u == 0x2212) op = u'-';
    else if (u == 0x00D7) op = u'*';
    else if (u == 0x00F7) op = u'/';
    if (!QStringView(u"+-*/%^<>!?:(),").contains(op)) fail(quoted(QStringLiteral("символ "), QString(c)));
    toks.push_back({'o', QString(op), 0});
    ++i;
  }
  toks.push_back({'e', QString(), 0});
  return toks;
}

struct Arity {
  const char16_t* name;
  int min;
  int max;  // -1: no maximum
};

constexpr std::array<Arity, 16> kFunctions{{
    {u"min", 1, -1}, {u"max", 1, -1}, {u"round", 1, 2}, {u"floor", 1, 1},
    {u"ceil", 1, 1}, {u"abs", 1, 1}, {u"sqrt", 1, 1}, {u"pow", 2, 2},
    {u"log", 1, 1}, {u"ln", 1, 1}, {u"exp", 1, 1}, {u"sin", 1, 1},
    {u"cos", 1, 1}, {u"tan", 1, 1}, {u"clamp", 3, 3}, {u"if", 3, 3},
}};

const Arity* function(const QString& name) {
  for (const Arity& f : kFunctions)
    if (name == QStringView(f.name)) return &f;
  return nullptr;
}

NodePtr node(Kind kind, QString text = {}, double value = 0) {
  auto n = std::make_unique<ExprNode>();
  n->kind = kind;
  n->text = std::move(text);
  n->value = value;
  return n;
}

NodePtr binary(QString op, NodePtr left, NodePtr right) {
  NodePtr n = node(Kind::Bin, std::move(op));
  n->kids.push_back(std::move(left));
  n->kids.push_back(std::move(right));
  return n;
}

class Parser {
 public:
  explicit Parser(std::vector<Tok> toks) : toks_(std::move(toks)) {}

  NodePtr formula() {
    NodePtr root = ternary();
    if (cur().kind != 'e') fail(quoted(QStringLiteral("лишнее "), cur().text));
    return root;
  }
  QStringList takeNames() { return std::move(names_); }

 private:
  // One open nesting level for as long as it lives.
  struct Level {
    explicit Level(int& depth) : depth_(depth) {
      if (depth_ + 1 > kMaxDepth) fail(QStringLiteral("слишком глубоко"));
      ++depth_;
    }
    ~Level() { --depth_; }
    Level(const Level&) = delete;
    Level& operator=(const Level&) = delete;
    int& depth_;
  };

  const Tok& cur() const { return toks_[pos_]; }
  bool isOp(const char16_t* op) const { return cur().kind == 'o' && cur().text == QStringView(op); }
  bool isOpAny(std::initializer_list<const char16_t*> ops) const {
    for (const char16_t* op : ops)
      if (isOp(op)) return true;
    return false;
  }
  void next() {
    if (pos_ + 1 < toks_.size()) ++pos_;
  }

  NodePtr ternary() {
    Level level(depth_);
    NodePtr cond = logicalOr();
    if (!isOp(u"?")) return cond;
    next();
    NodePtr then = ternary();
    if (!isOp(u":")) fail(QStringLiteral("нужно «:»"));
    next();
    NodePtr otherwise = ternary();
    NodePtr n = node(Kind::Cond);
    n->kids.push_back(std::move(cond));
    n->kids.push_back(std::move(then));
    n->kids.push_back(std::move(otherwise));
    return n;
  }

  template <typename Next>
  NodePtr chain(std::initializer_list<const char16_t*> ops, Next nextLevel) {
    NodePtr left = (this->*nextLevel)();
    while (isOpAny(ops)) {
      QString op = cur().text;
      next();
      left = binary(std::move(op), std::move(left), (this->*nextLevel)());
    }
    return left;
  }

  NodePtr logicalOr() { return chain({u"||"}, &Parser::logicalAnd); }
  NodePtr logicalAnd() { return chain({u"&&"}, &Parser::equality); }
  NodePtr equality() { return chain({u"==", u"!="}, &Parser::relation); }
  NodePtr relation() { return chain({u"<", u">", u"<=", u">="}, &Parser::additive); }
  NodePtr additive() { return chain({u"+", u"-"}, &Parser::multiplicative); }
  NodePtr multiplicative() { return chain({u"*", u"/", u"%"}, &Parser::unary); }

  NodePtr unary() {
    if (isOpAny({u"-", u"+", u"!"})) {
      Level level(depth_);
      NodePtr n = node(Kind::Un, cur().text);
      next();
      n->kids.push_back(unary());
      return n;
    }
    return power();
  }

  NodePtr power() {
    NodePtr base = atom();
    if (!isOp(u"^")) return base;
    next();
    return binary(QStringLiteral("^"), std::move(base), unary());
  }

  NodePtr atom() {
    const Tok tok = cur();
    if (tok.kind == 'n') {
      next();
      return node(Kind::Num, tok.text, tok.value);
    }
    if (tok.kind == 'i') {
      next();
      if (!isOp(u"(")) {
        if (!names_.contains(tok.text)) names_ << tok.text;
        return node(Kind::Var, tok.text);
      }
      const Arity* f = function(tok.text);
      if (!f) fail(QStringLiteral("функция ") + tok.text);
      next();
      NodePtr call = node(Kind::Call, tok.text);
      if (!isOp(u")")) {
        call->kids.push_back(ternary());
        while (isOp(u",")) {
          next();
          call->kids.push_back(ternary());
        }
      }
      if (!isOp(u")")) fail(QStringLiteral("нужно «)»"));
      next();
      const int count = int(call->kids.size());
      if (count < f->min || (f->max >= 0 && count > f->max)) fail(QStringLiteral("аргументы ") + tok.text);
      return call;
    }
    if (tok.kind == 'o' && tok.text == u"(") {
      next();
      NodePtr inner = ternary();
      if (!isOp(u")")) fail(QStringLiteral("нужно «)»"));
      next();
      return inner;
    }
    if (tok.kind == 'e') fail(QStringLiteral("неожиданный конец"));
    fail(quoted(QStringLiteral("не ждали "), tok.text));
  }

  std::vector<Tok> toks_;
  size_t pos_ = 0;
  int depth_ = 0;
  QStringList names_;
};

double finiteOrNaN(double v) { return std::isfinite(v) ? v : kNaN; }

double roundHalfUp(double x) { return std::isfinite(x) ? std::round(x) : kNaN; }

double powOf(double a, double b) {
  if (a == 0 && b < 0) return kNaN;
  return finiteOrNaN(std::pow(a, b));
}

double truth(double v) { return v != 0 ? 1 : 0; }

double evalNode(const ExprNode& n, const Vars& vars);

double call(const ExprNode& n, const Vars& vars) {
  const QString& f = n.text;
  if (f == u"if") {
    const double c = evalNode(*n.kids[0], vars);
    if (std::isnan(c)) return kNaN;
    return evalNode(*n.kids[c != 0 ? 1 : 2], vars);
  }
  std::vector<double> a;
  a.reserve(n.kids.size());
  for (const auto& kid : n.kids) {
    const double v = evalNode(*kid, vars);
    if (std::isnan(v)) return kNaN;
    a.push_back(v);
  }
  double r = kNaN;
  if (f == u"min" || f == u"max") {
    r = a[0];
    for (double v : a) r = f == u"min" ? std::min(r, v) : std::max(r, v);
  } else if (f == u"round") {
    if (a.size() == 1) {
      r = roundHalfUp(a[0]);
    } else {
      const double digits = roundHalfUp(a[1]);
      if (std::isnan(digits)) return kNaN;
      const int k = int(std::clamp(digits, -12.0, 12.0));
      static constexpr std::array<double, 13> tens{1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12};
      const double scale = k >= 0 ? tens[size_t(k)] : std::pow(10.0, k);
      r = roundHalfUp(a[0] * scale) / scale;
    }
  } else if (f == u"floor") {
    r = std::floor(a[0]);
  } else if (f == u"ceil") {
    r = std::ceil(a[0]);
  } else if (f == u"abs") {
    r = std::fabs(a[0]);
  } else if (f == u"sqrt") {
    r = a[0] < 0 ? kNaN : std::sqrt(a[0]);
  } else if (f == u"pow") {
    r = powOf(a[0], a[1]);
  } else if (f == u"log") {
    r = a[0] > 0 ? std::log(a[0]) / 2.302585092994046 : kNaN;
  } else if (f == u"ln") {
    r = a[0] > 0 ? std::log(a[0]) : kNaN;
  } else if (f == u"exp") {
    r = std::exp(a[0]);
  } else if (f == u"sin") {
    r = std::sin(a[0]);
  } else if (f == u"cos") {
    r = std::cos(a[0]);
  } else if (f == u"tan") {
    r = std::tan(a[0]);
  } else if (f == u"clamp") {
    r = a[1] > a[2] ? kNaN : std::min(std::max(a[0], a[1]), a[2]);
  }
  return finiteOrNaN(r);
}

double evalBinary(const ExprNode& n, const Vars& vars) {
  const QString& op = n.text;
  const double l = evalNode(*n.kids[0], vars);
  if (op == u"&&" || op == u"||") {
    if (std::isnan(l)) return kNaN;
    if (op == u"&&" && l == 0) return 0;
    if (op == u"||" && l != 0) return 1;
    const double r = evalNode(*n.kids[1], vars);
    return std::isnan(r) ? kNaN : truth(r);
  }
  const double r = evalNode(*n.kids[1], vars);
  if (std::isnan(l) || std::isnan(r)) return kNaN;
  const char16_t c = op.at(0).unicode();
  if (op.size() == 2) {
    if (op == u"<=") return l <= r ? 1 : 0;
    if (op == u">=") return l >= r ? 1 : 0;
    const bool equal = std::fabs(l - r) <= 1e-12 * std::max({std::fabs(l), std::fabs(r), 1.0});
    return (op == u"==") == equal ? 1 : 0;
  }
  switch (c) {
    case u'+': return l + r;
    case u'-': return l - r;
    case u'*': return l * r;
    case u'/': return r == 0 ? kNaN : l / r;
    case u'%': return r == 0 ? kNaN : std::fmod(l, r);
    case u'^': return powOf(l, r);
    case u'<': return l < r ? 1 : 0;
    case u'>': return l > r ? 1 : 0;
    default: return kNaN;
  }
}

double evalNode(const ExprNode& n, const Vars& vars) {
  switch (n.kind) {
    case Kind::Num:
      return n.value;
    case Kind::Var: {
      const auto it = vars.constFind(n.text);
      if (it != vars.constEnd()) return *it;
      if (n.text == u"pi") return 3.141592653589793;
      if (n.text == u"e") return 2.718281828459045;
      return kNaN;
    }
    case Kind::Un: {
      const double v = evalNode(*n.kids[0], vars);
      if (std::isnan(v)) return kNaN;
      if (n.text == u"-") return -v;
      if (n.text == u"!") return v == 0 ? 1 : 0;
      return v;
    }
    case Kind::Bin:
      return evalBinary(n, vars);
    case Kind::Cond: {
      const double c = evalNode(*n.kids[0], vars);
      if (std::isnan(c)) return kNaN;
      return evalNode(*n.kids[c != 0 ? 1 : 2], vars);
    }
    case Kind::Call:
      return call(n, vars);
  }
  return kNaN;
}

}  // namespace

Expr::Expr(std::shared_ptr<const ExprNode> root, QStringList names)
    : root_(std::move(root)), names_(std::move(names)) {}

Expr Expr::parse(const QString& text) {
  if (jsTrimmed(text).isEmpty()) fail(QStringLiteral("пусто"));
  if (text.size() > kMaxLength) fail(QStringLiteral("слишком длинно"));
  Parser parser(lex(text));
  NodePtr root = parser.formula();
  return Expr(std::shared_ptr<const ExprNode>(std::move(root)), parser.takeNames());
}

std::optional<Expr> Expr::tryParse(const QString& text) {
  try {
    return parse(text);
  } catch (const ExprError&) {
    // Not a formula: the caller shows the text as it is.
    return std::nullopt;
  }
}

double Expr::eval(const Vars& vars) const { return finiteOrNaN(evalNode(*root_, vars)); }

}  // namespace calc
