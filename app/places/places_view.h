#pragma once

// The places block of replies: asks the server where its places are (a held
// answer shows at once), then draws them numbered on an inline map under the
// layer and spot bar, with the selected place's bar and the carousel of
// place cards; map and carousel select together through one map session,
// which the full-screen map opened from it shares.

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "api/maps_api.h"
#include "maps/map_camera.h"
#include "places/places.h"
#include "platform/task_set.h"
#include "reply/places_block.h"
#include "reply/reply_body.h"

class KitLabel;
class QScrollArea;

namespace places {

class MapActionBar;
class MapTopBar;
class PlaceCard;
class PlaceCarousel;
class PlacesMapSession;
class RichMap;

// "1,2 км · 15 мин"; empty with nothing to say.
QString routeSummary(const std::optional<maps::ResolvedRoute>& route);
// 220 on a narrow window, else 280.
int mapHeightIn(const QWidget* context);
// The block's signature text, made once per block object.
const QString& placesSignature(const std::shared_ptr<const rich::PlacesBlock>& block);

// A round map button: the icon on a card-coloured circle with a soft shadow.
class MapRoundButton : public QWidget {
 public:
  MapRoundButton(QString icon, QString tooltip, std::function<void()> tap, int size = 30, QWidget* parent = nullptr,
                 QColor color = {});

 protected:
  void paintEvent(QPaintEvent*) override;
};

// Where the view's layouts put its parts at a width, worked out with no
// widget made (the feed's still card is painted on it): `shown` with the
// map and its bars, `busy` with the map's box alone.
struct PlacesLook {
  int height = 0;
  QRectF card, icon, title, expand, top, map, actions, carousel;  // empty: not shown
  int cardWidth = 0, cardHeight = 0;  // each card of the carousel
};

class PlacesBlockView : public QWidget {
 public:
  static constexpr int kMaxWidth = 680;
  static PlacesLook lookFor(const feed::RichBlockContext& env, const rich::PlacesBlock& block, int width, bool shown,
                            bool busy);
  // With `resolveWhenShown` (the feed's card), places not known yet are asked
  // for once the view first shows, not for a card that is only measured.
  PlacesBlockView(feed::RichBlockContext env, std::shared_ptr<const rich::PlacesBlock> block, QWidget* parent = nullptr,
                  bool resolveWhenShown = false);
  ~PlacesBlockView() override;

  // A new body: resolves again only when its signature differs.
  void setBlock(std::shared_ptr<const rich::PlacesBlock> block);
  const rich::PlacesBlock& block() const { return *_block; }
  const std::optional<maps::MapsResolved>& answer() const { return _answer; }
  bool failed() const { return _failed; }
  bool loading() const { return !_answer && !_failed; }
  int generation() const { return _generation; }
  const PlacesMapModel& model() const { return _model; }
  const std::shared_ptr<PlacesMapSession>& session() const { return _session; }
  PlaceCarousel* carousel() const { return _carousel; }
  RichMap* map() const { return _map; }
  MapTopBar* topBar() const { return _top; }
  MapActionBar* actionBar() const { return _actions; }
  QWidget* expandButton() const { return _expand; }
  QString title() const;
  bool mapShown() const;
  // Nothing moves or loads by itself: the places are known, the map holds
  // still with its tiles in, the carousel rests.
  bool settled() const;
  // Asks for the tiles the map shows now, as its paint would.
  void requestMapTiles();

  void tapPin(int index);
  void expand(std::optional<int> index = std::nullopt);
  void openOne(int index);
  void bringCard(int index);

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void showEvent(QShowEvent*) override;

 private:
  void _resolve(bool now = true);
  void _remodel();
  void _sessionChanged();
  void _afterFrame();
  void _rebuild();
  void _placeOverlays();
  bool eventFilter(QObject* watched, QEvent* event) override;

