#pragma once

// Every failure that reaches the user is shown as one short Russian sentence.
//
//   try { co_await api.post(...); } catch (...) { notice(humanError(std::current_exception())); }

#include <QList>
#include <QString>
#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>

#include "core/errors.h"
#include "core/failure_kind.h"

// The sentence for any thrown value: ApiError, net::HttpError, format and
// file errors, std::system_error, or a thrown text (QString, std::string,
// const char*, or another exception's what() in UTF-8) that is shown as it
// stands when it already holds a Cyrillic letter. A null pointer and anything
// unknown get the general text.
QString humanError(std::exception_ptr error);
QString humanError(const std::exception& error);

// What a thrown value means for code: offline (the way to the server failed:
// no connection, a time-out, a cut transfer, 502 to 504), too large, refused
// (another 4xx), else other.
FailureKind failureKind(std::exception_ptr error);

// The sentence for a server detail code or a local code of the transports,
// with the HTTP status it came with, if any.
QString humanDetail(const QString& code, std::optional<int> status = std::nullopt);
// The same, but none where that would be the general text: a code nobody knows.
std::optional<QString> knownDetail(const QString& code, std::optional<int> status = std::nullopt);

// The sentence for a failure of the updater.
QString humanUpdateError(std::exception_ptr error);
QString humanUpdateError(const std::exception& error);

// The detail table (code, text) in its own order.
const QList<std::pair<QString, QString>>& humanDetailTable();
