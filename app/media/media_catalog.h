#pragma once

// The media studio's catalogue as the composer reads it: kinds, modes
// (tasks) and their models, parsed from GET /v1/media/modes.

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "core/json.h"

struct MediaModel {
  QString id, title, gateway;
  QString price;    // the price text; may be empty
  QString billing;  // "subscription", "included", "api" …
  bool ready = false;
  QStringList tags;
  std::optional<double> estimate;  // the price estimate, when known

  bool isIncluded() const;  // billing "included" or gateway "local"
  bool isFree() const;      // tagged "free"; else not for subscriptions; else a 0 estimate or price
};

struct MediaMode {
  QString id;    // a task: "image.create", "video.text", "audio.song" …
  QString kind;  // "image", "video" or "audio"
  QString title, icon;
  std::vector<MediaModel> models;
  QString defaultModel;      // "auto" or a model id; may be empty
  QString recommendedModel;  // may be empty
  QString autoModel;         // the automatic pick; may be empty

  bool ready() const;                             // some model is ready
  std::optional<MediaModel> bestConcrete() const;  // a ready concrete model, or none
  std::optional<MediaModel> byDefault() const;     // the default model, else the automatic pick
  std::optional<MediaModel> modelOf(const QString& id) const;
};

struct MediaCatalog {
  std::vector<MediaMode> modes;  // in the server's order

  // The modes of a kind in a fixed order (the server's order within the kind).
  std::vector<MediaMode> tasks(const QString& kind) const;
  std::optional<MediaMode> mode(const QString& id) const;

  // Parses the answer of GET /v1/media/modes; none for an answer that is no
  // catalogue. Bounded: at most 200 modes and 100 models per mode; entries
  // with wrong types are skipped.
  static std::optional<MediaCatalog> parse(const Json& answer);
};

// The display name of a media gateway; unknown ids unchanged.
QString gatewayName(const QString& gateway);
