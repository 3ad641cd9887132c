#include "gallery/gallery_screen.h"

#include <QBuffer>
#include <QHBoxLayout>
#include <QImageReader>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

#include "core/failures.h"
#include "core/text_cut.h"
#include "gallery/gallery_decode.h"
#include "platform/async.h"
#include "platform/outliving.h"
#include "ui/kit/buttons.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/lucide.h"
#include "ui/kit/pressable.h"
#include "ui/kit/progress_bar.h"
#include "ui/kit/sheet.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

VELMORA_LOG_AREA("velmora.gallery")

namespace {

const QString kLostAll = QStringLiteral("Не удалось взять выбранное — оно в iCloud или удалено?");
const QString kNotOpened = QStringLiteral("Фото не открылось — оно в iCloud или удалено?");

// Sizes and colours of the grid.
struct GridStyle {
  int spacing = 2;
  int margin = 2;
  qreal veil = 0.18;
  int pickSide = 24;
  qreal pickRing = 1.6;
  int pickMargin = 6;
  qreal cameraIcon = 30;
  int moreWithin = 800;  // px of content left below the view that asks for more
  int noticeMs = 2500;

  static const GridStyle& of() {
    static const GridStyle s;
    return s;
  }
};

// A small dark pill with white caption text.
void paintLabel(QPainter& p, QPointF at, const QString& text, bool fromBottom) {
  QFont font = AppText::weight(AppText::caption(), 600).font();
  font.setPixelSize(11);
  const QFontMetricsF m(font);
  const QSizeF box(m.horizontalAdvance(text) + 10, m.height() + 2);
  const QRectF r(fromBottom ? QPointF(at.x(), at.y() - box.height()) : at, box);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0, 0, 0, 128));
  p.drawRoundedRect(r, 6, 6);
  p.setPen(Qt::white);
  p.setFont(font);
  p.drawText(r, Qt::AlignCenter, text);
}

}  // namespace

int galleryColumnCount(qreal width) { return std::clamp(int(std::floor(width / 135)), 3, 8); }

bool galleryEditable(const QString& name) { return !name.toLower().endsWith(QStringLiteral(".gif")); }

