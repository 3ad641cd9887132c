#pragma once

// The provider groups of the models page: one card per provider with its
// header and summary, the notes and actions of a provider that lost its
// sign-in, and, while open, its settings rows and its models, each a check
// box that decides whether the model picker offers it. The models are one
// painted list, so a search only refilters and repaints them; the card
// grows and shrinks over 180 ms when the group opens or closes. The group
// calls no server: every action is a callback the page gives.

#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>
#include <functional>
#include <map>
#include <optional>

#include "core/json.h"
#include "usage/models_groups.h"
#include "usage/models_rows.h"

class AppGroup;
class QVariantAnimation;

namespace models {

class GroupHead;
class ModelRowList;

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
  ~ProviderGroup() override;

  // The ids of the groups open by hand, for as long as the app runs.
  static QSet<QString>& opened();

  void setInputs(Inputs inputs);
  const Inputs& inputs() const { return _in; }
  QString id() const;
  bool isOpen() const;
  void toggle();
  QString summary() const { return _summary; }
  // The model rows, painted by one widget (shown list first); none while closed.
  ModelRowList* rows() const { return _list; }
  // The card's change of height after a toggle; null when none runs.
  QVariantAnimation* heightAnimation() const;
  // The chevron's half turn: 0 closed, 1 open.
  qreal turn() const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return QSize(0, heightForWidth(width())); }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void _rebuild();
  void _buildCard(bool open, bool listed);
  std::function<void()> _call(std::function<void()> Inputs::*slot);
  QList<QWidget*> _reachRows(ProviderReach reach);
  int _cardHeight(int width) const;
  void _place();
  void _animate(int from);

  Inputs _in;
  QString _summary;
  std::optional<ShownSnapshot> _snapshot;
  GroupHead* _head;
  ModelRowList* _list;
  AppGroup* _card = nullptr;
  QString _shape;  // what the card's rows were built from
  QVariantAnimation* _anim;
  int _from = 0;  // the height the running animation started at
};

}  // namespace models
