#pragma once

// The company dossier block: one Russian company or entrepreneur as JSON,
// read into an immutable model, with the checks of its identifiers and the
// Russian number texts of the card.

#include <QString>
#include <optional>
#include <utility>
#include <vector>

#include "core/safe_url.h"

class QJsonValue;

namespace reply_cards {

struct CompanyFin {
  int year = 0;
  std::optional<double> revenue, profit, assets;
};

struct CompanyBlock {
  QString name, inn;
  std::optional<QString> fullName, ogrn, kpp, statusText, regDate, address, headName, headPost, headSince, okved,
      courtsUrl, source, date, url;
  QString status = QStringLiteral("unknown");
  std::optional<qint64> employees, courtsCount, courtsAsPlaintiff, courtsAsDefendant, fsspCount;
  std::optional<double> capital, courtsSum, debtsSum;
  std::vector<CompanyFin> fin;
  std::vector<std::pair<QString, QString>> risks;  // level, text
  std::optional<QString> risk;

  bool individual() const { return inn.size() == 12; }
  static std::optional<CompanyBlock> parse(const QString& body);
};

// The taxpayer number of a JSON text, white space removed, 10 or 12 digits.
std::optional<QString> companyInn(const QJsonValue& value);
bool innChecksumOk(const QString& inn);

QString ruNumShort(double value, bool whole = false);
QString moneyRu(double value);

}  // namespace reply_cards