QString galleryDuration(std::chrono::milliseconds d) {
  const qint64 seconds = std::max<qint64>(0, d.count() / 1000);
  return QString::number(seconds / 60) + QLatin1Char(':') + QStringLiteral("%1").arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

namespace gallery {

// ---- The screen ---------------------------------------------------------------------------

GalleryScreen::GalleryScreen(std::shared_ptr<PhotoGallery> gallery,
                             std::function<void(std::optional<GalleryResult>)> finish, QWidget* parent)
    : QWidget(parent), _gallery(std::move(gallery)), _finishFn(std::move(finish)) {
  setObjectName(QStringLiteral("gallery-screen"));
  setFocusPolicy(Qt::StrongFocus);
  setAutoFillBackground(true);
  const AppTokens& t = AppTokens::of(this);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, t.bg);
  setPalette(pal);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(_buildAppBar());

  _body = new QStackedWidget(this);
  // 0: waiting for access.
  auto* waiting = new QWidget(_body);
  auto* waitingColumn = new QVBoxLayout(waiting);
  waitingColumn->addWidget(new CircleSpinner(28, 2.5, waiting), 0, Qt::AlignCenter);
  _body->addWidget(waiting);
  // 1: refused.
  _body->addWidget(_buildRefused());
  // 2: browsing.
  _body->addWidget(_buildBrowsing());
  column->addWidget(_body, 1);

  _toast = new QWidget(this);
  _toast->setAttribute(Qt::WA_TransparentForMouseEvents);
  _toast->setAutoFillBackground(true);
  QPalette toastPal = _toast->palette();
  toastPal.setColor(QPalette::Window, t.inverse);
  _toast->setPalette(toastPal);
  auto* toastRow = new QHBoxLayout(_toast);
  toastRow->setContentsMargins(14, 8, 14, 8);
  _toastLabel = new KitLabel(QString(), AppText::body(), t.onInverse, 3, _toast);
  _toastLabel->setObjectName(QStringLiteral("gallery-notice"));
  toastRow->addWidget(_toastLabel);
  _toast->hide();
  _toastTimer = new QTimer(this);
  _toastTimer->setSingleShot(true);
  _toastTimer->setInterval(GridStyle::of().noticeMs);
  connect(_toastTimer, &QTimer::timeout, _toast, &QWidget::hide);

  connect(this, &GalleryScreen::changed, this, [this] { _sync(); });
  _sync();
  _tasks.start([&] { return _start(); });
}

QWidget* GalleryScreen::_buildAppBar() {
  const AppTokens& t = AppTokens::of(this);
  QPointer<GalleryScreen> self(this);
  auto* appBar = new QWidget(this);
  appBar->setFixedHeight(52);
  auto* row = new QHBoxLayout(appBar);
  row->setContentsMargins(8, 4, 16, 4);
  auto* close = new AppIconButton(QStringLiteral("x"), [self] {
    if (self) self->_finish(std::nullopt);
  }, QStringLiteral("Закрыть"), appBar);
  close->setObjectName(QStringLiteral("gallery-close"));
  row->addWidget(close);
  _title = new KitLabel(QStringLiteral("Фото и видео"), AppText::appbar(), t.text, 1, appBar);
  row->addWidget(_title, 1, Qt::AlignVCenter);
  auto* albums = new AppButton(QStringLiteral("Все фото"), [self] {
    if (self) platform::outliving([&] { return self->albums(); });
  }, AppButtonKind::text, AppButtonSize::md, appBar);
  albums->setObjectName(QStringLiteral("gallery-albums"));
  albums->setIcon(QStringLiteral("chevron-down"));
  _albumsButton = albums;
  row->addWidget(albums, 1, Qt::AlignLeft);
  _count = new KitLabel(QString(), AppText::body(), t.text2, 1, appBar);
  _count->setObjectName(QStringLiteral("gallery-count"));
  row->addWidget(_count, 0, Qt::AlignVCenter);
  return appBar;
}

// Access refused: the way to the settings or to the system gallery.
QWidget* GalleryScreen::_buildRefused() {
  const AppTokens& t = AppTokens::of(this);
  QPointer<GalleryScreen> self(this);
  auto* refused = new QWidget(_body);
  refused->setObjectName(QStringLiteral("gallery-refused"));
  auto* refusedColumn = new QVBoxLayout(refused);
  refusedColumn->setContentsMargins(32, 24, 32, 24);
  refusedColumn->setSpacing(12);
  refusedColumn->addStretch(1);
  auto* refusedTitle = new KitLabel(QStringLiteral("Нет доступа к фото"), AppText::title(), t.text, 2, refused);
  refusedTitle->setAlignment(Qt::AlignCenter);
  refusedColumn->addWidget(refusedTitle);
  auto* refusedText = new KitLabel(
      QStringLiteral("Разрешите Velmora доступ к фото и видео в настройках — или выберите в системной галерее."),
      AppText::body(), t.text2, 0, refused);
  refusedText->setAlignment(Qt::AlignCenter);
  refusedText->setMaximumWidth(420);
  refusedColumn->addWidget(refusedText, 0, Qt::AlignHCenter);
  if (_gallery->hasSettings()) {
    auto* settings = new AppButton(QStringLiteral("Открыть настройки"), [self] {
      if (!self || !self->_gallery->openSettings()) return;
      self->_tasks.start([&] { return self->reload(); });
    }, AppButtonKind::primary, AppButtonSize::lg, refused);
    settings->setObjectName(QStringLiteral("gallery-settings"));
    refusedColumn->addWidget(settings, 0, Qt::AlignHCenter);
  }
  auto* system = new AppButton(QStringLiteral("Системная галерея"), [self] {
    if (self) platform::outliving([&] { return self->system(); });
  }, AppButtonKind::text, AppButtonSize::lg, refused);
  system->setObjectName(QStringLiteral("gallery-refused-system"));
  refusedColumn->addWidget(system, 0, Qt::AlignHCenter);
  refusedColumn->addStretch(1);
  return refused;
}

// Browsing: the limited-access banner, the grid or its empty line, the add bar.
QWidget* GalleryScreen::_buildBrowsing() {
  const AppTokens& t = AppTokens::of(this);
  QPointer<GalleryScreen> self(this);
  auto* browsing = new QWidget(_body);
  auto* browsingColumn = new QVBoxLayout(browsing);
  browsingColumn->setContentsMargins(0, 0, 0, 0);
  browsingColumn->setSpacing(0);
  auto* banner = new Pressable(browsing);
  banner->setObjectName(QStringLiteral("gallery-limited"));
  banner->setOnTap([self]() {
    if (!self) return;
    // The reload is the screen's own: closing it aborts that.
    self->_tasks.start([self]() -> QCoro::Task<> {
      auto asked = self->_gallery->extendLimited();
      co_await std::move(asked);
      if (self && !self->_closed) co_await self->reload();
    });
  });
  auto* bannerRow = new QHBoxLayout(banner);
  bannerRow->setContentsMargins(16, 10, 16, 10);
  bannerRow->addWidget(new KitLabel(QStringLiteral("Доступ только к части фото"), AppText::body(), t.text2, 1, banner), 1);
  bannerRow->addWidget(new KitLabel(QStringLiteral("Выбрать ещё"), AppText::weight(AppText::body(), 600), t.accent, 1, banner));
  _banner = banner;
  browsingColumn->addWidget(banner);
  _scroll = new QScrollArea(browsing);
  _scroll->setFrameShape(QFrame::NoFrame);
  _scroll->setWidgetResizable(true);
  _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  _grid = new GalleryGrid(this);
  _scroll->setWidget(_grid);
  _empty = new KitLabel(QStringLiteral("Здесь пока пусто"), AppText::body(), t.text2, 1, browsing);
  _empty->setAlignment(Qt::AlignCenter);
  _empty->setObjectName(QStringLiteral("gallery-empty"));
  browsingColumn->addWidget(_scroll, 1);
  browsingColumn->addWidget(_empty, 1);
  connect(_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
    const int below = _grid->height() - (_scroll->verticalScrollBar()->value() + _scroll->viewport()->height());
    if (below < GridStyle::of().moreWithin) _tasks.start([&] { return more(); });
  });
  auto* addHolder = new QWidget(browsing);
  auto* addRow = new QHBoxLayout(addHolder);
  addRow->setContentsMargins(12, 6, 12, 8);
  _add = bar(QStringLiteral("gallery"), [self] {
    if (self) platform::outliving([&] { return self->add(); });
  }, false, addHolder);
  addRow->addWidget(_add);
  browsingColumn->addWidget(addHolder);
  return browsing;
}

