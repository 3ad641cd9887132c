#include "api/phone_access.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>

#include "api/phone_api.h"

namespace {

struct Case {
  const char* name;
  const char* text;
  PhoneAccess want;
};

PhoneAccess with(std::initializer_list<std::pair<QString PhoneAccess::*, const char*>> values) {
  PhoneAccess a;
  for (const auto& [field, v] : values) a.*field = QString::fromUtf8(v);
  return a;
}

void expectSame(const PhoneAccess& got, const PhoneAccess& want, const std::string& name) {
  EXPECT_EQ(got.toString().toStdString(), want.toString().toStdString()) << name;
  EXPECT_EQ(got.password.toStdString(), want.password.toStdString()) << name;
}

TEST(ParsePhoneAccess, LettersOfTheKindProvidersSend) {
  using A = PhoneAccess;
  const Case cases[] = {
      {"empty", "", {}},
      {"no labels", "Здравствуйте! Ваш номер подключён.\nwww.example.ru", {}},
      {"bullet and full stop", "• Адрес WebSocket: wss://pbx.example.ru:7443/ws.", with({{&A::ws, "wss://pbx.example.ru:7443/ws"}})},
      {"server with scheme", "Сервер: sip:pbx.example.ru;", with({{&A::domain, "pbx.example.ru"}})},
      {"stun before server", "STUN-сервер: stun:stun.example.ru:3478", with({{&A::stun, "stun:stun.example.ru:3478"}})},
      {"password keeps blanks", "Пароль:  a b  c ", with({{&A::password, "a b  c"}})},
      {"auth login", "Логин авторизации: 7001 (если спросит)", with({{&A::auth, "7001"}})},
      {"extension", "Внутренний номер: 201 (основной)", with({{&A::login, "201"}})},
      {"caller digits", "Номер для исходящих: 7 925 000-00-00", with({{&A::caller, "79250000000"}})},
      // An area code in parentheses is part of the number; a note is not.
      {"caller area code", "Номер для исходящих: +7 (925) 000-00-00", with({{&A::caller, "79250000000"}})},
      {"caller note", "Номер, который видят клиенты: 74951234567 (многоканальный)", with({{&A::caller, "74951234567"}})},
      {"caller unclosed", "Caller номер: 7 (925 000", with({{&A::caller, "7"}})},
      {"sip uri only", "Подключайтесь как sip:201@pbx.example.ru, пароль пришлём.",
       with({{&A::login, "201"}, {&A::domain, "pbx.example.ru"}})},
      {"label of 61", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa login: 5", {}},
      {"full-width colon and crlf", "Логин：301\r\nПароль: x\r\n", with({{&A::login, "301"}, {&A::password, "x"}})},
      {"later line wins", "login: 1\nlogin: 2", with({{&A::login, "2"}})},
      {"ws anywhere", "Подключение wss://a.example.ru/ws), удачи", with({{&A::ws, "wss://a.example.ru/ws"}})},
      {"long s is no s", "\u017fip:201@x.ru", {}},
  };
  for (const Case& c : cases) expectSame(parsePhoneAccess(QString::fromUtf8(c.text)), c.want, c.name);
  EXPECT_TRUE(parsePhoneAccess({}).isEmpty());
  EXPECT_FALSE(parsePhoneAccess("Пароль: x").isEmpty());
  EXPECT_FALSE(parsePhoneAccess("Пароль: secret").toString().contains("secret"));
}

TEST(ParsePhoneAccess, HugeAndOddTextsEndQuickly) {
  QString huge;
  for (int i = 0; i < 20000; ++i) huge += QStringLiteral("• Логин: %1 — строка письма с доступами\r\n").arg(i);
  huge.truncate(1 << 20);
  EXPECT_EQ(parsePhoneAccess(huge).login.left(2), "19");  // the last whole line's number
  const QString spaces = QStringLiteral("Пароль: x") + QString(10000, u' ') + QStringLiteral("y");
  EXPECT_EQ(parsePhoneAccess(spaces).password.size(), 10002);
  const QString blanks = QStringLiteral("Пароль: x") + QString(10000, u' ');
  EXPECT_EQ(parsePhoneAccess(blanks).password, "x");
  QString rtl = QStringLiteral("\u200fЛогин: \u200f201\u200f");
  EXPECT_EQ(parsePhoneAccess(rtl).login, QStringLiteral("\u200f201\u200f"));
  QString lone;
  lone += QChar(0xd800);
  lone += QStringLiteral(": Логин: 1");
  parsePhoneAccess(lone);
}

// Letters from pieces providers write, with the blanks, marks and line ends
// that trip patterns up.
QStringList letters(int count) {
  const QStringList labels = {"Адрес WebSocket", "websocket url", "WSS", "ws", "STUN-сервер", "stun", "Пароль",
                              "password", "pass", "Логин авторизации", "Auth user", "SIP-домен", "Domain", "Сервер",
                              "Номер для исходящих", "Номер, который видят клиенты", "Caller номер", "Логин",
                              "Внутренний номер", "Extension", "Примечание", "Телефон 🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂 логин",
                              QString(61, u'x') + " login"};
  const QStringList values = {"wss://pbx.example.ru:7443/ws.", "WSS://PBX.EXAMPLE.RU/ws;", "sip:pbx.example.ru;",
                              "sips:pbx.example.ru]", "stun:stun.example.ru:3478", "201 (основной)", "7001 (если спросит)",
                              "+7 (925) 000-00-00", "8 925 000 00 00", "a b  c", "\u00a0x\u3000", "\u200f201\u200f",
                              "", "  ", "(925) 1", "x\ry", "ſip:1@h.ru", "wss://a/b\u2028c"};
  const QStringList bullets = {"", "- ", "* ", "• ", "– ", "— ", "  ", "\t"};
  const QStringList colons = {":", "：", " : ", ":\u00a0"};
  const QStringList ends = {"\n", "\r\n", "\r", "\u2028\n"};
  const QStringList prose = {"Здравствуйте!", "Подключайтесь как sip:201@pbx.example.ru, пароль ниже.",
                             "Адрес для софтфона wss://edge.example.ru/ws), удачи", "<sip:7001@pbx.example.ru;transport=ws>"};
  QRandomGenerator rnd(125);
  QStringList out;
  for (int i = 0; i < count; ++i) {
    QString letter;
    const int lines = 1 + int(rnd.bounded(12));
    for (int l = 0; l < lines; ++l) {
      if (rnd.bounded(5) == 0) letter += prose[rnd.bounded(prose.size())];
      else
        letter += bullets[rnd.bounded(bullets.size())] + labels[rnd.bounded(labels.size())] +
                  colons[rnd.bounded(colons.size())] + values[rnd.bounded(values.size())];
      letter += ends[rnd.bounded(ends.size())];
    }
    out << letter;
  }
  return out;
}

// The patterns run as written in ECMAScript, with the parenthesis rule for
// caller numbers, must read every letter the same.
TEST(ParsePhoneAccessPeer, NodeReadsTheLettersAlike) {
  const QString node = QStringLiteral("/usr/bin/node");
  if (!QFile::exists(node)) GTEST_SKIP() << "no nodejs";
  const char* script = R"JS(
const lineBreak = /\r?\n/;
const labelLine = /^\s*[-*•–—]?\s*([^:：\n]{1,60}?)\s*[:：]\s*(.*?)\s*$/;
const wsAny = /wss?:\/\/[^\s<>"]+/i;
const sipUri = /\bsips?:([^@\s:;<>"]+)@([^\s:;<>"]+)/i;
const trailing = /[.,;)\]]+$/;
const scheme = /^sips?:/i;
const tail = (t) => t.replace(trailing, '');
const word = (v) => v.split(/\s+/)[0];
const digits = (t) => t.replace(/[^0-9]/g, '');
function caller(v) {
  let from = 0;
  for (;;) {
    const open = v.indexOf('(', from);
    if (open < 0) return digits(v);
    const close = v.indexOf(')', open + 1);
    const inside = close < 0 ? '' : v.slice(open + 1, close).trim();
    if (close < 0 || inside === '' || digits(inside) !== inside) return digits(v.slice(0, open));
    from = close + 1;
  }
}
function parse(text) {
  const r = {ws: '', domain: '', login: '', auth: '', password: '', caller: '', stun: ''};
  for (const line of text.split(lineBreak)) {
    const m = labelLine.exec(line);
    if (!m) continue;
    const label = m[1].toLowerCase(), value = m[2].trim();
    if (!value) continue;
    const has = (...w) => w.some((x) => label.includes(x));
    if (has('websocket', 'web socket') || label.startsWith('wss') || label === 'ws') {
      const w = wsAny.exec(value); r.ws = tail(w ? w[0] : word(value));
    } else if (has('stun')) r.stun = tail(word(value));
    else if (has('парол', 'password') || label === 'pass') r.password = value;
    else if (has('авториз', 'auth')) r.auth = word(value);
    else if (has('домен', 'domain', 'сервер')) r.domain = tail(word(value)).replace(scheme, '');
    else if (has('номер') && has('вид', 'клиент', 'исход', 'caller')) r.caller = caller(value);
    else if (has('логин', 'login', 'внутренн', 'extension')) r.login = value.split(/[\s(]/)[0];
  }
  if (!r.ws) { const w = wsAny.exec(text); if (w) r.ws = tail(w[0]); }
  const s = sipUri.exec(text);
  if (s) { if (!r.login) r.login = s[1]; if (!r.domain) r.domain = tail(s[2]); }
  return r;
}
let input = '';
process.stdin.on('data', (d) => input += d);
process.stdin.on('end', () => process.stdout.write(JSON.stringify(JSON.parse(input).map(parse))));
)JS";
  const QStringList texts = letters(200);
  QProcess p;
  p.start(node, {QStringLiteral("-e"), QString::fromUtf8(script)});
  ASSERT_TRUE(p.waitForStarted());
  p.write(QJsonDocument(QJsonArray::fromStringList(texts)).toJson(QJsonDocument::Compact));
  p.closeWriteChannel();
  ASSERT_TRUE(p.waitForFinished(60'000));
  ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  const QJsonArray want = QJsonDocument::fromJson(p.readAllStandardOutput()).array();
  ASSERT_EQ(want.size(), texts.size());
  int filled = 0;
  for (qsizetype i = 0; i < texts.size(); ++i) {
    const QJsonObject w = want[i].toObject();
    const PhoneAccess got = parsePhoneAccess(texts[i]);
    PhoneAccess expected;
    expected.ws = w["ws"].toString();
    expected.domain = w["domain"].toString();
    expected.login = w["login"].toString();
    expected.auth = w["auth"].toString();
    expected.password = w["password"].toString();
    expected.caller = w["caller"].toString();
    expected.stun = w["stun"].toString();
    expectSame(got, expected, texts[i].toStdString());
    if (!got.isEmpty()) ++filled;
  }
  EXPECT_GT(filled, 150);
}

// libphonenumber's national number of Russian numbers is formatRuPhone's ten digits.
TEST(FormatRuPhonePeer, PhonenumbersAgreesOnTheTenDigits) {
  QProcess probe;
  probe.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral("import phonenumbers")});
  if (!probe.waitForFinished(30'000) || probe.exitCode() != 0) GTEST_SKIP() << "no python3-phonenumbers";
  const QStringList numbers = {"+7 925 000-00-00", "8 (495) 123-45-67", "79161234567", "88005553535", "9031112233",
                               "+7(812)3334455"};
  QProcess p;
  p.start(QStringLiteral("/usr/bin/python3"),
          {QStringLiteral("-c"), QStringLiteral("import sys, phonenumbers\n"
                                                "for line in sys.stdin.read().split('\\n'):\n"
                                                "    n = phonenumbers.parse(line, 'RU')\n"
                                                "    print(n.national_number)\n")});
  ASSERT_TRUE(p.waitForStarted());
  p.write(numbers.join(u'\n').toUtf8());
  p.closeWriteChannel();
  ASSERT_TRUE(p.waitForFinished(60'000));
  ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  const QStringList want = QString::fromUtf8(p.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
  ASSERT_EQ(want.size(), numbers.size());
  for (qsizetype i = 0; i < numbers.size(); ++i) {
    QString digits = formatRuPhone(numbers[i]);
    digits.remove(QRegularExpression(QStringLiteral("[^0-9]")));
    EXPECT_EQ(digits.mid(1), want[i]) << numbers[i].toStdString();
  }
}

}  // namespace
