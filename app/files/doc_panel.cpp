#include "files/doc_panel.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "core/failures.h"
#include "core/js_text.h"
#include "files/file_kinds.h"
#include "files/file_viewer.h"
#include "files/pdf_pane.h"
#include "files/shown_name.h"
#include "files/table_grid.h"
#include "files/text_pane.h"
#include "platform/async.h"
#include "platform/platform_utils.h"
#include "ui/kit/buttons.h"
#include "ui/kit/controls.h"
#include "ui/kit/kit_label.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

VELMORA_LOG_AREA("velmora.files")

namespace files {

void DocPanelController::show(const QString& p, const std::optional<QString>& chat) {
  path = p;
  threadId = chat;
  ++openCount;
  Q_EMIT changed();
}

void DocPanelController::close() {
  if (!path) return;
  path.reset();
  Q_EMIT changed();
}

void DocPanelController::resize(double share) {
  widthShare = std::clamp(share, 0.25, 0.65);
  Q_EMIT changed();
}

DocPanelController* docPanelOf(const QWidget* context) {
  DocPanelHost* host = sidePanelHostOf<DocPanelHost>(context);
  return host ? &host->panel() : nullptr;
}

bool docPanelKind(const QString& name) {
  const FileKind k = kindOf(name);
  return k == FileKind::markdown || k == FileKind::text || k == FileKind::code || k == FileKind::table ||
         k == FileKind::pdf;
}

bool openInDocPanel(QWidget* context, FilesFace state, const QString& path,
                    std::optional<QString> threadId) {
  if (!context || !supportsSidePanel(context)) return false;
  if (!docPanelKind(path.mid(path.lastIndexOf(u'/') + 1))) return false;
  DocPanelController* panel = docPanelOf(context);
  if (!panel) return false;
  if (!threadId) threadId = state.openChatId();
  panel->show(path, threadId);
  return true;
}

// ---- View ---------------------------------------------------------------------

DocPanelView::DocPanelView(FilesFace state, DocPanelController& panel, QString path,
                           std::optional<QString> threadId, std::function<void()> onClose, QWidget* parent)
    : QWidget(parent),
      _state(state),
      _panel(&panel),
      _path(std::move(path)),
      _threadId(std::move(threadId)),
      _onClose(std::move(onClose)),
      _source(projectFileSource(state, _path, _threadId)) {
  setObjectName(QStringLiteral("doc-panel"));
  const AppTokens& t = AppTokens::of(this);
  _column = new QVBoxLayout(this);
  _column->setContentsMargins(0, 0, 0, 0);
  _column->setSpacing(0);
  auto* header = new QWidget(this);
  header->setFixedHeight(48);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(12, 0, 6, 0);
  auto* icon = new AppIconButton(iconOfKind(kindOf(_source.name)), {}, QString());
  row->addWidget(icon);
  _title = new KitLabel(shownName(_source.name), AppText::weight(AppText::body(), 500), t.text, 1);
  _title->setObjectName(QStringLiteral("doc-panel-title"));
  _title->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  row->addWidget(_title, 1, Qt::AlignVCenter);  // as tall as its line, on the icons' middle
  _tabs = new AppSegmented({{false, QStringLiteral("Просмотр"), {}}, {true, QStringLiteral("Код"), {}}}, false,
                           [this](const QVariant& v) { setShowSource(v.toBool()); });
  _tabs->setObjectName(QStringLiteral("doc-panel-tabs"));
  row->addWidget(_tabs);
  auto* saveButton = new AppIconButton(
      QStringLiteral("download"), [this] { platform::outliving([&] { return save(); }); },
      QStringLiteral("Сохранить как…"));
  saveButton->setObjectName(QStringLiteral("doc-panel-save"));
  row->addWidget(saveButton);
  auto* closeButton = new AppIconButton(QStringLiteral("x"), [this] {
    if (_onClose) _onClose();
  }, QStringLiteral("Закрыть"));
  closeButton->setObjectName(QStringLiteral("doc-panel-close"));
  row->addWidget(closeButton);
  _column->addWidget(header);

  _edit = new AppButton(QStringLiteral("Изменить с ИИ"), [this] { openAsk(); }, AppButtonKind::primary,
                        AppButtonSize::md, this);
  _edit->setIcon(QStringLiteral("sparkles"));
  _edit->setObjectName(QStringLiteral("doc-panel-edit"));
  _edit->hide();

  _askCard = new QWidget(this);
  _askCard->setObjectName(QStringLiteral("doc-panel-ask"));
  _askCard->setAutoFillBackground(true);
  auto* card = new QVBoxLayout(_askCard);
  auto* quoteRow = new QHBoxLayout;
  _askQuote = new KitLabel(QString(), AppText::caption(), t.text2, 1);
  quoteRow->addWidget(_askQuote, 1);
  quoteRow->addWidget(new AppIconButton(QStringLiteral("x"), [this] { closeAsk(); }, QStringLiteral("Отмена")));
  card->addLayout(quoteRow);
  _askField = new QLineEdit(_askCard);
  _askField->setObjectName(QStringLiteral("doc-panel-ask-field"));
  _askField->setPlaceholderText(QStringLiteral("Что сделать с выделенным?"));
  card->addWidget(_askField);
  _askSend = new AppButton(
      QStringLiteral("Отправить"), [this] { platform::outliving([&] { return sendAsk(); }); },
      AppButtonKind::primary, AppButtonSize::md);
  _askSend->setObjectName(QStringLiteral("doc-panel-ask-send"));
  card->addWidget(_askSend, 0, Qt::AlignRight);
  connect(_askField, &QLineEdit::textChanged, this, [this] { _askSend->setEnabled(!jsTrim(_askField->text()).isEmpty() && !_sending); });
  connect(_askField, &QLineEdit::returnPressed, this,
          [this] { platform::outliving([&] { return sendAsk(); }); });
  _askCard->hide();

  _selectionTimer.setSingleShot(true);
  connect(&_selectionTimer, &QTimer::timeout, this, [this] {
    if (_askSelection) return;
    _selection.clear();
    _placeOverlays();
  });

  _wasStreaming = _state.replying();
  _seenOpenCount = panel.openCount;
  // Opened by the user: the keys come once; a view made again (the window
  // wide again) leaves them where they are.
  _focusOnShow = panel.openCount != panel.keysTaken;
  _state.onChanged(this, [this] { _changed(); });
  connect(&panel, &DocPanelController::changed, this, [this] { _changed(); });
  _redraw();
  _tasks.start([&] { return load(); });
}

DocPanelView::~DocPanelView() { _selectionTimer.stop(); }

void DocPanelView::_changed() {
  if (!_state) return;
  const bool now = _state.replying();
  const int count = _panel ? _panel->openCount : _seenOpenCount;
  const bool reload = (_wasStreaming && !now) || count != _seenOpenCount;
  if (count != _seenOpenCount) _takeKeys();  // opened again
  _wasStreaming = now;
  _seenOpenCount = count;
  if (reload) _tasks.start([&] { return load(true); });
}

bool DocPanelView::canEdit() const {
  if (!_state) return false;
  const FileKind kind = kindOf(_source.name);
  return _state.agentOn() && !jsonTrue(_state.openChat(), "archived") && kind != FileKind::table &&
         kind != FileKind::pdf;
}

bool DocPanelView::editButtonShown() const { return canEdit() && !_selection.isEmpty() && !_askSelection; }

void DocPanelView::setShowSource(bool source) {
  if (_showSource == source) return;
  _showSource = source;
  _redraw();
}

QCoro::Task<> DocPanelView::load(bool silent) {
  QPointer<DocPanelView> self(this);
  ++_loads;
  if (!silent) {
    _loading = true;
    _error.reset();
    _redraw();
  }
  try {
    auto view = _source.loadView();
    FileViewData data = co_await std::move(view);
    if (!self) co_return;
    if (silent && _text && data.bytes == _bytes) co_return;
    _bytes = data.bytes;
    if (kindOf(_source.name) == FileKind::pdf) {
      _text = QString();  // the pages are drawn from the bytes
      _truncated = false;
    } else {
      DecodedText decoded = decodeText(_bytes);
      _text = decoded.text;
      _truncated = decoded.truncated;
    }
    _loading = false;
    _error.reset();
    _redraw();
  } catch (...) {
    const auto error = std::current_exception();
    if (!self || silent) co_return;
    _error = viewErrorText(error);
    _loading = false;
    _redraw();
  }
}

void DocPanelView::onSelected(const QString& text) {
  if (!canEdit()) return;
  _selectionTimer.stop();
  if (!jsTrim(text).isEmpty()) {
    if (text != _selection) {
      _selection = text;
      _placeOverlays();
    }
    return;
  }
  if (!_selection.isEmpty() && !_askSelection) _selectionTimer.start(_panel ? _panel->selectionForgetMs : DocPanelController::kSelectionForgetMs);
}

void DocPanelView::openAsk() {
  _selectionTimer.stop();
  _askSelection = _selection.left(2000);
  static const QRegularExpression spaces(QStringLiteral("\\s+"));
  _askQuote->setText(QString(*_askSelection).replace(spaces, QStringLiteral(" ")));
  _askSend->setEnabled(!jsTrim(_askField->text()).isEmpty() && !_sending);
  _placeOverlays();
  QTimer::singleShot(0, _askField, [f = QPointer<QLineEdit>(_askField)] {
    if (f) f->setFocus();
  });
}

void DocPanelView::closeAsk() {
  _askSelection.reset();
  _selection.clear();
  _askField->clear();
  _placeOverlays();
}

QCoro::Task<> DocPanelView::sendAsk() {
  const QString what = jsTrim(_askField->text());
  if (!_askSelection || what.isEmpty() || _sending || !_state) co_return;
  QPointer<DocPanelView> self(this);
  const FilesFace st = _state;
  _sending = true;
  _askSend->setBusy(true);
  const QString message = QStringLiteral("В файле ") + _path + QStringLiteral(" измени фрагмент:\n«") +
                          *_askSelection + QStringLiteral("»\nЧто сделать: ") + what;
  bool sent = false;
  try {
    auto send = st.sendFromBlock(message);
    sent = co_await std::move(send);
  } catch (...) {
    logDropped(lcArea(), "sending a change of a document");
  }
  if (!self) co_return;
  _sending = false;
  _askSend->setBusy(false);
  if (sent) {
    closeAsk();
    st.say(QStringLiteral("Отправлено"));
  } else {
    _askSend->setEnabled(true);
    st.say(QStringLiteral("Не отправлено"), FailureKind::other);
  }
}

QCoro::Task<> DocPanelView::save() { return saveSource(_state, _source); }

QWidget* DocPanelView::_body() {
  const AppTokens& t = AppTokens::of(this);
  auto centred = [&](const QString& text, const QString& key) {
    auto* l = new KitLabel(text, AppText::body(), t.text2);
    l->setAlignment(Qt::AlignCenter);
    l->setObjectName(key);
    return l;
  };
  if (_loading) return centred(QStringLiteral("Загружаю…"), QStringLiteral("doc-panel-loading"));
  if (_error || !_text) {
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("doc-panel-error"));
    auto* col = new QVBoxLayout(box);
    col->addStretch(1);
    col->addWidget(centred(_error.value_or(QStringLiteral("Не открылось")), QStringLiteral("doc-panel-error-text")));
    col->addWidget(
        new AppButton(
            QStringLiteral("Повторить"), [this] { _tasks.start([&] { return load(); }); },
            AppButtonKind::tonal, AppButtonSize::md),
        0, Qt::AlignHCenter);
    col->addStretch(1);
    return box;
  }
  QPointer<DocPanelView> self(this);
  auto selected = [self](const QString& s) {
    if (self) self->onSelected(s);
  };
  const FileKind kind = kindOf(_source.name);
  QWidget* w = nullptr;
  if (kind == FileKind::pdf) {
    w = new PdfPane(_bytes, _source.name);
    w->setObjectName(QStringLiteral("doc-panel-pdf"));
    return w;
  }
  if (kind == FileKind::markdown && !_showSource) {
    w = new MarkdownPage(*_text, selected);
    w->setObjectName(QStringLiteral("doc-panel-md"));
    return w;
  }
  if (kind == FileKind::table) return new TablePane(*_text, extOf(_source.name) == QLatin1String("tsv"), _truncated);
  const std::optional<QString> language = kind == FileKind::code ? codeLanguageOfExt(extOf(_source.name)) : std::nullopt;
  w = new TextPane({*_text, language, std::nullopt, selected});
  w->setObjectName(QStringLiteral("doc-panel-code"));
  return w;
}

