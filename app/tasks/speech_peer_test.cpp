// The speech patterns against JavaScript's own regular expressions: node runs
// the fence, line and sentence rules over one table and must give the same.

#include <gtest/gtest.h>

#include "tasks/read_aloud.h"
#include "ui/node_peer_util.h"

namespace {

const char* kScript = R"js(
const fence = /^[ \t]*(```|~~~)[ \t]*([\w-]*)[^\n]*\n([\s\S]*?)(\n[ \t]*(```|~~~)[ \t]*$|$(?![\s\S]))/gm;
function blockSpeech(kind, body) {
  try {
    const v = JSON.parse(body);
    if (!v || typeof v !== 'object' || Array.isArray(v)) return '';
    const items = [];
    if (typeof v.title === 'string' && v.title.trim()) items.push(v.title.trim());
    if (kind === 'velmora-places') {
      if (Array.isArray(v.places)) {
        const names = v.places.slice(0, 30)
          .filter(p => p && typeof p === 'object' && typeof p.name === 'string' && p.name.trim())
          .map(p => p.name.trim());
        if (names.length) items.push(names.join(', '));
      }
    } else if (kind === 'velmora-choice') {
      if (typeof v.question === 'string' && v.question.trim()) items.push(v.question.trim());
      if (Array.isArray(v.questions))
        for (const q of v.questions.slice(0, 6)) {
          let s = '';
          if (typeof q === 'string') s = q;
          else if (q && typeof q === 'object') { const x = q.question ?? q.text ?? q.title; s = typeof x === 'string' ? x : ''; }
          s = s.trim();
          if (s) items.push(s);
        }
    }
    return items.map(i => /[.!?…。！？]$/.test(i) ? i : i + '.').join(' ');
  } catch (e) { return ''; }
}
function speakable(text) {
  let out = '', last = 0;
  for (const m of text.matchAll(fence)) {
    out += text.slice(last, m.index);
    if (m[2].startsWith('velmora-')) { const s = blockSpeech(m[2], m[3]); if (s) out += '\n' + s + '\n'; }
    else out += '\n';
    last = m.index + m[0].length;
  }
  out += text.slice(last);
  const kept = out.split('\n').filter(l => { const t = l.trim(); return !t.startsWith('|') && !/^[-:| ]{3,}$/.test(t); });
  return kept.join('\n').replace(/\n{3,}/g, '\n\n').trim();
}
function chunks(text) {
  const pieces = [];
  for (const line of text.split('\n'))
    for (const raw of line.split(/(?<=[.!?…。！？])\s+|(?<=[。！？])/)) {
      let s = raw.trim();
      while (s.length > 600) {
        let best = -1;
        for (const sep of [',', ';', '，', '、', ' ']) best = Math.max(best, s.lastIndexOf(sep, 599));
        const cut = best > 200 ? best + 1 : 600;
        pieces.push(s.slice(0, cut).trim());
        s = s.slice(cut).trim();
      }
      if (s) pieces.push(s);
    }
  const out = [];
  for (const p of pieces) {
    if (!p) continue;
    if (out.length && out[out.length - 1].length + 1 + p.length <= 600) out[out.length - 1] += ' ' + p;
    else out.push(p);
  }
  return out;
}
let input = '';
process.stdin.on('data', d => input += d);
process.stdin.on('end', () => {
  const texts = JSON.parse(input);
  process.stdout.write(JSON.stringify(texts.map(t => { const s = speakable(t); return {speakable: s, chunks: chunks(s)}; })));
});
)js";

QString repeat(const QString& s, int n) {
  QString out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(SpeechPeer, NodeAgreesOnSpeakableTextAndChunks) {
  const QString node = peertest::nodeProgram();
  if (node.isEmpty()) GTEST_SKIP() << "node is not installed";
  const QStringList texts{
      QStringLiteral("# Заголовок\n\nПервое предложение. Второе! Третье?\n\n```python\nprint(1)\n```\nПосле кода."),
      QStringLiteral("| a | b |\n|---|---|\n| 1 | 2 |\n\n---\n***\n:-: | --\nТекст"),
      QStringLiteral("Начало\n~~~velmora-choice extra\n{\"question\":\"Куда\",\"questions\":[\"Когда?\",{\"text\":\"С кем\"},"
                     "{\"title\":null,\"text\":\"x\"},{\"question\":1}]}\n```\nконец"),
      QStringLiteral("```velmora-places\n{\"title\":\"Места\",\"places\":[{\"name\":\" А \"},{\"name\":\"\"},5,{\"name\":\"Б\"}]}"),
      QStringLiteral("  ```  velmora-ui\n{}\n  ```  \nостаток\n```\nunclosed"),
      QStringLiteral("Строка\r\n```\r\nкод\r\n```\r\nдальше\r\n"),
      QStringLiteral("Китайский。Без пробела！И так？ Дальше… ещё.\u00a0Неразрывный."),
      repeat(QStringLiteral("слово, "), 150) + QStringLiteral("конец."),
      repeat(QStringLiteral("ж"), 1300) + QStringLiteral(";") + repeat(QStringLiteral("ш"), 100),
      repeat(QString(249, u'а') + QStringLiteral(". "), 5),
      QStringLiteral("\n\n\n   \n\t\n"),
      QStringLiteral("``` \nno word\n```\n~~~ruby\nx\n~~~ \n```velmora-next\n{\"items\":[]}\n```"),
  };
  Json input = Json::array();
  for (const QString& t : texts) input.push_back(t.toStdString());
  const Json out = peertest::runNode(node, kScript, input);
  ASSERT_TRUE(out.is_array());
  ASSERT_EQ(out.size(), std::size_t(texts.size()));
  for (int i = 0; i < texts.size(); ++i) {
    const QString spoken = tasks::speakableText(texts[i]);
    EXPECT_EQ(spoken.toStdString(), out[i]["speakable"].get<std::string>()) << "case " << i;
    Json chunks = Json::array();
    for (const QString& c : tasks::speechChunks(spoken)) chunks.push_back(c.toStdString());
    EXPECT_EQ(chunks, out[i]["chunks"]) << "case " << i;
  }
}

}  // namespace
