#!/usr/bin/python3
"""A stand-in for an OpenAI-compatible chat-completion service, for tests.

Listens on 127.0.0.1 (port 0 unless --port), prints "PORT <n>" on its first
line of output, records every request and answers each POST .../chat/completions
with the next queued step (a 500 when none is queued).

Control routes:
  POST /_play      body: a JSON list of steps, appended to the queue
  POST /_reset     clears the queue, the records and the events
  GET  /_requests  the recorded requests: [{"path", "headers", "body"}]
  GET  /_events    what happened to the connections: [{"kind", "request"}]
                   kinds: "disconnected" (the client went away during a stall)

Steps (every step may carry "delay_ms": wait before answering, and
"piece_delay_ms": wait between streamed chunks):
  {"text": ["Hel", "lo"]}            streamed reply: role chunk, one chunk per
                                     piece, finishing chunk, [DONE]
  {"tool_calls": [{"id", "name", "arguments", "pieces": n}], "text": "..."}
                                     streamed reply calling tools; arguments
                                     are split into n pieces (default 2)
  {"refusal": ["I can", "not"]}      streamed refusal
  {"chunks": [{...}, ...], "done": true}   the given chunks as they are
  {"stall_after": n, ...stream step} the first n chunks, then silence until
                                     the client goes away
  {"stall": true}                    silence before any answer
  {"json": value}                    non-streamed reply whose content is value as JSON text
  {"content": "text"}                non-streamed reply with that content (a fenced answer, prose)
  {"no_choices": true}               non-streamed reply without choices
  {"status": 500, "body": {...}}     an error answer
"""
import argparse
import json
import select
import sys
import threading
import time
from http.server import ThreadingHTTPServer

from fake_http import QuietHandler

LOCK = threading.Lock()
QUEUE = []
REQUESTS = []
EVENTS = []
COUNTER = [0]


def chunk(cid, model, delta, finish=None):
    return {
        "id": cid,
        "object": "chat.completion.chunk",
        "created": int(time.time()),
        "model": model,
        "choices": [{"index": 0, "delta": delta, "finish_reason": finish}],
    }


def stream_chunks(step, model, cid):
    if "chunks" in step:
        return list(step["chunks"])
    out = []
    if "tool_calls" in step:
        calls = step["tool_calls"]
        text = step.get("text")
        if text:
            out.append(chunk(cid, model, {"role": "assistant", "content": text}))
        for i, call in enumerate(calls):
            head = {"tool_calls": [{
                "index": i, "id": call.get("id", "call_%d" % i), "type": "function",
                "function": {"name": call["name"], "arguments": ""}}]}
            if i == 0 and not text:
                head = dict({"role": "assistant", "content": None}, **head)
            out.append(chunk(cid, model, head))
            args = call.get("arguments", "{}")
            n = max(1, int(call.get("pieces", 2)))
            size = (len(args) + n - 1) // n or 1
            for k in range(0, len(args), size):
                out.append(chunk(cid, model, {"tool_calls": [{
                    "index": i, "function": {"arguments": args[k:k + size]}}]}))
        out.append(chunk(cid, model, {}, "tool_calls"))
        return out
    if "refusal" in step:
        out.append(chunk(cid, model, {"role": "assistant", "content": None, "refusal": ""}))
        for piece in step["refusal"]:
            out.append(chunk(cid, model, {"content": None, "refusal": piece}))
        out.append(chunk(cid, model, {}, "stop"))
        return out
    out.append(chunk(cid, model, {"role": "assistant", "content": ""}))
    for piece in step.get("text", []):
        out.append(chunk(cid, model, {"content": piece}))
    out.append(chunk(cid, model, {}, "stop"))
    return out


class Handler(QuietHandler):
    protocol_version = "HTTP/1.0"

    def reply(self, status, body, ctype="application/json"):
        self.send_body(status, body if isinstance(body, bytes) else json.dumps(body).encode(), ctype)

    def body(self):
        n = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(n) if n else b""
        try:
            return json.loads(raw) if raw else None
        except ValueError:
            return raw.decode("utf-8", "replace")

    def do_GET(self):
        with LOCK:
            if self.path == "/_requests":
                return self.reply(200, REQUESTS)
            if self.path == "/_events":
                return self.reply(200, EVENTS)
        self.reply(404, {"error": {"message": "not found"}})

    def wait_gone(self, index, limit=120):
        """Holds the connection silently until the client closes it."""
        end = time.time() + limit
        sock = self.connection
        while time.time() < end:
            r, _, _ = select.select([sock], [], [], 0.2)
            if r:
                try:
                    data = sock.recv(1024)
                except OSError:
                    data = b""
                if not data:
                    with LOCK:
                        EVENTS.append({"kind": "disconnected", "request": index})
                    return

    def do_POST(self):
        body = self.body()
        if self.path == "/_play":
            with LOCK:
                QUEUE.extend(body or [])
            return self.reply(200, {"queued": len(QUEUE)})
        if self.path == "/_reset":
            with LOCK:
                QUEUE.clear()
                REQUESTS.clear()
                EVENTS.clear()
            return self.reply(200, {})
        if not self.path.endswith("/chat/completions"):
            return self.reply(404, {"error": {"message": "not found"}})
        with LOCK:
            index = len(REQUESTS)
            REQUESTS.append({"path": self.path, "headers": {k.lower(): v for k, v in self.headers.items()},
                             "body": body})
            step = QUEUE.pop(0) if QUEUE else {"status": 500, "body": {"error": {"message": "no scenario"}}}
            COUNTER[0] += 1
            cid = "chatcmpl-%d" % COUNTER[0]
        model = body.get("model", "") if isinstance(body, dict) else ""
        if step.get("delay_ms"):
            time.sleep(step["delay_ms"] / 1000.0)
        if step.get("stall"):
            return self.wait_gone(index)
        if "status" in step:
            return self.reply(step["status"], step.get("body", {"error": {"message": "failure"}}))
        if isinstance(body, dict) and body.get("stream"):
            return self.stream(step, model, cid, index)
        if step.get("no_choices"):
            return self.reply(200, {"id": cid, "object": "chat.completion", "model": model, "choices": []})
        content = json.dumps(step["json"]) if "json" in step else step.get("content", "")
        self.reply(200, {"id": cid, "object": "chat.completion", "model": model, "choices": [{
            "index": 0, "message": {"role": "assistant", "content": content}, "finish_reason": "stop"}]})

    def stream(self, step, model, cid, index):
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.end_headers()
        chunks = stream_chunks(step, model, cid)
        stall = step.get("stall_after")
        pause = step.get("piece_delay_ms", 0) / 1000.0
        try:
            for i, c in enumerate(chunks):
                if stall is not None and i >= stall:
                    return self.wait_gone(index)
                self.wfile.write(("data: " + json.dumps(c) + "\n\n").encode())
                self.wfile.flush()
                if pause:
                    time.sleep(pause)
            if stall is not None:
                return self.wait_gone(index)
            if step.get("done", True):
                self.wfile.write(b"data: [DONE]\n\n")
                self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError):
            with LOCK:
                EVENTS.append({"kind": "disconnected", "request": index})


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, default=0)
    args = ap.parse_args()
    ThreadingHTTPServer.daemon_threads = True
    ThreadingHTTPServer.request_queue_size = 128
    srv = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    sys.stdout.write("PORT %d\n" % srv.server_address[1])
    sys.stdout.flush()
    srv.serve_forever()


if __name__ == "__main__":
    main()
