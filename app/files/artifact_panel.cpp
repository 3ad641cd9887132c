#include "files/artifact_panel.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStringDecoder>
#include <QVBoxLayout>

#include "api/api.h"
#include "api/human_error.h"
#include "core/failures.h"
#include "core/file_names.h"
#include "core/wiring.h"
#include "files/file_kinds.h"
#include "files/file_source.h"
#include "files/file_viewer.h"
#include "files/table_grid.h"
#include "platform/hand_out.h"
#include "reply_cards/code_block.h"
#include "ui/blocks/block_pane.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_label.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace files {

bool artifactPanelBeside(qreal windowWidth) { return windowWidth >= 820; }

bool artifactReadable(const QString& name) {
  static const QStringList plain = {QStringLiteral("txt"),  QStringLiteral("md"),   QStringLiteral("markdown"),
                                    QStringLiteral("csv"),  QStringLiteral("tsv"),  QStringLiteral("html"),
                                    QStringLiteral("htm"),  QStringLiteral("svg"),  QStringLiteral("json"),
                                    QStringLiteral("xml"),  QStringLiteral("yaml"), QStringLiteral("yml"),
                                    QStringLiteral("log")};
  const QString ext = extOf(name);
  return plain.contains(ext) || codeLanguageOfExt(ext).has_value();
}

namespace {

// The diff lines painted lazily, removed lines red, added green.
class DiffView : public QAbstractScrollArea {
 public:
  DiffView(const QString& oldText, const QString& newText, QWidget* parent = nullptr)
      : QAbstractScrollArea(parent), lines(lineDiff(oldText, newText)) {
    setObjectName(QStringLiteral("artifact-diff"));
    setFrameShape(QFrame::NoFrame);
    const QFontMetricsF fm(AppText::code().font());
    _h = std::ceil(fm.height() * 1.35);
    _cw = fm.horizontalAdvance(u'M');
  }
  std::vector<DiffLine> lines;

 protected:
  void resizeEvent(QResizeEvent* e) override {
    QAbstractScrollArea::resizeEvent(e);
    verticalScrollBar()->setRange(0, std::max(0, int(lines.size() * _h) - viewport()->height()));
    verticalScrollBar()->setPageStep(viewport()->height());
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(viewport());
    const AppTokens& t = AppTokens::of(this);
    p.fillRect(viewport()->rect(), t.bg);
    p.setFont(AppText::code().font());
    const qreal top = verticalScrollBar()->value();
    const int first = int(top / _h), last = std::min<int>(int(lines.size()) - 1, int((top + viewport()->height()) / _h));
    for (int i = first; i <= last; ++i) {
      const DiffLine& l = lines[std::size_t(i)];
      const QRectF row(0, i * _h - top, viewport()->width(), _h);
      QString sign = QStringLiteral(" ");
      QColor signColor = t.text3;
      if (l.op == DiffOp::del) {
        p.fillRect(row, t.redTint);
        sign = QString(QChar(0x2212));
        signColor = t.red;
      } else if (l.op == DiffOp::add) {
        p.fillRect(row, t.greenTint);
        sign = QStringLiteral("+");
        signColor = t.green;
      }
      p.setPen(signColor);
      p.drawText(QRectF(4, row.top(), 16, _h), Qt::AlignVCenter, sign);
      p.setPen(t.text);
      p.drawText(QRectF(24, row.top(), row.width() - 24, _h), Qt::AlignVCenter,
                 l.text.isEmpty() ? QStringLiteral(" ") : l.text.left(4000));
    }
  }

 private:
  qreal _h = 18, _cw = 8;
};

}  // namespace