void DocPanelView::_redraw() {
  ++_redraws;
  _tabs->setVisible(kindOf(_source.name) == FileKind::markdown && _text && !_loading);
  _tabs->setValue(_showSource);
  QWidget* next = _body();
  // The document takes the keys once shown: when the panel was just opened,
  // or when the face it replaces held them.
  const bool takeKeys = _content && (_content->hasFocus() || _content->isAncestorOf(focusWidget()));
  if (_content) {
    _column->removeWidget(_content);
    _content->hide();
    _content->deleteLater();
  }
  _content = next;
  _content->setParent(this);
  _column->addWidget(_content, 1);
  _content->show();
  if (takeKeys || _focusOnShow) _takeKeys();
  _placeOverlays();
}

void DocPanelView::_takeKeys() {
  _focusOnShow = _loading || _error || !_text;
  if (_focusOnShow || !_content) return;
  if (_panel) _panel->keysTaken = _panel->openCount;
  _content->setFocus(Qt::OtherFocusReason);
}

void DocPanelView::_placeOverlays() {
  _edit->setVisible(editButtonShown());
  _askCard->setVisible(bool(_askSelection));
  if (_edit->isVisible()) {
    const QSize s = _edit->sizeHint();
    _edit->setGeometry((width() - s.width()) / 2, height() - s.height() - 20, s.width(), s.height());
    _edit->raise();
  }
  if (_askCard->isVisible()) {
    const int h = _askCard->sizeHint().height();
    _askCard->setGeometry(12, height() - h - 12, width() - 24, h);
    _askCard->raise();
  }
}