GalleryScreen::~GalleryScreen() { _closed = true; }

void GalleryScreen::_finish(std::optional<GalleryResult> result) {
  if (_closed) return;
  _closed = true;
  if (_finishFn) _finishFn(std::move(result));
}

void GalleryScreen::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    _finish(std::nullopt);
    return;
  }
  QWidget::keyPressEvent(event);
}

void GalleryScreen::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  _grid->relayout();
  _sync();
}

QCoro::Task<> GalleryScreen::_start() {
  QPointer<GalleryScreen> self(this);
  GalleryAccess answer = GalleryAccess::none;
  try {
    auto asked = _gallery->access();
    answer = co_await std::move(asked);
  } catch (const std::exception& e) {
    // No photo library here (or no handler for it): the same as a refusal.
    qCInfo(lcArea) << "gallery access failed:" << e.what();
    answer = GalleryAccess::none;
  }
  if (!self || self->_closed) co_return;
  _access = answer;
  _sync();
  if (answer != GalleryAccess::none) co_await more();
}

void GalleryScreen::_restart() {
  ++_generation;
  _items = _album ? std::vector<GalleryItemPtr>() : _shots;
  _shotsShown = int(_items.size());
  _ended = false;
  _loadingPage = false;
}

QCoro::Task<> GalleryScreen::reload() {
  _restart();
  _thumbs.clear();
  _sync();
  co_await _start();
}

QCoro::Task<> GalleryScreen::more() {
  if (_loadingPage || _ended || _closed) co_return;
  QPointer<GalleryScreen> self(this);
  _loadingPage = true;
  const int generation = _generation;
  const int index = (int(_items.size()) - _shotsShown) / kGalleryPageSize;
  try {
    auto asked = _gallery->page(index, kGalleryPageSize, _album);
    std::vector<GalleryItemPtr> page = co_await std::move(asked);
    if (!self || self->_closed || self->_generation != generation) co_return;
    _items.insert(_items.end(), page.begin(), page.end());
    _ended = int(page.size()) < kGalleryPageSize;
  } catch (const std::exception& e) {
    if (!self || self->_closed || self->_generation != generation) co_return;
    qCInfo(lcArea) << "gallery page failed:" << e.what();
    _ended = true;
  }
  _loadingPage = false;
  _grid->relayout();
  Q_EMIT changed();
}

