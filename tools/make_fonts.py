#!/usr/bin/env python3
"""Builds the app's static font files from variable and per-weight sources.

Qt 6.4 can neither set variable-font axes nor switch OpenType features, so
every weight the text styles can ask for becomes its own static instance, and
features that the styles always want are baked into the character map. The
files get family names of their own: they never clash with the same fonts
installed on the system, and modified fonts may not keep a reserved font name
(Source Serif 4 reserves "Source").

  inter  VelmoraSans-<w>.ttf, VelmoraSansTnum-<w>.ttf  w = 100..900, from Inter;
         "cv11" baked in, the Tnum family adds "tnum". "ss03" is a contextual
         substitution in this build of Inter, which a character map cannot
         express, so it is left out.
  serif  VelmoraSerif-<w>.ttf  w = 200..900, from Source Serif 4 at its default
         optical size; the script subsets of the web font merged into one
         file. Its default figures are already tabular: no Tnum family.
  mono   VelmoraMono-<w>.ttf   w = 100..800, renamed JetBrains Mono files

Usage: make_fonts.py KIND SOURCE OUT_DIR
       make_fonts.py --list KIND     prints the file names KIND makes
SOURCE is the variable font file (inter), the folder of web-font files (serif)
or the folder of static files (mono).
"""

import copy
import os
import sys
import tempfile
from concurrent.futures import ProcessPoolExecutor

from fontTools.merge import Merger
from fontTools.ttLib import TTFont
from fontTools.varLib import instancer

STYLE_NAMES = {
    100: "Thin", 200: "ExtraLight", 300: "Light", 400: "Regular", 500: "Medium",
    600: "SemiBold", 700: "Bold", 800: "ExtraBold", 900: "Black",
}

INTER_WEIGHTS = range(100, 1000, 100)
SERIF_WEIGHTS = range(200, 1000, 100)
MONO_WEIGHTS = range(100, 900, 100)
SERIF_SUBSETS = ["latin", "latin-ext", "cyrillic", "cyrillic-ext", "greek", "vietnamese"]
SERIF_OPSZ = 20  # the design's default optical size; no static file per size
SANS, SANS_TNUM, SERIF, MONO = "Velmora Sans", "Velmora Sans Tnum", "Velmora Serif", "Velmora Mono"


def file_name(family, weight):
    return f"{family.replace(' ', '')}-{weight}.ttf"


def outputs(kind):
    """The file names a kind produces, in the order the CMake rule lists them."""
    if kind == "inter":
        return [file_name(fam, w) for fam in (SANS, SANS_TNUM) for w in INTER_WEIGHTS]
    if kind == "serif":
        return [file_name(SERIF, w) for w in SERIF_WEIGHTS]
    if kind == "mono":
        return [file_name(MONO, w) for w in MONO_WEIGHTS]
    raise SystemExit(f"unknown kind {kind!r}")


def single_substitutions(font, tag):
    """Glyph-to-glyph mapping of the feature's single substitutions, in lookup order."""
    if "GSUB" not in font:
        return {}
    table = font["GSUB"].table
    indices = []
    for record in table.FeatureList.FeatureRecord:
        if record.FeatureTag == tag:
            for i in record.Feature.LookupListIndex:
                if i not in indices:
                    indices.append(i)
    mapping = {}
    for i in sorted(indices):
        lookup = table.LookupList.Lookup[i]
        for sub in lookup.SubTable:
            kind = lookup.LookupType
            if kind == 7:  # extension: the real subtable is inside
                kind, sub = sub.ExtensionLookupType, sub.ExtSubTable
            if kind != 1:
                continue
            for src, dst in sub.mapping.items():
                mapping.setdefault(src, dst)
    return mapping


def bake_features(font, tags):
    """Points the character map at the glyphs the features substitute."""
    for tag in tags:
        mapping = single_substitutions(font, tag)
        if not mapping:
            raise SystemExit(f"feature {tag!r} has no single substitutions")
        for table in font["cmap"].tables:
            if table.isUnicode():
                for cp, glyph in list(table.cmap.items()):
                    if glyph in mapping:
                        table.cmap[cp] = mapping[glyph]


