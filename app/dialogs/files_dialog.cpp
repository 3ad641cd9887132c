#include "dialogs/files_dialog.h"

#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>

#include "api/api.h"
#include "api/api_error.h"
#include "api/human_error.h"
#include "platform/async.h"
#include "platform/hand_out.h"
#include "state/lists_face.h"
#include "ui/kit/buttons.h"
#include "ui/kit/controls.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/progress_bar.h"
#include "ui/kit/sheet.h"
#include "ui/kit/wrap_layout.h"
#include "ui/tokens/app_motion.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"
#include "core/file_names.h"
#include "core/text_cut.h"

namespace {

constexpr double kMaxBytes = 9007199254740992.0;  // 2^53
constexpr qsizetype kShownNameLimit = 300;
constexpr qsizetype kTitleNameLimit = 120;

int natural(const QWidget* w, int width) {
  if (!w || w->isHidden()) return 0;
  const int h = w->hasHeightForWidth() ? w->heightForWidth(width) : w->sizeHint().height();
  return std::max(h, w->minimumSizeHint().height());
}

bool isControl(QChar c) {
  return c.category() == QChar::Other_Control || c == QChar(0x2028) || c == QChar(0x2029);
}

QString cut(const QString& text, qsizetype limit) {
  if (text.size() <= limit) return text;
  return cutPrefix(text, limit) + QChar(0x2026);
}

// A bare local file name for the save dialog.
QString saveNameOf(const QString& name) {
  QString out = name;
  for (QChar& c : out)
    if (isControl(c)) c = u'_';
  return safeFileName(out);
}

QString quoted(const QString& name) {
  return QChar(0x00AB) + cut(shownFileName(name), kTitleNameLimit) + QChar(0x00BB);
}

QString tooBig(const QString& name) {
  return quoted(name) + QStringLiteral(" больше 20 МБ. Выберите файл поменьше");
}

// The file's bytes when it holds at most `limit`; none when it holds more.
std::optional<QByteArray> readUpTo(const QString& path, qint64 limit) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    throw FileError(QStringLiteral("%1: %2").arg(path, file.errorString()).toStdString());
  if (file.size() > limit) return std::nullopt;
  // A file that grew since it was measured is cut off here, not read whole.
  QByteArray bytes = file.read(limit + 1);
  if (file.error() != QFileDevice::NoError)
    throw FileError(QStringLiteral("%1: %2").arg(path, file.errorString()).toStdString());
  if (bytes.size() > limit) return std::nullopt;
  return bytes;
}

// A quiet caption line with 8 px above and below.
QWidget* muted(const QString& text, const QString& key, QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 8, 0, 8);
  auto* label = new KitLabel(text, AppText::caption(), AppTokens::of(parent).text3, 0, box);
  label->setObjectName(key);
  column->addWidget(label);
  return box;
}

// Two groups spread to both ends of one line, or the second under the
// first when both do not fit.
class SpreadBar : public QWidget {
 public:
  static constexpr int kGap = 12, kRowGap = 4;

  explicit SpreadBar(QWidget* parent) : QWidget(parent) {}

  void setGroups(QWidget* left, QWidget* right) {
    _left = left;
    _right = right;
    _left->setParent(this);
    _right->setParent(this);
    _left->show();
    updateGeometry();
    _lay(width(), true);
  }
  void setLeft(QWidget* left) {
    _left = left;
    _left->setParent(this);
    _left->show();
    updateGeometry();
    _lay(width(), true);
  }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return _lay(width, false); }
  QSize sizeHint() const override {
    const int w = (_left ? _left->sizeHint().width() : 0) + kGap +
                  (_right ? _right->sizeHint().width() : 0);
    return QSize(w, heightForWidth(w));
  }
  QSize minimumSizeHint() const override { return QSize(0, 0); }

 protected:
  bool event(QEvent* event) override {
    if (event->type() == QEvent::LayoutRequest) {
      _lay(width(), true);
      updateGeometry();
    }
    return QWidget::event(event);
  }
  void resizeEvent(QResizeEvent*) override { _lay(width(), true); }

 private:
  int _lay(int width, bool apply) const {
    if (!_left || !_right) return 0;
    const QSize r = _right->isHidden() ? QSize(0, 0) : _right->sizeHint();
    const int lw = _left->sizeHint().width();
    if (lw + kGap + r.width() <= width) {
      const int lh = natural(_left, lw);
      const int h = std::max(lh, r.height());
      if (apply) {
        _left->setGeometry(0, (h - lh) / 2, lw, lh);
        _right->setGeometry(width - r.width(), (h - r.height()) / 2, r.width(), r.height());
      }
      return h;
    }
    const int lh = natural(_left, width);
    if (apply) {
      _left->setGeometry(0, 0, width, lh);
      _right->setGeometry(0, lh + kRowGap, std::min(r.width(), width), r.height());
    }
    return lh + kRowGap + r.height();
  }

  QWidget* _left = nullptr;
  QWidget* _right = nullptr;
};