Thumb& GalleryScreen::thumbOf(const GalleryItemPtr& item) {
  const QString id = item->id();
  auto it = _thumbs.find(id);
  if (it != _thumbs.end()) return *it;
  it = _thumbs.insert(id, Thumb{});
  QPointer<GalleryScreen> self(this);
  _tasks.start([&] { return [](QPointer<GalleryScreen> self, GalleryItemPtr item, QString id) -> QCoro::Task<> {
    QByteArray bytes;
    try {
      auto asked = item->thumb(kGalleryThumbSide);
      bytes = co_await std::move(asked);
    } catch (const std::exception& e) {
      qCInfo(lcArea) << "gallery preview failed:" << e.what();
    }
    if (!self) co_return;
    decodeOffThread(bytes, kGalleryThumbSide, self, [self, id](QImage image) {
      if (!self || !self->_thumbs.contains(id)) return;
      self->_thumbs[id] = Thumb{true, std::move(image)};
      self->_grid->update();
    });
  }(self, item, id); });
  return *it;
}

int GalleryScreen::numberOf(const QString& id) const {
  const auto it = std::find(_selected.begin(), _selected.end(), id);
  return it == _selected.end() ? 0 : int(it - _selected.begin()) + 1;
}

void GalleryScreen::toggle(const GalleryItemPtr& item) {
  if (!item) return;
  const QString id = item->id();
  const auto it = std::find(_selected.begin(), _selected.end(), id);
  if (it != _selected.end())
    _selected.erase(it);
  else
    _selected.push_back(id);
  _grid->update();
  Q_EMIT changed();
}

void GalleryScreen::_setBusy(bool busy) {
  if (_busy == busy) return;
  _busy = busy;
  Q_EMIT changed();
}

QCoro::Task<> GalleryScreen::showAlbum(std::optional<GalleryAlbum> album) {
  for (const GalleryItemPtr& item : _items)
    if (numberOf(item->id()) > 0) _remembered.insert(item->id(), item);
  _album = std::move(album);
  _restart();
  _grid->relayout();
  Q_EMIT changed();
  co_await more();
}

QCoro::Task<> GalleryScreen::albums() {
  QPointer<GalleryScreen> self(this);
  std::vector<GalleryAlbum> list;
  try {
    auto asked = _gallery->albums();
    list = co_await std::move(asked);
  } catch (const std::exception& e) {
    qCInfo(lcArea) << "gallery albums failed:" << e.what();
  }
  if (!self || self->_closed) co_return;
  const AppTokens t = AppTokens::of(this);
  const QString shownId = _album ? _album->id : (list.empty() ? QString() : list.front().id);
  auto gallery = _gallery;
  AppModalBuilder build = [list, shownId, gallery, t](AppModalHost* host) -> QWidget* {
    QPointer<AppModalHost> target(host);
    QList<QWidget*> rows;
    for (const GalleryAlbum& a : list) {
      auto* count = new KitLabel(QString(), AppText::body(), t.text2, 1);
      QPointer<KitLabel> countGuard(count);
      platform::outlivingCall([](std::shared_ptr<PhotoGallery> gallery, GalleryAlbum a, QPointer<KitLabel> label) -> QCoro::Task<> {
        int n = 0;
        try {
          auto asked = gallery->count(a);
          n = co_await std::move(asked);
        } catch (const std::exception&) {
          n = 0;  // a count that fails reads 0
        }
        if (label) label->setText(QString::number(n));
      }, gallery, a, countGuard);
      auto* trailing = new QWidget;
      auto* trailingRow = new QHBoxLayout(trailing);
      trailingRow->setContentsMargins(0, 0, 0, 0);
      trailingRow->addWidget(count);
      auto* check = new LucideIcon(QStringLiteral("check"), 18, trailing);
      check->setVisible(a.id == shownId);
      trailingRow->addWidget(check);
      AppRow::Options o;
      o.title = a.name.left(200);
      o.trailing = trailing;
      const QString id = a.id;
      o.onTap = [target, id] {
        if (target) target->close(id);
      };
      auto* row = new AppRow(o);
      row->setObjectName(QStringLiteral("album-") + a.id);
      rows.append(row);
    }
    AppRow::Options sys;
    sys.title = QStringLiteral("Системная галерея");
    sys.subtitle = QStringLiteral("Google Фото, Файлы и другие");
    sys.icon = QStringLiteral("external-link");
    sys.onTap = [target] {
      if (target) target->close(QStringLiteral("system"));
    };
    auto* sysRow = new AppRow(sys);
    sysRow->setObjectName(QStringLiteral("gallery-system"));
    rows.append(sysRow);
    return new AppGroup(rows);
  };
  AppSheetOptions options;
  options.title = QStringLiteral("Альбомы");
  auto shown = showAppSheet<QString>(this, std::move(build), options);
  const std::optional<QString> chosen = co_await std::move(shown);
  if (!self || self->_closed || !chosen) co_return;
  if (*chosen == QStringLiteral("system")) {
    co_await self->system();
    co_return;
  }
  for (const GalleryAlbum& a : list)
    if (a.id == *chosen) {
      const std::optional<GalleryAlbum> album = a.isAll ? std::nullopt : std::optional<GalleryAlbum>(a);
      auto showing = self->showAlbum(album);
      co_await std::move(showing);
      co_return;
    }
}

