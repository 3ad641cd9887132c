#pragma once

// Lines the chat screen's senders say in more than one place.

#include <QString>

namespace chat_texts {

inline const QString kAskReply = QStringLiteral("Напишите ответ на сообщение");
inline const QString kNoMediaJobs = QStringLiteral("Медиазадания в этой версии недоступны");

}  // namespace chat_texts