def set_names(font, family, weight):
    style = STYLE_NAMES[weight]
    ps_family = family.replace(" ", "")
    name = font["name"]
    for record in list(name.names):
        if record.nameID in (1, 2, 3, 4, 6, 16, 17, 21, 22, 25) or record.nameID >= 256:
            name.names.remove(record)
    values = {1: family, 2: style, 3: f"{ps_family}-{style}", 4: f"{family} {style}",
              6: f"{ps_family}-{style}", 16: family, 17: style}
    for name_id, value in values.items():
        name.setName(value, name_id, 3, 1, 0x409)
        name.setName(value, name_id, 1, 0, 0)
    os2 = font["OS/2"]
    os2.usWeightClass = weight
    # fsSelection: italic 0, bold 5, regular 6; macStyle: bold 0.
    os2.fsSelection &= ~((1 << 0) | (1 << 5) | (1 << 6))
    os2.fsSelection |= (1 << 5) if weight == 700 else (1 << 6) if weight == 400 else 0
    font["head"].macStyle = 1 if weight == 700 else 0
    for table in ("STAT", "fvar", "avar", "gvar", "HVAR", "MVAR", "cvar"):
        if table in font:
            del font[table]


def save(font, path):
    font.flavor = None
    tmp = path + ".tmp"
    font.save(tmp)
    os.replace(tmp, path)


def pin(font, weight, extra=None):
    axes = {a.axisTag: a for a in font["fvar"].axes}
    limits = {"wght": min(max(weight, axes["wght"].minValue), axes["wght"].maxValue)}
    limits.update(extra or {})
    return instancer.instantiateVariableFont(font, limits, updateFontNames=False)


def inter_weight(source, out_dir, weight):
    base = pin(TTFont(source), weight)
    bake_features(base, ["cv11"])
    tnum = copy.deepcopy(base)
    set_names(base, SANS, weight)
    save(base, os.path.join(out_dir, file_name(SANS, weight)))
    bake_features(tnum, ["tnum"])
    set_names(tnum, SANS_TNUM, weight)
    save(tnum, os.path.join(out_dir, file_name(SANS_TNUM, weight)))


def serif_sources(source_dir):
    files = []
    for subset in SERIF_SUBSETS:
        path = os.path.join(source_dir, f"source-serif-4-{subset}-standard-normal.woff2")
        if not os.path.exists(path):
            raise SystemExit(f"missing {path}")
        files.append(path)
    return files


def merge(parts):
    # The merger reads files, so the parts go through a scratch folder.
    with tempfile.TemporaryDirectory() as scratch:
        paths = []
        for i, part in enumerate(parts):
            paths.append(os.path.join(scratch, f"{i}.ttf"))
            save(part, paths[-1])
        return Merger().merge(paths)


def serif_weight(source_dir, out_dir, weight):
    parts = [pin(TTFont(p), weight, {"opsz": SERIF_OPSZ}) for p in serif_sources(source_dir)]
    path = os.path.join(out_dir, file_name(SERIF, weight))
    font = merge(parts)
    set_names(font, SERIF, weight)
    save(font, path)


def mono_weight(source_dir, out_dir, weight):
    path = os.path.join(source_dir, f"JetBrainsMono-{STYLE_NAMES[weight]}.ttf")
    font = TTFont(path)
    set_names(font, MONO, weight)
    save(font, os.path.join(out_dir, file_name(MONO, weight)))


def main(argv):
    if len(argv) == 3 and argv[1] == "--list":
        print(";".join(outputs(argv[2])))
        return
    if len(argv) != 4:
        raise SystemExit(__doc__)
    kind, source, out_dir = argv[1:]
    os.makedirs(out_dir, exist_ok=True)
    work = {"inter": (inter_weight, INTER_WEIGHTS), "serif": (serif_weight, SERIF_WEIGHTS),
            "mono": (mono_weight, MONO_WEIGHTS)}
    if kind not in work:
        raise SystemExit(f"unknown kind {kind!r}")
    fn, weights = work[kind]
    with ProcessPoolExecutor(max_workers=min(len(weights), os.cpu_count() or 1)) as pool:
        for future in [pool.submit(fn, source, out_dir, w) for w in weights]:
            future.result()
    missing = [f for f in outputs(kind) if not os.path.exists(os.path.join(out_dir, f))]
    if missing:
        raise SystemExit(f"not written: {missing}")


if __name__ == "__main__":
    main(sys.argv)
