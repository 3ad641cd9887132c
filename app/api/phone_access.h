#pragma once

// The reader of a telephone provider's account letter: free-form lines of
// labels and values ("Адрес WebSocket: wss://…", "Логин: 201") and SIP URIs
// anywhere in the text, turned into the phone form's seven values. Pure;
// never fails.

#include <QString>

struct PhoneAccess {
  QString ws, domain, login, auth, password, caller, stun;

  bool isEmpty() const;
  // Every value but the password.
  QString toString() const;
};

PhoneAccess parsePhoneAccess(const QString& text);
