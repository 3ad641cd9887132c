#!/usr/bin/python3
"""Facts about picture files as Pillow reads them, one JSON line per file:
format, stored size, EXIF orientation, frame count, the size after the
orientation is applied ("upright"), and, in the upright picture, the mean
colour around the centre of each quarter and the alpha of the top-left
pixel."""

import json
import sys

from PIL import Image, ImageOps


def mean(img, cx, cy, r=10):
    box = img.crop((max(cx - r, 0), max(cy - r, 0), cx + r + 1, cy + r + 1))
    pixels = list(box.getdata())
    return [round(sum(p[i] for p in pixels) / len(pixels)) for i in range(4)]


def facts(path):
    with Image.open(path) as im:
        out = {
            "format": im.format,
            "w": im.width,
            "h": im.height,
            "mode": im.mode,
            "frames": getattr(im, "n_frames", 1),
            "orientation": im.getexif().get(0x0112),
        }
        up = ImageOps.exif_transpose(im).convert("RGBA")
        w, h = up.size
        out["upright"] = [w, h]
        out["quarters"] = [mean(up, w // 4, h // 4), mean(up, 3 * w // 4, h // 4),
                           mean(up, w // 4, 3 * h // 4), mean(up, 3 * w // 4, 3 * h // 4)]
        out["alpha00"] = up.getpixel((0, 0))[3]
        return out


for path in sys.argv[1:]:
    try:
        line = facts(path)
    except Exception as e:  # a file Pillow cannot read is a fact too
        line = {"error": str(e)}
    line["path"] = path
    print(json.dumps(line), flush=True)
