#pragma once

// What this user's sponsorship of guests from other servers cost this month:
// the total against the cap and one line per shared chat. Loaded once when
// federation is on; shows nothing until there is something to show.

#include <QWidget>
#include <optional>

#include "platform/task_set.h"
#include "state/federation.h"
#include "state/usage_face.h"

class QVBoxLayout;

namespace usage {

class FedSponsorUsageSection : public QWidget {
  Q_OBJECT
 public:
  explicit FedSponsorUsageSection(UsageFace face, QWidget* parent = nullptr);
  const std::optional<FedSponsorUsage>& usage() const { return _usage; }
  // Ends when the load has (at once without federation).
  platform::Completion* loaded() const { return _loaded.get(); }

  // The total line: "Этот месяц: $4.03 из $20 · 17 ходов".
  static QString totalLine(const FedSponsorUsage& usage);
  // An item's right side: "14 ходов · $3.42".
  static QString itemValue(const FedSponsorItem& item);

 private:
  QCoro::Task<> _load();
  void _rebuild();

  UsageFace _session;
  std::optional<FedSponsorUsage> _usage;
  QVBoxLayout* _column;
  std::shared_ptr<platform::Completion> _loaded;
  platform::TaskSet _tasks;
};

}  // namespace usage