ArtifactPanel::ArtifactPanel(Config config, QWidget* parent) : QWidget(parent), _config(std::move(config)) {
  setObjectName(QStringLiteral("artifact-panel"));
  const AppTokens& t = AppTokens::of(this);
  _column = new QVBoxLayout(this);
  _column->setContentsMargins(0, 0, 0, 0);
  _column->setSpacing(0);
  auto* header = new QWidget(this);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(10, 4, 6, 4);
  _kindIcon = new AppIconButton(QStringLiteral("code"), {}, QString());
  row->addWidget(_kindIcon);
  _title = new KitLabel(QStringLiteral("Артефакты"), AppText::label(), t.text, 1);
  _title->setObjectName(QStringLiteral("artifact-title"));
  _title->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  row->addWidget(_title, 1);
  _picker = new AppButton(QString(), {}, AppButtonKind::text, AppButtonSize::md);
  _picker->setObjectName(QStringLiteral("artifact-picker"));
  _picker->setToolTip(QStringLiteral("Другой артефакт"));
  _picker->setOnPressed([this] {
    QMenu menu(this);
    for (const Artifact& a : _artifacts) {
      const QString id = a.id;
      menu.addAction(a.title, this, [this, id] { select(id); });
    }
    menu.exec(_picker->mapToGlobal(QPoint(0, _picker->height())));
  });
  row->addWidget(_picker, 1);
  _close = new AppIconButton(_config.overlay ? QStringLiteral("arrow-left") : QStringLiteral("x"), [this] {
    if (_config.onClose) _config.onClose();
  }, QStringLiteral("Закрыть панель"));
  row->addWidget(_close);
  _column->addWidget(header);

  _versionBar = new QWidget(this);
  auto* bar = new QHBoxLayout(_versionBar);
  bar->setContentsMargins(8, 2, 8, 2);
  _prev = new AppIconButton(QStringLiteral("chevron-left"), [this] { go(version() - 1); },
                            QStringLiteral("Предыдущая версия"));
  _versionText = new KitLabel(QString(), AppText::caption(), t.text2, 1);
  _versionText->setObjectName(QStringLiteral("artifact-version-label"));
  _versionText->setAlignment(Qt::AlignCenter);
  _next = new AppIconButton(QStringLiteral("chevron-right"), [this] { go(version() + 1); },
                            QStringLiteral("Следующая версия"));
  _diffToggle = new AppButton(QString(), [this] { toggleCompare(); }, AppButtonKind::text, AppButtonSize::sm);
  _diffToggle->setIcon(QStringLiteral("layers"));
  _diffToggle->setObjectName(QStringLiteral("artifact-diff-toggle"));
  bar->addWidget(_prev);
  bar->addWidget(_versionText);
  bar->addWidget(_next);
  bar->addStretch(1);
  bar->addWidget(_diffToggle);
  _column->addWidget(_versionBar);

  _footer = new QWidget(this);
  auto* foot = new QHBoxLayout(_footer);
  foot->setContentsMargins(8, 6, 8, 6);
  foot->addStretch(1);
  _copyButton = new AppButton(
      QStringLiteral("Копировать"), [this] { platform::outliving([&] { return copy(); }); },
      AppButtonKind::text, AppButtonSize::md);
  _copyButton->setIcon(QStringLiteral("copy"));
  _copyButton->setObjectName(QStringLiteral("artifact-copy"));
  _saveButton = new AppButton(
      QStringLiteral("Скачать"), [this] { platform::outliving([&] { return save(); }); },
      AppButtonKind::text, AppButtonSize::md);
  _saveButton->setIcon(QStringLiteral("download"));
  _saveButton->setObjectName(QStringLiteral("artifact-save"));
  _askButton = new AppButton(QStringLiteral("Попросить изменить"), [this] { ask(); }, AppButtonKind::tonal,
                             AppButtonSize::md);
  _askButton->setIcon(QStringLiteral("pencil"));
  _askButton->setObjectName(QStringLiteral("artifact-ask"));
  foot->addWidget(_copyButton);
  foot->addWidget(_saveButton);
  foot->addWidget(_askButton);
  _redraw();
  _tasks.start([&] { return reload(); });
}

ArtifactPanel::~ArtifactPanel() { *_alive = false; }

ArtifactsApi& ArtifactPanel::_apiClient() {
  if (!_client) _client = std::make_unique<ArtifactsApi>(_config.api);
  return *_client;
}

void ArtifactPanel::setConfig(Config config) {
  const bool otherChat = config.threadId != _config.threadId;
  const bool otherRevision = config.revision != _config.revision;
  _config = std::move(config);
  _close->setIcon(_config.overlay ? QStringLiteral("arrow-left") : QStringLiteral("x"));
  if (otherChat) {
    _client.reset();
    _selectedId.reset();
    _chosenVersion.reset();
    _artifacts.clear();
    _versionCache.clear();
    _textCache.clear();
    _tooLarge.clear();
    _tasks.start([&] { return reload(); });
  } else if (otherRevision) {
    _tasks.start([&] { return reload(true); });
  }
}

const Artifact* ArtifactPanel::artifact() const {
  if (!_selectedId) return nullptr;
  for (const Artifact& a : _artifacts)
    if (a.id == *_selectedId) return &a;
  return nullptr;
}

