#pragma once

// The login screen: user name and password, the server address, and the
// second step the server may ask for (a code, or a passkey on a phone).

#include <QCoroTask>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "api/api.h"
#include "login/ai_consent.h"

class AppButton;
class AppIconButton;
class AppTextField;
class KitAnnouncer;
class KitLabel;
class LucideIcon;
class PasskeyLoginStep;
class PrivacyLinks;
class QScrollArea;
class QSpacerItem;
class QVBoxLayout;

class Login : public QWidget {
  Q_OBJECT
 public:
  using ApiFactory = std::function<std::shared_ptr<Api>(const QString& server)>;
  using EntryAction = std::function<QCoro::Task<bool>(std::shared_ptr<Api> api)>;

  // The address the user signs in at is kept in `prefs`.
  Login(QString server, std::optional<QString> notice, ApiFactory api, EntryAction enter, platform::Prefs& prefs,
        QWidget* parent = nullptr);
  ~Login() override;

  // The passkey step's poll period.
  std::chrono::milliseconds passkeyPollInterval{2000};
  // How the policy links open.
  OpenLink openLink = openLinkInBrowser;

  bool busy() const { return _busy; }
  const std::optional<QString>& errorText() const { return _error; }
  const std::optional<SecondFactor>& secondFactor() const { return _factor; }
  bool recoveryMode() const { return _recovery; }
  PasskeyLoginStep* passkeyStep() const { return _passkeyStep; }
  QString effectiveServer() const { return _effectiveServer(); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  // What a sign-in error asked for instead of a password.
  struct SecondFactorChallenge {
    QString code;
    std::optional<Json> extra;
  };

  QCoro::Task<> _submit();
  QCoro::Task<> _submitCode();
  QCoro::Task<> _finish(std::shared_ptr<Api> api, QString server);
  QCoro::Task<> _passkeyDone();
  void _passkeyBack(std::optional<QString> message);
  QWidget* _buildSecondFactor(const SecondFactorChallenge& challenge);
  QString _effectiveServer() const;

  // Runs _submit with nobody waiting.
  void _go();
  void _buildPasswordStep(QVBoxLayout* mainColumn);
  void _buildCodeStep();
  void _syncCodeStep();
  QWidget* _passkeyBoxShown();
  void _insertStep(QWidget* step);
  AppTextField* _serverField();
  AppTextField* _makeCodeField();
  void _dropSecondFactor();
  void _setRecovery(bool recovery);
  void _togglePassword();
  void _setBusy(bool busy);
  QString _codeHintText() const;
  void _tellMessage(const std::optional<QString>& shown);
  // Focuses a field that a message is about, its text selected.
  void _focusField(AppTextField* field);
  // Puts every view in line with the state.
  void _sync();
  void _syncLinks();
  // Keeps the card's top where it is when the message comes and goes.
  void _placeCard();
  void _queuePlaceCard();

  QString _server;
  std::optional<QString> _notice;
  ApiFactory _makeApi;
  EntryAction _enter;
  platform::Prefs& _prefs;

  std::optional<QString> _error;
  bool _busy = false;
  bool _serverShown = false;
  bool _passwordShown = false;
  bool _recovery = false;
  std::optional<SecondFactor> _factor;
  std::shared_ptr<Api> _factorApi;
  std::optional<SecondFactorChallenge> _challenge;

  // Views.
  QScrollArea* _scroll = nullptr;
  QWidget* _page = nullptr;
  QSpacerItem* _cardTop = nullptr;
  QWidget* _column = nullptr;
  bool _placeQueued = false;
  QWidget* _card = nullptr;
  QVBoxLayout* _cardColumn = nullptr;
  QWidget* _main = nullptr;
  QWidget* _challengePanel = nullptr;
  QWidget* _passwordStep = nullptr;
  QVBoxLayout* _passwordColumn = nullptr;
  AppTextField* _username = nullptr;
  AppTextField* _password = nullptr;
  AppIconButton* _eye = nullptr;
  AppButton* _serverToggle = nullptr;
  AppTextField* _serverInput = nullptr;
  AppButton* _submitButton = nullptr;
  QWidget* _codeStep = nullptr;
  QVBoxLayout* _codeColumn = nullptr;
  KitLabel* _codeHint = nullptr;
  AppTextField* _code = nullptr;
  AppButton* _modeButton = nullptr;
  AppButton* _codeSubmit = nullptr;
  AppButton* _codeBack = nullptr;
  QWidget* _passkeyBox = nullptr;
  QVBoxLayout* _passkeyColumn = nullptr;
  PasskeyLoginStep* _passkeyStep = nullptr;
  QWidget* _message = nullptr;
  KitLabel* _messageText = nullptr;
  KitAnnouncer* _announcer = nullptr;  // made with the first message
  QString _toldMessage;
  QWidget* _linksSlot = nullptr;
  PrivacyLinks* _links = nullptr;
  QString _linksServer;
};
