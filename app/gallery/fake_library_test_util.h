#pragma once

// An in-memory photo library: albums with assets, previews made on the fly,
// files in a temporary folder (a missing one gives none), a log of requests.

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <map>
#include <stdexcept>

#include "gallery/gallery_platform.h"

struct FakeLibrary : PhotoLibrary {
  struct Album {
    LibraryAlbum record;
    std::vector<LibraryAsset> assets;
  };
  std::vector<Album> albumList;
  GalleryAccess answer = GalleryAccess::all;
  std::vector<QString> log;
  QSet<QString> missing;          // assets without a file
  QSet<QString> failingPreviews;  // assets whose preview fails
  bool pagesFail = false;
  QTemporaryDir dir;

  static QByteArray png(QSize size, QColor colour = Qt::darkGreen) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
  }

  // An all-items album of n assets ("a0" newest), every fifth a video.
  static std::shared_ptr<FakeLibrary> withItems(int n, bool allAlbum = true) {
    auto lib = std::make_shared<FakeLibrary>();
    Album all{{QStringLiteral("all"), QStringLiteral("Recents"), allAlbum, n}, {}};
    for (int i = 0; i < n; ++i)
      all.assets.push_back(LibraryAsset{QStringLiteral("a%1").arg(i), QStringLiteral("IMG_%1.jpg").arg(i), i % 5 == 4,
                                        std::chrono::milliseconds(i % 5 == 4 ? 75000 : 0), QSize(400, 300)});
    lib->albumList.push_back(all);
    return lib;
  }
  Album* find(const QString& id) {
    for (Album& a : albumList)
      if (a.record.id == id) return &a;
    return nullptr;
  }
  const LibraryAsset* asset(const QString& id) {
    for (Album& a : albumList)
      for (const LibraryAsset& s : a.assets)
        if (s.id == id) return &s;
    return nullptr;
  }

  QCoro::Task<GalleryAccess> requestAccess() override { co_return answer; }
  QCoro::Task<std::vector<LibraryAlbum>> albums(bool onlyAll) override {
    log.push_back(onlyAll ? QStringLiteral("albums:all") : QStringLiteral("albums"));
    std::vector<LibraryAlbum> out;
    for (const Album& a : albumList)
      if (!onlyAll || a.record.isAll) out.push_back(a.record);
    co_return out;
  }
  QCoro::Task<LibraryAlbum> refresh(LibraryAlbum album) override {
    log.push_back(QStringLiteral("refresh:") + album.id);
    Album* a = find(album.id);
    if (!a) throw std::runtime_error("gone");
    co_return LibraryAlbum(a->record);  // a copy: QCoro moves from a returned member
  }
  QCoro::Task<std::vector<LibraryAsset>> page(LibraryAlbum album, int index, int size) override {
    log.push_back(QStringLiteral("page:%1:%2").arg(album.id).arg(index));
    if (pagesFail) throw std::runtime_error("library busy");
    std::vector<LibraryAsset> out;
    Album* a = find(album.id);
    if (!a) co_return out;
    for (int i = index * size; i < std::min<int>(int(a->assets.size()), (index + 1) * size); ++i)
      out.push_back(a->assets[std::size_t(i)]);
    co_return out;
  }
  QCoro::Task<QByteArray> thumb(QString asset, QSize size, int quality) override {
    log.push_back(QStringLiteral("thumb:%1:%2x%3:%4").arg(asset).arg(size.width()).arg(size.height()).arg(quality));
    if (failingPreviews.contains(asset)) throw std::runtime_error("no preview");
    co_return png(QSize(300, 225));
  }
  QCoro::Task<std::optional<QByteArray>> rendition(QString asset, QSize size, RenditionFormat format,
                                                   int quality) override {
    log.push_back(QStringLiteral("rendition:%1:%2x%3:%4:%5")
                      .arg(asset)
                      .arg(size.width())
                      .arg(size.height())
                      .arg(format == RenditionFormat::png ? "png" : "jpeg")
                      .arg(quality));
    co_return png(size);
  }
  QCoro::Task<std::optional<QString>> file(QString id) override {
    if (missing.contains(id)) co_return std::nullopt;
    const LibraryAsset* a = asset(id);
    if (!a) co_return std::nullopt;
    const QString path = dir.filePath(a->title);
    if (!QFile::exists(path)) {
      QFile f(path);
      f.open(QIODevice::WriteOnly);
      f.write(png(QSize(40, 30)));
    }
    co_return std::optional<QString>(path);
  }
  bool openSettings() override { return true; }
  QCoro::Task<> extendLimited() override { co_return; }
};
