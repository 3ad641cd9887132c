#pragma once

// Which names are videos and how they are shown, and handing a video to the
// user's default program: its bytes go to a file in a folder only the user
// can enter, opened as a file URL without any shell. The files are removed
// on the first use of a later run.

#include <QByteArray>
#include <QString>

#include "platform/hand_out.h"

namespace files {

enum class VideoPlan { player, program, none };

bool isVideoName(const QString& name);  // mp4, mov, m4v, webm
VideoPlan videoPlanOf(const QString& name);

// The user's folder for handed-out videos (made 0700); "" when it cannot be
// made or is a link, not a folder, or not the user's.
QString videoHandOutFolder();
// Removes what an earlier run left in the folder.
void clearVideoHandOuts();
// The file name a video is written under: safe, visible characters only,
// at most 120 characters with its extension kept, never starting with "-".
QString handOutFileName(const QString& name);

// Writes the video to the hand-out folder and hands it to `desktop`; false
// for a name that is no video and on any failure.
bool openVideoInProgramPlatform(const QString& name, const QByteArray& bytes,
                                const platform::Desktop& desktop = platform::systemDesktop());
// The same, handed to the user's default program.
inline bool openVideoInProgram(const QString& name, const QByteArray& bytes) {
  return openVideoInProgramPlatform(name, bytes);
}

}  // namespace files
