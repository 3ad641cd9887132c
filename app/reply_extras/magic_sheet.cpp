#include "reply_extras/magic_sheet.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "api/human_error.h"
#include "api/rich_api.h"
#include "core/failures.h"
#include "core/js_text.h"
#include "reply_extras/magic_menu.h"
#include "reply_extras/magic_text.h"
#include "platform/async.h"
#include "platform/outliving.h"
#include "platform/platform_utils.h"
#include "reply/markdown_cache.h"
#include "reply/plain_reply.h"
#include "reply/tables.h"
#include "state/files_face.h"
#include "ui/blocks/block_pane.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/sheet.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace reply_extras {

namespace {

QWidget* divider(QWidget* parent) {
  auto* line = new QWidget(parent);
  line->setFixedHeight(1);
  line->setAutoFillBackground(true);
  QPalette pal = line->palette();
  pal.setColor(QPalette::Window, AppTokens::of(parent).divider);
  line->setPalette(pal);
  return line;
}

}  // namespace

MagicResultSheet::MagicResultSheet(Params params, QWidget* parent) : QWidget(parent), _p(std::move(params)) {
  setObjectName(QStringLiteral("magic-result-sheet"));
  const AppTokens& t = AppTokens::of(this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* header = new QHBoxLayout();
  header->setContentsMargins(20, isNarrow(this) ? 6 : 14, 12, 10);
  auto* titles = new QVBoxLayout();
  titles->setSpacing(2);
  _title = new KitLabel(QString(), AppText::title(), t.text, 2, this);
  _subtitle = new KitLabel(QString(), AppText::caption(), t.text3, 1, this);
  titles->addWidget(_title);
  titles->addWidget(_subtitle);
  header->addLayout(titles, 1);
  QPointer<MagicResultSheet> self(this);
  _refresh = new AppIconButton(QStringLiteral("rotate-ccw"), {}, QStringLiteral("Обновить"), this);
  _refresh->setObjectName(QStringLiteral("magic-refresh"));
  auto* close = new AppIconButton(QStringLiteral("x"), [self] {
    if (self && self->_p.onClose) self->_p.onClose();
  }, QStringLiteral("Закрыть"), this);
  close->setObjectName(QStringLiteral("magic-close"));
  header->addWidget(_refresh, 0, Qt::AlignTop);
  header->addWidget(close, 0, Qt::AlignTop);
  column->addLayout(header);
  column->addWidget(divider(this));

  _bodyHolder = new QWidget(this);
  _content = new QVBoxLayout(_bodyHolder);
  _content->setContentsMargins(0, 0, 0, 0);
  column->addWidget(_bodyHolder, 1);

  _noticeLabel = new KitLabel(QString(), AppText::label(), t.text2, 2, this);
  _noticeLabel->setObjectName(QStringLiteral("magic-sheet-notice"));
  _noticeLabel->setContentsMargins(20, 6, 20, 6);
  column->addWidget(_noticeLabel);

  _bar = new QWidget(this);
  auto* bar = new QHBoxLayout(_bar);
  bar->setContentsMargins(20, 8, 20, 14);
  bar->setSpacing(8);
  _copy = new AppButton(QStringLiteral("Копировать"), [self] {
    if (self) self->copy();
  }, AppButtonKind::primary, AppButtonSize::md, _bar);
  _copy->setObjectName(QStringLiteral("magic-copy"));
  _download = new AppButton(QStringLiteral("Скачать"), [self] {
    if (self) platform::outliving([&] { return self->downloadMenu(); });
  }, AppButtonKind::secondary, AppButtonSize::md, _bar);
  _download->setIcon(QStringLiteral("download"));
  _download->setObjectName(QStringLiteral("magic-download"));
  _send = new AppButton(QStringLiteral("Отправить в чат"), [self] {
    if (self) self->sendToChat();
  }, AppButtonKind::tonal, AppButtonSize::md, _bar);
  _send->setIcon(QStringLiteral("send"));
  _send->setObjectName(QStringLiteral("magic-send"));
  bar->addWidget(_copy);
  bar->addWidget(_download);
  bar->addWidget(_send);
  bar->addStretch(1);
  column->addWidget(_bar);

  _noticeTimer.setSingleShot(true);
  connect(&_noticeTimer, &QTimer::timeout, this, [this] {
    _notice.reset();
    _noticeBad = false;
    _copied = false;
    _rebuild();
  });

  const QString key = magicCacheKey(_p.chatId, _p.messageId, _p.action);
  if (auto cached = magicCached(key)) {
    _result = std::move(*cached);
    _rebuild();
  } else {
    load();
  }
}

QString MagicResultSheet::titleText() const {
  const QString own = _result ? jsTrim(jsonText(*_result, "title")) : QString();
  return own.isEmpty() ? _p.title : own;
}

QString MagicResultSheet::subtitleText() const {
  const QString model = _result ? jsTrim(jsonText(*_result, "model")) : QString();
  const QString base = QStringLiteral("Строго по тексту ответа");
  return model.isEmpty() ? base : base + QStringLiteral(" · ") + model;
}

QString MagicResultSheet::markdown() const { return _result ? jsonText(*_result, "markdown") : QString(); }

feed::RichBlockContext MagicResultSheet::resultEnv() const {
  feed::RichBlockContext env;
  env.api = _p.env.api;
  env.threadId = _p.chatId;
  env.projectId = _p.env.projectId;
  env.turnId = QStringLiteral("magic-") + _p.messageId + u'-' + _p.action;
  env.openLink = _p.env.openLink;
  env.say = _p.env.say;
  env.saveBytes = _p.env.saveBytes;
  env.appState = _p.appState;
  env.wiring = _p.env.wiring;
  env.send = _p.env.send;
  env.messageId = _p.messageId;
  // The reply's own gates: a mirror chat's or an outside author's rewrite stays behind them.
  env.foreign = _p.env.foreign;
  return env;
}

QString MagicResultSheet::effectiveCopyText(const QString& markdown) {
  const QString plain = jsTrim(rich::plainReply(markdown));
  return plain.isEmpty() ? jsTrim(markdown) : plain;
}

void MagicResultSheet::load(bool force) {
  const quint64 gen = ++_gen;
  const QString key = magicCacheKey(_p.chatId, _p.messageId, _p.action);
  if (force) magicForget(key);
  _loading = true;
  _error.reset();
  if (force) _result.reset();
  _rebuild();
  auto run = [](QPointer<MagicResultSheet> self, feed::RichBlockContext env, QString chat, QString message,
                QString action, QString key, quint64 gen) -> QCoro::Task<> {
    std::optional<Json> answer;
    std::optional<QString> error;
    try {
      RichApi* net = env.net();
      if (!net) throw std::runtime_error("no server client");
      auto asking = net->magicMessage(chat, message, action);
      answer = co_await std::move(asking);
    } catch (...) {
      error = humanError(std::current_exception());
    }
    if (!self || gen != self->_gen) co_return;
    if (answer) {
      magicRemember(key, *answer);
      self->_result = std::move(*answer);
    } else {
      self->_error = error;
    }
    self->_loading = false;
    self->_rebuild();
  };
  _tasks.start([&] { return run(QPointer<MagicResultSheet>(this), _p.env, _p.chatId, _p.messageId, _p.action, key, gen); });
}

void MagicResultSheet::_rebuild() {
  const AppTokens& t = AppTokens::of(this);
  _title->setText(titleText());
  _subtitle->setText(subtitleText());
  QPointer<MagicResultSheet> self(this);
  _refresh->setOnPressed(_loading ? std::function<void()>() : std::function<void()>([self] {
    if (self) self->load(true);
  }));

  const QString md = markdown();
  const bool showsBody = !_loading && !_error && !jsTrim(md).isEmpty();
  if (!showsBody || md != _paneText) {
    while (QLayoutItem* item = _content->takeAt(0)) {
      if (item->widget()) item->widget()->deleteLater();
      delete item;
    }
    _pane = nullptr;
    _paneText.clear();
    if (_loading) {
      auto* box = new QWidget(_bodyHolder);
      box->setObjectName(QStringLiteral("magic-loading"));
      auto* label = new KitLabel(QStringLiteral("Преобразую строго по тексту ответа…"), AppText::body(), t.text2, 0,
                                 _bodyHolder);
      label->setAlignment(Qt::AlignCenter);
      _content->addStretch(1);
      _content->addWidget(box);
      _content->addWidget(label);
      _content->addStretch(1);
    } else if (!showsBody) {
      const QString text = _error ? *_error : QStringLiteral("Не удалось сформировать результат");
      auto* label = new KitLabel(text, AppText::body(), t.text2, 0, _bodyHolder);
      label->setObjectName(QStringLiteral("magic-error"));
      label->setAlignment(Qt::AlignCenter);
      auto* retry = new AppButton(QStringLiteral("Повторить"), [self] {
        if (self) self->load(true);
      }, AppButtonKind::secondary, AppButtonSize::md, _bodyHolder);
      retry->setIcon(QStringLiteral("rotate-ccw"));
      retry->setObjectName(QStringLiteral("magic-retry"));
      _content->addStretch(1);
      _content->addWidget(label);
      _content->addWidget(retry, 0, Qt::AlignHCenter);
      _content->addStretch(1);
    } else {
      const bool narrow = isNarrow(this);
      auto body = feed::markdownBody(md, resultEnv(), feed::replyBodyStyle(t, narrow));
      auto* scroll = new QScrollArea(_bodyHolder);
      scroll->setObjectName(QStringLiteral("magic-markdown-scroll"));
      scroll->setFrameShape(QFrame::NoFrame);
      scroll->setWidgetResizable(true);
      auto* holder = new QWidget(scroll);
      auto* pad = new QVBoxLayout(holder);
      pad->setContentsMargins(20, 14, 20, 20);
      _pane = new BlockPane(body, holder);
      pad->addWidget(_pane);
      pad->addStretch(1);
      scroll->setWidget(holder);
      _content->addWidget(scroll);
      _paneText = md;
    }
  }

  _noticeLabel->setVisible(_notice.has_value());
  if (_notice) {
    _noticeLabel->setText((_noticeBad ? QStringLiteral("⚠ ") : QString()) + *_notice);
    _noticeLabel->setColor(_noticeBad ? t.red : t.text2);
  }
  _bar->setVisible(showsBody);
  _copy->setLabel(_copied ? QStringLiteral("Скопировано") : QStringLiteral("Копировать"));
  _copy->setIcon(_copied ? QStringLiteral("check") : QStringLiteral("copy"));
  _download->setBusy(_downloadBusy);
  const bool archived = jsonTrue(FilesFace(_p.appState).openChat(), "archived");
  _send->setVisible(!archived && bool(_p.env.send));
  Q_EMIT changed();
}

void MagicResultSheet::showNotice(const QString& text, bool bad, bool copied) {
  _noticeTimer.stop();
  _notice = text;
  _noticeBad = bad;
  if (copied) _copied = true;
  _noticeTimer.start(bad ? 4000 : 2000);
  _rebuild();
}

void MagicResultSheet::copy() {
  QGuiApplication::clipboard()->setText(effectiveCopyText(markdown()));
  showNotice(QStringLiteral("Скопировано в буфер обмена"), false, true);
  if (_p.env.say) _p.env.say(QStringLiteral("Скопировано"), {});
}

void MagicResultSheet::sendToChat() {
  const QString text = effectiveCopyText(markdown());
  if (!_p.env.send || text.isEmpty()) return;
  auto send = _p.env.send;
  if (_p.onClose) _p.onClose();
  platform::outlivingCall([](decltype(send) send, QString text) -> QCoro::Task<> {
    auto sending = send(text);
    co_await std::move(sending);
  }, send, text);
}

QCoro::Task<> MagicResultSheet::_saveBytes(QString name, QByteArray bytes) {
  if (!_p.env.saveBytes) co_return;
  auto saving = _p.env.saveBytes(std::move(name), std::move(bytes));
  co_await std::move(saving);
}

QCoro::Task<> MagicResultSheet::downloadMenu() {
  if (_downloadBusy) co_return;
  QPointer<MagicResultSheet> self(this);
  const QString md = markdown();
  const rich::ReplyTables tables = rich::tablesOf(md);
  const bool hasTables = !tables->empty();
  auto row = [](const char* label, const char* value, const char* icon, QString hint, const char* mark) {
    MacMenuItem<QString> r;
    r.label = QString::fromUtf8(label);
    r.value = QString::fromUtf8(value);
    r.icon = QString::fromUtf8(icon);
    r.hint = std::move(hint);
    r.trailing = QString::fromUtf8(mark);
    return r;
  };
  QList<MacMenuItem<QString>> rows{
      row("Файл Markdown", "md_result", "code", QStringLiteral("Сохранить этот результат в .md"), ".md"),
      row("PDF-документ", "pdf", "file-text", QStringLiteral("Исходный ответ в .pdf"), ".pdf"),
      row("Документ Word", "docx", "file-down", QStringLiteral("Исходный ответ в .docx"), ".docx"),
      row("Таблица Excel", "xlsx", "file-spreadsheet",
          hasTables ? QStringLiteral("Таблицы результата в .xlsx") : QStringLiteral("Исходный ответ в .xlsx"),
          ".xlsx"),
  };
  const QPointF at = _download->mapToGlobal(QPointF(0, -8));
  std::optional<QString> picked;
  if (_p.choose) {
    auto asking = _p.choose(_download, at, rows);
    picked = co_await std::move(asking);
  } else {
    auto asking = showMacMenu<QString>(_download, at, rows, true);
    picked = co_await std::move(asking);
  }
  if (!picked || !self) co_return;
  _downloadBusy = true;
  _notice = QStringLiteral("Готовлю файл…");
  _noticeBad = false;
  _noticeTimer.stop();
  _rebuild();
  const feed::RichBlockContext env = _p.env;
  const QString chat = _p.chatId, message = _p.messageId, action = _p.action;
  try {
    RichApi* net = env.net();
    if (*picked == QStringLiteral("md_result")) {
      auto saving = _saveBytes(magicMarkdownName(action), md.toUtf8());
      co_await std::move(saving);
    } else if (*picked == QStringLiteral("xlsx") && hasTables) {
      if (!net) throw std::runtime_error("no server client");
      std::vector<TableSheet> sheets;
      for (std::size_t i = 0; i < tables->size(); ++i)
        sheets.push_back({QStringLiteral("Таблица %1").arg(i + 1), (*tables)[i].rows});
      auto making = net->tableXlsx(std::move(sheets));
      QByteArray bytes = co_await std::move(making);
      if (!self) co_return;
      auto saving = self->_saveBytes(QStringLiteral("таблица.xlsx"), std::move(bytes));
      co_await std::move(saving);
    } else {
      if (!net) throw std::runtime_error("no server client");
      auto asking = net->exportMessage(chat, message, *picked);
      auto [bytes, name] = co_await std::move(asking);
      if (!self) co_return;
      auto saving = self->_saveBytes(offeredFileName(name, QStringLiteral("message.") + *picked), std::move(bytes));
      co_await std::move(saving);
    }
    if (self) self->showNotice(QStringLiteral("Файл готов"));
  } catch (...) {
    const QString text = humanError(std::current_exception());
    if (self) {
      self->showNotice(text, true);
      if (env.say) env.say(text, FailureKind::other);
    }
  }
  if (self) {
    self->_downloadBusy = false;
    self->_rebuild();
  }
}

// ---- Showing it ------------------------------------------------------------------------

namespace {

// The panel at the window's right edge over a scrim; a press on the scrim closes it.
class SidePanelHost : public QWidget {
 public:
  SidePanelHost(QWidget* window, std::function<void()> onScrim) : QWidget(window), _onScrim(std::move(onScrim)) {
    setObjectName(QStringLiteral("magic-side-host"));
    setAccessibleName(QStringLiteral("Закрыть"));
    setGeometry(window->rect());
    window->installEventFilter(this);
  }
  QWidget* panel = nullptr;
  void fit() {
    if (!parentWidget()) return;
    setGeometry(parentWidget()->rect());
    if (panel) panel->setGeometry(width() - 500, 0, 500, height());
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == parentWidget() && event->type() == QEvent::Resize) fit();
    return false;
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), AppTokens::of(this).scrim);
  }
  void mousePressEvent(QMouseEvent* e) override {
    if (panel && !panel->geometry().contains(e->position().toPoint()) && _onScrim) _onScrim();
  }

 private:
  std::function<void()> _onScrim;
};

