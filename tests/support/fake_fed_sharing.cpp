#include "fake_fed_sharing.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include <QBuffer>
#include <QPageSize>
#include <QPdfWriter>
#include <QTextCursor>
#include <QTextDocument>

#include "fake_chart_table.h"
#include "fake_reply.h"
#include "fake_seed.h"

namespace vtest {

using J = FakeFedSharing::J;

namespace {

J bodyJson(const RecordedRequest& req) { return J::parse(req.body, nullptr, false); }

std::string text(const J& v, const char* key) {
  if (!v.is_object() || !v.contains(key) || !v[key].is_string()) return "";
  return v[key].get<std::string>();
}

Reply notFound() { return jsonReply(404, {{"detail", "not_found"}}); }

}  // namespace

std::string tinyPdf(const std::string& line) {
  std::string escaped;
  for (char c : line) {
    if (c == '(' || c == ')' || c == '\\') escaped += '\\';
    escaped += (static_cast<unsigned char>(c) < 128 ? c : '?');
  }
  const std::string stream = "BT /F1 18 Tf 72 720 Td (" + escaped + ") Tj ET";
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
      "<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  };
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t off : offsets) {
    char row[32];
    std::snprintf(row, sizeof row, "%010zu 00000 n \n", off);
    pdf += row;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

namespace {

// Who wrote a message and its text; no text: none.
std::optional<std::pair<std::string, std::string>> exported(const nlohmann::ordered_json& m) {
  if (!m.is_object()) return std::nullopt;
  std::string text;
  for (const char* key : {"text", "content"})
    if (auto it = m.find(key); it != m.end() && it->is_string() && text.empty()) text = it->get<std::string>();
  if (text.empty()) return std::nullopt;
  const auto role = m.find("role");
  const std::string who = role != m.end() && role->is_string() && role->get<std::string>() == "user" ? "Вы" : "Ассистент";
  return std::pair{who, text};
}

bool mine(const std::pair<std::string, std::string>& e) { return e.first == "Вы"; }

}  // namespace

std::string chatMarkdown(const std::string& title, const nlohmann::ordered_json& messages) {
  std::string out = "# " + title + "\n";
  if (!messages.is_array()) return out;
  for (const auto& m : messages)
    if (auto e = exported(m)) out += "\n## " + e->first + "\n\n" + (mine(*e) ? e->second : chartsAsTables(e->second)) + "\n";
  return out;
}

std::string chatPdf(const std::string& title, const nlohmann::ordered_json& messages) {
  QTextDocument doc;
  QFont font = doc.defaultFont();
  font.setPointSize(11);
  doc.setDefaultFont(font);
  QTextCursor cursor(&doc);
  QTextCharFormat heading;
  heading.setFontPointSize(18);
  heading.setFontWeight(QFont::Bold);
  QTextCharFormat who;
  who.setFontPointSize(11);
  who.setFontWeight(QFont::Bold);
  QTextCharFormat body;
  body.setFontPointSize(11);
  cursor.insertText(QString::fromStdString(title), heading);
  if (messages.is_array())
    for (const auto& m : messages)
      if (auto e = exported(m)) {
        cursor.insertBlock();
        cursor.insertBlock();
        cursor.insertText(QString::fromStdString(e->first), who);
        cursor.insertBlock();
        // The user's words as typed; a reply's Markdown as the text it formats.
        if (mine(*e)) cursor.insertText(QString::fromStdString(e->second), body);
        else cursor.insertMarkdown(QString::fromStdString(chartsAsTables(e->second)));
      }
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  {
    QPdfWriter writer(&buffer);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setTitle(QString::fromStdString(title));
    writer.setCreator(QStringLiteral("Velmora"));
    doc.print(&writer);
  }
  return bytes.toStdString();
}

FakeFedSharing::FakeFedSharing(FakeServer&, FakeAuth& auth, FakeChats& chats) : _chats(chats) {
  serve(auth, kCollabList, [this](const RecordedRequest& req) { return collabList(req); });
  serve(auth, kCollabAdd, [this](const RecordedRequest& req) { return collabAdd(req); });
  serve(auth, kCollabRemove, [this](const RecordedRequest& req) { return collabRemove(req); });
  serve(auth, kCollabRevokeAll, [this](const RecordedRequest& req) { return collabRevokeAll(req); });
  serve(auth, kDirectory, [this](const RecordedRequest&) {
    std::lock_guard lock(_mu);
    return jsonReply(200, _directory);
  });
  serve(auth, kExport, [this](const RecordedRequest& req) {
    const std::string id = pathSegment(req, 2);
    const J row = _chats.thread(id);
    if (row.is_null() && !_chats.hasChat(id)) return jsonReply(404, {{"detail", "not_found"}});
    const auto title = row.is_object() ? row.find("title") : row.end();
    const std::string shown = title != row.end() && title->is_string() && !title->get<std::string>().empty()
                                  ? title->get<std::string>()
                                  : "Чат";
    const J messages = _chats.messagesOf(id);
    const std::string format = queryParam(req, "format");
    Reply r;
    if (format == "pdf") {
      r.contentType = "application/pdf";
      r.body = chatPdf(shown, messages);
    } else if (format == "md") {
      r.contentType = "text/markdown; charset=utf-8";
      r.body = chatMarkdown(shown, messages);
    } else {
      return jsonReply(400, {{"detail", "bad_format"}});
    }
    return r;
  });
  serve(auth, kResolve, [this](const RecordedRequest& req) { return resolve(req); });
  serve(auth, kShares, [this](const RecordedRequest& req) {
    std::string target = queryParam(req, "thread_id");
    if (target.empty()) target = queryParam(req, "project_id");
    std::lock_guard lock(_mu);
    auto it = _fedShares.find(target);
    return jsonReply(200, {{"items", it == _fedShares.end() ? J::array() : it->second}});
  });
  serve(auth, kInvite, [this](const RecordedRequest& req) { return invite(req); });
  serve(auth, kPatchShare, [this](const RecordedRequest& req) { return patchShare(req); });
  serve(auth, kRevokeShare, [this](const RecordedRequest& req) {
    const std::string id = pathSegment(req, 3);
    std::lock_guard lock(_mu);
    for (auto& [target, list] : _fedShares)
      for (J& s : list)
        if (s.value("id", "") == id) {
          s["state"] = "revoked";
          return jsonReply(200, {{"ok", true}});
        }
    return notFound();
  });
  // Sponsoring is allowed with two priced models and a cap of $50 on all guests.
  serve(auth, kSponsor, [this](const RecordedRequest& req) {
    const std::string id = pathSegment(req, 3);
    std::lock_guard lock(_mu);
    for (const auto& [target, list] : _fedShares)
      for (const J& s : list) {
        if (s.value("id", "") != id) continue;
        J view = {{"allowed", true},
                  {"policy", "admins"},
                  {"priced_models", J::array({{{"id", "claude/sonnet"}, {"label", "Claude · Sonnet 4.5"}},
                                              {{"id", "gpt/mini"}, {"label", "GPT · mini"}}})},
                  {"cap_usd_month", 50},
                  {"owner_spent_usd_month", 3.4}};
        const J ai = s.value("ai", J::object());
        if (ai.is_object() && ai.contains("sponsored") && ai["sponsored"].is_object()) view["budget"] = ai["sponsored"];
        if (ai.is_object() && ai.contains("sponsor_spent")) view["spent"] = ai["sponsor_spent"];
        return jsonReply(200, view);
      }
    return notFound();
  });
  serve(auth, kInvites, [this](const RecordedRequest& req) {
    std::lock_guard lock(_mu);
    auto it = _invites.find(queryParam(req, "thread_id"));
    return jsonReply(200, {{"items", it == _invites.end() ? J::array() : it->second}});
  });
  serve(auth, kCreateInvite, [this](const RecordedRequest& req) {
    const J body = bodyJson(req);
    const std::string chat = text(body, "thread_id");
    if (chat.empty()) return jsonReply(422, {{"detail", "bad_request"}});
    std::lock_guard lock(_mu);
    const std::string id = "inv-" + std::to_string(_next++);
    J inv = {{"id", id},
             {"role", text(body, "role").empty() ? "editor" : text(body, "role")},
             {"expires_at", "2027-01-05T10:00:00Z"},
             {"uses_left", 1}};
    _invites[chat].push_back(inv);
    inv["url"] = "https://anna.example.ru/fed/join/" + id;
    return jsonReply(200, {{"invite", inv}});
  });
  serve(auth, kRevokeInvite, [this](const RecordedRequest& req) {
    const std::string id = pathSegment(req, 3);
    std::lock_guard lock(_mu);
    for (auto& [chat, list] : _invites) {
      auto& a = list;
      for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].value("id", "") == id) {
          a.erase(i);
          return jsonReply(200, {{"ok", true}});
        }
    }
    return notFound();
  });
  serve(auth, kPeers, [this](const RecordedRequest&) {
    std::lock_guard lock(_mu);
    return jsonReply(200, {{"items", _peers}});
  });
  serve(auth, kCode, [](const RecordedRequest&) {
    return jsonReply(200, {{"code", "VLM-7Q2K-9XPD"}, {"expires_at", "2027-01-01T00:15:00Z"}});
  });
  serve(auth, kPair, [this](const RecordedRequest& req) { return pair(req); });
  serve(auth, kSuspend, [this](const RecordedRequest& req) {
    return peer(req, [](J& p) {
      p["status"] = "suspended";
      p["suspended_by"] = "us";
    });
  });
  serve(auth, kResume, [this](const RecordedRequest& req) {
    return peer(req, [](J& p) {
      p["status"] = "active";
      p.erase("suspended_by");
    });
  });
  serve(auth, kPolicy, [this](const RecordedRequest& req) {
    const J body = bodyJson(req);
    return peer(req, [&body](J& p) {
      if (body.is_object() && body.contains("policy")) p["policy"] = body["policy"];
    });
  });
  serve(auth, kRemovePeer, [this](const RecordedRequest& req) {
    const std::string id = pathSegment(req, 3);
    std::lock_guard lock(_mu);
    for (std::size_t i = 0; i < _peers.size(); ++i)
      if (_peers[i].value("id", "") == id) {
        _peers.erase(i);
        return jsonReply(200, {{"ok", true}});
      }
    return notFound();
  });
  serve(auth, kIncoming, [this](const RecordedRequest&) {
    std::lock_guard lock(_mu);
    return jsonReply(200, {{"items", _incoming}});
  });
  serve(auth, kAccept, [this](const RecordedRequest& req) { return accept(req); });
  serve(auth, kDecline, [this](const RecordedRequest& req) {
    const std::string id = pathSegment(req, 3);
    std::lock_guard lock(_mu);
    for (J& in : _incoming)
      if (in.value("id", "") == id) {
        in["state"] = "declined";
        return jsonReply(200, {{"ok", true}});
      }
    return notFound();
  });
  serve(auth, kJoin, [this](const RecordedRequest& req) {
    const std::string url = text(bodyJson(req), "url");
    if (url.find("/fed/join/") == std::string::npos) return jsonReply(400, {{"detail", "invalid_link"}});
    if (url.find("expired") != std::string::npos) return jsonReply(410, {{"detail", "expired"}});
    return jsonReply(200, {{"thread_id", mirror("Чат по ссылке", "Бета", "Борис Ли")}});
  });
  serve(auth, kConfirm, [this](const RecordedRequest& req) {
    const J body = bodyJson(req);
    std::lock_guard lock(_mu);
    J peer = {{"id", "peer-" + std::to_string(_next++)},
              {"server", "delta.example.org"},
              {"name", "Дельта"},
              {"status", "active"},
              {"fingerprint", "SHA256:4f9a1c22d0b7e3a8"},
              {"policy", body.is_object() && body.contains("policy") ? body["policy"] : J::object()}};
    _peers.push_back(peer);
    return jsonReply(200, {{"peer", peer}});
  });
}

