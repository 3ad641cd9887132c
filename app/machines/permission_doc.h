#pragma once

// A chat's workspace permissions: the "workspace-v1" document as the app
// accepts it, the owner's edits and consents, the apply gate with the first
// unmet requirement, the ordered save body, and the load, save and revoke
// calls with their failure line. No widgets; the permission dialog shows it.

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QCoroTask>
#include <functional>
#include <optional>
#include <set>

#include "core/json.h"

namespace machines {

// The expiry line of a value; now: the local time to compare with.
QString permissionExpiryText(const Json& value, const QDateTime& now = {});

// The message of the first broken rule of a document, or none when it holds.
std::optional<QString> permissionDocProblem(const Json& doc);

enum class PermAnchor { full, executor, roots, vault, memory, schedules, google, apple, vaultKey };

struct PermCalls {
  std::function<QCoro::Task<Json>()> load;
  std::function<QCoro::Task<Json>(Json body)> save;
  std::function<QCoro::Task<Json>(qint64 revision)> revoke;
  std::function<bool()> isCurrent;
};

class PermissionDoc : public QObject {
  Q_OBJECT
 public:
  explicit PermissionDoc(PermCalls calls, QObject* parent = nullptr);

  // ---- the document and the edits
  const std::optional<Json>& doc() const { return _doc; }
  bool has(const char* key) const { return _doc && _doc->contains(key); }
  Json roots() const;
  Json vault() const;
  bool native() const;
  static QString rootKey(const Json& item);

  std::optional<QString> mode;
  int hours = 12;
  std::set<QString> pickedRoots;
  QStringList pickedVault;
  bool otherChats = false, schedules = false, google = false, apple = false;
  bool executorConsent = false, deviceConsent = false, vaultConsent = false, memoryConsent = false,
       scheduleConsent = false, googleConsent = false, appleConsent = false;
  bool fullConsent = false;
  bool consentDropped = false;
  bool busy = false;
  bool saved = false;
  std::optional<QString> error;

  // Edits, as the dialog makes them.
  void chooseMode(const QString& m);
  void chooseHours(int h);
  void tickFull(bool v);
  void tickRoot(const QString& key, bool v);
  void tickVault(const QString& id, bool v);
  void tickOtherChats(bool v);
  void tickSchedules(bool v);
  void tickGoogle(bool v);
  void tickApple(bool v);

  // ---- derived
  bool vaultDependenciesSelected() const;
  bool canApply() const;
  std::optional<std::pair<PermAnchor, QString>> missing() const;
  std::optional<QString> applyReason() const;
  // The folder and vault sections show without a machine of the chat, and
  // with one whenever they hold picks, so no pick is ever hidden.
  bool showsRoots() const;
  bool showsVault() const;
  // now: the UTC time the expiry counts from.
  Json saveBody(const QDateTime& nowUtc) const;

  // ---- calls
  QCoro::Task<> load();
  QCoro::Task<> save();
  QCoro::Task<> revoke();

 Q_SIGNALS:
  void changed();

 private:
  void _dropFull();
  void _accept(const Json& doc, bool saving);
  bool _gate() const;
  QCoro::Task<> _request(std::function<QCoro::Task<Json>()> call, bool saving);

  PermCalls _calls;
  std::optional<Json> _doc;
};

}  // namespace machines
