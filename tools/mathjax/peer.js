// Runs the app's MathJax bundle under Node on a list of formulas, for comparing
// with the app's own engine.
//   node peer.js <bundle> <in.json> <out.json>
// in.json: [{"tex": "...", "display": true, "em": 16}, ...]
// out.json: [{"ok": true, "svg": "..."} | {"ok": false, "error": "..."}, ...]

'use strict';
const fs = require('fs');
const vm = require('vm');

const [bundle, input, output] = process.argv.slice(2);
vm.runInThisContext(fs.readFileSync(bundle, 'utf8'), {filename: bundle});
globalThis.texSvg.setup({maxMacros: 10000});
const results = JSON.parse(fs.readFileSync(input, 'utf8')).map((f) => {
  try {
    return {ok: true, svg: globalThis.texSvg.render(f.tex, f.display, f.em)};
  } catch (e) {
    return {ok: false, error: String(e && e.message)};
  }
});
fs.writeFileSync(output, JSON.stringify(results));