void DocPanelView::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  _placeOverlays();
}

void DocPanelView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const AppTokens& t = AppTokens::of(this);
  p.fillRect(rect(), t.bg);
  p.setPen(t.divider);
  p.drawLine(QPointF(0, 47.5), QPointF(width(), 47.5));
}

// ---- Host ---------------------------------------------------------------------

DocPanelHost::DocPanelHost(FilesFace state, QWidget* child, QWidget* parent)
    : SidePanelHost(QStringLiteral("doc-panel"), child, parent), _state(state) {
  connect(&_panel, &DocPanelController::changed, this, [this] { relayout(); });
  _state.onChanged(this, [this] { relayout(); });
  relayout();
}

double DocPanelHost::share() const { return _panel.widthShare; }

void DocPanelHost::setShare(double share) { _panel.resize(share); }

void DocPanelHost::relayout() {
  DocPanelController& c = _panel;
  const std::optional<QString> chat = _state.openChatId();
  if (c.path && c.threadId != chat && !_closeQueued) {
    _closeQueued = true;
    QTimer::singleShot(0, this, [this] {
      _closeQueued = false;
      _panel.close();
    });
  }
  const bool visible = c.path && supportsSidePanelWidth(ruleWidth()) && c.threadId == chat;
  const QString key = visible ? QStringLiteral("doc-panel|") + c.threadId.value_or(QString()) + u'|' + *c.path : QString();
  if (key != _viewKey) {
    if (_view) _view->deleteLater();
    _view = nullptr;
    _viewKey = key;
    if (visible && _state)
      _view = new DocPanelView(
          _state, _panel, *c.path, c.threadId, [this] { _panel.close(); }, this);
  }
  place(_view, c.widthShare);
}

}  // namespace files
