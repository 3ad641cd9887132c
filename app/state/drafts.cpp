#include "state/drafts.h"

#include <algorithm>
#include <limits>

#include <QSet>

#include "core/failures.h"

VELMORA_LOG_AREA("velmora.state")

QString Drafts::keyFor(const std::optional<QString>& chatId,
                       const std::optional<QString>& projectId) {
  // An empty id is no chat: the new-chat composer of the project.
  if (chatId && !chatId->isEmpty()) return *chatId;
  return QStringLiteral("new:") + projectId.value_or(QString());
}

std::optional<qint64> Drafts::readRevision(const Json& value) {
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v >= 1 && v <= std::uint64_t(kMaxRevision)) return qint64(v);
    return std::nullopt;
  }
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    if (v >= 1 && v <= kMaxRevision) return qint64(v);
  }
  return std::nullopt;
}

void Drafts::_changed(const QString& key) {
  _restored.remove(key);
  _unknown.remove(key);
}

void Drafts::_bump(const QString& key) {
  _changed(key);
  const qint64 now = revisions.value(key);
  if (now < kMaxRevision) revisions.insert(key, now + 1);
}

void Drafts::_warnUnread(const QString& key, const char* where) {
  if (std::exchange(_warned, true)) return;
  qCWarning(lcArea()).noquote()
      << QStringLiteral("a draft's revision could not be read %1; the draft of %2 is kept as the newest")
             .arg(QString::fromUtf8(where), key);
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
  // A copy without a readable revision is older than any local change.
  if (revision < 0 || revision > kMaxRevision) revision = 0;
  if (texts.value(key) == text) {
    if (revision > revisions.value(key)) revisions.insert(key, revision);
    return true;
  }
  // A text kept by an older version has no revision: it counts as 0.
  const bool local = revisions.contains(key) || texts.contains(key);
  if (local && revision <= revisions.value(key)) return false;
  if (!text.isEmpty() && sentTexts.value(key).contains(text)) return false;
  _changed(key);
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
  const bool kept = revisions.contains(key) || texts.contains(key);
  if (revision < 1 || revision > kMaxRevision || _unknown.contains(key)) {
    // No order to go by: a draft that is the sent text is no draft any more.
    if (revision < 1 || revision > kMaxRevision) _warnUnread(key, "in a waiting message");
    if (!text.isEmpty() && texts.value(key) == text) texts.remove(key);
    return;
  }
  const qint64 now = revisions.value(key);
  if (kept && (revision < now || (revision == now && texts.contains(key) && texts.value(key) != text))) return;
  _changed(key);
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
  _changed(chatId);
  held.remove(chatId);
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

Json Drafts::savedHeld() const {
  Json out = Json::object();
  for (auto it = held.cbegin(); it != held.cend(); ++it)
    if (!it.value().isEmpty()) out[it.key().toStdString()] = it.value().toStdString();
  return out;
}

void Drafts::restoreHeld(const Json* kept) {
  if (!kept || !kept->is_object()) return;
  for (auto it = kept->begin(); it != kept->end(); ++it) {
    if (!it.value().is_string() || it.key().empty() || it.key().size() > 512) continue;
    const QString key = QString::fromStdString(it.key());
    const QString prompt = QString::fromStdString(it.value().get<std::string>());
    const QString now = texts.value(key);
    if (prompt.isEmpty() || now == prompt || now.startsWith(prompt + QStringLiteral("\n\n"))) continue;
    if (!texts.contains(key) && texts.size() >= kMaxKeys) continue;
    put(key, now.isEmpty() ? prompt : prompt + QStringLiteral("\n\n") + now);
    sentTexts[key].removeAll(prompt);
  }
}

bool Drafts::_keptWins(const QString& key, const Kept& kept) const {
  // Not kept yet: the record's entry is taken.
  if (!_restored.contains(key)) return true;
  const Kept now{texts.value(key), revisions.value(key), _unknown.contains(key)};
  if (!kept.unknown && !now.unknown) return kept.revision > now.revision;
  // One side's order is unknown: a draft wins over a clear unless it is a
  // text that went out; of two drafts, the one with a known revision.
  if (kept.text.isEmpty() != now.text.isEmpty()) {
    const bool keptIsText = !kept.text.isEmpty();
    const bool wentOut = sentTexts.value(key).contains(keptIsText ? kept.text : now.text);
    return keptIsText != wentOut;
  }
  return now.unknown && !kept.unknown;
}

void Drafts::_take(const QString& key, const Kept& kept) {
  if (kept.text.isEmpty())
    texts.remove(key);
  else
    texts.insert(key, kept.text);
  if (kept.unknown)
    revisions.insert(key, std::max(revisions.value(key), kUnknownRevision));
  else if (kept.revision > 0)
    revisions.insert(key, kept.revision);
  else
    revisions.remove(key);
  if (kept.unknown)
    _unknown.insert(key);
  else
    _unknown.remove(key);
  _restored.insert(key);
}

int Drafts::restore(const Json& kept, const Json* revs, const Json* sent) {
  // The sent texts first: a text that went out is no draft to keep.
  if (sent && sent->is_object())
    for (auto it = sent->begin(); it != sent->end(); ++it) {
      if (!it.value().is_array() || it.key().empty() || it.key().size() > 512 || sentTexts.size() >= kMaxKeys)
        continue;
      const QString key = QString::fromStdString(it.key());
      for (const Json& t : it.value())
        if (t.is_string()) _noteSent(key, QString::fromStdString(t.get<std::string>()));
    }
  // A record with revisions that are no map has lost them all.
  const bool allUnread = revs && !revs->is_object() && !revs->is_null();
  const auto keptOf = [&](const std::string& key, QString text) {
    Kept k;
    k.text = std::move(text);
    if (allUnread) {
      k.unknown = true;
    } else if (revs && revs->is_object()) {
      if (const auto it = revs->find(key); it != revs->end()) {
        const auto read = readRevision(*it);
        k.unknown = !read;
        k.revision = read.value_or(0);
      }
    }
    return k;
  };
  // Keys with a local change keep it.
  QSet<QString> local;
  for (auto it = revisions.cbegin(); it != revisions.cend(); ++it) local.insert(it.key());
  for (auto it = texts.cbegin(); it != texts.cend(); ++it) local.insert(it.key());
  local.subtract(_restored);
  const auto usable = [&](const std::string& key) {
    return !key.empty() && key.size() <= 512 && !local.contains(QString::fromStdString(key)) &&
           (_restored.contains(QString::fromStdString(key)) || _restored.size() < kMaxKeys);
  };
  int taken = 0;
  QSet<QString> seen;
  if (kept.is_object())
    for (auto it = kept.begin(); it != kept.end(); ++it) {
      if (!it.value().is_string() || !usable(it.key())) continue;
      const QString key = QString::fromStdString(it.key());
      const QString draft = QString::fromStdString(it.value().get<std::string>());
      if (draft.isEmpty()) continue;
      seen.insert(key);
      const Kept k = keptOf(it.key(), draft);
      if (k.unknown) _warnUnread(key, "in the kept drafts");
      if (!_keptWins(key, k)) continue;
      _take(key, k);
      ++taken;
    }
  // A cleared draft's revision comes back too; one that cannot be read
  // clears nothing.
  if (revs && revs->is_object())
    for (auto it = revs->begin(); it != revs->end(); ++it) {
      if (!usable(it.key())) continue;
      const QString key = QString::fromStdString(it.key());
      if (seen.contains(key)) continue;
      const Kept k = keptOf(it.key(), QString());
      if (k.unknown || k.revision < 1 || !_keptWins(key, k)) continue;
      _take(key, k);
    }
  return taken;
}
