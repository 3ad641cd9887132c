// The formats menu's text rules as a browser runs them. Input: a JSON file
// with a list of texts; output: per text {"place", "numbers", "foreign"}.
'use strict';

const fs = require('fs');

const prose = (t) => t.replace(/```[\s\S]*?(?:```|$)/g, ' ');
const place = new RegExp(
  'velmora-places|ui-places|(?<![\\p{L}\\d])(?:ул\\.|улица|улице|улицу|проспект|пр-т|переулок|набережная|площадь|шоссе|street|avenue|road)(?![\\p{L}\\d])|[路街道巷]\\s*\\d*号?',
  'iu');
const numbers = (t) => (prose(t).match(/(?<![\p{L}\d])\d+(?:[.,]\d+)?/gu) || []).length;
const foreign = (t) => {
  const p = prose(t);
  const cyr = (p.match(/[а-яА-ЯёЁ]/g) || []).length;
  const other = (p.match(/[A-Za-z\u4E00-\u9FFF\u3040-\u30FF\uAC00-\uD7AF]/g) || []).length;
  return other > cyr;
};

const texts = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
process.stdout.write(JSON.stringify(texts.map((t) => ({ place: place.test(t), numbers: numbers(t), foreign: foreign(t) }))));
