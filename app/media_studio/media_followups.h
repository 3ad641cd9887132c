#pragma once

// What the job card offers after a job: the model menu of another model's
// repeat, the more menu of finished pictures and videos, the question asked
// before a repeat, and the repeat key its marker is kept under. Plain
// functions of the job, its catalogue mode and the quote.

#include <QList>
#include <QString>
#include <optional>
#include <utility>
#include <vector>

#include "api/media_records.h"
#include "ui/kit/mac_menu.h"

namespace media_card {

// The menu shows at most this many models.
constexpr int kMenuModels = 10;

// The job's id, or its id, "#" and the model for another model's repeat.
QString repeatKey(const QString& jobId, const std::optional<QString>& model);
// The mode another model is taken from: the job's; "image.create" for a
// picture job whose mode the catalogue lacks.
std::optional<MediaMode> menuMode(const MediaJob& job, const std::optional<MediaCatalog>& catalog);
// "без доплаты", "на сервере", "бесплатно" or the model's price text.
QString modelPriceWord(const MediaModel& model);
// The rows of the model menu: a heading, at most 10 ready models, the full
// list when there are more, a divider after the models, the studio.
QList<MacMenuItem<QString>> modelMenuItems(const MediaJob& job, const std::optional<MediaMode>& mode);
// The more menu's entries (label, value) for a finished picture or video.
std::vector<std::pair<QString, QString>> moreMenuEntries(const MediaJob& job);
// Another model's repeat starts without a question: nothing to confirm, no
// warnings, and a price within the automatic threshold or paid otherwise.
bool repeatNeedsNoQuestion(const MediaQuote& quote, double autoUsd);
// The question's title and message.
QString repeatTitle(const MediaJob& job, bool otherModel);
QString repeatMessage(const MediaQuote& quote);

}  // namespace media_card
