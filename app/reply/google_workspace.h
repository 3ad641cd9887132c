#pragma once

// Links that open a Google Docs, Sheets, Slides or Drive editor: the link
// preview card names the Google app for them instead of showing a preview of
// a sign-in page.

#include <QString>
#include <optional>

namespace feed {

enum class GoogleWorkspaceApp { sheets, docs, slides, drive };

struct GoogleWorkspaceTarget {
  GoogleWorkspaceApp app = GoogleWorkspaceApp::docs;
  friend bool operator==(const GoogleWorkspaceTarget&, const GoogleWorkspaceTarget&) = default;
};

// "Google Таблицы", "Google Документы", "Google Презентации", "Google Диск".
QString googleWorkspaceAppName(GoogleWorkspaceApp app);

// The Google app of an editor or Drive item link; none for anything else
// (exports, downloads, published copies, data feeds, forms, drawings, signing
// pages, links with a port or user information). Never fails.
std::optional<GoogleWorkspaceTarget> parseGoogleWorkspaceUrl(const QString& link);

}  // namespace feed
