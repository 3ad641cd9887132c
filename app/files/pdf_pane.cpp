#include "files/pdf_pane.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>

#include "core/failures.h"
#include "core/js_text.h"
#include "core/module_entry.h"
#include "files/pdf_entry.h"
#include "platform/heap.h"
#include "ui/kit/announcer.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_label.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

VELMORA_LOG_AREA("velmora.files")

namespace files {

QString& pdfLibraryPath() {
  static QString path;
  return path;
}

std::optional<int> pdfStartPage(std::optional<int> page, int pageCount) {
  if (!page || pageCount < 1) return std::nullopt;
  return std::clamp(*page, 1, pageCount);
}

namespace {
constexpr qreal kMargin = 10;
const qreal kZoomSteps[] = {0.5, 0.67, 0.8, 1.0, 1.25, 1.5, 2.0, 3.0, 4.0};

// A document that cannot be read: the engine did not load.
class NoPdf final : public PdfBackend {
 public:
  void load(const QByteArray&) override {}
  Status status() const override { return Status::error; }
  int pageCount() const override { return 0; }
  QSizeF pagePointSize(int) const override { return {}; }
  QImage render(int, QSize) override { return {}; }
  QString pageText(int) override { return {}; }
  QList<QPolygonF> textBounds(int, int, int) override { return {}; }
};

std::unique_ptr<PdfBackend> openPdf() {
  static core::ModuleEntry library(QStringLiteral("velmora-pdf"), VELMORA_PDF_ENTRY_SYMBOL);
  QString why;
  const auto entry = library.get<VelmoraPdfEntry>(pdfLibraryPath(), &why);
  if (!entry) {
    qCWarning(lcArea, "no PDF engine: %s", qPrintable(why));
    return std::make_unique<NoPdf>();
  }
  return std::unique_ptr<PdfBackend>(entry());
}

}  // namespace

// The pages, laid out at the zoom, rendered lazily and kept while near view.
class PdfPages : public QAbstractScrollArea {
 public:
  PdfPages(PdfBackend* doc, PdfPane* pane) : QAbstractScrollArea(pane), _doc(doc), _pane(pane) {
    setFrameShape(QFrame::NoFrame);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { _reportPage(); });
  }
  // Until a zoom button is pressed the pages fit the width, never above 100 %.
  bool fitting = true;
  int zoomStep = 3;
  qreal zoom() const { return fitting ? fitZoom() : kZoomSteps[zoomStep]; }
  qreal scale() const { return zoom() * logicalDpiY() / 72.0; }
  // Leaves fitting for the step next to the fitted zoom; false when there is none.
  bool step(int by) {
    const int steps = int(std::size(kZoomSteps));
    int next = zoomStep + by;
    if (fitting) {
      const qreal fit = fitZoom();
      next = by > 0 ? 0 : steps - 1;
      if (by > 0)
        while (next < steps && kZoomSteps[next] <= fit + 0.005) ++next;
      else
        while (next >= 0 && kZoomSteps[next] >= fit - 0.005) --next;
    }
    if (next < 0 || next >= steps) return false;
    fitting = false;
    zoomStep = next;
    return true;
  }

  void relayout() {
    _tops.clear();
    qreal y = kMargin, widest = 0;
    for (int i = 0; i < _doc->pageCount(); ++i) {
      _tops.push_back(y);
      const QSizeF s = _doc->pagePointSize(i) * scale();
      y += s.height() + kMargin;
      widest = std::max(widest, s.width());
    }
    _height = y;
    _width = widest + 2 * kMargin;
    _images.clear();
    verticalScrollBar()->setRange(0, std::max(0, int(_height) - viewport()->height()));
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setSingleStep(40);
    horizontalScrollBar()->setRange(0, std::max(0, int(_width) - viewport()->width()));
    horizontalScrollBar()->setPageStep(viewport()->width());
    viewport()->update();
  }
  void goTo(int page) {  // 0-based
    if (page < 0 || page >= int(_tops.size())) return;
    verticalScrollBar()->setValue(int(_tops[std::size_t(page)] - kMargin));
    _reportPage();
  }
  void show(const PdfPane::Match& m) {
    if (m.page < 0 || m.page >= int(_tops.size())) return;
    const qreal y = _tops[std::size_t(m.page)] + (m.boxes.empty() ? 0 : m.boxes.front().top() * scale());
    const int top = verticalScrollBar()->value();
    if (y < top || y > top + viewport()->height() - 40) verticalScrollBar()->setValue(int(y - viewport()->height() / 3));
    viewport()->update();
  }
  int pageInView() const {
    // At the very end the last page counts, though its top may stay low.
    const QScrollBar* bar = verticalScrollBar();
    if (!_tops.empty() && bar->maximum() > 0 && bar->value() >= bar->maximum()) return int(_tops.size()) - 1;
    const qreal centre = verticalScrollBar()->value() + kMargin + viewport()->height() / 3.0;
    int page = 0;
    for (std::size_t i = 0; i < _tops.size(); ++i)
      if (_tops[i] <= centre) page = int(i);
    return page;
  }

