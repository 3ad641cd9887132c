#include "machines/machine_words.h"

#include <QLocale>
#include <cmath>

#include "core/js_text.h"
#include "core/ru_plural.h"
#include "platform/platform_utils.h"
#include "state/machines_face.h"

namespace machines {

namespace {

QString trimmedText(const Json& info, const char* key) {
  const Json* v = jsonFind(info, key);
  if (!v || v->is_null()) return {};
  return jsTrim(jsonTextForm(*v));
}

// One decimal, comma for the point.
QString oneDecimal(double v) { return QString::number(v, 'f', 1).replace(QLatin1Char('.'), QLatin1Char(',')); }

}  // namespace

QString seenAt(const Json& value, const QDateTime& nowGiven) {
  if (!value.is_string()) return {};
  const QString text = QString::fromStdString(value.get<std::string>());
  QDateTime at = QDateTime::fromString(text, Qt::ISODateWithMs);
  if (!at.isValid()) at = QDateTime::fromString(text, Qt::ISODate);
  if (!at.isValid()) return {};
  at = at.toLocalTime();
  const QDateTime now = nowGiven.isValid() ? nowGiven.toLocalTime() : QDateTime::currentDateTime();
  const QString clock = ::clockOf(at);
  if (at.date() == now.date()) return clock;
  static const char* months[] = {"янв", "фев", "мар", "апр", "мая", "июн",
                                 "июл", "авг", "сен", "окт", "ноя", "дек"};
  return QString::number(at.date().day()) + QLatin1Char(' ') + QString::fromUtf8(months[at.date().month() - 1]) +
         QStringLiteral(", ") + clock;
}

QString responseWords(double rtt) {
  if (rtt < 100) return QStringLiteral("отклик <0,1 с");
  return QStringLiteral("отклик ") + oneDecimal(rtt / 1000) + QStringLiteral(" с");
}

QString machineState(const Json& record, bool full) {
  const QString state = MachinesFace::statusOf(&record);
  if (state == QLatin1String("online")) {
    const Json* rtt = jsonFind(record, "rtt_ms");
    if (full && rtt && rtt->is_number()) return QStringLiteral("в сети · ") + responseWords(rtt->get<double>());
    return QStringLiteral("в сети");
  }
  if (state == QLatin1String("silent")) {
    const Json* heard = jsonFind(record, "heard_at");
    const Json& from = heard && !heard->is_null() ? *heard : record.value("last_seen_at", Json());
    const QString since = seenAt(from);
    return since.isEmpty() ? QStringLiteral("не отвечает") : QStringLiteral("не отвечает с ") + since;
  }
  const QString since = seenAt(record.value("last_seen_at", Json()));
  if (!since.isEmpty()) return QStringLiteral("не в сети с ") + since;
  return full ? QStringLiteral("ещё не подключалась") : QStringLiteral("не в сети");
}

QString busyWords(const Json& value) {
  const auto n = value.is_number() ? jsonWhole(value) : std::nullopt;
  if (!n || *n < 1) return {};
  return ruCount(*n, QStringLiteral("чат"), QStringLiteral("чата"), QStringLiteral("чатов"));
}

QString coresWords(qint64 n) { return ruCount(n, QStringLiteral("ядро"), QStringLiteral("ядра"), QStringLiteral("ядер")); }

QString machineApps(const Json& record) {
  const Json* info = jsonFind(record, "info");
  const Json* apps = info && info->is_object() ? jsonFind(*info, "apps") : nullptr;
  if (!apps || !apps->is_object()) return {};
  QStringList parts;
  for (const auto& [name, version] : apps->items()) {
    QString entry = QString::fromStdString(name);
    if (!version.is_null()) entry += QLatin1Char(' ') + jsonTextForm(version);
    parts << jsTrim(entry);
  }
  return parts.join(QStringLiteral(", "));
}

std::vector<std::pair<QString, QString>> machineFacts(const Json& record) {
  static const Json empty = Json::object();
  const Json* infoP = jsonFind(record, "info");
  const Json& info = infoP && infoP->is_object() ? *infoP : empty;
  std::vector<std::pair<QString, QString>> out;
  auto add = [&](const char* label, const QString& value) {
    if (!value.isEmpty()) out.emplace_back(QString::fromUtf8(label), value);
  };
  QString os = trimmedText(info, "os");
  if (os.isEmpty()) {
    const QString platform = jsonText(record, "platform");
    if (platform == QLatin1String("macos")) os = QStringLiteral("macOS");
    if (platform == QLatin1String("linux")) os = QStringLiteral("Linux");
    if (platform == QLatin1String("windows")) os = QStringLiteral("Windows");
  }
  QStringList system;
  if (!os.isEmpty()) system << os;
  if (const QString v = trimmedText(info, "os_version"); !v.isEmpty()) system << v;
  add("Система", system.join(QLatin1Char(' ')));
  QStringList cpu;
  const Json* cpuV = jsonFind(info, "cpu");
  QString model = cpuV && !cpuV->is_null() ? trimmedText(info, "cpu") : trimmedText(info, "cpu_model");
  if (!model.isEmpty()) cpu << model;
  if (const QString arch = trimmedText(info, "arch"); !arch.isEmpty()) cpu << arch;
  if (const Json* cpus = jsonFind(info, "cpus"); cpus && cpus->is_number() && cpus->get<double>() > 0) {
    if (auto n = jsonWhole(*cpus); n && *n > 0) cpu << coresWords(*n);
  }
  add("Процессор", cpu.join(QStringLiteral(" · ")));
  if (const Json* mem = jsonFind(info, "memory_gb"); mem && mem->is_number() && mem->get<double>() > 0) {
    const double gb = mem->get<double>();
    add("Память", (gb >= 10 ? QString::number(std::llround(gb)) : oneDecimal(gb)) + QStringLiteral(" ГБ"));
  }
  add("Графика", trimmedText(info, "gpu"));
  add("Программы", machineApps(record));
  add("Агент", trimmedText(info, "version"));
  return out;
}

QString installCommand(const QString& server, const QString& platform) {
  QString a = server;
  while (a.endsWith(QLatin1Char('/'))) a.chop(1);
  // The address goes inside a shell line run as root: only a plain https address.
  if (!a.startsWith(QLatin1String("https://")) || a.size() <= 8) return {};
  for (QChar c : a) {
    if (c.isSpace() || c == QLatin1Char('"') || c == QLatin1Char('\'') || c == QLatin1Char('$') ||
        c == QLatin1Char('`') || c == QLatin1Char('\\') || c.unicode() < 0x20 || c == QChar(0x7f) ||
        QStringLiteral(";&|<>()").contains(c))
      return {};
  }
  if (platform == QLatin1String("windows"))
    return QStringLiteral("& ([scriptblock]::Create((irm ") + a + QStringLiteral("/v1/machine-agent/install.ps1)))");
  if (platform == QLatin1String("linux"))
    return QStringLiteral("sudo bash -c \"$(curl -fsSL ") + a + QStringLiteral("/v1/machine-agent/install.sh)\"");
  return QStringLiteral("bash <(curl -fsSL ") + a + QStringLiteral("/v1/machine-agent/install.sh)");
}

QString permissionsSummary(const Json& record) {
  const Json* grants = jsonFind(record, "grants");
  if (!grants || !grants->is_array() || grants->empty()) return {};
  const Json* info = jsonFind(record, "info");
  const Json* perms = info && info->is_object() ? jsonFind(*info, "permissions") : nullptr;
  if (!perms || !perms->is_object()) return {};
  int granted = 0;
  for (const auto& g : *grants) {
    const std::string name = jsonTextForm(g).toStdString();
    const Json* entry = jsonFind(*perms, name.c_str());
    if (!entry) continue;
    QString state;
    if (entry->is_string()) state = QString::fromStdString(entry->get<std::string>());
    if (entry->is_object()) state = jsonFind(*entry, "state") ? jsonText(*entry, "state") : jsonText(*entry, "status");
    if (state == QLatin1String("granted")) ++granted;
  }
  return QStringLiteral("права: %1 из %2").arg(granted).arg(grants->size());
}

}  // namespace machines
