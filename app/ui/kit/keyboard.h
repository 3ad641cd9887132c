#pragma once

class QWidget;

// Marks `w`'s subtree as taking keyboard input itself (a terminal view): focus inside it counts
// as typing.
void setKeyboardConsumer(QWidget* w, bool consumer = true);
// True when the application's focus lies in an editable text entry or inside a keyboard
// consumer; false when nothing has focus.
bool textFieldFocused();
