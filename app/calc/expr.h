#pragma once

// The calculators' formula language: numbers, names, + - * / % ^, comparisons,
// && || !, ?: and a fixed set of functions. Every value is a double; NaN is
// "no value" and spreads through everything. Parsing can fail with ExprError;
// evaluation never fails.
//
//   const Expr e = Expr::parse(u"price * (1 + vat / 100)"_s);
//   e.eval({{u"price"_s, 100}, {u"vat"_s, 20}});  // 120
//   e.names();                                     // price, vat

#include <QHash>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <stdexcept>

namespace calc {

using Vars = QHash<QString, double>;

// A parse failure; `message()` is one of the fixed Russian texts.
class ExprError : public std::runtime_error {
 public:
  explicit ExprError(const QString& message);
  const QString& message() const { return message_; }
  // "ExprError: " and the message.
  QString text() const { return QStringLiteral("ExprError: ") + message_; }

 private:
  QString message_;
};

struct ExprNode;

class Expr {
 public:
  // Throws ExprError.
  static Expr parse(const QString& text);
  // No formula where parse throws ExprError.
  static std::optional<Expr> tryParse(const QString& text);

  // The value for `vars`, NaN when there is none. `pi` and `e` are built in
  // unless `vars` holds them.
  double eval(const Vars& vars = {}) const;

  // The names used as variables, each once, in order of first use.
  const QStringList& names() const { return names_; }

 private:
  Expr(std::shared_ptr<const ExprNode> root, QStringList names);
  std::shared_ptr<const ExprNode> root_;
  QStringList names_;
};

}  // namespace calc
