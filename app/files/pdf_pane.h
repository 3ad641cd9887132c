#pragma once

// A PDF held in memory: pages one under another, rendered when they come
// into view, a floating toolbar (search, page counter, zoom) and a search
// bar whose matches are painted over the pages.

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

class QLineEdit;
class QScrollBar;
class KitAnnouncer;
class KitLabel;
class AppIconButton;

namespace files {

class PdfBackend;

// Where velmora-pdf is opened from; empty: beside the program (tests aim it).
QString& pdfLibraryPath();

// The page to open at: none without a page or pages, else clamped to them.
std::optional<int> pdfStartPage(std::optional<int> page, int pageCount);

class PdfPages;

class PdfPane : public QWidget {
  Q_OBJECT
 public:
  PdfPane(QByteArray bytes, QString name, std::optional<int> page = std::nullopt,
          std::optional<QString> search = std::nullopt, QWidget* parent = nullptr);
  ~PdfPane() override;

  struct Match {
    int page = 0;
    std::vector<QRectF> boxes;  // in page points
  };

  bool failed() const { return _failed; }
  int pageCount() const { return _pageCount; }
  int currentPage() const { return _currentPage; }
  qreal zoom() const;
  void zoomIn();
  void zoomOut();
  void goToPage(int page);  // 1-based
  // Page Up/Down by a screen, Home and End to the first and last page; false for other keys.
  bool pageKey(int key);

  bool searchOpen() const { return _searchOpen; }
  void toggleSearch();
  // Searches at once from the page (1-based); jumps to the first match when asked.
  void searchNow(const QString& text, int fromPage = 1, bool jump = true);
  void nextMatch();
  void previousMatch();
  const std::vector<Match>& matches() const { return _matches; }
  int currentMatch() const { return _current; }
  // "2 из 4", "Нет совпадений", or "" while there is nothing to count.
  QString counterText() const;
  QString pageText() const;  // "3 / 12", "" before the pages are known
  QLineEdit* searchField() const { return _field; }

 Q_SIGNALS:
  void changed();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void _ready();
  void _refresh();
  void _tellReader();
  std::unique_ptr<PdfBackend> _doc;
  QByteArray _bytes;
  QString _name;
  std::optional<int> _page;
  std::optional<QString> _search;
  PdfPages* _pages = nullptr;
  QWidget* _searchBar = nullptr;
  QLineEdit* _field = nullptr;
  KitLabel* _counter = nullptr;
  KitLabel* _pageLabel = nullptr;
  KitLabel* _error = nullptr;
  KitAnnouncer* _announcer = nullptr;  // made with the first word
  QString _toldPage, _toldCount;
  AppIconButton *_zoomIn = nullptr, *_zoomOut = nullptr, *_prev = nullptr, *_next = nullptr;
  QTimer _typing;
  bool _failed = false;
  bool _searchOpen = false;
  int _pageCount = 0, _currentPage = 1;
  std::vector<Match> _matches;
  int _current = -1;
  QString _query;
};

}  // namespace files
