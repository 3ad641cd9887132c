#!/usr/bin/env python3
"""Orders sidebar chat rows: running, unread, pinned, the rest; latest
activity first within a band, rows without a time last, ties in input order.

Reads {"open": chat id or null, "rows": [...]} from the file named by the
first argument and prints the ordered ids as a JSON list. A row runs when
its "running" is true."""

import json
import sys
from datetime import datetime


def ts(row, key):
    v = row.get(key)
    if not isinstance(v, str) or not v:
        return None
    try:
        return datetime.fromisoformat(v)
    except ValueError:
        return None


def latest_first(t):
    # Rows without a time sort after every time.
    return (1, 0) if t is None else (0, -t.timestamp())


def key(indexed, open_id):
    pos, row = indexed
    running = row.get("running") is True
    unread = (not running and row.get("unread") is True
              and (row.get("id") != open_id or row.get("marked_unread") is True))
    has_pinned = row.get("pinned_at") is not None
    pinned = has_pinned or row.get("pinned_top") is True
    band = 0 if running else 1 if unread else 2 if pinned else 3
    last_user, updated = ts(row, "last_user_at"), ts(row, "updated_at")
    if band == 1:
        times = [t for t in (last_user, updated) if t is not None]
        activity = max(times) if times else None
    else:
        activity = last_user if last_user is not None else updated
    pin = (0 if has_pinned else 1, latest_first(ts(row, "pinned_at"))) if band == 2 else (0, (0, 0))
    return (band, pin, latest_first(activity), pos)


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        data = json.load(f)
    rows = list(enumerate(data["rows"]))
    rows.sort(key=lambda r: key(r, data.get("open")))
    print(json.dumps([r.get("id") for _, r in rows]))


main()
