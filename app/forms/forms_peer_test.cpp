// The secret-field pattern, the recipient pattern and trimming against the
// same patterns run by JavaScript over one table.
#include <gtest/gtest.h>

#include "core/js_text.h"
#include "forms/copy_block.h"
#include "forms/form_state.h"
#include "ui/node_peer_util.h"

namespace {

const char* kScript = R"JS(
let input = '';
process.stdin.on('data', (d) => input += d);
process.stdin.on('end', () => {
  const job = JSON.parse(input);
  const secret = new RegExp(job.secret);
  const address = /^[^\s@<>,;:()\[\]"\\]+@[^\s@<>,;:()\[\]"\\]+\.[^\s@<>,;:()\[\]"\\]+$/;
  process.stdout.write(JSON.stringify(job.texts.map((t) => ({
    secret: secret.test(t.toLowerCase()),
    address: address.test(t),
    trim: t.trim(),
  }))));
});
)JS";

TEST(FormsPeer, JavaScriptAgreesOnTheTable) {
  const QString node = peertest::nodeProgram();
  if (node.isEmpty()) GTEST_SKIP() << "node is not installed";
  const char* texts[] = {
      "card no",         "Ваш пароль",     "pin",           "Спинка",        "мой pinкод",     "ёpin",
      "Discard",         "api_key",        "API-Key",       "код из SMS",    "Код   подтверждения", "one-time code",
      "2fa",             "a2fa",           "Passport",      "pwd",           "pwdx",           "Компания",
      "a@b.c",           "a@b",            "a@.b",          "a.b@c.d.e",     "почта@пример.рф", "a b@c.d",
      "a\u00a0b@c.d",    "a\ufeffb@c.d",   "a\u0085b@c.d",  "x@y.z\u2028",   "(a)@b.c",        "a@b.c.",
      "  text\u00a0",    "\ufeffx\ufeff",  "\u0085x\u0085", "\u3000x\u2029", "\tx\n",          "",
  };
  Json input = {{"secret", forms::formSecretPattern().pattern().toStdString()}, {"texts", Json::array()}};
  for (const char* t : texts) input["texts"].push_back(t);
  const Json answer = peertest::runNode(node, kScript, input);
  ASSERT_TRUE(answer.is_array());
  ASSERT_EQ(answer.size(), std::size(texts));
  for (std::size_t i = 0; i < std::size(texts); ++i) {
    const QString t = QString::fromUtf8(texts[i]);
    EXPECT_EQ(forms::formSecretPattern().match(t.toLower()).hasMatch(), answer[i]["secret"].get<bool>()) << texts[i];
    EXPECT_EQ(forms::copyAddressPattern().match(t).hasMatch(), answer[i]["address"].get<bool>()) << texts[i];
    EXPECT_EQ(jsTrim(t).toStdString(), answer[i]["trim"].get<std::string>()) << texts[i];
  }
}

}  // namespace
