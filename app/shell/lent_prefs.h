#pragma once

// A child chat window's preference store: a copy in memory of the main
// window's store as it was at the child's start, without the main window's
// session, outboxes and waiting items. Writes stay in the copy; the shared
// model and effort choices and the child's own outbox also go to the main
// window through the forward function.
//
// Keys here are the keys the app uses: this store puts no prefix of its own
// in front of them, so there is none to take off.

#include <QString>
#include <functional>
#include <memory>

#include "core/json.h"
#include "platform/prefs.h"

class LentPrefs final : public platform::JsonPrefs {
 public:
  // A changed key and its new value (null for a removal).
  using Forward = std::function<void(const QString& key, const Json& value)>;

  LentPrefs(Json values, Forward forward) : JsonPrefs(std::move(values)), _forward(std::move(forward)) {}

  // Replaces `store` by a LentPrefs seeded from it unless it is one already;
  // true when it did.
  static bool lend(std::shared_ptr<platform::Prefs>& store, Forward forward);
  // The values of a store that a child may see, each with its own type.
  static Json seedOf(const platform::Prefs& store);

  // The model and effort choices, shared with the main window.
  static bool shared(const QString& key);
  static bool outbox(const QString& key);
  // Never copied into a child.
  static bool withheld(const QString& key);

  bool setBool(const QString& key, bool value) override;
  bool setInt(const QString& key, qint64 value) override;
  bool setNumber(const QString& key, double value) override;
  bool setString(const QString& key, const QString& value) override;
  bool setStringList(const QString& key, const QStringList& value) override;
  bool remove(const QString& key) override;

 protected:
  bool commit(const Json&) override { return true; }

 private:
  void _tell(const QString& key, const Json& value) const;

  Forward _forward;
};