FakeFedSharing::~FakeFedSharing() { releaseAll(); }

void FakeFedSharing::setIncoming(J items) {
  std::lock_guard lock(_mu);
  _incoming = std::move(items);
}

std::string FakeFedSharing::mirror(const std::string& title, const std::string& server, const std::string& owner) {
  std::string id;
  {
    std::lock_guard lock(_mu);
    id = "c-mirror-" + std::to_string(_next++);
  }
  J rows = _chats.threads();
  rows.push_back({{"id", id},
                  {"title", title},
                  {"updated_at", "2026-12-29T12:00:00Z"},
                  {"federated", {{"side", "mirror"}, {"server_name", server}, {"owner_name", owner}, {"ai", true}}}});
  _chats.setThreads(std::move(rows));
  FakeChat chat;
  chat.updatedAt = "2026-12-29T12:00:00Z";
  chat.messages.push_back({{"id", id + "-m1"},
                           {"seq", 1},
                           {"role", "user"},
                           {"text", "Привет с другого сервера"},
                           {"author_id", "remote:" + owner},
                           {"author_name", owner},
                           {"author_server_name", server}});
  _chats.putChat(id, chat);
  return id;
}

Reply FakeFedSharing::peer(const RecordedRequest& req, const std::function<void(J&)>& change) {
  const std::string id = pathSegment(req, 3);
  std::lock_guard lock(_mu);
  for (J& p : _peers)
    if (p.value("id", "") == id) {
      change(p);
      return jsonReply(200, {{"peer", p}});
    }
  return notFound();
}