int ArtifactPanel::version() const {
  if (_chosenVersion) return *_chosenVersion;
  if (const Artifact* a = artifact()) return a->version;
  return 1;
}

std::optional<QString> ArtifactPanel::textOf(const Artifact& a, int v) const {
  const ArtifactVersion* rec = _versionCache.find(keyOf(a.id, v));
  if (!rec) return std::nullopt;
  if (rec->content) return rec->content;
  if (rec->attachmentId)
    if (const QString* text = _textCache.find(*rec->attachmentId)) return *text;
  return std::nullopt;
}

QCoro::Task<> ArtifactPanel::reload(bool quiet) {
  QPointer<ArtifactPanel> self(this);
  const int mine = ++_reloadCount;
  if (!quiet) {
    _loading = true;
    _error.reset();
    _redraw();
  }
  try {
    auto list = _apiClient().list(_config.threadId);
    std::vector<Artifact> got = co_await std::move(list);
    if (!self || mine != _reloadCount) co_return;
    const Artifact* before = artifact();
    const bool following = !_chosenVersion || (before && *_chosenVersion == before->version);
    _artifacts = std::move(got);
    _loading = false;
    _error.reset();
    if (!artifact()) {
      _selectedId = _artifacts.empty() ? std::nullopt : std::optional(_artifacts.front().id);
      _chosenVersion.reset();
    } else if (following) {
      _chosenVersion.reset();
    }
    _redraw();
  } catch (...) {
    const auto error = std::current_exception();
    if (!self || mine != _reloadCount) co_return;
    _loading = false;
    if (!(quiet && !_artifacts.empty())) _error = humanError(error);
    _redraw();
    co_return;
  }
  auto versions = _loadVersions();
  co_await std::move(versions);
}

QCoro::Task<> ArtifactPanel::_loadVersions() {
  const Artifact* a = artifact();
  if (!a) co_return;
  QPointer<ArtifactPanel> self(this);
  const Artifact held = *a;
  try {
    auto shown = ensure(held, version());
    co_await std::move(shown);
    if (!self) co_return;
    if (_compare && version() > 1) {
      auto before = ensure(held, version() - 1);
      co_await std::move(before);
    }
  } catch (...) {
    const auto error = std::current_exception();
    if (!self) co_return;
    if (_selectedId == held.id) _error = humanError(error);
    _redraw();
  }
}

QCoro::Task<> ArtifactPanel::ensure(Artifact a, int n) {
  QPointer<ArtifactPanel> self(this);
  const QString key = keyOf(a.id, n);
  try {
    if (!_versionCache.contains(key)) {
      std::shared_ptr<platform::Completion> pending = _pendingVersions.value(key);
      if (!pending) {
        ++_requests;
        auto result = std::make_shared<std::optional<ArtifactVersion>>();
        auto fetch = [](ArtifactsApi& api, QString id, int number,
                        std::shared_ptr<std::optional<ArtifactVersion>> out) -> QCoro::Task<> {
          auto call = api.version(id, number);
          out->emplace(co_await std::move(call));
        };
        // The running request's record enters the cache even when its panel
        // moved to another chat meanwhile.
        auto run = [](QCoro::Task<> task, std::shared_ptr<std::optional<ArtifactVersion>> out,
                      QPointer<ArtifactPanel> panel, QString k) -> QCoro::Task<> {
          std::exception_ptr error;
          try {
            co_await std::move(task);
          } catch (...) {
            error = std::current_exception();
          }
          if (panel) {
            panel->_pendingVersions.remove(k);
            if (*out && !panel->_versionCache.contains(k)) {
              panel->_versionCache.insert(k, **out);
              panel->_trimCaches();
            }
          }
          if (error) std::rethrow_exception(error);
        };
        pending = _tasks.startCompletion([&] { return run(fetch(_apiClient(), a.id, n, result), result, self, key); });
        _pendingVersions.insert(key, pending);
      }
      auto wait = pending->wait();
      co_await std::move(wait);
      if (!self) co_return;
    }
    const ArtifactVersion* rec = _versionCache.find(key);
    if (rec && rec->attachmentId && !_textCache.contains(*rec->attachmentId) &&
        !_tooLarge.contains(*rec->attachmentId)) {
      const QString att = *rec->attachmentId;
      const QString name = rec->name.value_or(a.title);
      if (artifactReadable(name)) {
        if (rec->size <= kArtifactTextLimit) {
          std::shared_ptr<platform::Completion> pending = _pendingTexts.value(att);
          if (!pending) {
            ++_requests;
            auto download = [](std::shared_ptr<Api> api, QString id, QPointer<ArtifactPanel> panel) -> QCoro::Task<> {
              std::exception_ptr error;
              try {
                auto bytes = api->downloadBytes(attachmentPath(id));
                const QByteArray got = co_await std::move(bytes);
                if (panel) {
                  QStringDecoder utf8(QStringDecoder::Utf8);
                  panel->_textCache.insert(id, utf8.decode(got));
                  panel->_trimCaches();
                }
              } catch (...) {
                error = std::current_exception();
              }
              if (panel) panel->_pendingTexts.remove(id);
              if (error) std::rethrow_exception(error);
            };
            pending = _tasks.startCompletion([&] { return download(_config.api, att, self); });
            _pendingTexts.insert(att, pending);
          }
          auto wait = pending->wait();
          co_await std::move(wait);
          if (!self) co_return;
        } else {
          _tooLarge.append(att);
          _trimCaches();
        }
      }
    }
  } catch (...) {
    const auto error = std::current_exception();
    if (!self) co_return;
    if (_selectedId == a.id) {
      _error = humanError(error);
      _redraw();
    }
    co_return;
  }
  if (self) _redraw();
}