// The dialog's frame: title and close button over the body. An AppDialog, so
// the modal layer gives it the dialog's shadow, motion and name; it places
// its own parts.
class FilesFrame : public AppDialog {
 public:
  static constexpr int kLeft = 20, kTop = 16, kRight = 14, kBottom = 20, kBodyRight = 6;

  FilesFrame(AppModalHost* host, const QString& title, FilesDialogView* body)
      : AppDialog(options(title), host), _body(body) {
    const AppTokens& t = AppTokens::of(host);
    titleLabel()->hide();
    _title = new KitLabel(title, AppText::desktop().title, t.text, 0, this);
    _title->setObjectName(QStringLiteral("files-title"));
    _title->setHeading(true);
    QPointer<AppModalHost> h(host);
    _close = new AppIconButton(
        QStringLiteral("x"),
        [h] {
          if (h) h->dismiss();
        },
        QStringLiteral("Закрыть"), this);
    _close->setObjectName(QStringLiteral("files-close"));
    _close->setTapSize(48, 48);
    _body->setParent(this);
  }

  int heightForWidth(int width) const override { return _lay(width, 0, false); }
  QSize sizeHint() const override { return QSize(maxWidth(), heightForWidth(maxWidth())); }

 protected:
  bool event(QEvent* event) override {
    const bool relayout = event->type() == QEvent::LayoutRequest;
    const bool handled = AppDialog::event(event);
    if (relayout) {
      _lay(width(), height(), true);
      updateGeometry();
    }
    return handled;
  }
  void resizeEvent(QResizeEvent* event) override {
    AppDialog::resizeEvent(event);
    _lay(width(), height(), true);
  }

 private:
  static Options options(const QString& title) {
    Options o;
    o.title = title;
    o.width = 640;
    return o;
  }

  int _lay(int width, int height, bool apply) const {
    const int inner = std::max(width - kLeft - kRight, 0);
    const QSize close = _close->sizeHint();
    const int titleWidth = std::max(inner - close.width(), 0);
    const int th = natural(_title, titleWidth);
    const int header = std::max(th, close.height());
    const int bodyTop = kTop + header + 8;
    const int bodyWidth = std::max(inner - kBodyRight, 0);
    if (apply) {
      _title->setGeometry(kLeft, kTop + (header - th) / 2, titleWidth, th);
      _close->setGeometry(kLeft + titleWidth, kTop + (header - close.height()) / 2, close.width(),
                          close.height());
      _body->setGeometry(kLeft, bodyTop, bodyWidth, std::max(height - bodyTop - kBottom, 0));
    }
    return bodyTop + natural(_body, bodyWidth) + kBottom;
  }

  FilesDialogView* _body;
  KitLabel* _title = nullptr;
  AppIconButton* _close = nullptr;
};

}  // namespace

// ---- Listings -------------------------------------------------------------

std::vector<FileEntry> fileEntriesOf(const Json& answer) {
  const Json* list = jsonFind(answer, "entries");
  if (!list || !list->is_array()) throw FormatError("files: no entries list");
  std::vector<FileEntry> out;
  for (const Json& row : *list) {
    const std::optional<QString> name = jsonNonEmpty(row, "name");
    if (!name) continue;
    FileEntry entry{*name, jsonTrue(row, "dir")};
    if (!entry.dir) {
      const Json* size = jsonFind(row, "size");
      if (size && size->is_number()) {
        const double bytes = size->get<double>();
        if (std::isfinite(bytes) && bytes >= 0 && bytes <= kMaxBytes)
          entry.bytes = qint64(std::ceil(bytes));
      }
    }
    out.push_back(std::move(entry));
  }
  return out;
}