QCoro::Task<> GalleryScreen::camera() {
  QPointer<GalleryScreen> self(this);
  std::optional<QString> file;
  try {
    auto shot = _gallery->camera(this);
    file = co_await std::move(shot);
  } catch (const std::exception& e) {
    qCInfo(lcArea) << "camera failed:" << e.what();
    if (self && !self->_closed) self->_say(QStringLiteral("Камера не открылась"));
    co_return;
  }
  if (!file || !self || self->_closed) co_return;
  GalleryItemPtr shot = makeShotItem(*file, _shotCount++);
  _shots.insert(_shots.begin(), shot);
  if (!_album) {
    _items.insert(_items.begin(), shot);
    ++_shotsShown;
  }
  _selected.push_back(shot->id());
  _grid->relayout();
  Q_EMIT changed();
}

QCoro::Task<> GalleryScreen::system() {
  QPointer<GalleryScreen> self(this);
  std::vector<GalleryPick> picks;
  try {
    auto picked = pickSystemMedia(this);
    picks = co_await std::move(picked);
  } catch (const std::exception& e) {
    qCInfo(lcArea) << "system picker failed:" << e.what();
    if (self && !self->_closed) self->_say(QStringLiteral("Системная галерея не открылась"));
    co_return;
  }
  if (!self || self->_closed || picks.empty()) co_return;
  self->_finish(GalleryResult{0, std::move(picks)});
}

QCoro::Task<> GalleryScreen::add() {
  if (_busy || _selected.empty()) co_return;
  QPointer<GalleryScreen> self(this);
  _setBusy(true);
  QHash<QString, GalleryItemPtr> lookup = _remembered;
  for (const GalleryItemPtr& i : _shots) lookup.insert(i->id(), i);
  for (const GalleryItemPtr& i : _items) lookup.insert(i->id(), i);
  const std::vector<QString> order = _selected;
  const QHash<QString, EditedPhoto> edits = _edits;
  GalleryResult result;
  for (const QString& id : order) {
    if (const auto e = edits.constFind(id); e != edits.constEnd()) {
      result.picks.push_back(GalleryPick{std::nullopt, e->name, e->bytes});
      continue;
    }
    const GalleryItemPtr item = lookup.value(id);
    if (!item) {
      ++result.lost;
      continue;
    }
    try {
      auto asked = item->file();
      const std::optional<QString> file = co_await std::move(asked);
      if (file)
        result.picks.push_back(GalleryPick{*file, std::nullopt, std::nullopt});
      else
        ++result.lost;
    } catch (const std::exception& e) {
      qCInfo(lcArea) << "gallery file failed:" << e.what();
      ++result.lost;
    }
    if (!self || self->_closed) co_return;
  }
  if (!self || self->_closed) co_return;
  _setBusy(false);
  if (result.lost > 0 && result.picks.empty()) {
    _say(kLostAll);
    co_return;
  }
  _finish(std::move(result));
}

