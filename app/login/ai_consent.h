#pragma once

// Consent to send the user's data to AI providers through the server, kept
// on this computer per server and user, and the screen that asks for it.

#include <QCoroTask>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class Api;
class AppButton;
class KitLabel;

namespace platform {
class Prefs;
}

// Opens a web link in the system browser; false when it could not.
using OpenLink = std::function<bool(const QString& url)>;
// QDesktopServices.
bool openLinkInBrowser(const QString& url);

// The consent of one user on one server.
class AiConsent {
 public:
  static constexpr int kVersion = 1;
  static constexpr const char* kKeyPrefix = "kavri.ai-consent.";

  // `server` is the canonical address, as the Api holds it; `userId` the
  // account record's "id"; the consent is kept in `prefs`, which outlives it.
  AiConsent(QString server, QString userId, platform::Prefs& prefs);

  const QString& server() const { return _server; }
  const QString& userId() const { return _userId; }
  // "kavri.ai-consent.1.<server>.<user id>"; the value true means accepted.
  QString key() const;

  bool accepted() const;
  // Throw platform::StateError when the store cannot save the change.
  void accept() const;
  void revoke() const;

  // The signed-in user's consent when it is not yet given; asks the server
  // for the account record. Errors of the call pass to the caller.
  static QCoro::Task<std::optional<AiConsent>> pending(std::shared_ptr<Api> api, platform::Prefs& prefs);

  // The server address with the path "/", the given query and no fragment.
  static QString policyUrl(const QString& server, const QString& query);

 private:
  platform::Prefs& _store() const;

  QString _server;
  QString _userId;
  platform::Prefs* _prefs;
};

// The two policy links of a server, side by side.
class PrivacyLinks : public QWidget {
  Q_OBJECT
 public:
  explicit PrivacyLinks(const QString& server, OpenLink openLink = openLinkInBrowser,
                        QWidget* parent = nullptr);

  AppButton* privacyButton() const { return _privacy; }
  AppButton* termsButton() const { return _terms; }

 private:
  AppButton* _privacy = nullptr;
  AppButton* _terms = nullptr;
};

class AiConsentScreen : public QWidget {
  Q_OBJECT
 public:
  AiConsentScreen(AiConsent consent, std::function<void()> onAccepted,
                  std::function<void()> onDeclined, QWidget* parent = nullptr);

  // How the policy links open; the system browser unless replaced.
  OpenLink openLink = openLinkInBrowser;

  const AiConsent& consent() const { return _consent; }
  bool busy() const { return _busy; }
  const std::optional<QString>& error() const { return _error; }

  PrivacyLinks* links() const { return _links; }
  AppButton* acceptButton() const { return _accept; }
  AppButton* declineButton() const { return _decline; }
  KitLabel* errorLabel() const { return _errorLine; }

  // The accept button.
  void accept();

 protected:
  // The accept button takes the first focus; Enter accepts unless a link or
  // the decline button has the focus (they act on it themselves).
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void _setBusy(bool busy);
  std::function<void()> _declineAction();
  void _setError(std::optional<QString> error);

  AiConsent _consent;
  std::function<void()> _onAccepted, _onDeclined;
  bool _busy = false;
  bool _focused = false;
  std::optional<QString> _error;

  PrivacyLinks* _links = nullptr;
  AppButton* _accept = nullptr;
  AppButton* _decline = nullptr;
  KitLabel* _errorLine = nullptr;
};
