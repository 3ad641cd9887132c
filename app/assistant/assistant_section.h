#pragma once

// The assistant's section of the settings until its own settings page
// exists: what it did and its self-check, each a pushed page.

#include <QWidget>

class AppState;

namespace assistant {

QWidget* makeAssistantSection(AppState& state, QWidget* parent = nullptr);

}  // namespace assistant
