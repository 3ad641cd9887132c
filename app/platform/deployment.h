#pragma once

// Endpoints of the deployment the app talks to by default.

#include <QStringView>

namespace platform {

// The official server, as stored in every key that holds a server address.
inline constexpr QStringView kDefaultServerUrl = u"https://api.velmora.app";
inline constexpr QStringView kDefaultServerHost = u"api.velmora.app";
// An older name of the official server; addresses with it are rewritten to
// kDefaultServerUrl.
inline constexpr QStringView kLegacyServerHost = u"velmora.app";

}  // namespace platform
