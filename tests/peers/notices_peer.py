#!/usr/bin/env python3
"""A notices feed over aiohttp for the app's loop to run against.

It listens on 127.0.0.1 (a free port), prints "port N" and then one line per
event: "got PATH QUERY" for each request, "held N" whenever a poll starts
waiting (N polls held), "cut" for an answer dropped half-way, and "ok ..."
for each command. Commands come one JSON object a line on standard input:

  {"add": {...}}   add a notice (it gets the next seq when it has none)
  {"cut": N}       drop the link half-way through the next N answers
  {"release": true} answer every held poll now

GET /v1/notices?after=&limit= answers at once; GET /v1/notices/wait?after=
&timeout= holds the request until a notice after `after` exists, a release
comes or `timeout` seconds pass (35 by default). It ends with its input.
"""

import asyncio
import json
import sys

from aiohttp import web


class Feed:
    def __init__(self):
        self.notices = []
        self.last_seq = 0
        self.cuts = 0
        self.held = 0
        self.changed = asyncio.Condition()
        self.released = 0

    def after(self, seq):
        return [n for n in self.notices if n["seq"] > seq]

    def page(self, seq, limit=50):
        return {"items": self.after(seq)[:limit], "last_seq": self.last_seq}


def say(line):
    print(line, flush=True)


def number(request, name, default):
    try:
        return int(request.query.get(name, default))
    except ValueError:
        return default


async def answer(request, feed, body):
    data = json.dumps(body).encode()
    if feed.cuts > 0:
        feed.cuts -= 1
        response = web.StreamResponse(headers={"Content-Type": "application/json"})
        response.content_length = len(data)
        await response.prepare(request)
        await response.write(data[: len(data) // 2])
        say("cut")
        request.transport.close()
        return response
    return web.json_response(body)


async def notices(request):
    feed = request.app["feed"]
    say(f"got {request.path} {request.query_string}")
    return await answer(request, feed, feed.page(number(request, "after", 0), number(request, "limit", 50)))


async def wait(request):
    feed = request.app["feed"]
    say(f"got {request.path} {request.query_string}")
    seq = number(request, "after", 0)
    timeout = min(max(number(request, "timeout", 35), 0), 60)
    released = feed.released
    async with feed.changed:
        if not feed.after(seq):
            feed.held += 1
            say(f"held {feed.held}")
            try:
                await asyncio.wait_for(
                    feed.changed.wait_for(lambda: feed.after(seq) or feed.released != released),
                    timeout,
                )
            except asyncio.TimeoutError:
                pass
            finally:
                feed.held -= 1
    return await answer(request, feed, feed.page(seq))


async def commands(feed, stop):
    loop = asyncio.get_running_loop()
    reader = asyncio.StreamReader()
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)
    while True:
        line = await reader.readline()
        if not line:
            break
        try:
            command = json.loads(line)
        except ValueError:
            say("bad command")
            continue
        async with feed.changed:
            if "add" in command:
                notice = dict(command["add"])
                if "seq" not in notice:
                    notice["seq"] = feed.last_seq + 1
                feed.last_seq = max(feed.last_seq, notice["seq"])
                feed.notices.append(notice)
                say(f"ok add {notice['seq']}")
            if "cut" in command:
                feed.cuts += int(command["cut"])
                say(f"ok cut {feed.cuts}")
            if command.get("release"):
                feed.released += 1
                say("ok release")
            feed.changed.notify_all()
    stop.set()


async def main():
    feed = Feed()
    app = web.Application()
    app["feed"] = feed
    app.router.add_get("/v1/notices", notices)
    app.router.add_get("/v1/notices/wait", wait)
    runner = web.AppRunner(app, access_log=None)
    await runner.setup()
    site = web.TCPSite(runner, "127.0.0.1", 0)
    await site.start()
    port = site._server.sockets[0].getsockname()[1]
    say(f"port {port}")
    stop = asyncio.Event()
    reading = asyncio.ensure_future(commands(feed, stop))
    await stop.wait()
    reading.cancel()
    await runner.cleanup()


if __name__ == "__main__":
    asyncio.run(main())