Reply FakeFedSharing::accept(const RecordedRequest& req) {
  const std::string id = pathSegment(req, 3);
  J item;
  {
    std::lock_guard lock(_mu);
    for (J& in : _incoming)
      if (in.value("id", "") == id) {
        in["state"] = "active";
        item = in;
      }
  }
  if (item.is_null()) return notFound();
  if (item.value("kind", "") == "project") return jsonReply(200, {{"ok", true}});
  const J thread = item.value("thread", J::object());
  const J owner = item.value("owner", J::object());
  return jsonReply(200, {{"thread_id", mirror(thread.is_object() ? thread.value("title", "Чат") : "Чат",
                                              item.value("server_name", ""),
                                              owner.is_object() ? owner.value("name", "") : "")}});
}

void FakeFedSharing::setDirectory(J users) {
  std::lock_guard lock(_mu);
  _directory = std::move(users);
}

void FakeFedSharing::setOwner(J owner) {
  std::lock_guard lock(_mu);
  _owner = std::move(owner);
}

void FakeFedSharing::setTheirs(const std::string& kind, const std::string& id, J owner, J shares) {
  std::lock_guard lock(_mu);
  _owners[kind + ":" + id] = std::move(owner);
  _members[kind + ":" + id] = std::move(shares);
}

void FakeFedSharing::setMembers(const std::string& kind, const std::string& id, J shares) {
  {
    std::lock_guard lock(_mu);
    _members[kind + ":" + id] = std::move(shares);
  }
  countShares(kind, id);
}