QString shownFileName(const QString& name) {
  QString out = cut(name, kShownNameLimit);
  for (QChar& c : out)
    if (isControl(c)) c = QChar(QChar::ReplacementCharacter);
  return out;
}

bool fileNameFitsPath(const QString& name) {
  return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
         !name.contains(u'/') && !name.contains(QChar(0));
}

// ---- The view ---------------------------------------------------------------

FilesDialogView::FilesDialogView(ListsFace state, QWidget* parent, ShowProjectFile show)
    : QWidget(parent), _state(state), _show(std::move(show)) {
  _project = state.openProjectId().value_or(QStringLiteral("general"));
  _chat = state.openChatId();
  _folders = chatFolders(state.openChat(), state.openProjectId());
  if (_folders.empty()) _folders.push_back(ChatFolder{QStringLiteral("work"), QStringLiteral("Общая"),
                                                      QStringLiteral("общая папка")});
  _perChat = jsonString(state.openChat(), "space_mode") == QStringLiteral("per_chat");

  const AppTokens& t = AppTokens::of(parent ? parent : this);
  QPointer<FilesDialogView> self(this);
  if (_folders.size() >= 2) {
    QList<AppSegment> segments;
    for (const ChatFolder& f : _folders) segments << AppSegment{f.root, f.title, {}};
    _switch = new AppSegmented(
        segments, folder().root,
        [self](const QVariant& v) {
          if (self) self->pickFolder(v.toString());
        },
        this);
    _switch->setObjectName(QStringLiteral("files-folder"));
  }
  _hint = muted(QString(), QStringLiteral("files-hint"), this);
  _hintLabel = _hint->findChild<KitLabel*>();

  _bar = new SpreadBar(this);
  _crumbs = new QWidget;
  _actions = new QWidget;
  auto* actionRow = new QHBoxLayout(_actions);
  actionRow->setContentsMargins(0, 0, 0, 0);
  actionRow->setSpacing(4);
  _uploadButton = new AppButton(
      QStringLiteral("Загрузить"),
      [self] {
        if (self) self->upload();
      },
      AppButtonKind::tonal, AppButtonSize::sm, _actions);
  _uploadButton->setIcon(QStringLiteral("upload"));
  _uploadButton->setObjectName(QStringLiteral("files-upload"));
  _restartButton = new AppButton(
      QStringLiteral("Перезапустить песочницу"),
      [self] {
        if (self) self->restart();
      },
      AppButtonKind::text, AppButtonSize::sm, _actions);
  _restartButton->setObjectName(QStringLiteral("files-reset"));
  actionRow->addWidget(_uploadButton);
  actionRow->addWidget(_restartButton);
  static_cast<SpreadBar*>(_bar)->setGroups(_crumbs, _actions);

  _progress = new LinearProgress(this);
  _progress->setObjectName(QStringLiteral("files-progress"));

  _scroll = new QScrollArea(this);
  _scroll->setObjectName(QStringLiteral("files-scroll"));
  _scroll->setFrameShape(QFrame::NoFrame);
  _scroll->setWidgetResizable(true);
  _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  _scroll->viewport()->setAutoFillBackground(false);

  _errorLabel = new KitLabel(QString(), AppText::caption(), t.red, 0, this);
  _errorLabel->setObjectName(QStringLiteral("files-error"));

  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  _sync(true);
  load();
}

FilesDialogView::~FilesDialogView() = default;

std::shared_ptr<Api> FilesDialogView::_api() const {
  std::shared_ptr<Api> api = _state.api();
  if (!api) throw ApiError(401, QStringLiteral("session_closed"));
  return api;
}

std::optional<QString> FilesDialogView::_route(const QString& operation, const QString& path) const {
  return FilesApi::route(operation, _project, folder().at(path), _chat);
}

std::optional<QString> FilesDialogView::_pathOf(const QString& name) {
  if (!fileNameFitsPath(name)) {
    _fail(QStringLiteral("Недопустимое имя ") + quoted(name) +
          QStringLiteral(": такого файла в папке не указать"));
    return std::nullopt;
  }
  return _path == QLatin1String(".") ? name : _path + u'/' + name;
}

