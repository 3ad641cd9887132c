// velmora-pdf: PdfBackend through Qt Pdf's document.

#include <QBuffer>
#include <QPdfDocument>
#include <QPdfSelection>

#include "files/pdf_entry.h"

namespace {

using Status = files::PdfBackend::Status;

Status statusOf(QPdfDocument::Status s) {
  switch (s) {
    case QPdfDocument::Status::Ready:
      return Status::ready;
    case QPdfDocument::Status::Error:
      return Status::error;
    default:
      return Status::loading;
  }
}

class QtPdf final : public files::PdfBackend {
 public:
  QtPdf() {
    QObject::connect(&_doc, &QPdfDocument::statusChanged, &_doc, [this](QPdfDocument::Status s) {
      if (onStatus) onStatus(statusOf(s));
    });
  }
  ~QtPdf() override {
    QObject::disconnect(&_doc, nullptr, nullptr, nullptr);
    _doc.close();
  }
  void load(const QByteArray& bytes) override {
    _bytes = bytes;
    _buffer.setBuffer(&_bytes);
    _buffer.open(QIODevice::ReadOnly);
    _doc.load(&_buffer);
  }
  Status status() const override { return statusOf(_doc.status()); }
  int pageCount() const override { return _doc.pageCount(); }
  QSizeF pagePointSize(int page) const override { return _doc.pagePointSize(page); }
  QImage render(int page, QSize size) override { return _doc.render(page, size); }
  QString pageText(int page) override { return _doc.getAllText(page).text(); }
  QList<QPolygonF> textBounds(int page, int start, int length) override {
    return _doc.getSelectionAtIndex(page, start, length).bounds();
  }

 private:
  QByteArray _bytes;
  QBuffer _buffer;
  QPdfDocument _doc;
};

}  // namespace

extern "C" Q_DECL_EXPORT files::PdfBackend* velmora_pdf_open() { return new QtPdf; }