J FakeFedSharing::members(const std::string& kind, const std::string& id) const {
  std::lock_guard lock(_mu);
  auto it = _members.find(kind + ":" + id);
  return it == _members.end() ? J::array() : it->second;
}

void FakeFedSharing::addRemoteUser(J profile, bool acceptsInvites) {
  const std::string handle = profile.value("handle", "");
  std::lock_guard lock(_mu);
  _remote[handle] = {std::move(profile), acceptsInvites};
}

void FakeFedSharing::setFedShares(const std::string& targetId, J shares) {
  std::lock_guard lock(_mu);
  _fedShares[targetId] = std::move(shares);
}

J FakeFedSharing::fedShares(const std::string& targetId) const {
  std::lock_guard lock(_mu);
  auto it = _fedShares.find(targetId);
  return it == _fedShares.end() ? J::array() : it->second;
}

void FakeFedSharing::setPeers(J peers) {
  std::lock_guard lock(_mu);
  _peers = std::move(peers);
}

void FakeFedSharing::countShares(const std::string& kind, const std::string& id) {
  if (kind != "thread") return;
  const std::size_t n = members(kind, id).size();
  _chats.updateThread(id, [n](J& row) { row["share_count"] = n; });
}

Reply FakeFedSharing::collabList(const RecordedRequest& req) {
  const std::string kind = queryParam(req, "kind"), id = queryParam(req, "target_id");
  std::lock_guard lock(_mu);
  auto it = _members.find(kind + ":" + id);
  J answer = {{"shares", it == _members.end() ? J::array() : it->second}};
  if (auto own = _owners.find(kind + ":" + id); own != _owners.end()) {
    answer["owner"] = own->second;
  } else if (!_owner.is_null()) {
    answer["owner"] = _owner;
  }
  return jsonReply(200, answer);
}

