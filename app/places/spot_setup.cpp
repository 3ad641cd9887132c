#include "places/spot_setup.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QVBoxLayout>

#include "core/failures.h"
#include "core/js_text.h"
#include "maps/saved_spots.h"
#include "places/map_session.h"
#include "places/place_card.h"
#include "reply/rich_elements.h"
#include "ui/kit/buttons.h"
#include "ui/kit/field.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/lucide.h"
#include "ui/kit/pressable.h"
#include "ui/kit/progress_bar.h"
#include "ui/kit/sheet.h"
#include "ui/tokens/app_tokens.h"

VELMORA_LOG_AREA("velmora.places")

namespace places {

namespace {

// One row: a pin, a title line and a second line of up to two.
QWidget* spotRow(const QString& name, const QString& title, const QString& second, std::function<void()> tap,
                 QWidget* parent) {
  const AppTokens& t = AppTokens::of(parent);
  auto* row = new Pressable(parent);
  row->setObjectName(name);
  row->setSemanticLabel(title);
  row->setOnTap(std::move(tap));
  auto* l = new QHBoxLayout(row);
  l->setContentsMargins(4, 6, 4, 6);
  l->setSpacing(10);
  auto* pin = new LucideIcon(QStringLiteral("map-pin"), 18, row);
  pin->setColor(t.text3);
  l->addWidget(pin, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(1);
  texts->addWidget(new KitLabel(title, rich::richLabel(), t.text, 1, row));
  if (!second.isEmpty()) texts->addWidget(new KitLabel(second, rich::richCaption(), t.text3, 2, row));
  l->addLayout(texts, 1);
  return row;
}

}  // namespace

SpotSetup::SpotSetup(PlacesMapSession* session, QString key, core::Clock& clock,
                     std::function<void(maps::SavedSpot)> pick, std::function<void()> removed, QWidget* parent)
    : QWidget(parent), _session(session), _key(std::move(key)), _clock(clock), _pick(std::move(pick)),
      _removed(std::move(removed)) {
  setObjectName(QStringLiteral("spot-setup"));
  const AppTokens& t = AppTokens::of(this);
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(16, 4, 16, 16);
  col->setSpacing(10);
  if (auto now = _session ? _session->spot(_key) : std::nullopt) {
    auto* row = new QHBoxLayout;
    const QString where = now->address.isEmpty() ? now->name : now->address;
    row->addWidget(new KitLabel(QStringLiteral("Сейчас: ") + where, rich::richBody(), t.text2, 2, this), 1);
    auto* trash = new AppIconButton(QStringLiteral("trash-2"), [self = QPointer<SpotSetup>(this)] {
      if (self) self->_tasks.start([self]() -> QCoro::Task<> {
        if (self) co_await self->remove();
      });
    }, QStringLiteral("Удалить адрес"), this);
    trash->setObjectName(QStringLiteral("spot-remove"));
    row->addWidget(trash);
    col->addLayout(row);
  }
  _field = new AppSearchField(_key == u"work" ? QStringLiteral("Адрес работы") : QStringLiteral("Адрес дома"),
                              [this](const QString& text) { typed(text); }, false, this);
  _field->setObjectName(QStringLiteral("spot-search"));
  _field->setOnSubmitted([this](const QString& text) {
    ++_typed;  // a waiting search is dropped
    search(text);
  });
  col->addWidget(_field);
  _list = new QWidget(this);
  new QVBoxLayout(_list);
  _list->layout()->setContentsMargins(0, 0, 0, 0);
  col->addWidget(_list);
  col->addStretch(1);
  _rebuild();
  _field->lineEdit()->setFocus();
}

void SpotSetup::typed(const QString& text) {
  _text = text;
  const int mine = ++_typed;
  _rebuild();
  _clock.later(kDebounceMs, this, [this, mine] {
    if (mine == _typed) search(_text);
  });
}

void SpotSetup::search(const QString& text) {
  _text = text;
  const QString q = jsTrim(text);
  const int g = ++_generation;
  if (q.size() < 2 || !_session) {
    _results.clear();
    _searching = _failed = false;
    _rebuild();
    return;
  }
  _searching = true;
  _rebuild();
  std::optional<maps::LatLon> near = _session->selectedPoint();
  if (!near && !_session->model().points.empty()) near = _session->model().points.begin()->second;
  const std::shared_ptr<Api> api = _session->context().api;
  _tasks.start([self = QPointer<SpotSetup>(this), api, q, near, g]() -> QCoro::Task<> {
    if (!api) co_return;
    try {
      auto asking = maps::MapsApi::of(api).mapsSearch(q, near ? std::optional(near->first) : std::nullopt,
                                                     near ? std::optional(near->second) : std::nullopt);
      std::vector<maps::SavedSpot> found = co_await std::move(asking);
      if (!self || self->_generation != g) co_return;
      self->_results = std::move(found);
      self->_searching = self->_failed = false;
    } catch (const std::exception&) {
      logDropped(lcArea(), "an address search");
      if (!self || self->_generation != g) co_return;
      self->_searching = false;
      self->_failed = true;
    }
    self->_rebuild();
  });
}

QCoro::Task<> SpotSetup::remove() {
  QPointer<SpotSetup> self(this);
  QPointer<PlacesMapSession> session = _session;
  if (!session) co_return;
  maps::SavedSpots* saved = session->savedSpots();
  if (!saved) co_return;
  const feed::RichBlockContext env = session->context();
  try {
    auto forgetting = saved->forget(_key);
    co_await std::move(forgetting);
  } catch (const std::exception&) {
    logDropped(lcArea(), "removing a saved spot");
    if (env.say) env.say(QStringLiteral("Не получилось удалить адрес"), FailureKind::other);
    co_return;
  }
  if (self && self->_removed) self->_removed();
}

void SpotSetup::_rebuild() {
  const AppTokens& t = AppTokens::of(this);
  auto* col = static_cast<QVBoxLayout*>(_list->layout());
  while (QLayoutItem* item = col->takeAt(0)) {
    if (item->widget()) item->widget()->deleteLater();
    delete item;
  }
  if (_session && jsTrim(_text).isEmpty()) {
    if (auto at = _session->selectedPoint()) {
      const int index = *_session->selected();
      const rich::RichPlace& place = _session->model().block->places[std::size_t(index)];
      // The district, address and city line, as the place's card shows it.
      const QString address = placeAddressLine(place);
      maps::SavedSpot spot{_key, place.name, address, at->first, at->second};
      col->addWidget(spotRow(QStringLiteral("spot-use-selected"),
                             QStringLiteral("Это место: %1. %2").arg(index + 1).arg(place.name), address,
                             [this, spot] {
                               if (_pick) _pick(spot);
                             },
                             _list));
    }
  }
  if (_searching) {
    col->addWidget(new CircleSpinner(20, 2, _list), 0, Qt::AlignHCenter);
  } else if (_failed) {
    auto* note = new KitLabel(QStringLiteral("Поиск не ответил, попробуйте ещё раз"), rich::richCaption(), t.text3, 0, _list);
    note->setAlignment(Qt::AlignHCenter);
    col->addWidget(note);
  } else if (_results.empty() && jsTrim(_text).size() >= 2 && _generation > 0) {
    auto* note = new KitLabel(QStringLiteral("Ничего не нашлось"), rich::richCaption(), t.text3, 0, _list);
    note->setAlignment(Qt::AlignHCenter);
    col->addWidget(note);
  }
  for (std::size_t i = 0; i < _results.size(); ++i) {
    maps::SavedSpot spot = _results[i];
    spot.key = _key;
    col->addWidget(spotRow(QStringLiteral("spot-found-%1").arg(i), spot.name,
                           spot.address == spot.name ? QString() : spot.address,
                           [this, spot] {
                             if (_pick) _pick(spot);
                           },
                           _list));
  }
}

QCoro::Task<std::optional<maps::SavedSpot>> setUpSpot(QWidget* context, QPointer<PlacesMapSession> session,
                                                      QString key, core::Clock* clock) {
  if (!session || !context) co_return std::nullopt;
  auto chosen = std::make_shared<std::optional<maps::SavedSpot>>();
  AppModalBuilder builder = [session, key, clock, chosen](AppModalHost* host) -> QWidget* {
    QPointer<AppModalHost> h(host);
    return new SpotSetup(
        session, key, *clock,
        [h, chosen](maps::SavedSpot spot) {
          *chosen = std::move(spot);
          if (h) h->close(QVariant(true));
        },
        [h] {
          if (h) h->close(QVariant(false));
        },
        host);
  };
  AppSheetOptions options;
  options.title = maps::spotTitle(key);
  options.closable = true;
  options.scroll = false;
  auto showing = showAppSheet<bool>(context, std::move(builder), options);
  co_await std::move(showing);
  if (!*chosen || !session) co_return std::nullopt;
  maps::SavedSpots* saved = session->savedSpots();
  const feed::RichBlockContext env = session->context();
  if (!saved) co_return std::nullopt;
  try {
    auto saving = saved->save(key, **chosen);
    maps::SavedSpot spot = co_await std::move(saving);
    if (session && session->origin() != key) session->toggleOrigin(key);
    co_return spot;
  } catch (const std::exception&) {
    logDropped(lcArea(), "saving a spot");
    if (env.say) env.say(QStringLiteral("Не получилось сохранить адрес"), FailureKind::other);
  }
  co_return std::nullopt;
}

}  // namespace places
