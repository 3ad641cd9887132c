#pragma once

// The machine install page: the server connects to a machine over SSH and
// installs the agent there (or again, onto a machine already listed). The
// owner picks a saved connection or describes a new one, picks, pastes or
// has the server make its key, ticks the grants and follows the install's
// five steps. Where the server cannot install by itself the page offers
// only the manual install, which the machines section then shows.

#include <QPointer>
#include <QWidget>
#include <QCoroTask>
#include <functional>
#include <memory>
#include <optional>

#include "core/json.h"
#include "platform/task_set.h"
#include "state/machines_face.h"

class AppButton;
class AppTextField;
class QVBoxLayout;

namespace machines {

class CatalogLoader;

// The rules of the form's fields: a problem text, or none.
bool isVaultName(const QString& name);
// Lower case, runs of other characters as one "_", at most 40; empty when
// that is no vault name.
QString vaultSlug(const QString& text);
std::optional<QString> nameProblem(const QString& name, const QStringList& taken, const QString& other = {});
std::optional<QString> hostProblem(const QString& host);
std::optional<QString> userProblem(const QString& user);
std::optional<QString> portProblem(const QString& port);
// A saved connection as its picker row reads.
QString connectionLabel(const Json& entry);
// The shell command that adds a public key to ~/.ssh/authorized_keys; none
// when the key holds a quote or a control character and could leave its quotes.
std::optional<QString> authorizeCommand(const QString& publicKey);

// The state of each of the five steps for an install status object.
struct InstallStep {
  QString step, title, state;  // state: "done", "running", "failed", "next"
};
QList<InstallStep> installSteps(const Json& status);

class MachineInstall : public QWidget {
  Q_OBJECT
 public:
  static constexpr auto kPoll = std::chrono::milliseconds(2000);

  MachineInstall(MachinesFace state, std::optional<Json> target, QWidget* parent = nullptr);
  ~MachineInstall() override;

  // Closes the dialog: with a text when the owner asked for the manual install.
  std::function<void(std::optional<QString>)> onClose;

  QString machineName() const;
  bool ready() const;
  bool manualOnly() const { return _manualOnly; }
  bool busy() const { return _busy; }
  const std::optional<QString>& problem() const { return _problem; }
  const std::optional<QString>& vaultProblem() const { return _vaultProblem; }
  const std::optional<QString>& connection() const { return _connection; }
  const QString& keyMode() const { return _keyMode; }
  const std::optional<QString>& vaultKey() const { return _vaultKey; }
  const std::optional<QString>& installId() const { return _installId; }
  const Json& installState() const { return _installState; }
  const std::optional<QString>& failedDevice() const { return _failedDevice; }
  int lostPolls() const { return _lostPolls; }
  bool polling() const { return _polling; }
  QString manualText() const;

  // What the buttons and pickers run.
  void setConnection(QString value);
  void setKeyChoice(const QString& value);
  QCoro::Task<> start();
  QCoro::Task<> makeKey();
  QCoro::Task<> loadVault();
  void back();
  void manual();

 private:
  QList<Json> _kind(const char* kind) const;
  QStringList _names() const;
  std::optional<QString> _keyOf(const QString& connection) const;
  std::optional<QString> _device() const;
  bool _keyReady() const;
  std::optional<QString> _keyNameProblem() const;
  void _onlyManual(std::exception_ptr error);
  void _named(const QString& text);
  void _keyFollows(const QString& connName);
  QCoro::Task<QString> _saveConnection();
  QCoro::Task<> _ask();
  void _armPoll();
  void _close(std::optional<QString> result);
  void _build();
  void _sync();
  QWidget* _form(QWidget* parent);
  QWidget* _connectionFields(QWidget* parent);
  QWidget* _publicKey(QWidget* parent);
  QWidget* _steps(QWidget* parent);
  QWidget* _pick(const QString& label, const QString& key, const QString& shown,
                 QList<std::pair<QString, QString>> options, const QString& chosen,
                 std::function<void(QString)> onPick, QWidget* parent);
  AppTextField* _field(const QString& label, const QString& key, const QString& hint, QString* text,
                       std::function<void(const QString&)> onChanged, QWidget* parent);
  void _fillGrants();

  MachinesFace _state;
  std::optional<Json> _target;
  CatalogLoader* _loader = nullptr;
  QStringList _chosen;
  bool _manualOnly = false;
  std::optional<QString> _manualReason;
  std::optional<QList<Json>> _vault;
  std::optional<QString> _vaultProblem;
  std::optional<QString> _connection;
  QString _name, _connName, _host, _user, _port = QStringLiteral("22"), _keyName, _keyText;
  bool _connNameTyped = false, _keyNameTyped = false;
  QString _keyMode = QStringLiteral("vault");
  std::optional<QString> _vaultKey;
  std::optional<QString> _madeKey, _madePublic;
  bool _busy = false;
  std::optional<QString> _problem;
  std::optional<QString> _installId;
  Json _installState = Json::object();
  std::optional<QString> _failedDevice;
  int _lostPolls = 0;
  std::shared_ptr<void> _pollTimer;
  bool _polling = false;
  bool _closed = false;

  QVBoxLayout* _outer = nullptr;
  QWidget* _page = nullptr;
  QWidget* _grants = nullptr;
  AppButton* _startButton = nullptr;
  AppButton* _makeButton = nullptr;
  QMap<QString, QPointer<AppTextField>> _fields;
  platform::TaskSet _tasks;  // the page's own loads; last, so they abort first
};

// Opens the page as a dialog a tap outside does not close; answers the
// manual-install request (the name typed, or empty for a reinstall), or
// none when it was closed otherwise.
QCoro::Task<std::optional<QString>> openMachineInstall(QWidget* context, MachinesFace state, std::optional<Json> target);

}  // namespace machines