void ArtifactPanel::_trimCaches() {
  QSet<QString> keptKeys, keptAtts;
  if (const Artifact* a = artifact()) {
    keptKeys.insert(keyOf(a->id, version()));
    if (_compare && version() > 1) keptKeys.insert(keyOf(a->id, version() - 1));
  }
  for (const QString& k : keptKeys)
    if (const ArtifactVersion* rec = _versionCache.find(k); rec && rec->attachmentId) keptAtts.insert(*rec->attachmentId);
  _versionCache.trim(24, keptKeys);
  _textCache.trim(8, keptAtts);
  for (qsizetype i = 0; _tooLarge.size() > 8 && i < _tooLarge.size();) {
    if (keptAtts.contains(_tooLarge[i]))
      ++i;
    else
      _tooLarge.removeAt(i);
  }
}

void ArtifactPanel::select(const QString& id) {
  if (_selectedId == id) return;
  _selectedId = id;
  _chosenVersion.reset();
  _compare = false;
  _redraw();
  _tasks.start([&] { return _loadVersions(); });
}

void ArtifactPanel::go(int n) {
  const Artifact* a = artifact();
  if (!a || n < 1 || n > a->versions) return;
  _chosenVersion = n == a->version ? std::nullopt : std::optional(n);
  _redraw();
  const Artifact held = *a;
  _tasks.start([&] { return ensure(held, n); });
  if (_compare && n > 1) _tasks.start([&] { return ensure(held, n - 1); });
}

void ArtifactPanel::toggleCompare() {
  const int v = version();
  _compare = !_compare;
  _redraw();
  if (_compare)
    if (const Artifact* a = artifact()) _tasks.start([&] { return ensure(*a, v - 1); });
}

void ArtifactPanel::_say(const QString& text, NoticeMark mark) {
  if (_config.notice) _config.notice(text, mark);
}

QCoro::Task<> ArtifactPanel::copy() {
  const Artifact* a = artifact();
  if (!a) co_return;
  const std::optional<QString> text = textOf(*a, version());
  if (!text) co_return;
  QGuiApplication::clipboard()->setText(*text);
  _say(QStringLiteral("Скопировано"), {});
}

QCoro::Task<> ArtifactPanel::save() {
  const Artifact* a = artifact();
  if (!a) co_return;
  const ArtifactVersion* rec = _versionCache.find(keyOf(a->id, version()));
  if (!rec) co_return;
  QPointer<ArtifactPanel> self(this);
  const ArtifactVersion held = *rec;
  const QString name = safeFileName(held.name.value_or(a->title.mid(a->title.lastIndexOf(u'/') + 1)));
  std::shared_ptr<Api> api = _config.api;
  try {
    QByteArray bytes;
    if (!held.attachmentId) {
      bytes = held.content.value_or(QString()).toUtf8();
    } else {
      auto download = api->downloadBytes(attachmentPath(*held.attachmentId));
      bytes = co_await std::move(download);
    }
    auto saving = saveBytes(name, bytes);
    co_await std::move(saving);
  } catch (...) {
    const auto error = std::current_exception();
    if (self) _say(QStringLiteral("Не получилось сохранить. ") + humanError(error), failureKind(error));
  }
}