QCoro::Task<> GalleryScreen::edit(QPointer<QWidget> viewer, GalleryItemPtr item, PhotoMode mode) {
  if (_busy || !item) co_return;
  QPointer<GalleryScreen> self(this);
  _setBusy(true);
  const QString id = item->id();
  QString name;
  QByteArray bytes;
  try {
    auto asked = item->file();
    const std::optional<QString> file = co_await std::move(asked);
    if (!file) throw std::runtime_error("no file");
    name = galleryFileName(*file);
    if (!galleryEditable(name)) {
      if (self) {
        self->_setBusy(false);
        if (!self->numberOf(id)) self->toggle(item);
      }
      co_return;
    }
    bytes = readGalleryFileBytes(*file);
  } catch (const std::exception& e) {
    if (!self || self->_closed) co_return;
    qCInfo(lcArea) << "gallery edit failed:" << e.what();
    _setBusy(false);
    _say(kNotOpened);
    co_return;
  }
  if (!self || self->_closed || !viewer) {
    if (self) self->_setBusy(false);
    co_return;
  }
  _setBusy(false);
  std::optional<PickedEdit> result;
  if (const auto earlier = _edits.constFind(id); earlier != _edits.constEnd()) {
    auto editing = editPicked(viewer.data(), earlier->name, earlier->bytes, mode, {});
    result = co_await std::move(editing);
  } else {
    PhotoFallback fallback = [item]() -> QCoro::Task<std::optional<QByteArray>> {
      auto asked = item->decoded();
      std::optional<QByteArray> out = co_await std::move(asked);
      co_return out;
    };
    auto editing = editPicked(viewer.data(), name, bytes, mode, fallback);
    result = co_await std::move(editing);
  }
  if (!result || !self || self->_closed) co_return;
  if (result->edited) {
    self->_edits.insert(id, *result->edited);
    const QString key = QStringLiteral("edit:") + id;
    self->_thumbs.remove(key);
    QPointer<GalleryScreen> guard = self;
    decodeOffThread(result->edited->bytes, kGalleryThumbSide, self, [guard, key](QImage image) {
      if (!guard) return;
      guard->_thumbs[key] = Thumb{true, std::move(image)};
      guard->_grid->update();
    });
  }
  if (!self->numberOf(id)) self->toggle(item);
  Q_EMIT self->changed();
}

QCoro::Task<> GalleryScreen::open(GalleryItemPtr item) {
  if (!item) co_return;
  if (item->isVideo()) {
    toggle(item);
    co_return;
  }
  int index = -1;
  for (std::size_t i = 0; i < _items.size(); ++i)
    if (_items[i] == item) index = int(i);
  if (index < 0) co_return;
  co_await showGalleryViewer(this, index);
}

AppButton* GalleryScreen::bar(const QString& prefix, std::function<void()> action, bool dark, QWidget* parent) {
  auto* button = new AppButton(QStringLiteral("Добавить в сообщение"), std::move(action), AppButtonKind::primary,
                               AppButtonSize::lg, parent);
  button->setObjectName(prefix + QStringLiteral("-add"));
  button->setIcon(QStringLiteral("plus"));
  button->setExpand(true);
  if (dark) AppTheme::setOn(button, kavriTheme(Brightness::dark));
  QPointer<AppButton> guard(button);
  auto sync = [this, guard] {
    if (!guard) return;
    const int n = int(_selected.size());
    guard->setLabel(n <= 1 ? QStringLiteral("Добавить в сообщение")
                           : QStringLiteral("Добавить в сообщение · ") + QString::number(n));
    guard->setBusy(_busy);
  };
  connect(this, &GalleryScreen::changed, button, sync);
  sync();
  return button;
}

void GalleryScreen::_say(const QString& text) {
  _notice = text;
  _toastLabel->setText(text);
  const QSize hint = _toast->sizeHint().boundedTo(QSize(width() - 32, 200));
  _toast->setGeometry((width() - hint.width()) / 2, height() - hint.height() - 80, hint.width(), hint.height());
  _toast->show();
  _toast->raise();
  _toastTimer->start();
}