Reply FakeFedSharing::collabAdd(const RecordedRequest& req) {
  const J body = bodyJson(req);
  const std::string kind = text(body, "kind"), id = text(body, "target_id"), who = text(body, "recipient_id");
  {
    std::lock_guard lock(_mu);
    const auto user = std::find_if(_directory.begin(), _directory.end(),
                                   [&](const J& u) { return u.is_object() && u.value("id", "") == who; });
    if (user == _directory.end()) return jsonReply(404, {{"detail", "user_not_found"}});
    J share = {{"id", "sh-" + std::to_string(_next++)},
               {"recipient_id", who},
               {"display_name", user->value("display_name", "")},
               {"username", user->value("username", "")},
               {"role", text(body, "role")}};
    _members[kind + ":" + id].push_back(share);
  }
  countShares(kind, id);
  return jsonReply(200, {{"ok", true}});
}

Reply FakeFedSharing::collabRemove(const RecordedRequest& req) {
  const std::string share = pathSegment(req, 3);
  std::string kind, id;
  {
    std::lock_guard lock(_mu);
    for (auto& [key, list] : _members)
      for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].value("id", "") == share) {
          list.erase(i);
          kind = key.substr(0, key.find(':'));
          id = key.substr(key.find(':') + 1);
          break;
        }
  }
  if (!kind.empty()) {
    countShares(kind, id);
    return jsonReply(200, {{"ok", true}});
  }
  // A chat shared with this user: it leaves the list.
  for (const auto& row : _chats.threads())
    if (row.is_object() && row.contains("share_id") && row["share_id"] == share) {
      _chats.removeThread(row.value("id", ""));
      return jsonReply(200, {{"ok", true}});
    }
  return notFound();
}

Reply FakeFedSharing::collabRevokeAll(const RecordedRequest& req) {
  const std::string kind = queryParam(req, "kind"), id = queryParam(req, "target_id");
  {
    std::lock_guard lock(_mu);
    _members[kind + ":" + id] = J::array();
  }
  if (kind == "thread") _chats.updateThread(id, [](J& row) { row["share_count"] = 0; });
  return jsonReply(200, {{"ok", true}});
}

Reply FakeFedSharing::resolve(const RecordedRequest& req) {
  const std::string handle = text(bodyJson(req), "handle");
  std::lock_guard lock(_mu);
  auto it = _remote.find(handle);
  if (it != _remote.end()) return jsonReply(200, {{"profile", it->second.first}, {"accepts_invites", it->second.second}});
  const auto at = handle.find('@');
  if (at == std::string::npos) return jsonReply(422, {{"detail", "user_unknown"}});
  const std::string server = handle.substr(at + 1);
  for (const J& p : _peers)
    if (p.value("server", "") == server) return jsonReply(404, {{"detail", "user_unknown"}});
  return jsonReply(404, {{"detail", "unknown_server"}});
}

