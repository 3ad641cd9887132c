#pragma once

// The administrator's settings section "Федерация": the paired servers,
// their policies, suspension and removal, and pairing a new server.

#include <QCoroTask>
#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "platform/task_set.h"
#include "state/federation.h"
#include "state/federation_face.h"

class AppTextField;
class QVBoxLayout;

namespace sharing {

// "ещё не было", or dd.MM.yyyy HH:mm in local time.
QString _when(const std::optional<QDateTime>& when);
// The policy with the file size (MiB) and shadow limit of the fields; a
// field that is no whole number of at least 1 keeps the policy's value.
FedPolicy _readPolicy(const FedPolicy& policy, const QString& mb, const QString& shadows);
// The MiB shown for a size in bytes, halves away from zero.
QString fedMebibytes(qint64 bytes);

struct PeerStatus {
  QString label;
  enum class Tone { ok, warn, danger } tone;
};
PeerStatus _status(const FedPeer& peer);

// A fingerprint with its last 8 characters marked.
class FingerprintText : public QWidget {
  Q_OBJECT
 public:
  explicit FingerprintText(const QString& fingerprint, QWidget* parent = nullptr);
  // The plain head and the marked tail.
  const QString& head() const { return _head; }
  const QString& tail() const { return _tail; }

 private:
  QString _head, _tail;
};

// The five controls of a pairing's policy; choices are reported at once,
// the two number fields are read by the dialog that shows the form.
class PolicyForm : public QWidget {
  Q_OBJECT
 public:
  PolicyForm(FedPolicy policy, AppTextField* mb, AppTextField* shadows, std::function<void(FedPolicy)> onChanged,
              QWidget* parent = nullptr);
};

// The dialog "Политика связи"; the policy to save, none when cancelled.
QCoro::Task<std::optional<FedPolicy>> showPolicyDialog(QPointer<QWidget> context, FedPeer peer);

class FederationPage : public QWidget {
  Q_OBJECT
 public:
  explicit FederationPage(FederationFace state, QWidget* parent = nullptr);

  QCoro::Task<> load();
  QCoro::Task<> run(QCoro::Task<FedPeer> action);
  QCoro::Task<> remove(FedPeer peer);
  QCoro::Task<> policy(FedPeer peer);
  void replace(const FedPeer& peer);

  const std::optional<std::vector<FedPeer>>& peers() const { return _peers; }
  const std::optional<QString>& error() const { return _error; }
  bool busy() const { return _busy; }

 private:
  void _rebuild();
  QCoro::Task<> _open(FedPeer peer);

  FederationFace _state;
  std::optional<std::vector<FedPeer>> _peers;
  std::optional<QString> _error;
  bool _busy = false;
  QVBoxLayout* _column = nullptr;
  QWidget* _content = nullptr;
  platform::TaskSet _tasks;  // the page's load; it is aborted with it
};

// The section's page for the settings window.
QWidget* makeFederationPage(FederationFace state, QWidget* parent = nullptr);
// The page alone in a sheet, until the settings window holds it.
QCoro::Task<> showFederationSheet(QPointer<QWidget> context, FederationFace state);

}  // namespace sharing