void GalleryScreen::_sync() {
  const bool browsing = _access && *_access != GalleryAccess::none;
  _title->setVisible(!browsing);
  _albumsButton->setVisible(browsing);
  // One line: a long name is cut.
  const QString albumName = _album ? _album->name : QStringLiteral("Все фото");
  _albumsButton->setLabel(cutWithEllipsis(albumName, 40));
  _count->setVisible(!_selected.empty());
  _count->setText(QStringLiteral("Выбрано: ") + QString::number(_selected.size()));
  _body->setCurrentIndex(!_access ? 0 : *_access == GalleryAccess::none ? 1 : 2);
  _banner->setVisible(_access == GalleryAccess::some);
  const bool empty = _items.empty() && _ended && _album;
  _empty->setVisible(empty);
  _scroll->setVisible(!empty);
  if (_add->parentWidget()) _add->parentWidget()->setVisible(!_selected.empty());
  _grid->update();
}

// ---- The grid --------------------------------------------------------------------------------

GalleryGrid::GalleryGrid(GalleryScreen* screen) : QWidget(screen), _screen(screen) {
  setObjectName(QStringLiteral("gallery-grid"));
}

int GalleryGrid::columns() const { return galleryColumnCount(_screen->width()); }

qreal GalleryGrid::cellSide() const {
  const GridStyle& s = GridStyle::of();
  const int n = columns();
  return std::max<qreal>(1, (width() - 2 * s.margin - (n - 1) * s.spacing) / qreal(n));
}

int GalleryGrid::cellCount() const {
  const bool waiting = _screen->_items.empty() && !_screen->_ended;
  if (waiting) return 0;
  return int(_screen->_items.size()) + (cameraTile() ? 1 : 0);
}

QRectF GalleryGrid::cellRect(int cell) const {
  const GridStyle& s = GridStyle::of();
  const int n = columns();
  const qreal side = cellSide();
  return QRectF(s.margin + (cell % n) * (side + s.spacing), s.margin + (cell / n) * (side + s.spacing), side, side);
}

QRectF GalleryGrid::pickRect(int cell) const {
  const GridStyle& s = GridStyle::of();
  const QRectF r = cellRect(cell);
  return QRectF(r.right() - s.pickMargin - s.pickSide, r.top() + s.pickMargin, s.pickSide, s.pickSide);
}

GalleryItemPtr GalleryGrid::itemOf(int cell) const {
  const int i = cell - (cameraTile() ? 1 : 0);
  if (i < 0 || i >= int(_screen->_items.size())) return nullptr;
  return _screen->_items[std::size_t(i)];
}

QSize GalleryGrid::sizeHint() const {
  const GridStyle& s = GridStyle::of();
  const int rows = (cellCount() + columns() - 1) / columns();
  return QSize(width(), int(std::ceil(2 * s.margin + rows * cellSide() + std::max(0, rows - 1) * s.spacing)));
}

void GalleryGrid::relayout() {
  setMinimumHeight(sizeHint().height());
  updateGeometry();
  update();
}

void GalleryGrid::tapAt(QPointF p) {
  const qreal side = cellSide() + GridStyle::of().spacing;
  const int col = int((p.x() - GridStyle::of().margin) / side);
  const int row = int((p.y() - GridStyle::of().margin) / side);
  if (col < 0 || col >= columns() || row < 0) return;
  const int cell = row * columns() + col;
  if (cell >= cellCount() || !cellRect(cell).contains(p)) return;
  if (cameraTile() && cell == 0) {
    platform::outliving([&] { return _screen->camera(); });
    return;
  }
  GalleryItemPtr item = itemOf(cell);
  if (!item) return;
  if (pickRect(cell).adjusted(-6, -6, 6, 6).contains(p))
    _screen->toggle(item);
  else
    platform::outliving([&] { return _screen->open(item); });
}

void GalleryGrid::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) tapAt(event->position());
}

namespace {

// The middle of `image` with the cell's shape, scaled to `size` device pixels.
QImage cellPicture(const QImage& image, QSize size, qreal dpr) {
  const QSizeF img = image.size();
  const qreal scale = std::max(size.width() / img.width(), size.height() / img.height());
  const QSizeF src(size.width() / scale, size.height() / scale);
  const QRect from = QRectF(QPointF((img.width() - src.width()) / 2, (img.height() - src.height()) / 2), src)
                         .toAlignedRect()
                         .intersected(image.rect());
  QImage out = image.copy(from).scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  out.setDevicePixelRatio(dpr);
  return out;
}

}  // namespace