class SidePanel : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const AppTokens& t = AppTokens::of(this);
    p.fillRect(rect(), t.sheet);
    p.fillRect(QRect(0, 0, 1, height()), t.border);
  }
};

}  // namespace

QCoro::Task<> showMagicResultSheet(QWidget* context, QString action, feed::RichBlockContext env, QString messageId,
                                   QPointer<AppState> appState, QString chatId, QString title) {
  if (!context) co_return;
  MagicResultSheet::Params params{std::move(env), appState, std::move(chatId), std::move(messageId),
                                  std::move(action), std::move(title), nullptr};
  if (supportsSidePanel(context)) {
    auto closed = std::make_shared<platform::Latch>();
    auto shown = std::make_shared<QPointer<SidePanelHost>>();
    auto close = [closed, shown] {
      if (*shown) (*shown)->deleteLater();
      closed->set();
    };
    auto* host = new SidePanelHost(context->window(), close);
    *shown = host;
    auto* panel = new SidePanel(host);
    panel->setObjectName(QStringLiteral("magic-side-panel"));
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(1, 0, 0, 0);
    params.onClose = close;
    layout->addWidget(new MagicResultSheet(std::move(params), panel));
    host->panel = panel;
    host->fit();
    host->show();
    host->raise();
    QObject::connect(host, &QObject::destroyed, [closed] { closed->set(); });
    co_await closed->wait();
    co_return;
  }
  const int height = int(context->window()->height() * 0.8);
  auto showing = showAppSheet<int>(
      context,
      [params = std::move(params), height](AppModalHost* host) mutable -> QWidget* {
        QPointer<AppModalHost> h(host);
        params.onClose = [h] {
          if (h) h->dismiss();
        };
        auto* sheet = new MagicResultSheet(std::move(params));
        sheet->setFixedHeight(height);
        return sheet;
      },
      AppSheetOptions{std::nullopt, false, false});
  co_await std::move(showing);
}

}  // namespace reply_extras
