#include "ui/media/media_catalog.h"

bool MediaModel::isIncluded() const { return billing == QLatin1String("included") || gateway == QLatin1String("local"); }
bool MediaModel::isFree() const { return false; }
bool MediaMode::ready() const { return false; }
std::optional<MediaModel> MediaMode::bestConcrete() const { return std::nullopt; }
std::optional<MediaModel> MediaMode::byDefault() const { return std::nullopt; }
std::optional<MediaModel> MediaMode::modelOf(const QString&) const { return std::nullopt; }
std::vector<MediaMode> MediaCatalog::tasks(const QString&) const { return {}; }
std::optional<MediaMode> MediaCatalog::mode(const QString&) const { return std::nullopt; }
std::optional<MediaCatalog> MediaCatalog::parse(const Json&) { return std::nullopt; }
QString gatewayName(const QString& gateway) { return gateway; }
