#include "files/file_viewer.h"

#include <QApplication>
#include <QClipboard>
#include <QCoroSignal>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "api/api_error.h"
#include "core/failures.h"
#include "core/file_names.h"
#include "files/doc_panel.h"
#include "files/file_kinds.h"
#include "files/fill_parent.h"
#include "files/media_cards.h"
#include "files/pdf_pane.h"
#include "files/picture_view.h"
#include "files/shown_name.h"
#include "files/table_grid.h"
#include "files/text_pane.h"
#include "files/video_open.h"
#include "platform/async.h"
#include "ui/kit/buttons.h"
#include "ui/kit/controls.h"
#include "ui/kit/keyboard.h"
#include "ui/kit/kit_label.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace files {

std::optional<QString> codeLanguageOfExt(const QString& ext) {
  static const QHash<QString, QString> table = [] {
    QHash<QString, QString> t;
    const std::pair<const char*, const char*> rows[] = {
        {"dart", "dart"},    {"py", "python"},         {"js", "javascript"}, {"mjs", "javascript"},
        {"jsx", "javascript"}, {"ts", "typescript"},   {"tsx", "typescript"}, {"kt", "kotlin"},
        {"swift", "swift"},  {"go", "go"},             {"rs", "rust"},       {"java", "java"},
        {"c", "c"},          {"h", "c"},               {"cpp", "cpp"},       {"cc", "cpp"},
        {"hpp", "cpp"},      {"sh", "bash"},           {"bash", "bash"},     {"zsh", "bash"},
        {"sql", "sql"},      {"css", "css"},           {"toml", "ini"},      {"ini", "ini"},
        {"cfg", "ini"},      {"env", "ini"},           {"conf", "ini"},      {"json", "json"},
        {"yaml", "yaml"},    {"yml", "yaml"},          {"xml", "xml"},       {"html", "xml"},
        {"htm", "xml"},      {"svg", "xml"},           {"rb", "ruby"},       {"php", "php"},
        {"cs", "csharp"},    {"ps1", "powershell"},    {"bat", "dos"},       {"lua", "lua"},
        {"r", "r"},          {"scala", "scala"},       {"gradle", "gradle"}, {"dockerfile", "dockerfile"},
        {"properties", "properties"}};
    for (const auto& [ext, lang] : rows) t.insert(QString::fromLatin1(ext), QString::fromLatin1(lang));
    return t;
  }();
  auto it = table.find(ext);
  if (it == table.end()) return std::nullopt;
  return *it;
}

// ---- Markdown page -----------------------------------------------------------

MarkdownPage::MarkdownPage(const QString& text, std::function<void(const QString&)> onSelected, QWidget* parent)
    : QTextBrowser(parent), _onSelected(std::move(onSelected)) {
  setObjectName(QStringLiteral("viewer-markdown"));
  setFrameShape(QFrame::NoFrame);
  setOpenLinks(false);
  const AppTokens& t = AppTokens::of(this);
  document()->setDefaultFont(AppText::body().font());
  document()->setDocumentMargin(24);
  setStyleSheet(QStringLiteral("QTextBrowser{background:%1;color:%2;}").arg(t.bg.name(), t.text.name()));
  // HTML line breaks (<br>, <br/>, <BR />) become line breaks.
  static const QRegularExpression br(QStringLiteral("<br\\s*/?>"), QRegularExpression::CaseInsensitiveOption);
  QString md = text;
  md.replace(br, QStringLiteral("  \n"));
  document()->setMarkdown(md, QTextDocument::MarkdownDialectGitHub);
  connect(this, &QTextEdit::selectionChanged, this, [this] {
    if (_onSelected) _onSelected(selectedPlainText());
  });
}

QString MarkdownPage::selectedPlainText() const {
  QString s = textCursor().selectedText();
  s.replace(QChar(0x2029), u'\n');
  s.replace(QChar(0x2028), u'\n');
  return s;
}

// ---- Viewer -------------------------------------------------------------------

