#pragma once

// What the client reads about a consilium: the body of its reply block and
// the status of its turn, and the words every consilium view shows. The
// readers take any decoded JSON and never throw: a wrong type reads as absent.

#include <QColor>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>
#include <vector>

#include "core/json.h"
#include "state/models_face.h"

struct AppTokens;

namespace consilium {

// The field readers. Texts are trimmed, empty is absent and a text over
// `max` units keeps max - 1 of them and "…". Numbers must be JSON numbers;
// an integer outside the 32-bit range reads as absent.
std::optional<QString> str(const Json* v, int max = 4000);
std::optional<int> integer(const Json* v);
std::optional<double> num(const Json* v);
QStringList letters(const Json* v);

}  // namespace consilium

struct ConsiliumMember {
  QString letter;
  QString model;
  std::optional<QString> position;
  std::optional<QString> effort;
  std::optional<double> confidence;
  bool failed = false;
  int reads = 0;
};

struct ConsiliumBlock {
  static constexpr int kMaxMembers = 8;

  std::optional<QString> turn;
  std::optional<QString> chairEffort;
  std::optional<QString> summary;
  std::vector<ConsiliumMember> members;
  QString outcome;
  std::optional<double> confidence;
  std::optional<double> secs;
  QStringList dissent;
  std::optional<int> rounds;
  std::optional<int> calls;

  // None when the body is not JSON, has no usable member or no outcome.
  static std::optional<ConsiliumBlock> parse(const QString& body);
  static std::optional<ConsiliumBlock> fromJson(const Json& value);
  int answered() const;
  QString outcomeText() const;
};

struct ConsiliumSeat {
  QString letter;
  QString model;
  QString status = QStringLiteral("waiting");
  int chars = 0, thinkingChars = 0, reads = 0;
  std::optional<QString> position, phase, preview, effort;
  std::optional<bool> changed;

  static std::optional<ConsiliumSeat> fromJson(const Json& value);
};

struct ConsiliumAgreement {
  std::optional<QString> level;
  std::optional<QString> crux;
  std::vector<QStringList> groups;

  static std::optional<ConsiliumAgreement> fromJson(const Json& value);
};

struct ConsiliumAnswer {
  QString letter;
  QString model;
  bool failed = false;
  std::optional<QString> text, critique, position, because, effort, disputes;
  std::optional<double> confidence;
  std::optional<bool> changed;
  int reads = 0;

  static std::optional<ConsiliumAnswer> fromJson(const Json& value);
};

struct ConsiliumRound {
  int n = 0;
  QString kind = QStringLiteral("answers");
  std::optional<ConsiliumAgreement> agreement;
  std::vector<ConsiliumAnswer> answers;

  static std::optional<ConsiliumRound> fromJson(const Json& value);
};

struct ConsiliumVerdict {
  QString outcome;
  std::optional<double> confidence;
  QStringList dissent;
  std::optional<QString> summary;

  static std::optional<ConsiliumVerdict> fromJson(const Json& value);
};

struct ConsiliumState {
  std::vector<ConsiliumSeat> seats;
  std::vector<ConsiliumRound> rounds;
  std::optional<ConsiliumVerdict> verdict;
  QString stage;
  int round = 1;
  int roundsMax = 1;
  int calls = 0;
  double elapsedSeconds = 0;
  std::optional<QString> stopReason;

  static ConsiliumState fromJson(const Json& value);
  bool inReview() const;
  // The latest agreement that has groups.
  std::optional<ConsiliumAgreement> agreement() const;
};

QString outcomeWord(const QString& outcome, int answered, int dissent);
QString percentText(std::optional<double> share);
QString summaryLine(std::optional<int> calls, std::optional<int> rounds, std::optional<double> seconds);
QString durationWord(double seconds);
QString consiliumModel(const ModelsFace& state, const QString& id);
QString consiliumModelIn(const Json& models, const QString& id);
QString effortBadgeText(const std::optional<QString>& effort);
std::optional<QString> consiliumMaxEffort(const Json& models, const QString& id,
                                          const std::optional<QString>& explicitEffort = std::nullopt);
QString agreementLine(const std::vector<QStringList>& groups);
QString stageWord(const QString& stage);
QString stopWord(const QString& reason);
QString seatWord(const ConsiliumSeat& seat, bool inReview);
QString charsWord(qint64 count);
// (text colour, fill colour) of a seat letter.
std::pair<QColor, QColor> seatColors(const AppTokens& t, const QString& letter);
