#include "project/roadmap_view.h"

#include <cmath>
#include <QFileDialog>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "api/api.h"
#include "api/api_error.h"
#include "api/human_error.h"
#include "core/failures.h"
#include "core/js_text.h"
#include "core/url_path.h"
#include "platform/async.h"
#include "platform/outliving.h"
#include "platform/prefs.h"
#include "project/project_text.h"
#include "ui/kit/buttons.h"
#include "ui/kit/controls.h"
#include "ui/kit/field.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/progress_bar.h"
#include "ui/kit/sheet.h"
#include "ui/kit/wrap_layout.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

VELMORA_LOG_AREA("velmora.project")

namespace project {

namespace {

const char* const kFileFailed = "Не удалось прочитать или записать файл дорожной карты. Проверьте, что он доступен";

// A done task's text: struck through on every line it wraps to.
class StruckLabel : public KitLabel {
 public:
  using KitLabel::KitLabel;

 protected:
  void paintEvent(QPaintEvent* event) override {
    KitLabel::paintEvent(event);
    const QRect inner = contentsRect();  // the text paints inside the margins
    const LaidText laid = layText(text(), shownStyle(), inner.width(), 0);
    const QFontMetricsF fm(laid.font);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Whole pixel rows: a line between two rows is drawn as two faint ones.
    const qreal pen = std::max<qreal>(1, std::round(fm.lineWidth()));
    p.setPen(QPen(color(), pen, Qt::SolidLine, Qt::FlatCap));
    for (int i = 0; i < laid.lines.size(); ++i) {
      const qreal mid = inner.top() + i * laid.lineHeight + laid.baseline - fm.strikeOutPos();
      const qreal y = std::round(mid - pen / 2) + pen / 2;
      if (laid.widths[i] > 0) p.drawLine(QPointF(inner.left(), y), QPointF(inner.left() + laid.widths[i], y));
    }
  }
};

std::optional<QString> pickFile(QWidget* context, bool create) {
  const QString filter = QStringLiteral("Markdown (*.md *.markdown *.txt)");
  const QString path = create ? QFileDialog::getSaveFileName(context, QString(), QStringLiteral("ROADMAP.md"), filter)
                              : QFileDialog::getOpenFileName(context, QString(), QString(), filter);
  if (path.isEmpty()) return std::nullopt;
  return path;
}

}  // namespace

RoadmapView::RoadmapView(SessionFace session, QString projectId, QWidget* parent)
    : QWidget(parent), _session(std::move(session)), _projectId(std::move(projectId)) {
  setObjectName(QStringLiteral("roadmap-view"));
  _col = new QVBoxLayout(this);
  _col->setContentsMargins(0, 0, 0, 0);
  _col->setSpacing(10);
  _redraw();
  _loading = _tasks.startCompletion([this] { return load(); });
  auto* every = new QTimer(this);
  every->setInterval(kRefreshEveryMs);
  connect(every, &QTimer::timeout, this, [this] { _tasks.start([this] { return refresh(); }); });
  every->start();
}

void RoadmapView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::ActivationChange && isActiveWindow() && isVisible())
    _tasks.start([this] { return refresh(); });
}

RoadmapView::~RoadmapView() = default;

QString RoadmapView::body() const {
  if (!_record) return {};
  return jsonText(*_record, "text");
}

QString RoadmapView::_fileKey() const {
  return roadmapFileKey(_session.server(), _session.userId(), _projectId);
}
QString RoadmapView::_syncedKey() const {
  return roadmapSyncedKey(_session.server(), _session.userId(), _projectId);
}

QCoro::Task<> RoadmapView::load() {
  QPointer<RoadmapView> self(this);
  std::shared_ptr<Api> api = _session.api();
  if (!api) co_return;
  if (_error) {
    _error.reset();
    _redraw();
  }
  try {
    auto ask = api->call(QStringLiteral("GET"),
                         QStringLiteral("/v1/projects/") + pathSegment(_projectId) + QStringLiteral("/roadmap"));
    Json answer = co_await std::move(ask);
    if (!answer.is_object()) throw std::runtime_error("the roadmap is not an object");
    if (!self) co_return;
    _record = std::move(answer);
  } catch (const std::exception& e) {
    if (!self) co_return;
    _record.reset();
    _error = humanError(e);
    _redraw();
    co_return;
  }
  const platform::Prefs* prefs = _session.prefs();
  _filePath = prefs ? prefs->getString(_fileKey()) : std::nullopt;
  syncFile();
  _redraw();
}

