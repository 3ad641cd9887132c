#!/usr/bin/env python3
"""The assistant's clock texts for a time zone, worked out with zoneinfo.

Usage: assistant_times.py ZONE START < {"input": {...}, "now": seconds}

"input" holds "days", "times" and "paused_until" as given to the probe; "now"
is the Unix time the probe saw. START ("YYYY-MM-DD HH:MM:SS" wall time in
ZONE) is when the faked clock began. Prints {"titles", "captions", "clock24",
"clock12", "stops", "started"} as JSON; "started" says whether "now" lies
within ten minutes after START (either reading of an ambiguous wall time)."""

import json
import re
import sys
from datetime import date, datetime
from zoneinfo import ZoneInfo

MONTHS = ["января", "февраля", "марта", "апреля", "мая", "июня", "июля",
          "августа", "сентября", "октября", "ноября", "декабря"]
DATE = re.compile(r"^\d{4}-\d{2}-\d{2}$")
INSTANT = re.compile(r"^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(Z|[+-]\d{2}:\d{2})$")


def instant(text, zone):
    if not isinstance(text, str) or not INSTANT.match(text):
        return None
    try:
        return datetime.fromisoformat(text.replace("Z", "+00:00")).astimezone(zone)
    except ValueError:
        return None


def day_title(text, today, zone):
    if DATE.match(text):
        try:
            d = date.fromisoformat(text)
        except ValueError:
            return text
    else:
        at = instant(text, zone)
        if at is None:
            return text
        d = at.date()
    title = f"{d.day} {MONTHS[d.month - 1]}"
    ago = (today - d).days
    return {0: "Сегодня, ", 1: "Вчера, "}.get(ago, "") + title


def clock12(at):
    h = at.hour % 12 or 12
    return f"{h}:{at.minute:02d} {'PM' if at.hour >= 12 else 'AM'}"


def main():
    zone = ZoneInfo(sys.argv[1])
    start = datetime.strptime(sys.argv[2], "%Y-%m-%d %H:%M:%S")
    given = json.load(sys.stdin)
    spec, now = given["input"], given["now"]
    today = datetime.fromtimestamp(now, zone).date()
    starts = {start.replace(tzinfo=zone, fold=f).timestamp() for f in (0, 1)}
    out = {
        "titles": [day_title(d, today, zone) for d in spec["days"]],
        "captions": [],
        "clock24": [],
        "clock12": [],
        "stops": [],
        "started": any(0 <= now - s <= 600 for s in starts),
    }
    for t in spec["times"]:
        at = instant(t, zone)
        hm = "" if at is None else f"{at.hour:02d}:{at.minute:02d}"
        if hm:
            out["captions"].append(hm)  # an entry without a time has no caption line
        out["clock24"].append(hm)
        out["clock12"].append("" if at is None else clock12(at))
    for u in spec["paused_until"]:
        at = instant(u, zone)
        text = "Остановлено — поручений: 1"
        if at is not None:
            text += f". Дежурство и мониторы на паузе до {at.hour:02d}:{at.minute:02d}"
        out["stops"].append(text)
    print(json.dumps(out, ensure_ascii=False))


if __name__ == "__main__":
    main()
