#!/usr/bin/python3
"""Plays the server's side of the device link against the app's bridge.

Usage: device_link_peer.py TOKEN talk
       device_link_peer.py TOKEN refuse STATUS

Listens on a free port of 127.0.0.1 and prints "port N" first, then one line
per step it saw hold. "talk" expects the shared folder "work" with a.txt
holding "hello"; the test drives the bridge's clock between the steps:

  connection 1: hello, welcome, text ping and pong, read, search, a refused
    path; the bridge's first socket ping is answered, its second is not, so
    the bridge ends the link;
  connection 2: hello, then a frame that is no JSON object ends it;
  connection 3: hello, welcome, then a close with 4403.

"refuse" answers every upgrade with STATUS and counts them. Any check that
fails prints "FAIL ..." and exits 1."""
import asyncio
import http
import json
import re
import sys

import websockets
import websockets.legacy.server


def say(*words):
    print(*words, flush=True)


def fail(what):
    say("FAIL", what)
    sys.exit(1)


class Peer(websockets.legacy.server.WebSocketServerProtocol):
    """Answers the bridge's socket pings while `answer` allows."""

    answered = 0
    answer = 1
    pinged = None

    async def pong(self, data=b""):
        Peer.answered += 1
        n = Peer.answered
        if n <= Peer.answer:
            await super().pong(data)
        if Peer.pinged:
            Peer.pinged.put_nowait(n)


async def expect_json(ws):
    text = await ws.recv()
    if not isinstance(text, str):
        fail("binary frame")
    message = json.loads(text)
    if not isinstance(message, dict):
        fail("not an object: " + text)
    return text, message


async def hello(ws, token):
    if ws.path != "/v1/devices/connect":
        fail("path " + ws.path)
    if ws.request_headers.get("Authorization") != "Bearer " + token:
        fail("authorization " + str(ws.request_headers.get("Authorization")))
    _, m = await expect_json(ws)
    if m.get("type") != "hello":
        fail("first frame " + json.dumps(m))
    folders = m.get("folders")
    if not isinstance(folders, list) or len(folders) != 1:
        fail("folders " + json.dumps(folders))
    root = folders[0].get("root_id", "")
    if folders[0].get("alias") != "work" or not re.fullmatch(r"[0-9a-f]{32}", root):
        fail("folder " + json.dumps(folders[0]))
    return root


async def ask(ws, request):
    await ws.send(json.dumps(request))
    _, answer = await expect_json(ws)
    if answer.get("id") != request["id"]:
        fail("answer to another id: " + json.dumps(answer))
    return answer


async def first(ws, token):
    root = await hello(ws, token)
    say("hello work", root)
    await ws.send(json.dumps({"type": "welcome"}))
    await ws.send(json.dumps({"type": "ping"}))
    if await ws.recv() != '{"type":"pong"}':
        fail("no pong")
    say("pong")
    read = await ask(ws, {"id": "r1", "op": "read", "folder": "work", "path": "a.txt"})
    if read.get("ok") is not True or read.get("raw") != "hello" or read.get("lines") != 1:
        fail("read " + json.dumps(read))
    say("read hello")
    found = await ask(ws, {"id": "s1", "op": "search", "folder": "work", "pattern": "hel+o", "glob": "*.txt"})
    if found.get("matches") != ["a.txt:1: hello"] or found.get("truncated") is not False:
        fail("search " + json.dumps(found))
    say("search a.txt:1")
    out = await ask(ws, {"id": "x1", "op": "read", "folder": "work", "path": "../outside"})
    if out.get("ok") is not False or not isinstance(out.get("error"), str) or not out["error"]:
        fail("outside " + json.dumps(out))
    say("refused outside")
    # The bridge's own keep-alive: the first socket ping is answered; the
    # text ping after it shows the pong went out before it.
    if await Peer.pinged.get() != 1:
        fail("ping count")
    await ws.send(json.dumps({"type": "ping"}))
    if await ws.recv() != '{"type":"pong"}':
        fail("no pong after the socket ping")
    say("socket ping 1 answered")
    if await Peer.pinged.get() != 2:
        fail("ping count")
    say("socket ping 2 unanswered")
    try:
        await ws.recv()
        fail("a frame after the unanswered ping")
    except websockets.ConnectionClosed as closed:
        say("closed", closed.rcvd.code if closed.rcvd else "none")


async def second(ws, token):
    await hello(ws, token)
    say("hello again")
    await ws.send("[1,2]")
    try:
        await ws.recv()
        fail("a frame after the list")
    except websockets.ConnectionClosed as closed:
        say("closed after a list", closed.rcvd.code if closed.rcvd else "none")


async def third(ws, token):
    await hello(ws, token)
    await ws.send(json.dumps({"type": "welcome"}))
    await ws.close(code=4403, reason="revoked")
    say("revoked")


async def talk(token, port_ready):
    done = asyncio.get_running_loop().create_future()
    Peer.pinged = asyncio.Queue()
    steps = [first, second, third]

    async def handler(ws, _path=None):
        step = steps.pop(0) if steps else None
        if step is None:
            fail("a fourth connection")
        await step(ws, token)
        if not steps and not done.done():
            done.set_result(None)

    async with websockets.serve(handler, "127.0.0.1", 0, create_protocol=Peer, ping_interval=None,
                                max_size=1 << 20) as server:
        port_ready(server)
        await done


async def refuse(status, port_ready):
    count = 0

    async def check(path, headers):
        nonlocal count
        count += 1
        say("refused", status, count)
        return http.HTTPStatus(status), [("Content-Length", "0")], b""

    async def handler(ws, _path=None):
        fail("an upgrade went through")

    async with websockets.serve(handler, "127.0.0.1", 0, process_request=check, ping_interval=None) as server:
        port_ready(server)
        await asyncio.get_running_loop().create_future()


def main():
    token, mode = sys.argv[1], sys.argv[2]

    def port_ready(server):
        say("port", server.sockets[0].getsockname()[1])

    if mode == "talk":
        asyncio.run(talk(token, port_ready))
    elif mode == "refuse":
        asyncio.run(refuse(int(sys.argv[3]), port_ready))
    else:
        fail("mode " + mode)


if __name__ == "__main__":
    main()
