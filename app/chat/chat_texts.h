#pragma once

// Lines the chat screen's senders say in more than one place.

#include <QString>

namespace chat_texts {

inline const QString kAskReply = QStringLiteral("Напишите ответ на сообщение");

}  // namespace chat_texts
