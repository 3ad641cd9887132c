#pragma once

// The PDF engine behind a small interface. Qt Pdf (pdfium and its image
// codecs) lives in the library velmora-pdf beside the app, loaded at the
// first PDF shown, so a start never pays for it.

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QPolygonF>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <functional>

namespace files {

// One document. A status change goes to onStatus, on the caller's thread;
// a document being destroyed calls nothing.
class PdfBackend {
 public:
  enum class Status { loading, ready, error };
  virtual ~PdfBackend() = default;
  // Reads the document from the bytes, which it keeps while it lives.
  virtual void load(const QByteArray& bytes) = 0;
  virtual Status status() const = 0;
  virtual int pageCount() const = 0;
  virtual QSizeF pagePointSize(int page) const = 0;
  virtual QImage render(int page, QSize size) = 0;
  virtual QString pageText(int page) = 0;
  // Outlines of `length` characters from `start` of a page's text, in points.
  virtual QList<QPolygonF> textBounds(int page, int start, int length) = 0;

  std::function<void(Status)> onStatus;
};

}  // namespace files

// The library's entry: a new document the caller owns.
#define VELMORA_PDF_ENTRY_SYMBOL "velmora_pdf_open"
using VelmoraPdfEntry = files::PdfBackend* (*)();
