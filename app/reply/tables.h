#pragma once

// The pipe tables of a reply as plain text, their two text formats, and the
// reply tool that takes them out of the chat: copy as tab-separated text, save
// as CSV, save as an Excel workbook the server makes, or open in the grid.
//
//   for (const rich::ReplyTable& t : *rich::tablesOf(reply)) clipboard(rich::tableToTsv(t));
//
// UI thread only.

#include <QByteArray>
#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <memory>
#include <vector>

#include "reply/reply_body.h"

class AppButton;
class KitLabel;
class Pressable;

namespace rich {

// One table: the header row first, then the body rows; cells are single-line,
// trimmed plain text.
struct ReplyTable {
  std::vector<QStringList> rows;

  // The first two non-empty cells of the first row, joined with ", ".
  QString label() const;
  bool operator==(const ReplyTable&) const = default;
};
using ReplyTables = std::shared_ptr<const std::vector<ReplyTable>>;

// The tables of a reply text in reading order; shared, never null. Texts
// without "|" or "-" are not parsed; texts above 400,000 characters give none.
// Kept per text: 128 texts and 1,500,000 characters at most, none above
// 200,000 characters.
ReplyTables tablesOf(const QString& text);
inline constexpr qsizetype kTablesLongestParsed = 400000;
inline constexpr qsizetype kTablesLongestCached = 200000;
inline constexpr int kTablesMostEntries = 128;
inline constexpr qint64 kTablesMostChars = 1500000;
bool tablesCacheHolds(const QString& text);
void forgetTables();  // tests

// A UTF-8 CSV file with a byte-order mark, ";" between cells and CRLF after
// every row; cells that a spreadsheet would read as a formula get a "'".
QByteArray tableToCsv(const ReplyTable& table);
// Tab-separated lines, no line break after the last; guarded like CSV cells.
QString tableToTsv(const ReplyTable& table);

// An optional sign, a digit, then digits, white space, "." and ",", and an
// optional final "%".
bool _wholeNumber(const QString& text);
QString _csvCell(const QString& text);

// The bar of the tables sheet: the table picker (with more than one table),
// the chosen table's label, and "Открыть", "Копировать", "CSV", "Excel".
class ReplyTablesBar : public QWidget {
  Q_OBJECT
 public:
  ReplyTablesBar(feed::RichBlockContext env, ReplyTables tables, QWidget* parent = nullptr);

  int index() const { return _index; }
  bool busy() const { return _busy; }
  const ReplyTable& table() const;
  // "" with one table, else "-" and the chosen table's number.
  QString suffix() const;
  // Chooses a table (clamped), as the menu does.
  void choose(int index);

  // The buttons' actions.
  void open();
  void copy();
  void csv();
  void excel(bool all = false);
  // Opens the table menu under the picker.
  void pick();

  Pressable* picker() const { return _picker; }
  KitLabel* labelView() const { return _label; }
  AppButton* excelButton() const { return _excelButton; }

 private:
  QCoro::Task<> _excel(bool all);
  QCoro::Task<> _pick();
  void _sync();

  feed::RichBlockContext _env;
  ReplyTables _tables;
  int _index = 0;
  bool _busy = false;
  Pressable* _picker = nullptr;
  KitLabel* _title = nullptr;
  KitLabel* _label = nullptr;
  AppButton* _excelButton = nullptr;
};

// The sheet "Таблицы и выгрузка" with the bar; completes when it closes.
QCoro::Task<> showTablesSheet(QPointer<QWidget> context, feed::RichBlockContext env, ReplyTables tables);

}  // namespace rich