FileViewer::FileViewer(FilesFace state, FileSource source, PdfBuilder pdfBuilder, QWidget* parent)
    : QWidget(parent),
      _state(state),
      _source(std::move(source)),
      _pdfBuilder(std::move(pdfBuilder)) {
  setObjectName(QStringLiteral("file-viewer"));
  setFocusPolicy(Qt::StrongFocus);
  const AppTokens& t = AppTokens::of(this);
  _column = new QVBoxLayout(this);
  _column->setContentsMargins(0, 0, 0, 0);
  _column->setSpacing(0);
  auto* header = new QWidget(this);
  header->setObjectName(QStringLiteral("viewer-header"));
  header->setFixedHeight(52);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(8, 4, 12, 4);
  row->addWidget(new AppIconButton(QStringLiteral("arrow-left"), [this] { Q_EMIT closed(); }, QStringLiteral("Назад")));
  _title = new KitLabel(shownName(_source.name), AppText::weight(AppText::body(), 500), t.text, 1);
  _title->setObjectName(QStringLiteral("viewer-title"));
  _title->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  row->addWidget(_title, 1, Qt::AlignVCenter);
  _copy = new AppButton(QStringLiteral("Копировать всё"), [this] { copyAll(); }, AppButtonKind::text,
                        AppButtonSize::md);
  _copy->setIcon(QStringLiteral("copy"));
  _copy->setObjectName(QStringLiteral("viewer-copy"));
  row->addWidget(_copy);
  _save = new AppButton(
      QStringLiteral("Сохранить как…"), [this] { platform::outliving([&] { return save(); }); },
      AppButtonKind::text, AppButtonSize::md);
  _save->setIcon(QStringLiteral("download"));
  _save->setObjectName(QStringLiteral("viewer-save"));
  row->addWidget(_save);
  _column->addWidget(header);
  _mdSwitch = new AppSegmented({{false, QStringLiteral("Текст"), {}}, {true, QStringLiteral("Вёрстка"), {}}}, false,
                               [this](const QVariant& v) { setRendered(v.toBool()); });
  _mdSwitch->setObjectName(QStringLiteral("viewer-md-switch"));
  _mdSwitch->setFixedWidth(220);
  _column->addWidget(_mdSwitch, 0, Qt::AlignHCenter);
  _redraw();
  _tasks.start([&] { return load(); });
}

bool FileViewer::needsView() const {
  const FileKind k = kindOf(_source.name);
  return k != FileKind::archive && k != FileKind::video && k != FileKind::other;
}

const DecodedText& FileViewer::text() {
  if (!_text) _text = decodeText(_data ? _data->bytes : QByteArray());
  return *_text;
}

void FileViewer::setRendered(bool rendered) {
  if (_rendered == rendered) return;
  _rendered = rendered;
  _redraw();
}

QString FileViewer::bodyKey() const { return _body ? _body->objectName() : QString(); }

QCoro::Task<> FileViewer::load() {
  QPointer<FileViewer> self(this);
  _loading = true;
  _error.reset();
  _redraw();
  if (!needsView()) {
    _loading = false;
    _redraw();
    co_return;
  }
  try {
    auto view = _source.loadView();
    FileViewData data = co_await std::move(view);
    if (!self) co_return;
    _data = std::move(data);
    _text.reset();
  } catch (...) {
    const auto error = std::current_exception();
    if (!self) co_return;
    _error = viewErrorText(error);
    const auto api = failureAs<ApiError>(error);
    _retryable = !(api && (api->status == 404 || api->status == 413 || api->status == 422));
  }
  _loading = false;
  _redraw();
}

QCoro::Task<> FileViewer::save() { return saveSource(_state, _source); }

QCoro::Task<> FileViewer::openVideo() {
  const FilesFace st = _state;
  const QString name = _source.name;
  try {
    auto bytes = _source.loadBytes();
    QByteArray got = co_await std::move(bytes);
    if (!st) co_return;
    if (!openVideoInProgram(name, got)) {
      auto saving = saveWithNotice(st, name, std::move(got));
      co_await std::move(saving);
    }
  } catch (...) {
    const auto error = std::current_exception();
    st.say(QStringLiteral("Не открылось. ") + viewErrorText(error), error);
  }
}

void FileViewer::copyAll() {
  if (!_data) return;
  QGuiApplication::clipboard()->setText(text().text);
  _state.say(QStringLiteral("Скопировано"));
}