void FilesDialogView::_fail(const QString& text) {
  _error = text;
  _sync(_entries && _entries->empty());
}

void FilesDialogView::load() { _tasks.start([&] { return _list(QPointer<FilesDialogView>(this), false); }); }

void FilesDialogView::pickFolder(const QString& root) {
  for (std::size_t i = 0; i < _folders.size(); ++i) {
    if (_folders[i].root != root) continue;
    _folder = i;
    _path = QStringLiteral(".");
    _entries.reset();
    _error.reset();
    _sync(true);
    load();
    return;
  }
}

void FilesDialogView::goTo(const QString& path) {
  _path = path.isEmpty() ? QStringLiteral(".") : path;
  _sync(false);
  load();
}

void FilesDialogView::open(const FileEntry& entry) {
  if (entry.dir) {
    if (auto path = _pathOf(entry.name)) goTo(*path);
    return;
  }
  if (!_show) {
    download(entry);
    return;
  }
  const std::optional<QString> path = _pathOf(entry.name);
  if (!path) return;
  // The file takes the dialog's place: beside the chat or over it.
  const ShowProjectFile show = _show;
  const QString at = folder().at(*path);
  const std::optional<QString> chat = _chat;
  for (QWidget* w = parentWidget(); w; w = w->parentWidget())
    if (auto* host = qobject_cast<AppModalHost*>(w)) {
      host->dismiss();
      break;
    }
  show(at, chat);
}

void FilesDialogView::download(const FileEntry& entry) {
  if (entry.dir) return;
  platform::outliving([&] { return _download(QPointer<FilesDialogView>(this), entry); });
}

void FilesDialogView::remove(const FileEntry& entry) {
  if (folder().readOnly) return;
  platform::outliving([&] { return _remove(QPointer<FilesDialogView>(this), entry); });
}

void FilesDialogView::upload() {
  if (folder().readOnly || _uploading) return;
  platform::outliving([&] { return _upload(QPointer<FilesDialogView>(this)); });
}

void FilesDialogView::restart() { platform::outliving([&] { return _restart(QPointer<FilesDialogView>(this)); }); }

QCoro::Task<> FilesDialogView::_list(QPointer<FilesDialogView> self, bool keepError) {
  const int gen = ++self->_gen;
  const std::optional<QString> url = self->_route(QStringLiteral("list"), self->_path);
  std::vector<FileEntry> got;
  std::exception_ptr error;
  try {
    if (!url) throw ApiError(400, QStringLiteral("invalid_path"));
    auto api = self->_api();
    auto call = api->call(QStringLiteral("GET"), *url);
    const Json answer = co_await std::move(call);
    got = fileEntriesOf(answer);
  } catch (...) {
    error = std::current_exception();
  }
  if (!self) co_return;
  ++self->_answered;
  if (gen != self->_gen) co_return;
  if (error) {
    self->_entries = std::vector<FileEntry>();
    self->_error = humanError(error);
  } else {
    self->_entries = std::move(got);
    if (!keepError) self->_error.reset();
  }
  self->_sync(true);
}

QCoro::Task<> FilesDialogView::_download(QPointer<FilesDialogView> self, FileEntry entry) {
  const std::optional<QString> path = self->_pathOf(entry.name);
  if (!path) co_return;
  const std::optional<QString> url = self->_route(QStringLiteral("download"), *path);
  auto asking = pickSavePlace(saveNameOf(entry.name), self->_state.desktop());
  const std::optional<QString> place = co_await std::move(asking);
  if (!self || !place) co_return;
  std::exception_ptr error;
  try {
    if (!url) throw ApiError(400, QStringLiteral("invalid_path"));
    auto api = self->_api();
    auto fetching = api->downloadTo(*url, *place);
    co_await std::move(fetching);
  } catch (...) {
    error = std::current_exception();
  }
  if (!self) co_return;
  if (error) {
    self->_fail(QStringLiteral("Не скачано. ") + humanError(error));
  } else if (self->_state) {
    self->_state.say(QStringLiteral("Сохранено: ") + *place);
  }
}

