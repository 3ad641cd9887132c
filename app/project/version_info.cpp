#include "project/version_info.h"

#include <QLayoutItem>
#include <QVBoxLayout>
#include <cmath>

#include "api/api.h"
#include "core/failures.h"
#include "net/entry_route.h"
#include "platform/async.h"
#include "project/releases.h"
#include "state/page_cache.h"
#include "ui/kit/buttons.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/lucide.h"
#include "ui/kit/sheet.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

VELMORA_LOG_AREA("velmora.project")

namespace project {

namespace {

const QString kVersionPath = QStringLiteral("/v1/version");
const QString kSeparator = QStringLiteral(" · ");

struct EntryMode {
  const char* code;
  const char* title;
  const char* subtitle;
};
constexpr EntryMode kModes[] = {
    {"auto", "Автоматически", "По стране и доступности шлюза"},
    {"china", "Через серверы в Китае", "Гуанчжоу → Гонконг"},
    {"moscow", "Через московский шлюз", "Вход через сервер в России"},
    {"direct", "Напрямую", "Без прокси-шлюзов"},
};

QString before(const QString& label) {
  const qsizetype at = label.indexOf(kSeparator);
  return at < 0 ? label : label.left(at);
}

std::optional<QString> after(const QString& label) {
  const qsizetype at = label.indexOf(kSeparator);
  if (at < 0) return std::nullopt;
  return label.mid(at + kSeparator.size());
}

AppRow* row(const QString& key, AppRow::Options o) {
  if (o.value) o.valueShare = 0.42;
  auto* r = new AppRow(o);
  r->setObjectName(key);
  r->setProperty("rowTitle", o.title);
  r->setProperty("rowValue", o.value.value_or(QString()));
  r->setProperty("rowSubtitle", o.subtitle.value_or(QString()));
  return r;
}

void clear(QVBoxLayout* box) {
  while (QLayoutItem* it = box->takeAt(0)) {
    if (QWidget* w = it->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete it;
  }
}

}  // namespace

QString versionSubtitle(const UpdateView& v) {
  if (v.state == UpdateView::State::latest) return QStringLiteral("Последняя версия ✓");
  if (v.state == UpdateView::State::failed) return QStringLiteral("Не удалось проверить обновления");
  return after(v.versionLabel).value_or(QString());
}

QString shortVersion(const UpdateView& v) {
  if (v.handBuilt) return QStringLiteral("локальная сборка");
  return before(v.versionLabel);
}

QString availableLine(const UpdateView& v) {
  QString out = v.availableLabel;
  if (v.store) out += QStringLiteral(" в ") + *v.store;
  return out;
}

QString installLabel(const UpdateView& v) {
  using Stage = UpdateView::Stage;
  switch (v.stage) {
    case Stage::ready: return QStringLiteral("Перезапустить и обновить");
    case Stage::restarting: return QStringLiteral("Перезапускаю…");
    case Stage::idle: {
      if (v.store) return QStringLiteral("Обновить в ") + *v.store;
      const std::optional<qint64> build = v.offer ? jsonInteger(*v.offer, "build") : std::nullopt;
      return QStringLiteral("Обновить до ") +
             (build ? QStringLiteral("сборки ") + QString::number(*build) : QStringLiteral("новой версии"));
    }
    case Stage::checking:
    case Stage::downloading: break;
  }
  if (v.play) {
    if (!(v.progress > 0)) return QStringLiteral("Ожидание Google Play…");
    return QStringLiteral("Скачиваю ") + QString::number(std::lround(std::min(v.progress, 1.0) * 100)) +
           QStringLiteral("%…");
  }
  return QStringLiteral("Ставлю…");
}

bool installEnabled(const UpdateView& v) {
  return v.stage == UpdateView::Stage::idle || v.stage == UpdateView::Stage::ready;
}

std::optional<QString> connectionSubtitle(net::EntryRoute::Way way, const QString& entryMode) {
  using Way = net::EntryRoute::Way;
  if (way == Way::Gateway) return QStringLiteral("через московский шлюз");
  if (way == Way::China) return QStringLiteral("через серверы в Китае (Гуанчжоу → Гонконг)");
  if (entryMode == QLatin1String("china")) return QStringLiteral("режим: через серверы в Китае");
  if (entryMode == QLatin1String("moscow")) return QStringLiteral("режим: через московский шлюз");
  if (entryMode == QLatin1String("direct")) return QStringLiteral("режим: напрямую");
  return std::nullopt;
}

VersionInfo::VersionInfo(std::shared_ptr<Api> api, UpdaterLink link, bool showServer, QWidget* parent)
    : QWidget(parent), _api(std::move(api)), _link(std::move(link)), _showServer(showServer) {
  setObjectName(QStringLiteral("version-info"));
  _box = new QVBoxLayout(this);
  _box->setContentsMargins(0, 0, 0, 0);
  _box->setSpacing(0);
  if (_link.watch) {
    QPointer<VersionInfo> self(this);
    _link.watch(this, [self] {
      if (self) self->rebuild();
    });
  }
  rebuild();
}

void VersionInfo::rebuild() {
  ++_builds;
  clear(_box);
  const UpdateView v = _link.view ? _link.view() : UpdateView{};
  const AppTokens& t = AppTokens::of(this);

  _box->addWidget(appSectionTitle(QStringLiteral("Приложение")));
  AppRow::Options version;
  version.title = QStringLiteral("Версия");
  if (const QString sub = versionSubtitle(v); !sub.isEmpty()) version.subtitle = sub;
  version.value = shortVersion(v);
  AppRow::Options news;
  news.title = QStringLiteral("Что нового");
  news.chevron = true;
  QPointer<VersionInfo> self(this);
  news.onTap = [self] {
    if (!self) return;
    const UpdateView now = self->_link.view ? self->_link.view() : UpdateView{};
    platform::outliving([&] { return showReleases(self, self->_api, now.offer.value_or(Json()), now.build); });
  };
  _box->addWidget(new AppGroup({row(QStringLiteral("version-app"), version), row(QStringLiteral("version-news"), news)},
                               QMargins()));
  _box->addSpacing(16);

  if (v.state == UpdateView::State::available) {
    auto* line = new KitLabel(availableLine(v), AppText::body(), t.text, 0);
    line->setObjectName(QStringLiteral("version-available"));
    line->setContentsMargins(4, 0, 4, 10);
    _box->addWidget(line);
    auto* install = new AppButton(installLabel(v), [self] {
      if (self && self->_link.install) self->_link.install();
    }, AppButtonKind::primary, AppButtonSize::lg);
    install->setObjectName(QStringLiteral("version-install"));
    install->setExpand(true);
    install->setEnabled(installEnabled(v));
    _box->addWidget(install);
    if (v.error) {
      auto* e = new KitLabel(*v.error, AppText::caption(), t.red, 0);
      e->setObjectName(QStringLiteral("version-error"));
      e->setContentsMargins(4, 8, 4, 0);
      _box->addWidget(e);
    }
    if (v.play && (v.stage == UpdateView::Stage::downloading || v.error)) {
      auto* store = new AppButton(QStringLiteral("Открыть в Google Play"), [self] {
        if (self && self->_link.openStore) self->_link.openStore();
      }, AppButtonKind::link, AppButtonSize::sm);
      store->setObjectName(QStringLiteral("version-open-store"));
      _box->addWidget(store, 0, Qt::AlignLeft);
    }
  } else {
    auto* check = new AppButton(QStringLiteral("Проверить обновления"), [self] {
      if (self && self->_link.check) self->_link.check();
    }, AppButtonKind::secondary, AppButtonSize::lg);
    check->setObjectName(QStringLiteral("version-check"));
    check->setExpand(true);
    _box->addWidget(check);
  }

  if (_showServer) {
    _box->addSpacing(24);
    _box->addWidget(appSectionTitle(QStringLiteral("Сервер")));
    _askServer();
    _box->addWidget(_serverGroup());
  }
  _box->addStretch();
}

void VersionInfo::_askServer() {
  if (_asked) return;
  _asked = true;
  if (_api) {
    if (auto kept = PageCache::peek(_api.get(), kVersionPath)) _server = kept->is_object() ? *kept : Json::object();
  }
  if (!_server) _server = Json::object();
  if (!_api) return;
  auto ask = [](QPointer<VersionInfo> self, std::shared_ptr<Api> api) -> QCoro::Task<> {
    Json answer = Json::object();
    try {
      auto get = PageCache::get(api.get(), kVersionPath);
      Json got = co_await std::move(get);
      if (got.is_object()) answer = std::move(got);
    } catch (const std::exception&) {
      logDropped(lcArea(), "the server's version");
      if (auto kept = PageCache::peek(api.get(), kVersionPath); kept && kept->is_object()) answer = *kept;
    }
    if (!self) co_return;
    self->_server = std::move(answer);
    self->rebuild();
  };
  _tasks.start([this, ask] { return ask(this, _api); });
}

QWidget* VersionInfo::_serverGroup() {
  const Json answer = _server.value_or(Json::object());
  const QString label = _link.serverLabel ? _link.serverLabel(answer) : QStringLiteral("…");
  QList<QWidget*> rows;
  AppRow::Options version;
  version.title = QStringLiteral("Версия сервера");
  version.value = before(label);
  version.subtitle = after(label);
  rows << row(QStringLiteral("version-server"), version);
  const QString address = _api ? _api->server : QString();
  if (const std::optional<ApiRoute> route = apiRoute(address)) {
    AppRow::Options link;
    link.title = QStringLiteral("Соединение");
    link.value = route->label;
    link.subtitle = connectionSubtitle(route->way, apiEntryMode());
    if (apiCanChooseEntryMode(address)) {
      link.chevron = true;
      QPointer<VersionInfo> self(this);
      link.onTap = [self] {
        if (self) self->_chooseEntryMode();
      };
    }
    rows << row(QStringLiteral("version-connection"), link);
  }
  return new AppGroup(rows, QMargins());
}

void VersionInfo::_chooseEntryMode() {
  auto run = [](QPointer<VersionInfo> self) -> QCoro::Task<> {
    const QString current = apiEntryMode();
    AppSheetOptions options;
    options.title = QStringLiteral("Режим соединения");
    options.closable = true;
    auto shown = showAppSheet<QString>(self.data(), [current](AppModalHost* host) -> QWidget* {
      QPointer<AppModalHost> h(host);
      QList<QWidget*> rows;
      for (const EntryMode& m : kModes) {
        const QString code = QString::fromLatin1(m.code);
        AppRow::Options o;
        o.title = QString::fromUtf8(m.title);
        o.subtitle = QString::fromUtf8(m.subtitle);
        if (code == current) {
          auto* check = new LucideIcon(QStringLiteral("check"), 20);
          check->setColor(AppTokens::of(host).accent);
          o.trailing = check;
        }
        o.onTap = [h, code] {
          if (h) h->close(code);
        };
        rows << row(QStringLiteral("entry-mode-") + code, o);
      }
      return new AppGroup(rows, QMargins());
    }, options);
    const std::optional<QString> chosen = co_await std::move(shown);
    if (!chosen || *chosen == current) co_return;
    apiSetEntryMode(*chosen);
    if (self) self->rebuild();
  };
  platform::outliving([&] { return run(this); });
}

}  // namespace project
