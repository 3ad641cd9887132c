#!/usr/bin/python3
"""Plays the assistant's live socket against the app's live controller.

Usage: live_peer.py TICKET

Listens on a free port of 127.0.0.1 and prints "port N" first. The one talk:
the address must carry ?ticket=TICKET&lang=ru&rate=24000 (else it closes
with 4403); "ready", then after "caps" the assistant speaks: a transcript,
reply PCM of 3 bytes and then 1 byte, frames that are not JSON objects, a
"state" of another word; the microphone's PCM is awaited, and a "stop" is
answered by the close with 1000. Each step seen prints a line; a check that
fails prints "FAIL ..." and exits 1."""
import asyncio
import json
import sys
import urllib.parse

import websockets


def say(*words):
    print(*words, flush=True)


def fail(what):
    say("FAIL", what)
    sys.exit(1)


async def talk(ws, ticket):
    url = urllib.parse.urlsplit(ws.path)
    query = urllib.parse.parse_qs(url.query)
    if url.path != "/v1/assistant/live/socket" or query.get("ticket") != [ticket]:
        await ws.close(4403, "bad ticket")
        say("refused")
        return
    if query.get("lang") != ["ru"] or query.get("rate") != ["24000"]:
        fail("query " + url.query)
    say("open")
    await ws.send(json.dumps({"type": "ready", "provider": "openai", "voice": "auto", "max_seconds": 600}))
    caps = json.loads(await ws.recv())
    if caps != {"type": "caps", "echo_guard": 1}:
        fail("caps " + json.dumps(caps))
    say("caps")
    for bad in ["not json", "[1]", '{"type": "state", "v": "dancing"}', '{"type": 5}']:
        await ws.send(bad)
    await ws.send(json.dumps({"type": "state", "v": "speaking"}))
    await ws.send(json.dumps({"type": "transcript", "role": "assistant", "text": "Привет!", "final": True}))
    await ws.send(bytes([1, 2, 3]))
    await ws.send(bytes([4]))
    mic = await ws.recv()
    if not isinstance(mic, bytes) or len(mic) == 0:
        fail("mic " + repr(mic)[:40])
    say("mic", len(mic))
    while True:
        m = await ws.recv()
        if isinstance(m, str) and json.loads(m).get("type") == "stop":
            break
    say("stop")
    await ws.close(1000, "bye")


async def main():
    ticket = sys.argv[1]
    done = asyncio.get_running_loop().create_future()

    async def handler(ws, path=None):
        try:
            await talk(ws, ticket)
        finally:
            if not done.done():
                done.set_result(True)

    async with websockets.serve(handler, "127.0.0.1", 0) as server:
        say("port", server.sockets[0].getsockname()[1])
        await asyncio.wait_for(done, 60)
        await asyncio.sleep(0.2)


asyncio.run(main())