QCoro::Task<> FilesDialogView::_remove(QPointer<FilesDialogView> self, FileEntry entry) {
  const std::optional<QString> path = self->_pathOf(entry.name);
  if (!path) co_return;
  const std::optional<QString> url = self->_route(QStringLiteral("delete"), *path);
  const QString message = entry.dir
                              ? QStringLiteral("Папка и всё, что в ней, будут удалены с сервера.")
                              : QStringLiteral("Файл будет удалён с сервера.");
  auto asking = AppDialog::confirm(self, message, QStringLiteral("Удалить"),
                                   QStringLiteral("Удалить ") + quoted(entry.name) + u'?',
                                   QStringLiteral("Отмена"), true);
  const bool yes = co_await std::move(asking);
  if (!self || !yes) co_return;
  const QString project = self->_project;
  const std::optional<QString> chat = self->_chat;
  std::exception_ptr error;
  try {
    if (!url) throw ApiError(400, QStringLiteral("invalid_path"));
    auto api = self->_api();
    auto deleting = api->call(QStringLiteral("DELETE"), *url);
    co_await std::move(deleting);
    FilesApi::of(api).forget(project, chat);
  } catch (...) {
    error = std::current_exception();
  }
  if (!self) co_return;
  if (error) {
    self->_fail(QStringLiteral("Не удалено. ") + humanError(error));
    co_return;
  }
  self->load();
}

QCoro::Task<> FilesDialogView::_upload(QPointer<FilesDialogView> self) {
  auto picking = pickFiles(self->_state.desktop());
  const QStringList picked = co_await std::move(picking);
  if (!self || picked.isEmpty()) co_return;
  // The files go where the user was when picking them.
  const ChatFolder target = self->folder();
  const QString base = self->_path;
  const QString project = self->_project;
  const std::optional<QString> chat = self->_chat;
  self->_uploading = true;
  self->_sync(false);
  bool failed = false;
  for (const QString& local : picked) {
    const QString name = QFileInfo(local).fileName();
    std::exception_ptr error;
    bool refused = false;
    try {
      std::optional<QByteArray> bytes;
      if (QFileInfo(local).size() <= kUploadLimit) bytes = readUpTo(local, kUploadLimit);
      if (!bytes) {
        refused = true;
      } else {
        const QString path = base == QLatin1String(".") ? name : base + u'/' + name;
        const std::optional<QString> url =
            FilesApi::route(QStringLiteral("upload"), project, target.at(path), chat);
        if (!url || name.isEmpty()) throw ApiError(400, QStringLiteral("invalid_path"));
        auto api = self->_api();
        auto sending = api->raw(QStringLiteral("POST"), *url, *bytes);
        co_await std::move(sending);
        FilesApi::of(api).forget(project, chat);
      }
    } catch (...) {
      error = std::current_exception();
    }
    if (!self) co_return;
    if (refused)
      self->_fail(tooBig(name));
    else if (error)
      self->_fail(QStringLiteral("Не загружено ") + quoted(name) + QStringLiteral(". ") +
                  humanError(error));
    failed = failed || refused || error;
  }
  self->_uploading = false;
  self->_sync(false);
  // The refusals stay shown over the fresh listing.
  self->_tasks.start([&] { return _list(self, failed); });
}

QCoro::Task<> FilesDialogView::_restart(QPointer<FilesDialogView> self) {
  const std::optional<QString> url =
      FilesApi::route(QStringLiteral("reset-box"), self->_project, QStringLiteral("."), self->_chat);
  std::exception_ptr error;
  try {
    if (!url) throw ApiError(400, QStringLiteral("invalid_path"));
    auto api = self->_api();
    auto resetting = api->call(QStringLiteral("POST"), *url);
    co_await std::move(resetting);
  } catch (...) {
    error = std::current_exception();
  }
  if (!self) co_return;
  if (error) {
    self->_fail(QStringLiteral("Не перезапущено. ") + humanError(error));
  } else if (self->_state) {
    self->_state.say(self->_perChat ? QStringLiteral("Песочница чата перезапущена")
                                    : QStringLiteral("Песочница проекта перезапущена"));
  }
}

// ---- Building ---------------------------------------------------------------

