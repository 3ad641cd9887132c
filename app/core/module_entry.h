#pragma once

// The entry function of one of the app's own libraries beside it (velmora-media,
// velmora-pdf, ...): loaded at its first use and kept for good.
//
//   static core::ModuleEntry pdf(QStringLiteral("velmora-pdf"), VELMORA_PDF_ENTRY_SYMBOL);
//   QString why;
//   if (auto entry = pdf.get<VelmoraPdfEntry>(QString(), &why)) ... else  // `why` says why

#include <QString>
#include <QtGlobal>
#include <mutex>

namespace core {

class ModuleEntry {
 public:
  ModuleEntry(QString name, const char* symbol) : _name(std::move(name)), _symbol(symbol) {}

  // The entry of the library at `path` (empty: the one beside the program);
  // null, with the loader's reason in `why`, when it does not open. Another
  // path loads anew; any thread may ask.
  template <typename Entry>
  Entry get(const QString& path = {}, QString* why = nullptr) {
    return reinterpret_cast<Entry>(_get(path, why));
  }

 private:
  QFunctionPointer _get(const QString& path, QString* why);

  QString _name;
  const char* _symbol;
  std::mutex _lock;
  QFunctionPointer _entry = nullptr;
  QString _path;
};

}  // namespace core
