#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "project/roadmap_view.h"

namespace project {

namespace {

std::filesystem::path fsPath(const QString& path) { return std::filesystem::path(path.toStdU16String()); }

}  // namespace

std::optional<QString> readRoadmapFile(const QString& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(fsPath(path), ec);
  if (ec || status.type() == std::filesystem::file_type::not_found) {
    if (status.type() == std::filesystem::file_type::not_found) return std::nullopt;
    throw std::runtime_error("the roadmap file cannot be looked at");
  }
  // A folder, a FIFO or a device is no roadmap; reading a FIFO would wait forever.
  if (status.type() != std::filesystem::file_type::regular) throw std::runtime_error("the roadmap path is no file");
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("the roadmap file cannot be read");
  const QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) throw std::runtime_error("the roadmap file cannot be read");
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = utf8.decode(bytes);
  if (utf8.hasError()) throw std::runtime_error("the roadmap file is not UTF-8");
  if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
  return text;
}

void writeRoadmapFile(const QString& path, const QString& text) {
  std::error_code ec;
  const auto status = std::filesystem::status(fsPath(path), ec);
  const bool exists = !ec && status.type() != std::filesystem::file_type::not_found;
  if (exists && status.type() != std::filesystem::file_type::regular)
    throw std::runtime_error("the roadmap path is no file");
  const QFileDevice::Permissions mode = exists ? QFile::permissions(path) : QFileDevice::Permissions();
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) throw std::runtime_error("the roadmap file cannot be opened for writing");
  const QByteArray bytes = text.toUtf8();
  if (file.write(bytes) != bytes.size()) {
    file.cancelWriting();
    throw std::runtime_error("the roadmap file cannot be written");
  }
  if (!file.commit()) throw std::runtime_error("the roadmap file cannot be written");
  if (exists && QFile::permissions(path) != mode) QFile::setPermissions(path, mode);
}

}  // namespace project