 protected:
  void resizeEvent(QResizeEvent* e) override {
    QAbstractScrollArea::resizeEvent(e);
    relayout();
  }
  void keyPressEvent(QKeyEvent* e) override {
    if (e->modifiers() == Qt::NoModifier && _pane->pageKey(e->key())) return;
    QAbstractScrollArea::keyPressEvent(e);
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(viewport());
    const AppTokens& t = AppTokens::of(this);
    p.fillRect(viewport()->rect(), t.inset());
    const qreal top = verticalScrollBar()->value();
    const qreal left = horizontalScrollBar()->value() - std::max(0.0, (viewport()->width() - _width) / 2);
    const qreal s = scale();
    for (std::size_t i = 0; i < _tops.size(); ++i) {
      const QSizeF size = _doc->pagePointSize(int(i)) * s;
      const QRectF box(kMargin - left, _tops[i] - top, size.width(), size.height());
      if (box.bottom() < -400 || box.top() > viewport()->height() + 400) {
        _images.remove(int(i));
        continue;
      }
      if (box.bottom() < 0 || box.top() > viewport()->height()) continue;
      auto it = _images.find(int(i));
      if (it == _images.end()) it = _images.insert(int(i), _doc->render(int(i), size.toSize()));
      p.fillRect(box, Qt::white);
      p.drawImage(box.topLeft(), *it);
      // Search matches, the current one stronger.
      const auto& matches = _pane->matches();
      for (std::size_t m = 0; m < matches.size(); ++m) {
        if (matches[m].page != int(i)) continue;
        QColor c = t.amber;
        c.setAlphaF(int(m) == _pane->currentMatch() ? 0.55 : 0.28);
        for (const QRectF& r : matches[m].boxes)
          p.fillRect(QRectF(box.topLeft() + r.topLeft() * s, r.size() * s), c);
      }
    }
  }

 private:
  void _reportPage();
  PdfBackend* _doc;
  PdfPane* _pane;
  // The zoom at which the widest page fills the width beside a vertical bar;
  // the bar's room is kept either way, so showing it changes nothing.
  qreal fitZoom() const {
    qreal widest = 0;
    for (int i = 0; i < _doc->pageCount(); ++i) widest = std::max(widest, _doc->pagePointSize(i).width());
    const qreal room = contentsRect().width() - style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this) -
                       2 * kMargin;
    if (widest <= 0 || room <= 0) return 1.0;
    return std::clamp(room / (widest * logicalDpiY() / 72.0), kZoomSteps[0] / 2, 1.0);
  }
  std::vector<qreal> _tops;
  qreal _height = 0, _width = 0;
  QHash<int, QImage> _images;
};

void PdfPages::_reportPage() {
  if (_tops.empty()) return;
  const int page = pageInView() + 1;
  if (page != _pane->currentPage()) _pane->goToPage(-page);  // a report, not a jump
}