void ArtifactPanel::ask() {
  const Artifact* a = artifact();
  if (a && _config.onAsk) _config.onAsk(artifactAskText(*a, version()));
}

QString ArtifactPanel::contentKey() const { return _contentKey; }

QString ArtifactPanel::versionLabel() const { return _versionText->text(); }

QString ArtifactPanel::diffSummary() const {
  auto* diff = dynamic_cast<DiffView*>(_content ? _content->findChild<QAbstractScrollArea*>() : nullptr);
  if (!diff) return {};
  int adds = 0, dels = 0;
  for (const auto& l : diff->lines) adds += l.op == DiffOp::add, dels += l.op == DiffOp::del;
  if (adds == 0 && dels == 0) return QStringLiteral("Без изменений");
  return u'+' + QString::number(adds) + QStringLiteral("  ") + QChar(0x2212) + QString::number(dels) +
         QStringLiteral(" строк");
}

QWidget* ArtifactPanel::_body() {
  const AppTokens& t = AppTokens::of(this);
  auto centred = [&](const QString& text, const QColor& color, const QString& key) {
    auto* l = new KitLabel(text, AppText::body(), color);
    l->setAlignment(Qt::AlignCenter);
    _contentKey = key;
    return l;
  };
  const Artifact* a = artifact();
  if (!a) {
    if (_loading) return centred(QStringLiteral("Загружаю…"), t.text3, QStringLiteral("artifact-loading"));
    if (!_error)
      return centred(QStringLiteral("Здесь появятся документы, таблицы, код и страницы, которые ИИ сделает в этом чате."),
                     t.text2, QStringLiteral("artifact-empty"));
    auto* box = new QWidget;
    auto* col = new QVBoxLayout(box);
    col->addStretch(1);
    col->addWidget(centred(*_error, t.red, QString()));
    col->addWidget(
        new AppButton(
            QStringLiteral("Повторить"), [this] { _tasks.start([&] { return reload(); }); },
            AppButtonKind::tonal, AppButtonSize::lg),
        0, Qt::AlignHCenter);
    col->addStretch(1);
    _contentKey = QStringLiteral("artifact-error");
    return box;
  }
  const int v = version();
  const ArtifactVersion* rec = _versionCache.find(keyOf(a->id, v));
  if (!rec) {
    if (_error) return centred(*_error, t.red, QStringLiteral("artifact-version-error"));
    return centred(QStringLiteral("Загружаю…"), t.text3, QStringLiteral("artifact-version-loading"));
  }
  const std::optional<QString> text = textOf(*a, v);
  const QString suffix = a->id + u'-' + QString::number(v);
  if (_compare && v > 1 && text) {
    if (const std::optional<QString> before = textOf(*a, v - 1)) {
      auto* box = new QWidget;
      auto* col = new QVBoxLayout(box);
      col->setContentsMargins(0, 0, 0, 0);
      auto* diff = new DiffView(*before, *text);
      int adds = 0, dels = 0;
      for (const auto& l : diff->lines) adds += l.op == DiffOp::add, dels += l.op == DiffOp::del;
      auto* summary = new KitLabel(adds || dels ? u'+' + QString::number(adds) + QStringLiteral("  ") + QChar(0x2212) +
                                                      QString::number(dels) + QStringLiteral(" строк")
                                                : QStringLiteral("Без изменений"),
                                   AppText::caption(), t.text2, 1);
      summary->setObjectName(QStringLiteral("artifact-diff-summary"));
      summary->setContentsMargins(12, 6, 12, 6);
      col->addWidget(summary);
      col->addWidget(diff, 1);
      _contentKey = QStringLiteral("diff-") + suffix;
      return box;
    }
  }
  const QString name = rec->name.value_or(a->title);
  if (!text) {
    const bool large = rec->attachmentId && _tooLarge.contains(*rec->attachmentId);
    auto* box = new QWidget;
    auto* col = new QVBoxLayout(box);
    col->addStretch(1);
    auto* icon = new AppIconButton(QStringLiteral("file"), {}, QString());
    icon->setSquareSize(48);
    col->addWidget(icon, 0, Qt::AlignHCenter);
    auto* n = new KitLabel(name, AppText::body(), t.text);
    n->setAlignment(Qt::AlignHCenter);
    col->addWidget(n);
    auto* note = new KitLabel(large ? QStringLiteral("Файл большой — его можно только скачать.")
                                    : QStringLiteral("Этот файл не показывается здесь — скачайте его."),
                              AppText::caption(), t.text2);
    note->setAlignment(Qt::AlignHCenter);
    note->setObjectName(QStringLiteral("artifact-file-only"));
    col->addWidget(note);
    col->addStretch(1);
    _contentKey = QStringLiteral("file-only");
    return box;
  }
  const QString ext = extOf(name);
  if (a->kind == ArtifactKind::markdown) {
    _contentKey = QStringLiteral("md-") + suffix;
    return new MarkdownPage(*text);
  }
  if (a->kind == ArtifactKind::table && (ext == QLatin1String("csv") || ext == QLatin1String("tsv"))) {
    _contentKey = QStringLiteral("tb-") + suffix;
    return new TableGrid(parseTable(*text, ext == QLatin1String("tsv") ? std::optional(QChar(u'\t')) : std::nullopt));
  }
  feed::RichBlockContext env = _config.richEnv ? _config.richEnv() : feed::RichBlockContext{};
  if (!env.api) env.api = _config.api;
  if (!env.threadId) env.threadId = _config.threadId;
  if (!env.say) env.say = [this](const QString& text, NoticeMark mark) { _say(text, mark); };
  // A block in a scrolling list at the panel's width.
  const auto listed = [](feed::BlockPtr block) -> QWidget* {
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* pane = new feed::BlockPane(std::move(block));
    pane->setContentsMargins(12, 12, 12, 12);
    scroll->setWidget(pane);
    return scroll;
  };
  if (a->kind == ArtifactKind::html) {
    if (const auto* pages = core::findFace<ArtifactPages>(env.wiring.get())) {
      feed::BlockPtr page = !rec->attachmentId && pages->htmlBlock ? pages->htmlBlock(env, *text) : nullptr;
      if (!page && pages->htmlPage) page = pages->htmlPage(env, *text, name);
      if (page) {
        _contentKey = QStringLiteral("html-") + suffix;
        return listed(std::move(page));
      }
    }
  }
  _contentKey = (a->kind == ArtifactKind::html ? QStringLiteral("html-") : QStringLiteral("code-")) + suffix;
  const QString language = a->kind == ArtifactKind::html ? QStringLiteral("html") : codeLanguageOfExt(ext).value_or(QString());
  return listed(std::make_shared<reply_cards::CodeBlockView>(env, *text, language, name));
}

