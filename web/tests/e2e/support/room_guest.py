"""A guest of a shared workspace that speaks to the room on its own.

It unlocks the password link for a session token, reads the bootstrap with
it, joins the room's socket with that session and sends the operations it is
given, one after another, each once the room answered the one before. What
it learned goes to standard output as JSON lines: the welcome, then one line
per operation with the room's answer.

Steps come as a JSON list on standard input. A step is either {"op": {...}}
or {"addLayer": {...}}, which puts the bootstrap's workspace record with one
more layer, as a guest's own client does after the room protects the owner's.
"""

import argparse
import asyncio
import json
import sys
import time
import urllib.parse
import urllib.request
import uuid

import websockets


def request(url, *, headers, body=None):
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(url, data=data, headers=headers, method="POST" if body is not None else "GET")
    if body is not None:
        req.add_header("Content-Type", "application/json")
    with urllib.request.urlopen(req, timeout=15) as reply:
        return json.loads(reply.read().decode())


def op_id():
    return f"{int(time.time() * 1000):016d}-{uuid.uuid4()}"


async def answer_to(socket, wanted, deadline):
    while True:
        raw = await asyncio.wait_for(socket.recv(), timeout=max(0.1, deadline - time.monotonic()))
        message = json.loads(raw)
        if message.get("type") in ("op-ack", "error") and message.get("opId") == wanted:
            return message


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--server", required=True)
    parser.add_argument("--token", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--nickname", default="不速之客")
    args = parser.parse_args()
    steps = json.load(sys.stdin)

    token = urllib.parse.quote(args.token, safe="")
    base = args.server.rstrip("/")
    headers = {"X-Velto-Share-Token": args.token}
    unlocked = request(f"{base}/api/share/{token}/unlock", headers=headers, body={"password": args.password})
    session = unlocked["sessionToken"]
    headers["X-Velto-Share-Session"] = session
    bootstrap = request(f"{base}/api/share/{token}/bootstrap", headers=headers)
    workspace = bootstrap["workspace"]

    query = urllib.parse.urlencode(
        {"nickname": args.nickname, "session": session, "cursor": str(bootstrap.get("cursor", 0))}
    )
    address = base.replace("http://", "ws://", 1).replace("https://", "wss://", 1)
    async with websockets.connect(f"{address}/api/share/{token}/ws?{query}") as socket:
        welcome = json.loads(await asyncio.wait_for(socket.recv(), timeout=15))
        print(json.dumps({"welcome": {k: welcome.get(k) for k in ("type", "role", "permission")}}), flush=True)
        for step in steps:
            if "addLayer" in step:
                layers = [*workspace.get("layers", []), step["addLayer"]]
                workspace = {**workspace, "layers": layers, "updatedAt": int(time.time() * 1000)}
                op = {
                    "documentId": workspace["id"],
                    "collection": "documents",
                    "entityId": workspace["id"],
                    "action": "put",
                    "value": workspace,
                }
            else:
                op = dict(step["op"])
            op.setdefault("opId", op_id())
            op.setdefault("timestamp", int(time.time() * 1000))
            await socket.send(json.dumps({"type": "op", "op": op}))
            answer = await answer_to(socket, op["opId"], time.monotonic() + 15)
            print(json.dumps({"opId": op["opId"], "answer": answer.get("type"), "code": answer.get("code")}), flush=True)


asyncio.run(main())