QWidget* FileViewer::_notice(const QString& icon, const QString& title, const std::optional<QString>& subtitle,
                             QList<QWidget*> buttons, const QString& key) {
  const AppTokens& t = AppTokens::of(this);
  auto* box = new QWidget;
  box->setObjectName(key);
  auto* outer = new QVBoxLayout(box);
  outer->addStretch(1);
  auto* inner = new QWidget;
  inner->setMaximumWidth(360);
  auto* col = new QVBoxLayout(inner);
  col->setSpacing(8);
  auto* tile = new AppIconButton(icon, {}, QString());
  tile->setSquareSize(56);
  col->addWidget(tile, 0, Qt::AlignHCenter);
  auto* heading = new KitLabel(title, AppText::title(), t.text);
  heading->setObjectName(key + QStringLiteral("-title"));
  heading->setAlignment(Qt::AlignHCenter);
  col->addWidget(heading);
  if (subtitle) {
    auto* sub = new KitLabel(*subtitle, AppText::caption(), t.text2);
    sub->setAlignment(Qt::AlignHCenter);
    col->addWidget(sub);
  }
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  row->addStretch(1);
  for (QWidget* b : buttons) row->addWidget(b);
  row->addStretch(1);
  col->addLayout(row);
  outer->addWidget(inner, 0, Qt::AlignHCenter);
  outer->addStretch(1);
  return box;
}

QWidget* FileViewer::_makeBody() {
  const AppTokens& t = AppTokens::of(this);
  const FileKind kind = kindOf(_source.name);
  const QString ext = extOf(_source.name);
  auto saveButton = [this](AppButtonKind k) {
    auto* b = new AppButton(
        QStringLiteral("Скачать"), [this] { platform::outliving([&] { return save(); }); }, k,
        AppButtonSize::md);
    b->setIcon(QStringLiteral("download"));
    b->setObjectName(QStringLiteral("viewer-download"));
    return b;
  };
  auto unsupported = [&] {
    return _notice(iconOfKind(kind), QStringLiteral("Этот тип не открывается в приложении"), labelOf(_source.name),
                   {saveButton(AppButtonKind::tonal)}, QStringLiteral("viewer-unsupported"));
  };
  if (_loading) {
    auto* l = new KitLabel(_source.serverPreview ? QStringLiteral("Готовлю просмотр…") : QStringLiteral("Загружаю…"),
                           AppText::body(), t.text2);
    l->setAlignment(Qt::AlignCenter);
    l->setObjectName(QStringLiteral("viewer-loading"));
    return l;
  }
  if (_error) {
    QList<QWidget*> buttons{saveButton(AppButtonKind::tonal)};
    if (_retryable) {
      auto* retry = new AppButton(
          QStringLiteral("Повторить"), [this] { _tasks.start([&] { return load(); }); },
          AppButtonKind::text, AppButtonSize::md);
      retry->setObjectName(QStringLiteral("viewer-retry"));
      buttons << retry;
    }
    return _notice(QStringLiteral("circle-alert"), *_error, std::nullopt, buttons, QStringLiteral("viewer-error"));
  }
  if (kind == FileKind::video) {
    if (videoPlanOf(_source.name) == VideoPlan::program) {
      auto* open = new AppButton(
          QStringLiteral("Открыть в программе"),
          [this] { platform::outliving([&] { return openVideo(); }); }, AppButtonKind::tonal,
          AppButtonSize::md);
      open->setIcon(QStringLiteral("external-link"));
      open->setObjectName(QStringLiteral("viewer-open-program"));
      return _notice(QStringLiteral("file-video"), QStringLiteral("Видео открывается в программе"),
                     labelOf(_source.name), {open, saveButton(AppButtonKind::text)},
                     QStringLiteral("viewer-video-program"));
    }
    return unsupported();
  }
  if (!_data) return unsupported();
  if (_data->kind == QLatin1String("pdf") || kind == FileKind::pdf) {
    if (_pdfBuilder) {
      QWidget* w = _pdfBuilder(this, _data->bytes, _source.name);
      w->setObjectName(QStringLiteral("viewer-pdf"));
      return w;
    }
    return new PdfPane(_data->bytes, _source.name, _source.page, _source.search);
  }
  const std::optional<qint64> fullSize =
      _data->bytes.size() > kTextLimit ? std::optional<qint64>(_data->bytes.size()) : std::nullopt;
  switch (kind) {
    case FileKind::code:
      return new TextPane({text().text, codeLanguageOfExt(ext), fullSize, {}});
    case FileKind::text:
      return new TextPane({text().text, std::nullopt, fullSize, {}});
    case FileKind::markdown:
      if (_rendered) return new MarkdownPage(text().text);
      return new TextPane({text().text, std::nullopt, fullSize, {}});
    case FileKind::table:
      return new TablePane(text().text, ext == QLatin1String("tsv"), text().truncated);
    case FileKind::audio: {
      InlineAudioCard::Config audio;
      audio.name = _source.name;
      audio.load = [bytes = _data->bytes]() -> QCoro::Task<std::optional<QByteArray>> {
        co_return std::optional<QByteArray>(bytes);  // a copy: a capture would be moved from
      };
      audio.onDownload = [this] { return save(); };
      auto* card = new InlineAudioCard(std::move(audio));
      card->setMinimumWidth(320);
      auto* box = new QWidget;
      box->setObjectName(QStringLiteral("viewer-audio"));
      auto* l = new QVBoxLayout(box);
      l->addStretch(1);
      l->addWidget(card, 0, Qt::AlignHCenter);
      l->addStretch(1);
      return box;
    }
    case FileKind::picture:
      if (auto image = decodePicture(_data->bytes)) return new PictureCanvas(*image);
      return unsupported();
    default:
      return unsupported();
  }
}