PdfPane::PdfPane(QByteArray bytes, QString name, std::optional<int> page, std::optional<QString> search,
                 QWidget* parent)
    : QWidget(parent), _doc(openPdf()), _bytes(std::move(bytes)), _name(std::move(name)),
      _page(page), _search(std::move(search)) {
  setObjectName(QStringLiteral("viewer-pdf"));
  const AppTokens& t = AppTokens::of(this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  _searchBar = new QWidget(this);
  auto* bar = new QHBoxLayout(_searchBar);
  bar->setContentsMargins(10, 6, 10, 6);
  _field = new QLineEdit(_searchBar);
  _field->setObjectName(QStringLiteral("pdf-search-field"));
  _field->setPlaceholderText(QStringLiteral("Найти в документе"));
  _counter = new KitLabel(QString(), AppText::caption(), t.text2, 1);
  _counter->setMinimumWidth(120);
  _counter->setAlignment(Qt::AlignVCenter | Qt::AlignRight);
  _prev = new AppIconButton(QStringLiteral("chevron-up"), [this] { previousMatch(); }, QStringLiteral("Предыдущее"));
  _next = new AppIconButton(QStringLiteral("chevron-down"), [this] { nextMatch(); }, QStringLiteral("Следующее"));
  auto* close = new AppIconButton(QStringLiteral("x"), [this] { toggleSearch(); }, QStringLiteral("Закрыть поиск"));
  bar->addWidget(_field, 1);
  bar->addWidget(_counter);
  bar->addWidget(_prev);
  bar->addWidget(_next);
  bar->addWidget(close);
  _searchBar->hide();
  column->addWidget(_searchBar);

  _pages = new PdfPages(_doc.get(), this);
  column->addWidget(_pages, 1);
  setFocusProxy(_pages);  // the pane's focus pages the document
  _pages->setAccessibleName(_name);
  _error = new KitLabel(QStringLiteral("Не удалось открыть этот PDF. Его можно скачать"), AppText::body(), t.text2);
  _error->setAlignment(Qt::AlignCenter);
  _error->hide();
  column->addWidget(_error, 1);

  auto* tools = new QWidget(this);
  tools->setObjectName(QStringLiteral("pdf-toolbar"));
  auto* row = new QHBoxLayout(tools);
  row->setContentsMargins(8, 4, 8, 4);
  row->addWidget(new AppIconButton(QStringLiteral("search"), [this] { toggleSearch(); }, QStringLiteral("Поиск по тексту")));
  _pageLabel = new KitLabel(QString(), AppText::tnum(AppText::caption()), t.text2, 1);
  _pageLabel->setObjectName(QStringLiteral("pdf-page"));
  _pageLabel->setMinimumWidth(64);
  _pageLabel->setAlignment(Qt::AlignCenter);
  row->addWidget(_pageLabel, 0, Qt::AlignVCenter);  // as tall as its line, on the icons' middle
  _zoomOut = new AppIconButton(QStringLiteral("minus"), [this] { zoomOut(); }, QStringLiteral("Уменьшить"));
  _zoomIn = new AppIconButton(QStringLiteral("plus"), [this] { zoomIn(); }, QStringLiteral("Увеличить"));
  row->addWidget(_zoomOut);
  row->addWidget(_zoomIn);
  column->addWidget(tools, 0, Qt::AlignHCenter);

  _typing.setSingleShot(true);
  _typing.setInterval(350);
  connect(&_typing, &QTimer::timeout, this, [this] { searchNow(_field->text(), _currentPage, true); });
  connect(_field, &QLineEdit::textEdited, this, [this] {
    _typing.start();
    _refresh();
  });
  connect(_field, &QLineEdit::returnPressed, this, [this] {
    if (_typing.isActive() || _query != _field->text()) {
      _typing.stop();
      searchNow(_field->text(), _currentPage, true);
    } else {
      nextMatch();
    }
  });

  _doc->onStatus = [this](PdfBackend::Status s) {
    if (s == PdfBackend::Status::ready) _ready();
    if (s == PdfBackend::Status::error) {
      _failed = true;
      _refresh();
    }
  };
  _doc->load(_bytes);
  if (_doc->status() == PdfBackend::Status::ready && _pageCount == 0) _ready();
  if (_doc->status() == PdfBackend::Status::error) _failed = true;
  _refresh();
}

PdfPane::~PdfPane() {
  if (_doc) _doc->onStatus = nullptr;
  // The rendered pages go with the pane: what they held goes back to the system.
  platform::giveBackFreedHeapSoon();
}

void PdfPane::_ready() {
  if (_pageCount > 0) return;
  _pageCount = _doc->pageCount();
  if (_pageCount < 1) {
    _failed = true;
    _refresh();
    return;
  }
  _pages->relayout();
  const std::optional<int> start = pdfStartPage(_page, _pageCount);
  if (start) {
    _currentPage = *start;
    _pages->goTo(*start - 1);
  }
  const QString wanted = _search ? jsTrim(*_search) : QString();
  if (!wanted.isEmpty()) {
    _field->setText(wanted);
    _searchOpen = true;
    searchNow(wanted, start.value_or(1), false);
  }
  _refresh();
}

qreal PdfPane::zoom() const { return _pages->zoom(); }

void PdfPane::zoomIn() {
  if (_pageCount == 0) return;
  const int page = _currentPage;
  if (!_pages->step(1)) return;
  _pages->relayout();
  _pages->goTo(page - 1);
  _refresh();
}

void PdfPane::zoomOut() {
  if (_pageCount == 0) return;
  const int page = _currentPage;
  if (!_pages->step(-1)) return;
  _pages->relayout();
  _pages->goTo(page - 1);
  _refresh();
}

void PdfPane::goToPage(int page) {
  // A negative page is the view reporting what it shows.
  if (page < 0) {
    _currentPage = -page;
    _refresh();
    return;
  }
  if (_pageCount == 0) return;
  _currentPage = std::clamp(page, 1, _pageCount);
  _pages->goTo(_currentPage - 1);
  _refresh();
}

bool PdfPane::pageKey(int key) {
  if (_pageCount == 0) return false;
  QScrollBar* bar = _pages->verticalScrollBar();
  switch (key) {
    case Qt::Key_PageDown:
      bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
      return true;
    case Qt::Key_PageUp:
      bar->triggerAction(QAbstractSlider::SliderPageStepSub);
      return true;
    case Qt::Key_Home:
      goToPage(1);
      return true;
    case Qt::Key_End:
      goToPage(_pageCount);
      bar->setValue(bar->maximum());
      return true;
    default:
      return false;
  }
}

// Keys the focused control leaves (a toolbar button, the search field's Page Up/Down) page the document.
void PdfPane::keyPressEvent(QKeyEvent* event) {
  if (event->modifiers() == Qt::NoModifier && pageKey(event->key())) return;
  QWidget::keyPressEvent(event);
}

void PdfPane::toggleSearch() {
  _searchOpen = !_searchOpen;
  if (_searchOpen) {
    _searchBar->show();
    _field->setFocus();
  } else {
    _typing.stop();
    _field->clear();
    _query.clear();
    _matches.clear();
    _current = -1;
    _pages->viewport()->update();
  }
  _refresh();
}

void PdfPane::searchNow(const QString& text, int fromPage, bool jump) {
  _query = text;
  _matches.clear();
  _current = -1;
  const QString needle = jsTrim(text);
  if (!needle.isEmpty() && _pageCount > 0) {
    const int start = std::clamp(fromPage, 1, _pageCount) - 1;
    for (int k = 0; k < _pageCount; ++k) {
      const int page = (start + k) % _pageCount;
      const QString all = _doc->pageText(page);
      for (qsizetype at = 0; (at = all.indexOf(needle, at, Qt::CaseInsensitive)) >= 0; at += needle.size()) {
        Match m;
        m.page = page;
        for (const QPolygonF& poly : _doc->textBounds(page, int(at), int(needle.size())))
          m.boxes.push_back(poly.boundingRect());
        _matches.push_back(std::move(m));
      }
    }
    if (jump && !_matches.empty()) {
      _current = 0;
      _pages->show(_matches.front());
    }
  }
  _pages->viewport()->update();
  _refresh();
}

void PdfPane::nextMatch() {
  if (_matches.empty()) return;
  _current = (_current + 1) % int(_matches.size());
  _pages->show(_matches[std::size_t(_current)]);
  _refresh();
}

void PdfPane::previousMatch() {
  if (_matches.empty()) return;
  _current = _current <= 0 ? int(_matches.size()) - 1 : _current - 1;
  _pages->show(_matches[std::size_t(_current)]);
  _refresh();
}

QString PdfPane::counterText() const {
  if (_pageCount == 0 || _field->text().isEmpty() || _query.isEmpty()) return {};
  if (_matches.empty()) return QStringLiteral("Нет совпадений");
  return QString::number(std::max(_current, 0) + 1) + QStringLiteral(" из ") + QString::number(_matches.size());
}

QString PdfPane::pageText() const {
  if (_pageCount == 0) return {};
  return QString::number(_currentPage) + QStringLiteral(" / ") + QString::number(_pageCount);
}

void PdfPane::_refresh() {
  _pages->setVisible(!_failed);
  _error->setVisible(_failed);
  _searchBar->setVisible(_searchOpen);
  _pageLabel->setText(pageText());
  _counter->setText(counterText());
  const bool any = !_matches.empty();
  _prev->setEnabled(any);
  _next->setEnabled(any);
  _zoomIn->setEnabled(_pageCount > 0);
  _zoomOut->setEnabled(_pageCount > 0);
  _tellReader();
  Q_EMIT changed();
}

// The pages read as the document and the page in view; while the focus is in the pane a reader
// hears the page and the search's count as they change.
void PdfPane::_tellReader() {
  const QString page = _pageCount > 0 ? QStringLiteral("Страница %1 из %2").arg(_currentPage).arg(_pageCount) : QString();
  const QString count = counterText();
  QStringList news;
  if (page != _toldPage) {
    if (!_toldPage.isEmpty()) news << page;
    _toldPage = page;
    _pages->setAccessibleDescription(page);
  }
  if (count != _toldCount) {
    if (!count.isEmpty()) news << count;
    _toldCount = count;
  }
  if (news.isEmpty() || !isAncestorOf(QApplication::focusWidget())) return;
  if (!_announcer) _announcer = new KitAnnouncer(this);
  _announcer->say(news.join(QStringLiteral(". ")));
}

}  // namespace files
