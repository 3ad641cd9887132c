#pragma once

// The card at the foot of the sidebar that offers a newer build and carries it
// through download, check and restart. A view over the updater: it keeps no
// state of its own and refreshes whenever the updater notifies; without an
// offered build it takes no space.

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

#include "core/json.h"

class Api;
class Updater;
class AppButton;
class KitLabel;
class LinearProgress;
class QVBoxLayout;

// The stage line of the banner.
QString updateStageText(const Updater& updater);

class UpdateBanner : public QWidget {
  Q_OBJECT
 public:
  // What the releases dialog gets; until that dialog exists nothing opens.
  using ShowReleases = std::function<void(QWidget* context, std::shared_ptr<Api> api, const Json& release)>;

  UpdateBanner(Updater* updater, QMargins margin, ShowReleases showReleases = {}, QWidget* parent = nullptr);

  void refresh();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPointer<Updater> _updater;
  ShowReleases _showReleases;
  QMargins _margin;
  QWidget* _card = nullptr;
  QVBoxLayout* _column = nullptr;
  KitLabel* _stage = nullptr;
  AppButton* _go = nullptr;
  AppButton* _cancel = nullptr;
  AppButton* _openStore = nullptr;
  LinearProgress* _bar = nullptr;
  KitLabel* _error = nullptr;
  QWidget* _news = nullptr;
  KitLabel* _build = nullptr;
  AppButton* _more = nullptr;
  KitLabel* _fixes = nullptr;
  AppButton* _storeLink = nullptr;
};
