#!/usr/bin/python3
"""Checks the terminal relay's frames and close codes from the outside.

Usage: terminal_relay_peer.py WS_BASE SESSION_PATH TOKEN
Prints one line per check; exits 0 when all held."""
import asyncio
import json
import sys

import websockets


async def main(base, path, token):
    headers = {"Authorization": "Bearer " + token}
    async with websockets.connect(base + path, extra_headers=headers) as ws:
        ready = json.loads(await ws.recv())
        assert ready["type"] == "ready", ready
        print("ready", ready.get("title", ""))
        await ws.send(json.dumps({"type": "resize", "cols": 100, "rows": 30}))
        await ws.send(b"stty size\r")
        seen = b""
        while b"30 100" not in seen:
            frame = await ws.recv()
            assert isinstance(frame, bytes), frame
            seen += frame
        print("size 30 100")
        await ws.send(b"exit 3\r")
        while True:
            frame = await ws.recv()
            if isinstance(frame, str):
                message = json.loads(frame)
                assert message == {"type": "exit", "code": 3}, message
                print("exit 3")
                break
        try:
            await ws.recv()
        except websockets.ConnectionClosed as closed:
            print("closed", closed.code)
    try:
        async with websockets.connect(base + "/v1/terminal/sessions/nope/ws", extra_headers=headers) as ws:
            await ws.recv()
    except websockets.ConnectionClosed as closed:
        print("unknown", closed.code)


if __name__ == "__main__":
    asyncio.run(main(*sys.argv[1:4]))
