#pragma once

// The provider groups of the models page: one card per provider with its
// header and summary, the notes and actions of a provider that lost its
// sign-in, and, while open, its settings rows and its models, each a check
// box that decides whether the model picker offers it. The group calls no
// server: every action is a callback the page gives.

#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>
#include <functional>
#include <map>
#include <optional>

#include "core/json.h"
#include "usage/models_groups.h"
#include "ui/kit/pressable.h"

class AppCheckbox;
class KitLabel;
class QVBoxLayout;

namespace models {

class ModelRow : public Pressable {
  Q_OBJECT
 public:
  ModelRow(Json model, std::function<void(bool)> onChanged, bool enabled, QWidget* parent = nullptr);

  const Json& model() const { return _model; }
  bool shown() const;
  bool dimmed() const;
  AppCheckbox* checkbox() const { return _box; }
  QString statusText() const { return _status; }

 private:
  Json _model;
  bool _enabled;
  QString _status;
  AppCheckbox* _box;
};

class ProviderGroup : public QWidget {
  Q_OBJECT
 public:
  struct Inputs {
    Json group;
    QString plan;
    std::optional<QString> balance;
    std::function<void(const Json& model, bool value)> onModelChanged;
    std::function<void(bool value)> onAutoNew;
    std::function<void()> onHideSuperseded;
    std::function<void()> onAddModels;  // may be empty
    std::function<void()> onOpenKey;    // may be empty
    std::function<void()> onSignIn;     // may be empty
    std::function<void()> onRetry;      // may be empty
    std::function<QWidget*()> extraRow;  // may be empty
    bool busy = false;
    bool searching = false;
  };

  explicit ProviderGroup(Inputs inputs, QWidget* parent = nullptr);

  // The ids of the groups open by hand, for as long as the app runs.
  static QSet<QString>& opened();

  void setInputs(Inputs inputs);
  const Inputs& inputs() const { return _in; }
  QString id() const;
  bool isOpen() const;
  void toggle();
  QString summary() const { return _summary; }
  // The model rows now built, in order (shown list first).
  QList<ModelRow*> rows() const;

 private:
  void _rebuild();
  QWidget* _header(bool open, bool ready);

  Inputs _in;
  QString _summary;
  std::optional<ShownSnapshot> _snapshot;
  QWidget* _card = nullptr;
  QVBoxLayout* _column;
};

}  // namespace models