void FileViewer::_redraw() {
  const FileKind kind = kindOf(_source.name);
  const bool textLike = kind == FileKind::code || kind == FileKind::text || kind == FileKind::markdown ||
                        kind == FileKind::table;
  _copy->setVisible(_data && _data->kind != QLatin1String("pdf") && textLike);
  _mdSwitch->setVisible(kind == FileKind::markdown && _data && _data->kind == QLatin1String("raw"));
  _mdSwitch->setValue(_rendered);
  QWidget* next = _makeBody();
  if (_body) {
    _column->removeWidget(_body);
    _body->deleteLater();
    _body->hide();
  }
  _body = next;
  _body->setParent(this);
  _column->addWidget(_body, 1);
  _body->show();
}

void FileViewer::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    Q_EMIT closed();
    return;
  }
  // The viewer itself holds the focus after it opens or after a click on its header: a
  // document's paging keys still move the document.
  auto* pdf = qobject_cast<PdfPane*>(_body);
  if (pdf && event->modifiers() == Qt::NoModifier && pdf->pageKey(event->key())) return;
  QWidget::keyPressEvent(event);
}

void FileViewer::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), AppTokens::of(this).bg);
}

// ---- Opening ------------------------------------------------------------------

FileViewer* openViewerOf(QWidget* window) {
  if (!window) return nullptr;
  const auto all = window->findChildren<FileViewer*>(QString(), Qt::FindDirectChildrenOnly);
  return all.isEmpty() ? nullptr : all.back();
}

QCoro::Task<> openFileViewer(QPointer<QWidget> context, FilesFace state, FileSource source) {
  if (!context) co_return;
  QWidget* window = context->window();
  // Who had the focus gets it back when the viewer goes.
  QPointer<QWidget> before(QApplication::focusWidget());
  if (before && before->window() != window) before = nullptr;
  auto* viewer = new FileViewer(state, std::move(source), {}, window);
  new FillParent(viewer);
  viewer->show();
  viewer->raise();
  viewer->setFocus();
  QPointer<FileViewer> held(viewer);
  co_await qCoro(viewer, &FileViewer::closed);
  if (!held) co_return;
  const bool hadFocus = held->isAncestorOf(QApplication::focusWidget()) || held->hasFocus();
  held->hide();
  if (hadFocus && before && before->isVisible() && before->isEnabled()) before->setFocus(handBackFocusReason());
  held->deleteLater();
}

QCoro::Task<> openAttachedFile(QPointer<QWidget> context, FilesFace state, QString attachmentId,
                               QString name) {
  auto open = openFileViewer(context, state, attachmentSource(state, attachmentId, name));
  co_await std::move(open);
}

QCoro::Task<> openProjectFile(QPointer<QWidget> context, FilesFace state, QString path,
                              std::optional<QString> chatId) {
  const std::optional<QString> chat = chatId ? chatId : state.openChatId();
  if (isPictureName(projectFileName(path))) {
    auto download = downloadProjectFile(context, state, path, chat);
    co_await std::move(download);
    co_return;
  }
  if (openInDocPanel(context, state, path, chat)) co_return;
  auto open = openFileViewer(context, state, projectFileSource(state, path, chat));
  co_await std::move(open);
}

}  // namespace files
