// The syntax highlighter run inside the app's QJSEngine: highlight.js with
// the app's 20 grammars. Answers are JSON texts of a token tree: a node is
// [className, child...] ("" for the root and for sublanguage nodes), a
// child is a text or a node.
import hljs from 'highlight.js/lib/core';
import bash from 'highlight.js/lib/languages/bash';
import c from 'highlight.js/lib/languages/c';
import cpp from 'highlight.js/lib/languages/cpp';
import css from 'highlight.js/lib/languages/css';
import dart from 'highlight.js/lib/languages/dart';
import diff from 'highlight.js/lib/languages/diff';
import go from 'highlight.js/lib/languages/go';
import java from 'highlight.js/lib/languages/java';
import javascript from 'highlight.js/lib/languages/javascript';
import json from 'highlight.js/lib/languages/json';
import kotlin from 'highlight.js/lib/languages/kotlin';
import markdown from 'highlight.js/lib/languages/markdown';
import python from 'highlight.js/lib/languages/python';
import rust from 'highlight.js/lib/languages/rust';
import shell from 'highlight.js/lib/languages/shell';
import sql from 'highlight.js/lib/languages/sql';
import swift from 'highlight.js/lib/languages/swift';
import typescript from 'highlight.js/lib/languages/typescript';
import xml from 'highlight.js/lib/languages/xml';
import yaml from 'highlight.js/lib/languages/yaml';

const grammars = {
  dart, python, javascript, typescript, json, yaml, bash, shell, sql, xml,
  css, kotlin, swift, go, rust, java, c, cpp, markdown, diff,
};

// Each grammar alone, so one that fails to load leaves the others working.
const loaded = [];
const failed = {};
for (const id of Object.keys(grammars)) {
  try {
    hljs.registerLanguage(id, grammars[id]);
    // Compiling happens on first use: try it now.
    hljs.highlight('x', { language: id, ignoreIllegals: true });
    loaded.push(id);
  } catch (e) {
    failed[id] = String(e && e.message || e);
    try { hljs.unregisterLanguage(id); } catch (e2) { /* already gone */ }
  }
}

function tree(node) {
  const out = [node.sublanguage ? '' : (node.kind || '')];
  for (const child of node.children || []) {
    out.push(typeof child === 'string' ? child : tree(child));
  }
  return out;
}

globalThis.velmoraHl = {
  grammars() { return JSON.stringify({ loaded, failed }); },
  highlight(language, code) {
    const r = hljs.highlight(code, { language, ignoreIllegals: true });
    return JSON.stringify({ language, relevance: r.relevance, tree: tree(r.emitter.root) });
  },
  // Each candidate in turn, strict about illegal input, as highlightAuto
  // does; the best relevance wins, the earlier candidate on a tie.
  detect(code, candidates) {
    let best = null;
    for (const id of JSON.parse(candidates)) {
      if (loaded.indexOf(id) < 0) continue;
      let r;
      try {
        r = hljs.highlight(code, { language: id, ignoreIllegals: false });
      } catch (e) {
        continue;
      }
      if (r.illegal || !r.emitter) continue;
      if (!best || r.relevance > best.relevance) best = r;
    }
    if (!best) return JSON.stringify({ language: '', relevance: 0, tree: ['', code] });
    return JSON.stringify({ language: best.language, relevance: best.relevance, tree: tree(best.emitter.root) });
  },
};
