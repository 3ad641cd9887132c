// TeX to SVG for the app's formulas: MathJax's TeX input and SVG output on its
// own lite DOM, with nothing loaded at run time. The bundle defines
// globalThis.texSvg = { setup(options), render(tex, display, em) }; render gives the
// SVG text or throws an Error whose message says what TeX rejected.

import {mathjax} from 'mathjax-full/js/mathjax.js';
import {TeX} from 'mathjax-full/js/input/tex.js';
import {SVG} from 'mathjax-full/js/output/svg.js';
import {liteAdaptor} from 'mathjax-full/js/adaptors/liteAdaptor.js';
import {RegisterHTMLHandler} from 'mathjax-full/js/handlers/html.js';
import {options as entityOptions} from 'mathjax-full/js/util/Entities.js';

import 'mathjax-full/js/input/tex/base/BaseConfiguration.js';
import 'mathjax-full/js/input/tex/ams/AmsConfiguration.js';
import 'mathjax-full/js/input/tex/amscd/AmsCdConfiguration.js';
import 'mathjax-full/js/input/tex/boldsymbol/BoldsymbolConfiguration.js';
import 'mathjax-full/js/input/tex/braket/BraketConfiguration.js';
import 'mathjax-full/js/input/tex/cancel/CancelConfiguration.js';
import 'mathjax-full/js/input/tex/cases/CasesConfiguration.js';
import 'mathjax-full/js/input/tex/centernot/CenternotConfiguration.js';
import 'mathjax-full/js/input/tex/color/ColorConfiguration.js';
import 'mathjax-full/js/input/tex/enclose/EncloseConfiguration.js';
import 'mathjax-full/js/input/tex/extpfeil/ExtpfeilConfiguration.js';
import 'mathjax-full/js/input/tex/gensymb/GensymbConfiguration.js';
import 'mathjax-full/js/input/tex/mathtools/MathtoolsConfiguration.js';
import 'mathjax-full/js/input/tex/mhchem/MhchemConfiguration.js';
import 'mathjax-full/js/input/tex/newcommand/NewcommandConfiguration.js';
import 'mathjax-full/js/input/tex/physics/PhysicsConfiguration.js';
import 'mathjax-full/js/input/tex/textcomp/TextcompConfiguration.js';
import 'mathjax-full/js/input/tex/textmacros/TextMacrosConfiguration.js';
import 'mathjax-full/js/input/tex/upgreek/UpgreekConfiguration.js';

const PACKAGES = [
  'base', 'ams', 'amscd', 'boldsymbol', 'braket', 'cancel', 'cases', 'centernot', 'color',
  'enclose', 'extpfeil', 'gensymb', 'mathtools', 'mhchem', 'newcommand', 'physics',
  'textcomp', 'textmacros', 'upgreek',
];

// Unknown entities would be fetched from files; there are none to fetch.
entityOptions.loadMissingEntities = false;

let doc = null;
let adaptor = null;
let texJax = null;

// Definitions made by one formula (\def, \newcommand, \DeclareMathOperator,
// labels) must not leak into the next: each formula stands alone.
function forget() {
  const handlers = texJax.parseOptions.handlers;
  for (const name of ['new-Command', 'new-Environment', 'new-Delimiter', 'ams-declare-ops', 'mathtools-paired-delims']) {
    const map = handlers.retrieve(name);
    if (map && map.map) map.map.clear();
  }
  texJax.reset();
}

function setup(options) {
  const opts = options || {};
  // A negative limit means none (tests use it to make a formula that never ends).
  const maxMacros = typeof opts.maxMacros === 'number' ? (opts.maxMacros < 0 ? Infinity : opts.maxMacros) : 10000;
  adaptor = liteAdaptor();
  RegisterHTMLHandler(adaptor);
  const tex = texJax = new TeX({
    packages: PACKAGES,
    maxMacros,
    // Errors leave as exceptions instead of red boxes in the output.
    formatError(jax, err) { throw new Error(err.message || String(err)); },
  });
  const svg = new SVG({fontCache: 'none'});
  doc = mathjax.document('', {InputJax: tex, OutputJax: svg});
}

// `em`: the pixel size of the surrounding text (units given in px depend on it).
function render(tex, display, em) {
  if (!doc) setup({});
  const size = typeof em === 'number' && em > 0 ? em : 16;
  let svg;
  try {
    const node = doc.convert(String(tex), {display: !!display, em: size, ex: size / 2, containerWidth: 80 * size});
    svg = adaptor.innerHTML(node);
  } finally {
    forget();
  }
  if (svg.indexOf('data-mjx-error') >= 0 || svg.indexOf('data-mml-node="merror"') >= 0) {
    const m = /data-mjx-error="([^"]*)"/.exec(svg);
    throw new Error(m ? m[1] : 'error');
  }
  return svg;
}

globalThis.texSvg = {setup, render};
