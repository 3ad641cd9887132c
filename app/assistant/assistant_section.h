#pragma once

// The assistant's section of the settings until its own settings page
// exists: what it did and its self-check, each a pushed page.

#include <QWidget>

#include "state/account_face.h"

namespace assistant {

QWidget* makeAssistantSection(AccountFace account, QWidget* parent = nullptr);

}  // namespace assistant