QCoro::Task<> RoadmapView::refresh() {
  QPointer<RoadmapView> self(this);
  std::shared_ptr<Api> api = _session.api();
  if (!api || !_record || _editing || _saving || _refreshing) co_return;
  _refreshing = true;
  std::optional<Json> answer;
  try {
    auto ask = api->call(QStringLiteral("GET"),
                         QStringLiteral("/v1/projects/") + pathSegment(_projectId) + QStringLiteral("/roadmap"));
    Json got = co_await std::move(ask);
    if (got.is_object()) answer = std::move(got);
  } catch (const std::exception&) {
    logDropped(lcArea(), "refreshing the roadmap");
  }
  if (!self) co_return;
  _refreshing = false;
  // A save or the editor that started meanwhile keeps the record it has.
  if (!answer || _editing || _saving || !_record || *answer == *_record) co_return;
  _record = std::move(answer);
  syncFile();
  _redraw();
}

void RoadmapView::syncFile(bool force) {
  _fileRelation.reset();
  _fileText.reset();
  platform::Prefs* store = _session.prefs();
  if (!_filePath || !store) return;
  platform::Prefs& prefs = *store;
  const QString current = body();
  try {
    const std::optional<QString> disk = readRoadmapFile(*_filePath);
    const FileSync decision = force ? FileSync::writeFile : fileSync(disk, current, prefs.getString(_syncedKey()));
    switch (decision) {
      case FileSync::writeFile:
        writeRoadmapFile(*_filePath, fileBody(current));
        prefs.setString(_syncedKey(), current);
        break;
      case FileSync::same:
        prefs.setString(_syncedKey(), current);
        break;
      case FileSync::fileNewer:
      case FileSync::conflict:
        _fileText = disk.value_or(QString());
        _fileRelation = decision;
        break;
    }
  } catch (const std::exception&) {
    logDropped(lcArea(), "reading the roadmap's file");
    _fileText.reset();
    _fileRelation.reset();
    _session.say(QString::fromUtf8(kFileFailed), FailureKind::other);
  }
}

QCoro::Task<bool> RoadmapView::save(QString text) {
  QPointer<RoadmapView> self(this);
  if (!_record) co_return false;
  const SessionFace session = _session;
  std::shared_ptr<Api> api = session.api();
  if (!api) co_return false;
  _saving = true;
  _redraw();
  Json payload = Json::object();
  payload["text"] = text.toStdString();
  const Json* base = jsonFind(*_record, "updated_at");
  payload["base"] = base ? *base : Json();
  bool ok = false, stale = false;
  try {
    auto put = api->call(QStringLiteral("PUT"),
                         QStringLiteral("/v1/projects/") + pathSegment(_projectId) + QStringLiteral("/roadmap"), payload);
    Json answer = co_await std::move(put);
    if (!answer.is_object()) throw std::runtime_error("the stored roadmap is not an object");
    if (!self) co_return true;
    _record = std::move(answer);
    _changedElsewhere = false;
    syncFile();
    if (_fileText)
      session.say(QStringLiteral("План сохранён, но файл поменяли не в Velmora — в него не записано"), FailureKind::other);
    ok = true;
  } catch (const std::exception& e) {
    session.say(humanError(e), std::current_exception());
    if (!self) co_return false;
    const auto* refused = dynamic_cast<const ApiError*>(&e);
    stale = refused && refused->message == QLatin1String("roadmap_changed");
  }
  if (stale) {
    // The newer server text comes in under the editor, which keeps the user's text.
    if (_editing) _changedElsewhere = true;
    auto again = load();
    co_await std::move(again);
    if (!self) co_return false;
  }
  _saving = false;
  _redraw();
  co_return ok;
}

QCoro::Task<bool> RoadmapView::toggle(int line) {
  if (_saving || !_record) co_return false;
  auto saved = save(toggledRoadmap(body(), line));
  const bool ok = co_await std::move(saved);
  co_return ok;
}

void RoadmapView::edit() {
  _editor = body();
  _editing = true;
  _redraw();
}

void RoadmapView::cancelEdit() {
  _changedElsewhere = false;
  _editing = false;
  _redraw();
}

QString RoadmapView::editorText() const { return _field ? _field->text() : _editor; }

void RoadmapView::setEditorText(const QString& text) {
  _editor = text;
  if (_field) _field->setText(text);
}

QCoro::Task<> RoadmapView::chooseFile(bool create) {
  QPointer<RoadmapView> self(this);
  if (!_record) co_return;
  const std::optional<QString> path = chooseFileDialog ? chooseFileDialog(this, create) : pickFile(this, create);
  if (!self || !path) co_return;
  platform::Prefs* prefs = _session.prefs();
  if (!prefs) co_return;
  _filePath = *path;
  prefs->setString(_fileKey(), *path);
  prefs->remove(_syncedKey());
  syncFile();
  // An empty roadmap adopts the chosen file's text.
  if (jsTrim(body()).isEmpty() && _fileText) {
    auto saved = save(*_fileText);
    co_await std::move(saved);
    if (!self) co_return;
  }
  _redraw();
}