  feed::RichBlockContext _env;
  std::shared_ptr<const rich::PlacesBlock> _block;
  std::optional<maps::MapsResolved> _answer;
  bool _failed = false;
  bool _resolveOnShow = false;
  int _generation = 0;
  PlacesMapModel _model;
  std::shared_ptr<PlacesMapSession> _session;
  maps::MapController _controller;
  std::unique_ptr<maps::MapGlide> _glide;
  std::optional<int> _lastSelected;
  int _cardWidth = 0;

  QWidget* _card = nullptr;
  KitLabel* _title = nullptr;
  QWidget* _expand = nullptr;
  MapTopBar* _top = nullptr;
  QWidget* _mapBox = nullptr;
  QWidget* _placeholder = nullptr;
  RichMap* _map = nullptr;
  QWidget* _chip = nullptr;
  QWidget* _zoom = nullptr;
  MapActionBar* _actions = nullptr;
  PlaceCarousel* _carousel = nullptr;
  QTimer _frame;
  platform::TaskSet _tasks;  // last: the resolve goes with the view
};

// The full-screen map of a places block: the map under floating bars, the
// zoom buttons and a pager of sideways cards that follows the selection.
class PlacesMapScreen : public QWidget {
 public:
  PlacesMapScreen(feed::RichBlockContext env, std::shared_ptr<PlacesMapSession> session, std::optional<int> index,
                  QWidget* parent = nullptr);
  ~PlacesMapScreen() override;
  int page() const { return _page; }
  std::optional<int> turnTarget() const { return _turnTarget; }
  int cardWidth() const;
  int cardsHeight() const;
  PlaceCard* card(int index) const;
  RichMap* map() const { return _map; }
  QScrollArea* pager() const { return _pager; }
  // The pager settled on card `index` (a swipe, or a step of a turn).
  void pageChanged(int index);
  void turnTo(int index);
  void openInMapsAll();
  // Where a drag of the cards that began on card `from` and moved `dx`
  // pixels comes to rest: the nearest card, at least one card on past a
  // fifth of a card's width.
  static int snapTarget(int from, double value, double dx, int step, int count);

 protected:
  void resizeEvent(QResizeEvent*) override;
  void showEvent(QShowEvent* event) override;
  // Dragging the cards with the mouse, then snapping to one.
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent*) override;

 private:
  void _changed();
  void _afterFrame();
  void _rebuild();
  void _buildCards();
  void _placeAll();
  QMarginsF _padding() const;
  // Moves the pager to card `index` as a turn (the cards passed are not
  // selected); at once under reduced motion.
  void _glideTo(int index);

  feed::RichBlockContext _env;
  std::shared_ptr<PlacesMapSession> _session;
  maps::MapController _controller;
  std::unique_ptr<maps::MapGlide> _glide;
  int _page = 0;
  std::optional<int> _turnTarget;
  RichMap* _map = nullptr;
  QWidget* _head = nullptr;
  MapTopBar* _top = nullptr;
  QWidget* _zoom = nullptr;
  QWidget* _attribution = nullptr;
  MapActionBar* _actions = nullptr;
  QScrollArea* _pager = nullptr;
  std::vector<PlaceCard*> _cards;
  int _builtWidth = 0, _builtFor = 0;
  // Set while the pager's range or strip change: its value moves then
  // without the user, and no page follows it.
  bool _laying = false;
  class QVariantAnimation* _turn = nullptr;
  QTimer _frame;
  struct Drag {
    QPointF from;
    int value = 0, page = 0;
    bool moving = false;
  };
  std::optional<Drag> _drag;
  QTimer _wheelRest;  // snaps once the wheel or trackpad stops
};

// Opens the full-screen map; completes when it closes. Without a session
// one is made for the screen and disposed after it.
QCoro::Task<> showPlacesMap(QWidget* context, feed::RichBlockContext env, PlacesMapModel model,
                            std::optional<int> index = std::nullopt, std::shared_ptr<PlacesMapSession> session = nullptr);

}  // namespace places