void GalleryGrid::paintEvent(QPaintEvent* event) {
  const GridStyle& s = GridStyle::of();
  const AppTokens& t = AppTokens::of(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const int n = columns();
  const qreal step = cellSide() + s.spacing;
  const int firstRow = std::max(0, int((event->rect().top() - s.margin) / step));
  const int lastRow = int((event->rect().bottom() - s.margin) / step);
  const int count = cellCount();
  const qreal dpr = devicePixelRatioF();
  for (int cell = firstRow * n; cell < std::min(count, (lastRow + 1) * n); ++cell) {
    const QRectF r = cellRect(cell);
    // At whole pixels: the fill and the picture go on as plain rows, where a
    // fractional or scaled one hands its spans to Qt's thread pool and waits.
    const QRect at(qRound(r.left()), qRound(r.top()), qRound(r.right()) - qRound(r.left()),
                   qRound(r.bottom()) - qRound(r.top()));
    p.fillRect(at, t.card);
    if (cameraTile() && cell == 0) {
      const QRectF icon(r.center().x() - s.cameraIcon / 2, r.center().y() - s.cameraIcon / 2 - 10, s.cameraIcon,
                        s.cameraIcon);
      LucideIcon::paint(p, icon, LucideIcon::pathOf(QStringLiteral("camera")), t.text2, 1.75);
      p.setPen(t.text2);
      p.setFont(AppText::caption().font());
      p.drawText(QRectF(r.left(), icon.bottom() + 4, r.width(), 20), Qt::AlignHCenter | Qt::AlignTop,
                 QStringLiteral("Камера"));
      continue;
    }
    const GalleryItemPtr item = itemOf(cell);
    if (!item) continue;
    const QString id = item->id();
    const bool edited = _screen->_edits.contains(id);
    Thumb* thumb = nullptr;
    if (edited && _screen->_thumbs.contains(QStringLiteral("edit:") + id))
      thumb = &_screen->_thumbs[QStringLiteral("edit:") + id];
    else
      thumb = &_screen->thumbOf(item);
    if (thumb && !thumb->image.isNull()) {
      const QSize want = (QSizeF(at.size()) * dpr).toSize();
      if (thumb->cell.size() != want && !want.isEmpty()) thumb->cell = cellPicture(thumb->image, want, dpr);
      p.drawImage(at.topLeft(), thumb->cell);
    }
    const int number = _screen->numberOf(id);
    if (number > 0) p.fillRect(at, QColor(0, 0, 0, int(255 * s.veil)));
    if (item->isVideo()) paintLabel(p, QPointF(r.left() + 5, r.bottom() - 4), galleryDuration(item->duration()), true);
    if (edited) paintLabel(p, QPointF(r.left() + 5, r.top() + 5), QStringLiteral("изменено"), false);
    const QRectF pick = pickRect(cell);
    p.setPen(QPen(Qt::white, s.pickRing));
    p.setBrush(number > 0 ? t.accent : QColor(0, 0, 0, 64));
    p.drawEllipse(pick);
    if (number > 0) {
      QFont font = AppText::weight(AppText::caption(), 700).font();
      p.setFont(font);
      p.setPen(Qt::white);
      p.drawText(pick, Qt::AlignCenter, QString::number(number));
    }
  }
}

}  // namespace gallery

// ---- Opening ---------------------------------------------------------------------------------

QCoro::Task<std::optional<GalleryResult>> showGallery(QWidget* context, std::shared_ptr<PhotoLibrary> library) {
  if (!context || !context->isVisible()) co_return std::nullopt;
  if (QWidget* focused = context->window()->focusWidget()) focused->clearFocus();
  auto result = std::make_shared<std::optional<GalleryResult>>();
  auto gallery = std::make_shared<PhotoGallery>(std::move(library));
  AppModalBuilder build = [gallery, result](AppModalHost* host) -> QWidget* {
    QPointer<AppModalHost> target(host);
    return new gallery::GalleryScreen(gallery, [target, result](std::optional<GalleryResult> r) {
      if (!target || target->closing()) return;
      *result = std::move(r);
      if (*result)
        target->close(true);
      else
        target->dismiss();
    }, host);
  };
  auto shown = showAppPage<bool>(context, std::move(build), QStringLiteral("gallery"));
  co_await std::move(shown);
  co_return std::optional<GalleryResult>(*result);
}