void ArtifactPanel::_redraw() {
  const Artifact* a = artifact();
  static const auto iconOf = [](const Artifact* a) {
    if (!a) return QStringLiteral("code");
    switch (a->kind) {
      case ArtifactKind::html: return QStringLiteral("globe");
      case ArtifactKind::markdown:
      case ArtifactKind::document: return QStringLiteral("file-text");
      case ArtifactKind::table: return QStringLiteral("table");
      default: return QStringLiteral("code");
    }
  };
  _kindIcon->setIcon(iconOf(a));
  const QString title = a ? a->title : QStringLiteral("Артефакты");
  const bool picker = _artifacts.size() >= 2;
  _title->setText(title);
  _title->setVisible(!picker);
  _picker->setLabel(title);
  _picker->setIcon(QStringLiteral("chevron-down"));
  _picker->setVisible(picker);
  _versionBar->setVisible(a != nullptr);
  _footer->setVisible(a != nullptr);
  const int v = version();
  if (a) {
    _versionText->setText(QStringLiteral("Версия ") + QString::number(v) + QStringLiteral(" из ") +
                          QString::number(a->versions));
    _prev->setEnabled(v >= 2);
    _next->setEnabled(v < a->versions);
    _diffToggle->setVisible(v > 1 && (textOf(*a, v) || _compare));
    _diffToggle->setLabel(_compare ? QStringLiteral("Без сравнения")
                                   : QStringLiteral("Сравнить с v") + QString::number(v - 1));
    _copyButton->setEnabled(textOf(*a, v).has_value());
    _saveButton->setEnabled(_versionCache.contains(keyOf(a->id, v)));
  }
  QWidget* next = _body();
  if (_content) {
    _column->removeWidget(_content);
    _content->hide();
    _content->deleteLater();
  }
  _content = next;
  _content->setParent(this);
  _content->setObjectName(_contentKey);
  _column->insertWidget(2, _content, 1);
  _content->show();
  if (_column->indexOf(_footer) < 0) _column->addWidget(_footer);
  Q_EMIT redrawn();
}

}  // namespace files
