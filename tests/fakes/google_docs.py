#!/usr/bin/python3
"""A stand-in for the Google token and Docs endpoints, for tests on loopback.

Usage: google_docs.py PORT MODULUS_HEX EXPONENT_HEX CLIENT_EMAIL FIXTURE_DIR

POST /token             checks the RS256 assertion against the public key
                        (n, e) and answers an access token.
GET  /v1/documents/ID   answers FIXTURE_DIR/ID.json to that token.
GET  /img/NAME          answers FIXTURE_DIR/img/NAME as it is; refuses a
                        request that carries credentials.
"""
import base64
import hashlib
import json
import os
import re
import sys
import time
import urllib.parse
from http.server import ThreadingHTTPServer

from fake_http import QuietHandler

PORT = int(sys.argv[1])
N = int(sys.argv[2], 16)
E = int(sys.argv[3], 16)
EMAIL = sys.argv[4]
FIXTURES = sys.argv[5]
TOKEN = "fake-access-token"
TOKEN_URL = "http://127.0.0.1:%d/token" % PORT
SHA256_PREFIX = bytes.fromhex("3031300d060960864801650304020105000420")


def b64url(s):
    return base64.urlsafe_b64decode(s + "=" * (-len(s) % 4))


def verify(assertion):
    parts = assertion.split(".")
    if len(parts) != 3:
        return "not three parts"
    header = json.loads(b64url(parts[0]))
    claims = json.loads(b64url(parts[1]))
    if header.get("alg") != "RS256":
        return "alg"
    k = (N.bit_length() + 7) // 8
    sig = b64url(parts[2])
    if len(sig) != k:
        return "signature length"
    em = pow(int.from_bytes(sig, "big"), E, N).to_bytes(k, "big")
    digest = hashlib.sha256((parts[0] + "." + parts[1]).encode()).digest()
    t = SHA256_PREFIX + digest
    want = b"\x00\x01" + b"\xff" * (k - len(t) - 3) + b"\x00" + t
    if em != want:
        return "bad signature"
    now = time.time()
    if claims.get("iss") != EMAIL or claims.get("aud") != TOKEN_URL:
        return "iss/aud"
    if "drive.readonly" not in claims.get("scope", ""):
        return "scope"
    if not (claims.get("iat", 0) - 60 <= now < claims.get("exp", 0)):
        return "time"
    return None


class Handler(QuietHandler):
    def answer(self, status, body, ctype="application/json"):
        self.send_body(status, body.encode() if isinstance(body, str) else body, ctype)

    def do_POST(self):
        if self.path != "/token":
            return self.answer(404, "{}")
        n = int(self.headers.get("Content-Length", "0"))
        form = urllib.parse.parse_qs(self.rfile.read(n).decode())
        if form.get("grant_type") != ["urn:ietf:params:oauth:grant-type:jwt-bearer"]:
            return self.answer(400, '{"error":"unsupported_grant_type"}')
        why = verify(form.get("assertion", [""])[0])
        if why:
            return self.answer(400, json.dumps({"error": "invalid_grant", "error_description": why}))
        self.answer(200, json.dumps({"access_token": TOKEN, "expires_in": 3600, "token_type": "Bearer"}))

    def do_GET(self):
        m = re.fullmatch(r"/v1/documents/([A-Za-z0-9_-]+)", self.path)
        if m:
            if self.headers.get("Authorization") != "Bearer " + TOKEN:
                return self.answer(401, '{"error":{"code":401}}')
            path = os.path.join(FIXTURES, m.group(1) + ".json")
            if not os.path.exists(path):
                return self.answer(404, '{"error":{"code":404,"message":"Requested entity was not found."}}')
            with open(path, "rb") as f:
                return self.answer(200, f.read())
        m = re.fullmatch(r"/img/([A-Za-z0-9_.-]+)", self.path)
        if m:
            if self.headers.get("Authorization"):
                return self.answer(403, "credentials sent")
            path = os.path.join(FIXTURES, "img", m.group(1))
            if not os.path.exists(path):
                return self.answer(404, "")
            with open(path, "rb") as f:
                return self.answer(200, f.read(), "application/octet-stream")
        self.answer(404, "{}")


ThreadingHTTPServer(("127.0.0.1", PORT), Handler).serve_forever()