void RoadmapView::forgetFile() {
  if (platform::Prefs* prefs = _session.prefs()) {
    prefs->remove(_fileKey());
    prefs->remove(_syncedKey());
  }
  _filePath.reset();
  _fileRelation.reset();
  _fileText.reset();
  _redraw();
}

QCoro::Task<> RoadmapView::takeFile() {
  QPointer<RoadmapView> self(this);
  if (!_fileText) co_return;
  auto saved = save(*_fileText);
  const bool ok = co_await std::move(saved);
  if (!self || !ok) co_return;
  _changedElsewhere = false;
  _editing = false;
  _redraw();
}

// ---- Drawing ------------------------------------------------------------------------------------

void RoadmapView::_redraw() {
  if (_field) _editor = _field->text();
  _field = nullptr;
  while (QLayoutItem* item = _col->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  const AppTokens& t = AppTokens::of(this);
  QPointer<RoadmapView> self(this);
  if (_error) {
    _col->addStretch(1);
    auto* l = new KitLabel(QStringLiteral("План не загрузился: ") + *_error, AppText::body(), t.text2, 0, this);
    l->setObjectName(QStringLiteral("roadmap-error"));
    l->setAlignment(Qt::AlignHCenter);
    _col->addWidget(l);
    auto* retry = new AppButton(QStringLiteral("Повторить"), [self] {
      if (self) self->_tasks.start([self] { return self->load(); });
    }, AppButtonKind::link, AppButtonSize::sm, this);
    retry->setObjectName(QStringLiteral("roadmap-retry"));
    _col->addWidget(retry, 0, Qt::AlignHCenter);
    _col->addStretch(1);
    return;
  }
  if (!_record) {
    _col->addWidget(new LinearProgress(this));
    _col->addStretch(1);
    return;
  }
  if (_fileText) {
    auto* banner = new QWidget(this);
    banner->setObjectName(QStringLiteral("roadmap-file-banner"));
    banner->setAutoFillBackground(true);
    QPalette pal = banner->palette();
    pal.setColor(QPalette::Window, t.amberTint);
    banner->setPalette(pal);
    auto* row = new WrapLayout(banner, 8, 6);
    row->setContentsMargins(10, 8, 10, 8);
    auto* text = new KitLabel(_fileRelation == FileSync::fileNewer
                                  ? QStringLiteral("Файл поменяли не в Velmora (git pull, агент) — в Velmora старая версия.")
                                  : QStringLiteral("Поменялись и файл, и план в Velmora — выберите, что оставить."),
                              AppText::caption(), t.text, 0, banner);
    text->setObjectName(QStringLiteral("roadmap-file-banner-text"));
    row->addWidget(text);
    auto* take = new AppButton(QStringLiteral("Взять из файла"), [self] {
      if (self) platform::outliving([&] { return self->takeFile(); });
    }, AppButtonKind::link, AppButtonSize::sm, banner);
    take->setObjectName(QStringLiteral("roadmap-take-file"));
    row->addWidget(take);
    auto* write = new AppButton(QStringLiteral("Записать Velmora в файл"), [self] {
      if (!self) return;
      self->syncFile(true);
      self->_redraw();
    }, AppButtonKind::link, AppButtonSize::sm, banner);
    write->setObjectName(QStringLiteral("roadmap-write-file"));
    row->addWidget(write);
    _col->addWidget(banner);
  }
  if (_editing && _changedElsewhere) {
    auto* warn = new KitLabel(
        QStringLiteral("План поменяли в другом месте, пока вы правили. Ваш текст ниже не сохранён: «Сохранить поверх» "
                       "заменит новую версию им, «Отмена» — оставит новую."),
        AppText::caption(), t.red, 0, this);
    warn->setObjectName(QStringLiteral("roadmap-changed"));
    _col->addWidget(warn);
  }
  if (_editing) {
    _field = new AppTextField(
        AppTextField::Options{.hint = QStringLiteral("## Сейчас\n- [ ] первая задача\n- [x] сделанная задача\n\n## Потом\n- идея"),
                              .maxLines = 1000,
                              .mono = true,
                              .autofocus = true,
                              .minHeight = 240},
        this);
    _field->setObjectName(QStringLiteral("roadmap-editor"));
    _field->setText(_editor);
    _col->addWidget(_field, 1);
  } else {
    _col->addWidget(_list(), 1);
  }
  _col->addWidget(_controls());
}

QWidget* RoadmapView::_list() {
  const AppTokens& t = AppTokens::of(this);
  const QString text = body();
  if (jsTrim(text).isEmpty()) {
    auto* l = new KitLabel(
        QStringLiteral("План пока пуст. Это ваш список, что делать дальше в проекте: «Написать» — и пунктами, «- [ ]» "
                       "станет галочкой. Можно дублировать его в файл, например docs/ROADMAP.md в репозитории."),
        AppText::body(), t.text3, 0, this);
    l->setObjectName(QStringLiteral("roadmap-empty"));
    l->setAlignment(Qt::AlignHCenter);
    l->setMaximumWidth(400);
    return l;
  }
  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  auto* inner = new QWidget;
  auto* col = new QVBoxLayout(inner);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(2);
  TextStyle listStyle = AppText::desktop().body;
  listStyle.height = 1.4;
  QPointer<RoadmapView> self(this);
  const QStringList lines = text.split(QLatin1Char('\n'));
  for (int i = 0; i < lines.size(); ++i) {
    const RoadmapLine line = roadmapLine(lines[i]);
    auto* row = new QWidget(inner);
    row->setObjectName(QStringLiteral("roadmap-line-") + QString::number(i));
    row->setProperty("indent", line.indent);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(line.indent, 0, 0, 0);
    h->setSpacing(8);
    switch (line.kind) {
      case RoadmapLine::Kind::task: {
        auto* box = new AppCheckbox(line.done, {}, row);
        box->setObjectName(QStringLiteral("roadmap-task-") + QString::number(i));
        box->setSemanticLabel(line.text);
        if (!_saving)
          box->setOnChanged([self, i](bool) {
            if (self) platform::outlivingCall([](QPointer<RoadmapView> v, int i) -> QCoro::Task<> {
                if (!v) co_return;
                auto t = v->toggle(i);
                co_await std::move(t);
              }, self, i);
          });
        KitLabel* label = line.done ? new StruckLabel(line.text, listStyle, t.text3, 0, row)
                                    : new KitLabel(line.text, listStyle, t.text, 0, row);
        label->setObjectName(QStringLiteral("roadmap-text-") + QString::number(i));
        label->setProperty("struck", line.done);
        // The box sits on the text's first line, also when the text wraps.
        const int lineHeight = int(std::lround(lineHeightOf(label->shownStyle())));
        const int boxHeight = box->sizeHint().height();
        auto* boxColumn = new QVBoxLayout;
        boxColumn->setContentsMargins(0, std::max(0, (lineHeight - boxHeight) / 2), 0, 0);
        boxColumn->addWidget(box);
        boxColumn->addStretch(1);
        auto* textColumn = new QVBoxLayout;
        textColumn->setContentsMargins(0, std::max(0, (boxHeight - lineHeight) / 2), 0, 0);
        textColumn->addWidget(label);
        textColumn->addStretch(1);
        h->addLayout(boxColumn);
        h->addLayout(textColumn, 1);
        break;
      }
      case RoadmapLine::Kind::heading: {
        const TextStyle st = line.level <= 2 ? AppText::weight(AppText::body(), 650) : AppText::weight(listStyle, 600);
        h->setContentsMargins(0, i > 0 ? 10 : 0, 0, 0);
        h->addWidget(new KitLabel(line.text, st, line.level <= 2 ? t.text : t.text, 0, row), 1);
        break;
      }
      case RoadmapLine::Kind::gap:
        row->setFixedHeight(6);
        break;
      default:
        h->addWidget(new KitLabel(line.text, listStyle, t.text, 0, row), 1);
        break;
    }
    col->addWidget(row);
  }
  col->addStretch(1);
  scroll->setWidget(inner);
  return scroll;
}

QWidget* RoadmapView::_controls() {
  const AppTokens& t = AppTokens::of(this);
  QPointer<RoadmapView> self(this);
  auto* box = new QWidget(this);
  auto* row = new WrapLayout(box, 8, 6);
  row->setContentsMargins(0, 0, 0, 0);
  if (_editing) {
    auto* save = new AppButton(_changedElsewhere ? QStringLiteral("Сохранить поверх") : QStringLiteral("Сохранить"), [self] {
      if (!self) return;
      platform::outlivingCall([](QPointer<RoadmapView> v) -> QCoro::Task<> {
          if (!v) co_return;
          auto saved = v->save(v->editorText());
          const bool ok = co_await std::move(saved);
          if (ok && v) {
            v->_editing = false;
            v->_redraw();
          }
        }, self);
    }, AppButtonKind::primary, AppButtonSize::sm, box);
    save->setObjectName(QStringLiteral("roadmap-save"));
    save->setBusy(_saving);
    row->addWidget(save);
    auto* cancel = new AppButton(QStringLiteral("Отмена"), [self] {
      if (self) self->cancelEdit();
    }, AppButtonKind::text, AppButtonSize::sm, box);
    cancel->setObjectName(QStringLiteral("roadmap-cancel"));
    row->addWidget(cancel);
  } else {
    auto* edit = new AppButton(jsTrim(body()).isEmpty() ? QStringLiteral("Написать") : QStringLiteral("Править"), [self] {
      if (self) self->edit();
    }, AppButtonKind::tonal, AppButtonSize::sm, box);
    edit->setObjectName(QStringLiteral("roadmap-edit"));
    row->addWidget(edit);
  }
  if (!_filePath) {
    auto* mirror = new AppButton(QStringLiteral("Дублировать в файл…"), [self] {
      if (self) platform::outliving([&] { return self->chooseFile(false); });
    }, AppButtonKind::link, AppButtonSize::sm, box);
    mirror->setToolTip(QStringLiteral("Например, docs/ROADMAP.md в репозитории проекта: при сохранении он обновится тоже"));
    mirror->setObjectName(QStringLiteral("roadmap-mirror"));
    row->addWidget(mirror);
    auto* fresh = new AppButton(QStringLiteral("Новый файл…"), [self] {
      if (self) platform::outliving([&] { return self->chooseFile(true); });
    }, AppButtonKind::link, AppButtonSize::sm, box);
    fresh->setToolTip(QStringLiteral("Новый файл, например ROADMAP.md в папке docs репозитория"));
    fresh->setObjectName(QStringLiteral("roadmap-new-file"));
    row->addWidget(fresh);
  } else {
    const qsizetype slash = _filePath->lastIndexOf(QLatin1Char('/'));
    auto* name = new KitLabel(QStringLiteral("файл: ") + (slash < 0 ? *_filePath : _filePath->mid(slash + 1)),
                              AppText::caption(), t.text3, 1, box);
    name->setToolTip(*_filePath);
    name->setObjectName(QStringLiteral("roadmap-file-name"));
    row->addWidget(name);
    auto* change = new AppButton(QStringLiteral("Сменить"), [self] {
      if (self) platform::outliving([&] { return self->chooseFile(false); });
    }, AppButtonKind::link, AppButtonSize::sm, box);
    change->setObjectName(QStringLiteral("roadmap-change-file"));
    row->addWidget(change);
    auto* forget = new AppButton(QStringLiteral("Не дублировать"), [self] {
      if (self) self->forgetFile();
    }, AppButtonKind::link, AppButtonSize::sm, box);
    forget->setObjectName(QStringLiteral("roadmap-forget-file"));
    row->addWidget(forget);
  }
  if (_record && jsonPresent(*_record, "updated_at") && !(*_record)["updated_at"].is_null()) {
    auto* when = new KitLabel(QStringLiteral("обновлено ") + shortDate((*_record)["updated_at"]), AppText::caption(),
                              t.text3, 1, box);
    when->setObjectName(QStringLiteral("roadmap-updated"));
    row->addWidget(when);
  }
  return box;
}

QCoro::Task<> openRoadmap(QWidget* context, SessionFace session, Json project) {
  const QString id = jsonString(project, "id").value_or(QString());
  const QString title = jsonText(project, "title");
  auto shown = showAppDialog<bool>(context, [session, id, title](AppModalHost* host) -> QWidget* {
    auto* card = new QWidget;
    card->setObjectName(QStringLiteral("roadmap-dialog"));
    card->setFixedSize(720, 640);
    card->setAutoFillBackground(true);
    auto* col = new QVBoxLayout(card);
    col->setContentsMargins(20, 16, 20, 16);
    auto* head = new QHBoxLayout;
    auto* label = new KitLabel(QStringLiteral("План · ") + title, AppText::title(), AppTokens::of(host).text, 1, card);
    label->setHeading(true);
    head->addWidget(label, 1);
    QPointer<AppModalHost> ref(host);
    auto* close = new AppIconButton(QStringLiteral("x"), [ref] {
      if (ref) ref->dismiss();
    }, QStringLiteral("Закрыть"), card);
    close->setObjectName(QStringLiteral("roadmap-close"));
    head->addWidget(close);
    col->addLayout(head);
    col->addWidget(new RoadmapView(session, id, card), 1);
    return card;
  });
  co_await std::move(shown);
}

}  // namespace project