void FilesDialogView::_sync(bool list) {
  const ChatFolder& f = folder();
  if (_switch) _switch->setValue(f.root);
  _hintLabel->setText(f.hint.value_or(QString()));
  _hint->setVisible(f.hint.has_value());
  _syncPath();
  _uploadButton->setVisible(!f.readOnly);
  _uploadButton->setBusy(_uploading);
  _progress->setVisible(!_entries.has_value());
  if (list) _syncList();
  _errorLabel->setText(_error.value_or(QString()));
  _errorLabel->setVisible(_error.has_value());
  _lay(width(), height(), true);
  updateGeometry();
}

void FilesDialogView::_syncPath() {
  const QString key = folder().root + u'\n' + _path;
  if (_crumbs->property("files-key").toString() == key && _crumbs->layout()) return;
  const AppTokens& t = AppTokens::of(this);
  QPointer<FilesDialogView> self(this);
  auto* crumbs = new QWidget;
  crumbs->setProperty("files-key", key);
  auto* row = new WrapLayout(crumbs, 2, 0, Qt::AlignLeft);
  row->setContentsMargins(0, 0, 0, 0);
  auto* top = new AppButton(
      folder().subtitle,
      [self] {
        if (self) self->goTo(QStringLiteral("."));
      },
      AppButtonKind::link, AppButtonSize::sm, crumbs);
  top->setObjectName(QStringLiteral("files-crumb-top"));
  row->addWidget(top);
  const int lineHeight = top->sizeHint().height();
  const QStringList names =
      _path == QLatin1String(".") ? QStringList() : _path.split(u'/', Qt::SkipEmptyParts);
  for (qsizetype i = 0; i < names.size(); ++i) {
    auto* slashBox = new QWidget(crumbs);
    slashBox->setFixedHeight(lineHeight);
    auto* slashColumn = new QVBoxLayout(slashBox);
    slashColumn->setContentsMargins(0, 0, 0, 0);
    auto* slash = new KitLabel(QStringLiteral("/"), AppText::label(), t.text4, 1, slashBox);
    slashColumn->addWidget(slash, 0, Qt::AlignVCenter);
    row->addWidget(slashBox);
    const QString upTo = names.mid(0, i + 1).join(u'/');
    auto* step = new AppButton(
        shownFileName(names[i]),
        [self, upTo] {
          if (self) self->goTo(upTo);
        },
        AppButtonKind::link, AppButtonSize::sm, crumbs);
    step->setObjectName(QStringLiteral("files-crumb-") + QString::number(i));
    row->addWidget(step);
  }
  // The pressed button may be the old bar's: it goes once its press is over.
  QWidget* old = _crumbs;
  _crumbs = crumbs;
  static_cast<SpreadBar*>(_bar)->setLeft(crumbs);
  old->hide();
  old->deleteLater();
}

