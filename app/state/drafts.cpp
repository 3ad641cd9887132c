#include "state/drafts.h"

#include <algorithm>
#include <limits>

#include <QSet>

QString Drafts::keyFor(const std::optional<QString>& chatId,
                       const std::optional<QString>& projectId) {
  // An empty id is no chat: the new-chat composer of the project.
  if (chatId && !chatId->isEmpty()) return *chatId;
  return QStringLiteral("new:") + projectId.value_or(QString());
}

void Drafts::_bump(const QString& key) {
  const qint64 now = revisions.value(key);
  if (now < std::numeric_limits<qint64>::max() / 2) revisions.insert(key, now + 1);
}

namespace {

// Longer sent texts are not kept; their drafts' revisions still guard them.
constexpr qsizetype kMaxSentText = 16 * 1024;

}  // namespace

void Drafts::_noteSent(const QString& key, const QString& text) {
  if (text.isEmpty() || text.size() > kMaxSentText) return;
  if (!sentTexts.contains(key) && sentTexts.size() >= kMaxKeys) return;
  QStringList& list = sentTexts[key];
  list.removeAll(text);
  list.push_back(text);
  while (list.size() > kSentKept) list.removeFirst();
}

void Drafts::put(const QString& key, const QString& text) {
  if (texts.value(key) == text) return;
  _bump(key);
  if (text.isEmpty())
    texts.remove(key);
  else
    texts.insert(key, text);
}

bool Drafts::adopt(const QString& key, const QString& text, qint64 revision) {
  if (texts.value(key) == text) {
    if (revision > revisions.value(key)) revisions.insert(key, revision);
    return true;
  }
  // A text kept by an older version has no revision: it counts as 0.
  const bool local = revisions.contains(key) || texts.contains(key);
  if (local && revision <= revisions.value(key)) return false;
  if (!text.isEmpty() && sentTexts.value(key).contains(text)) return false;
  revisions.insert(key, std::max<qint64>(revision, 0));
  if (text.isEmpty())
    texts.remove(key);
  else
    texts.insert(key, text);
  return true;
}

qint64 Drafts::sending(const QString& key, const QString& text) {
  _bump(key);
  _noteSent(key, text);
  return revisions.value(key);
}

void Drafts::settleSent(const QString& key, qint64 revision, const QString& text) {
  _noteSent(key, text);
  if (revision <= revisions.value(key) && revisions.contains(key)) return;
  revisions.insert(key, revision);
  texts.remove(key);
}

std::optional<QString> Drafts::switchTo(const QString& oldKey, const QString& newKey,
                                        const QString& composerText) {
  const std::optional<QString> origin =
      origins.contains(newKey) ? std::optional<QString>(origins.take(newKey)) : std::nullopt;
  if (origin == oldKey) {
    // The composer made this chat: its text belongs to the chat now.
    texts.remove(oldKey);
    put(newKey, composerText);
    return std::nullopt;
  }
  for (auto it = origins.begin(); it != origins.end();)
    it = it.value() == oldKey ? origins.erase(it) : std::next(it);
  put(oldKey, composerText);
  return get(newKey);
}

bool Drafts::sent(const QString& sendKey, const QString& chatKey, const QString& composerKey,
                  const QString& text) {
  const auto settle = [&](const QString& key) {
    _noteSent(key, text);
    if (key == composerKey || texts.value(key) == text) put(key, QString());
  };
  settle(sendKey);
  if (chatKey != sendKey) settle(chatKey);
  origins.remove(chatKey);
  if (onSent) onSent(sendKey, chatKey, text);
  return composerKey == sendKey || composerKey == chatKey;
}

void Drafts::forget(const QString& chatId) {
  texts.remove(chatId);
  origins.remove(chatId);
  revisions.remove(chatId);
  sentTexts.remove(chatId);
}

Json Drafts::saved() const {
  Json out = Json::object();
  for (auto it = texts.cbegin(); it != texts.cend(); ++it)
    if (!it.value().isEmpty()) out[it.key().toStdString()] = it.value().toStdString();
  return out;
}

Json Drafts::savedRevisions() const {
  Json out = Json::object();
  QStringList keys = revisions.keys();
  keys.sort();
  for (const QString& key : keys)
    if (revisions.value(key) > 0) out[key.toStdString()] = revisions.value(key);
  return out;
}

Json Drafts::savedSent() const {
  Json out = Json::object();
  QStringList keys = sentTexts.keys();
  keys.sort();
  for (const QString& key : keys) {
    if (sentTexts.value(key).isEmpty()) continue;
    Json list = Json::array();
    for (const QString& t : sentTexts.value(key)) list.push_back(t.toStdString());
    out[key.toStdString()] = std::move(list);
  }
  return out;
}

int Drafts::restore(const Json& kept, const Json* revs, const Json* sent) {
  int taken = 0, keys = 0;
  const auto revisionOf = [revs](const std::string& key) -> qint64 {
    if (!revs || !revs->is_object()) return 0;
    const auto it = revs->find(key);
    if (it == revs->end() || !it->is_number_integer()) return 0;
    const qint64 v = it->get<qint64>();
    return v > 0 && v < std::numeric_limits<qint64>::max() / 2 ? v : 0;
  };
  // Keys with a local change keep it; the others take the kept text and revision.
  QSet<QString> local;
  for (auto it = revisions.cbegin(); it != revisions.cend(); ++it) local.insert(it.key());
  for (auto it = texts.cbegin(); it != texts.cend(); ++it) local.insert(it.key());
  if (kept.is_object())
    for (auto it = kept.begin(); it != kept.end() && keys < kMaxKeys; ++it) {
      if (!it.value().is_string() || it.key().empty() || it.key().size() > 512) continue;
      const QString key = QString::fromStdString(it.key());
      const QString draft = QString::fromStdString(it.value().get<std::string>());
      if (draft.isEmpty() || local.contains(key)) continue;
      texts.insert(key, draft);
      if (const qint64 r = revisionOf(it.key())) revisions.insert(key, r);
      ++taken, ++keys;
    }
  // A cleared draft's revision comes back too.
  if (revs && revs->is_object())
    for (auto it = revs->begin(); it != revs->end() && keys < kMaxKeys; ++it) {
      if (it.key().empty() || it.key().size() > 512) continue;
      const QString key = QString::fromStdString(it.key());
      if (local.contains(key) || revisions.contains(key)) continue;
      if (const qint64 r = revisionOf(it.key())) {
        revisions.insert(key, r);
        ++keys;
      }
    }
  if (sent && sent->is_object())
    for (auto it = sent->begin(); it != sent->end(); ++it) {
      if (!it.value().is_array() || it.key().empty() || it.key().size() > 512 || sentTexts.size() >= kMaxKeys)
        continue;
      const QString key = QString::fromStdString(it.key());
      for (const Json& t : it.value())
        if (t.is_string()) _noteSent(key, QString::fromStdString(t.get<std::string>()));
    }
  return taken;
}