Reply FakeFedSharing::invite(const RecordedRequest& req) {
  const J body = bodyJson(req);
  const std::string handle = text(body, "handle");
  std::string target = text(body, "thread_id");
  const bool project = target.empty();
  if (project) target = text(body, "project_id");
  std::lock_guard lock(_mu);
  auto it = _remote.find(handle);
  if (it == _remote.end()) return jsonReply(404, {{"detail", "user_unknown"}});
  if (!it->second.second) return jsonReply(409, {{"detail", "not_allowed"}});
  const std::string role = text(body, "role").empty() ? "editor" : text(body, "role");
  J share = {{"id", "fs-" + std::to_string(_next++)},
             {"kind", project ? "project" : "thread"},
             {"role", role},
             {"state", "invited"},
             {"recipient", it->second.first},
             {"ai", {{"own", role != "viewer"}}}};
  share[project ? "project_id" : "thread_id"] = target;
  _fedShares[target].push_back(share);
  return jsonReply(200, {{"share", share}});
}

Reply FakeFedSharing::patchShare(const RecordedRequest& req) {
  const std::string id = pathSegment(req, 3);
  const J body = bodyJson(req);
  std::lock_guard lock(_mu);
  for (auto& [target, list] : _fedShares)
    for (J& s : list) {
      if (s.value("id", "") != id) continue;
      if (body.contains("role")) s["role"] = body["role"];
      if (body.contains("ai_own")) s["ai"]["own"] = body["ai_own"];
      if (body.contains("sponsored")) s["ai"]["sponsored"] = body["sponsored"];
      return jsonReply(200, {{"share", s}});
    }
  return notFound();
}

Reply FakeFedSharing::pair(const RecordedRequest& req) {
  const std::string code = text(bodyJson(req), "code");
  if (code == "EXPIRED") return jsonReply(410, {{"detail", "expired"}});
  if (code == "BADPROOF") return jsonReply(400, {{"detail", "bad_proof"}});
  if (code.rfind("VLM-", 0) != 0) return jsonReply(400, {{"detail", "invalid_code"}});
  return jsonReply(200, {{"pending_id", "pend-1"},
                         {"server", "delta.example.org"},
                         {"name", "Дельта"},
                         {"software", "Velmora 3.2"},
                         {"fingerprint", "SHA256:4f9a1c22d0b7e3a8"},
                         {"prefix_ok", true}});
}

static J demoIncoming() {
  return J::array({
      {{"id", "in-chat"}, {"server_name", "Бета"}, {"kind", "thread"}, {"role", "editor"}, {"state", "invited"},
       {"owner", {{"name", "Борис Ли"}, {"handle", "boris@beta.example.org"}}},
       {"thread", {{"title", "План запуска"}}}},
      {{"id", "in-project"}, {"server_name", "Бета"}, {"kind", "project"}, {"role", "viewer"}, {"state", "invited"},
       {"owner", {{"name", "Вера Рой"}, {"handle", "vera@beta.example.org"}}},
       {"project", {{"title", "Исследование рынка"}}}},
  });
}