void FilesDialogView::_syncList() {
  QPointer<FilesDialogView> self(this);
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  if (_entries && _entries->empty() && !_error) {
    column->addWidget(muted(QStringLiteral("Пусто."), QStringLiteral("files-empty"), this));
  } else if (_entries && !_entries->empty()) {
    const bool readOnly = folder().readOnly;
    QList<QWidget*> rows;
    const std::size_t shown = std::min<std::size_t>(_entries->size(), kShownRows);
    for (std::size_t i = 0; i < shown; ++i) {
      const FileEntry& e = (*_entries)[i];
      AppRow::Options o;
      o.title = shownFileName(e.name);
      // The size as every file card writes it.
      if (!e.dir && e.bytes) o.subtitle = sizeText(*e.bytes);
      o.icon = e.dir ? QStringLiteral("folder") : QStringLiteral("file");
      o.maxLines = 2;
      o.onTap = [self, e] {
        if (self) self->open(e);
      };
      auto* tools = new QWidget;
      auto* toolRow = new QHBoxLayout(tools);
      toolRow->setContentsMargins(0, 0, 0, 0);
      toolRow->setSpacing(0);
      if (!e.dir && _show) {
        auto* save = new AppIconButton(
            QStringLiteral("download"),
            [self, e] {
              if (self) self->download(e);
            },
            QStringLiteral("Скачать"));
        save->setTapSize(48, 36);
        save->setObjectName(QStringLiteral("files-download-") + e.name);
        toolRow->addWidget(save);
      }
      if (!readOnly) {
        auto* trash = new AppIconButton(
            QStringLiteral("trash-2"),
            [self, e] {
              if (self) self->remove(e);
            },
            QStringLiteral("Удалить"));
        trash->setTapSize(48, 36);
        trash->setObjectName(QStringLiteral("files-delete-") + e.name);
        toolRow->addWidget(trash);
      }
      if (toolRow->count() > 0)
        o.trailing = tools;
      else
        delete tools;
      auto* row = new AppRow(std::move(o));
      row->setObjectName(QStringLiteral("files-entry-") + e.name);
      // A long name wraps or is cut; it never widens the list past the dialog.
      row->setSizePolicy(QSizePolicy::Ignored, row->sizePolicy().verticalPolicy());
      rows << row;
    }
    auto* group = new AppGroup(rows, QMargins(), true, 14, content);
    group->setObjectName(QStringLiteral("files-list"));
    column->addWidget(group);
    if (_entries->size() > shown)
      column->addWidget(muted(QStringLiteral("Показаны первые %1 из %2.")
                                  .arg(qulonglong(shown))
                                  .arg(qulonglong(_entries->size())),
                              QStringLiteral("files-more"), this));
  }
  column->addStretch(1);
  // The tapped row may be the old list's: it goes once its press is over.
  if (QWidget* old = _scroll->takeWidget()) {
    old->hide();
    old->deleteLater();
  }
  _scroll->setWidget(content);
  content->setAutoFillBackground(false);
  _scroll->verticalScrollBar()->setValue(0);
}

// ---- Layout -------------------------------------------------------------------

int FilesDialogView::_lay(int width, int height, bool apply) const {
  int y = 0;
  if (_switch) {
    const QSize s = _switch->sizeHint();
    if (apply) _switch->setGeometry(0, y, std::min(s.width(), width), s.height());
    y += s.height();
    if (_hint->isHidden()) y += 8;
  }
  if (!_hint->isHidden()) {
    const int h = natural(_hint, width);
    if (apply) _hint->setGeometry(0, y, width, h);
    y += h;
  }
  const int bar = natural(_bar, width);
  if (apply) _bar->setGeometry(0, y, width, bar);
  y += bar + 8;
  if (!_progress->isHidden()) {
    if (apply) _progress->setGeometry(0, y, width, 2);
    y += 2;
  }
  const int errorHeight = _errorLabel->isHidden() ? 0 : natural(_errorLabel, width);
  const int below = errorHeight ? 10 + errorHeight : 0;
  const int list = natural(_scroll->widget(), width);
  if (apply) {
    const int given = std::max(height - y - below, 0);
    _scroll->setGeometry(0, y, width, given);
    if (errorHeight) _errorLabel->setGeometry(0, y + given + 10, width, errorHeight);
  }
  return y + list + below;
}

int FilesDialogView::heightForWidth(int width) const { return _lay(width, 0, false); }

QSize FilesDialogView::sizeHint() const { return QSize(600, heightForWidth(600)); }

bool FilesDialogView::event(QEvent* event) {
  if (event->type() == QEvent::LayoutRequest) {
    _lay(width(), height(), true);
    updateGeometry();
  }
  return QWidget::event(event);
}

void FilesDialogView::resizeEvent(QResizeEvent*) { _lay(width(), height(), true); }

// ---- The dialog ---------------------------------------------------------------

QCoro::Task<> filesDialog(QWidget* context, ListsFace state, ShowProjectFile show) {
  const bool perChat = jsonString(state.openChat(), "space_mode") == QStringLiteral("per_chat");
  const QString title = perChat ? QStringLiteral("Файлы чата") : QStringLiteral("Файлы проекта");
  AppModalBuilder build = [state, title, show](AppModalHost* host) -> QWidget* {
    auto* view = new FilesDialogView(state, host, show);
    view->setObjectName(QStringLiteral("files-view"));
    return new FilesFrame(host, title, view);
  };
  auto showing = showAppDialog<bool>(context, std::move(build), true, QStringLiteral("files-dialog"));
  co_await std::move(showing);
}
