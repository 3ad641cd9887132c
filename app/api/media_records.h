#pragma once

// The media studio's records, read leniently from the server's JSON: the
// catalogue (modes, models, settings, subscriptions), jobs with their files,
// and quotes. Values are kept as Json where key order or the number kind as
// written matters. A missing or mistyped member takes its default; a record
// list that is present but no list fails the read with FormatError. Lists
// are bounded, so a hostile answer costs a bounded walk.
//
//   MediaCatalog catalog = MediaCatalog::fromJson(answer);
//   if (auto mode = catalog.mode("image.create")) ... mode->bestConcrete() ...

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "core/json.h"

// A number as the server may send it: a JSON number unchanged, else its text
// form parsed as a whole or decimal number (no commas); null when none.
Json mediaNum(const Json& v);
std::optional<double> mediaNumber(const Json& v);

struct MediaModel {
  QString id, title, gateway;
  std::optional<double> priceUsd;
  QString priceText;
  bool ready = true;
  QString why, note;
  Json capabilities = Json::object();
  Json effective = Json::object();
  std::optional<double> estimateUsd;
  QString billingKind;
  QStringList tags;

  static MediaModel fromJson(const Json& j);

  // Capabilities; the lists throw FormatError when present but no list.
  std::vector<int> durations() const;
  QStringList resolutions() const;
  QStringList aspects() const;
  QStringList voices() const;
  int maxRefs() const;
  bool supportsEdit() const { return maxRefs() > 0; }
  int maxVariants() const;
  bool supportsAudio() const;
  bool alwaysAudio() const;
  bool supportsVideoRef() const;
  bool canExtend() const;
  bool supportsInstructions() const;
  bool supportsSpeed() const;
  bool supportsTimestamps() const;
  bool supportsTransparent() const;
  bool hasLastFrame() const;

  bool isLocal() const { return gateway == QLatin1String("local"); }
  bool isIncluded() const;
  bool isFree() const;
};

struct MediaMode {
  QString id;
  QString kind = QStringLiteral("image");
  QString title, hint;
  QString icon = QStringLiteral("sparkles");
  QString needs = QStringLiteral("none");
  Json options = Json::object();
  std::vector<MediaModel> models;
  QString defaultModel = QStringLiteral("auto");
  std::optional<QString> recommendedModel;

  static MediaMode fromJson(const Json& j);

  std::optional<MediaModel> modelOf(const QString& id) const;
  std::optional<MediaModel> automatic() const;  // the first ready model
  std::optional<MediaModel> byDefault() const;
  std::optional<MediaModel> bestConcrete() const;
  bool ready() const;
  // The allowed values of an option; empty unless a list.
  Json option(const QString& name) const;
};

struct MediaSubscriptionStatus {
  QString id, title;
  bool connected = false, photoSub = false, videoSub = false, audioSub = false;
  QString photoNote, videoNote, audioNote;
  bool zdrActive = false, teamZdr = false, canToggle = false;

  static MediaSubscriptionStatus fromJson(const Json& j);
};

struct MediaSettings {
  // Amounts keep the number kind they were read with.
  Json autoUsd = 1;
  Json dayUsd = 20;
  Json spentTodayUsd = 0;
  Json knownTodayUsd = 0;
  Json reservedTodayUsd = 0;
  bool preferSubscriptions = true;
  Json defaults = Json::object();  // task id → model id, both texts

  static MediaSettings fromJson(const Json& j);
  Json toJson() const;
  struct Changes {
    std::optional<Json> autoUsd{}, dayUsd{};
    std::optional<bool> preferSubscriptions{};
    std::optional<Json> defaults{};
  };
  MediaSettings copyWith(const Changes& c) const;
};

struct MediaCatalog {
  std::vector<MediaMode> modes;
  MediaSettings settings{};
  std::vector<MediaSubscriptionStatus> subscriptions{};

  static MediaCatalog fromJson(const Json& j);
  std::optional<MediaMode> mode(const QString& id) const;
  // The modes of a kind in the studio's fixed task order.
  std::vector<MediaMode> tasks(const QString& kind) const;
};

QString gatewayName(const QString& gateway);

struct MediaFile {
  qint64 n = 0;
  QString url, previewUrl, mime, name;
  std::optional<qint64> width, height, size;
  std::optional<double> seconds;
  std::optional<std::vector<int>> bars;

  static MediaFile fromJson(const Json& j);
  Json toJson() const;
  bool isAudio() const { return mime.startsWith(QLatin1String("audio/")); }
  bool isVideo() const { return mime.startsWith(QLatin1String("video/")); }
  QString effectivePreviewUrl() const;
};

struct MediaJob {
  QString id = QStringLiteral("null");
  QString threadId, mode;
  QString kind = QStringLiteral("image");
  QString title;
  QString status = QStringLiteral("queued");
  int progress = 0;
  QString gateway, model, modelTitle, authorModel, authorProvider, prompt;
  std::optional<double> estimateUsd, costUsd;
  std::optional<QString> error, errorCode;
  std::vector<MediaFile> files;
  Json tried = Json::array();
  Json request = Json::object();
  std::optional<QString> transcript;
  std::optional<Json> words;
  std::optional<QString> detectedLanguage;
  Json raw = Json::object();

  static MediaJob fromJson(const Json& j);
  Json toJson() const;
  bool active() const { return status == QLatin1String("queued") || status == QLatin1String("running"); }
  bool done() const { return status == QLatin1String("done"); }
  bool failed() const { return status == QLatin1String("failed"); }
  bool canceled() const { return status == QLatin1String("canceled"); }
  bool isAudio() const { return kind == QLatin1String("audio"); }
  bool isVideo() const { return kind == QLatin1String("video"); }
  QString modelName() const { return modelTitle.isEmpty() ? model : modelTitle; }
};

struct MediaQuote {
  QString model, modelTitle, gateway, billingKind, priceText;
  std::optional<double> estimateUsd;
  QString quoteFingerprint;
  qint64 expiresAtMs = 0;  // milliseconds since the epoch
  Json effective = Json::object();
  QStringList warnings, notes;
  bool requiresConfirmation = false;
  bool withinDayLimit = true;

  // FormatError for an "expires_at" outside the representable times.
  static MediaQuote fromJson(const Json& j);
  bool fresh(qint64 nowMs) const;
  bool fresh() const;
  QString priceLabel() const;
  bool sameOffer(const MediaQuote& other) const;
};

struct EngineeredPromptResult {
  QString prompt, summary, model;
  Json suggestedOptions = Json::object();
  QStringList applied;
  std::optional<QString> lyrics, style;
};

// "≈" and the dollar text of the amount; "" for none.
QString mediaEstimate(std::optional<double> amount);
// A dollar amount with a decimal comma ("$1,50", "$0,0125", "<$0,0001").
QString mediaMoneyText(std::optional<double> amount);