void seedDemoFedSharing(FakeFedSharing& s) {
  s.setIncoming(demoIncoming());
  s.setOwner({{"display_name", "Анна Смирнова"}, {"username", "anna"}, {"role", "admin"}});
  s.setDirectory(J::array({
      {{"id", "u-igor"}, {"display_name", "Игорь Смирнов"}, {"username", "igor"}, {"role", "user"}},
      {{"id", "u-lena"}, {"display_name", "Елена Козлова"}, {"username", "lena"}, {"role", "admin"}},
      {{"id", "u-pavel"}, {"display_name", "Павел Орлов"}, {"username", "pavel"}, {"role", "user"}},
      {{"id", "u-olga"}, {"display_name", "Ольга Белова"}, {"username", "olga"}, {"role", "user"}},
      {{"id", "u-dima"}, {"display_name", "Дмитрий Ким"}, {"username", "dima"}, {"role", "user"},
       {"velmora_enabled", false}},
      {{"id", "u-sveta"}, {"display_name", "Светлана Юн"}, {"username", "sveta"}, {"role", "user"}},
  }));
  const std::string big = DemoLongChat::id;
  s.setMembers("thread", big,
               J::array({{{"id", "sh-colleague"}, {"recipient_id", "u-pavel"}, {"display_name", "Павел Орлов"},
                          {"username", "pavel"}, {"role", "editor"}, {"unread", 0}}}));
  // Pavel writes in her letter to the supplier too.
  s.setMembers("thread", "c-letter",
               J::array({{{"id", "sh-letter"}, {"recipient_id", "u-pavel"}, {"display_name", "Павел Орлов"},
                          {"username", "pavel"}, {"role", "editor"}, {"unread", 0}}}));
  // What others shared with her: their owner, and her among the members.
  const J anna = {{"recipient_id", "u-anna"}, {"display_name", "Анна Смирнова"}, {"username", "anna"},
                  {"role", "editor"}, {"unread", 0}};
  const J igor = {{"display_name", "Игорь Смирнов"}, {"username", "igor"}, {"role", "user"}};
  const struct {
    const char* kind;
    const char* id;
    J owner;
  } theirs[] = {
      {"thread", "c-budget", igor},
      {"project", "p-family", igor},
      {"thread", "c-wedding", {{"display_name", "Ольга Петрова"}, {"username", "olga.p"}, {"role", "user"}}},
  };
  for (const auto& t : theirs) {
    J share = anna;
    share["id"] = std::string("sh-anna-") + t.id;
    s.setTheirs(t.kind, t.id, t.owner, J::array({share}));
  }
  const J guest = {{"uid", "r-boris"}, {"handle", "boris@beta.example.org"}, {"name", "Борис Ли"},
                   {"server", "beta.example.org"}, {"server_name", "Бета"}};
  s.addRemoteUser(guest);
  s.addRemoteUser({{"uid", "r-vera"}, {"handle", "vera@beta.example.org"}, {"name", "Вера Рой"},
                   {"server", "beta.example.org"}, {"server_name", "Бета"}});
  s.setFedShares(big, J::array({{{"id", "fs-boris"},
                                 {"kind", "thread"},
                                 {"thread_id", big},
                                 {"role", "editor"},
                                 {"state", "active"},
                                 {"unread", 3},
                                 {"recipient", guest},
                                 {"ai",
                                  {{"own", true},
                                   {"sponsored", {{"models", J::array({"claude/sonnet"})}, {"turns_day", 10}, {"usd_month", 5}}},
                                   {"sponsor_spent", {{"turns_today", 2}, {"usd_month", 0.4}}}}}}}));
  s.setPeers(J::array({
      {{"id", "peer-beta"}, {"server", "beta.example.org"}, {"name", "Бета"}, {"status", "active"},
       {"fingerprint", "SHA256:9c1e77ab03f4d2b6"}, {"last_ok_at", "2026-12-29T09:00:00Z"}},
      {{"id", "peer-gamma"}, {"server", "gamma.example.net"}, {"name", "Гамма"}, {"status", "suspended"},
       {"suspended_by", "them"}, {"fingerprint", "SHA256:11aa22bb33cc44dd"}},
      {{"id", "peer-omega"}, {"server", "omega.example.com"}, {"name", ""}, {"status", "degraded"},
       {"fingerprint", "SHA256:deadbeef00112233"}, {"last_error", "connect timeout"}},
  }));
}

void seedDemoFedGuests(FakeFederation& federation) {
  federation.setStatus({{"enabled", true},
                        {"server", "anna.example.ru"},
                        {"name", "Сервер Анны"},
                        {"fingerprint", "SHA256:a1b2c3d4e5f60718"},
                        {"can_share_out", true},
                        {"can_accept", true},
                        {"has_peers", true},
                        {"is_admin", true}});
  federation.setIncoming(demoIncoming());
}

}  // namespace vtest
