#pragma once

// Parcel tracking of replies ("velmora-parcel"): one parcel with its
// carrier, track number, status, pickup point and code, and tracking steps;
// the status words, the carriers known by name with their tracking pages,
// the masking of a pickup code and the request to watch the parcel.
// Model only: core and Qt Core.

#include <QString>
#include <optional>
#include <vector>

namespace picks {

struct ParcelPickup {
  std::optional<QString> code, place, address, hours, shelf, until;
};

struct ParcelStep {
  QString text;
  std::optional<QString> time, place;
  bool done = false;
};

struct ParcelBlock {
  QString carrier;
  std::optional<QString> carrierCode, track, statusText, eta, updated, from, to, weight;
  // created, transit, out, ready, delivered, exception, returned or unknown.
  QString status = QStringLiteral("unknown");
  ParcelPickup pickup;
  std::vector<ParcelStep> steps;  // at most 30

  static std::optional<ParcelBlock> parse(const QString& body);
  // One or two capital letters for the carrier's tile; empty when the name has none.
  QString initials() const;
  // The step to highlight as the present one.
  std::optional<int> currentStep() const;
  std::optional<QString> trackingUrl() const;
  QString watchText() const;
};

// The status word the card shows ("В пути"); unknown words read "Статус неизвестен".
QString parcelStatusWord(const QString& status);

// Carriers known by name: key, name pattern (case-insensitive) and the https
// tracking page whose first "{}" takes the track number.
struct KnownCarrier {
  QString key, pattern, page;
};
const std::vector<KnownCarrier>& knownCarriers();
std::optional<QString> knownCarrier(const std::optional<QString>& carrierCode, const QString& carrier);
std::optional<QString> parcelTrackingUrl(const std::optional<QString>& carrierCode, const QString& carrier,
                                         const std::optional<QString>& track);
// Which of the four tile tones a carrier's name takes: FNV-1a of its UTF-8 bytes, mod 4.
int carrierTone(const QString& carrier);
// The last run of the code other than "-", "–" and space as dots: "12-34-56" gives "12-34-••".
QString maskPickupCode(const QString& code);

}  // namespace picks
