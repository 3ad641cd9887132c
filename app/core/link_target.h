#pragma once

// What a link in a reply points to: a web page, a file of the chat or its
// project, or a picture among those files. Pure routines, except the two
// that read the session state.

#include <QList>
#include <QRegularExpressionMatch>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "core/json.h"
#include "core/file_names.h"  // isPictureName, FileView, viewOf


// A file among a chat's folders: the root ("project", "legacy", "parent" or
// "work", the chat's own folder) and the path inside it ("." for the root).
struct ProjectFileRef {
  QString root = QStringLiteral("work");
  QString path = QStringLiteral(".");

  bool operator==(const ProjectFileRef&) const = default;
  // "ProjectFileRef(root, path)".
  QString toString() const;
  // The path as the files API takes it: the path alone for "work", else
  // "/" + root + "/" + path.
  QString wirePath() const;
};

// An http or https address with a host.
bool isWebLink(const QString& text);

// The root a leading "/project", "/legacy", "/parent" or "/work" names
// ("work" otherwise) and the rest without leading slashes. None for a path
// with a ".." segment: it would leave its root.
std::optional<ProjectFileRef> splitFileRoot(const QString& path);

// A "sandbox:" link, a "file://" link under a root, a root path or a "./"
// path as a file reference; none for anything else and for paths that are
// not plain file paths.
std::optional<ProjectFileRef> projectFileRefOf(const QString& link);
std::optional<QString> projectFileOf(const QString& link);

// Wire paths of the pictures a message links to without showing them, in
// order of first appearance; code is skipped.
QStringList linkedPictures(const QString& markdown);

QString toString(FileView view);  // "FileView.picture"


// Display order of an unsent message's files: attachments take their row
// sequence (-1 without one), uploads their own; ties keep the listed order,
// attachments first. Each slot names the list and the index in it.
struct FileSlot {
  bool upload = false;
  int index = 0;
  bool operator==(const FileSlot&) const = default;
};
std::vector<FileSlot> filesOrder(const std::vector<std::optional<qint64>>& attachmentSeqs,
                                 const std::vector<qint64>& uploadSeqs);

// The patterns above in ECMAScript syntax (no flags), for checking that
// this engine reads them as a browser does.
struct LinkPatterns {
  QString fence, inlineCode, image, link;
};
const LinkPatterns& linkPatterns();
// The matches of the image (or plain link) pattern, as a global match would
// find them, in linear time: starts inside a failed label are skipped.
QList<QRegularExpressionMatch> linkMatches(const QString& text, bool images);
