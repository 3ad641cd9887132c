// Runs ECMAScript patterns over texts as a browser would. Input: a JSON file
// with a list of {"pattern", "text"}; output: per case the list of global
// matches, each {"index", "end", "groups"} (unmatched groups are null),
// indices in UTF-16 code units.
'use strict';

const fs = require('fs');

const cases = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const out = cases.map(({ pattern, text }) => {
  const re = new RegExp(pattern, 'g');
  return Array.from(text.matchAll(re), (m) => ({
    index: m.index,
    end: m.index + m[0].length,
    groups: m.slice(1).map((g) => (g === undefined ? null : g)),
  }));
});
process.stdout.write(JSON.stringify(out));
