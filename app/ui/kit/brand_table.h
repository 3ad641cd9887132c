#pragma once

#include <QtGlobal>

// Published brand outlines as SVG path data, generated at build time from npm packages.
namespace brand_table {

struct DrivePart {
  quint32 argb;
  const char* data;
};

extern const char* const kGithubMark;  // 16 x 16 box
extern const qreal kDriveSourceWidth;  // the box the Drive parts are drawn in
extern const qreal kDriveSourceHeight;
extern const DrivePart kDriveParts[6];  // in painting order

}  // namespace brand_table
