#!/usr/bin/env python3
"""A library server that answers pings and library lists properly and then misbehaves on
the file list, on 127.0.0.1 only, for measuring what a client makes of it:

  hostile_peer.py MODE [--port N] [--key KEY]

MODE: unframed  500 MB without the protocol's ending, with its Content-Length
      trickle   a proper answer, 40 bytes a second
      badcrc    a proper answer with a wrong check value
      bomb      a small bzip2 stream that unpacks to 1 GiB of zeros

The port it listens on is printed on the first line. It stops by itself after ten minutes.
"""
import argparse
import base64
import bz2
import http.server
import threading
import time
import urllib.parse


def xor_scramble(data: bytes, key: bytes) -> bytes:
    out = bytearray(data)
    m = len(key) - 1
    s = m & 0xFF
    j = m
    for i, b in enumerate(out):
        if not s & 8:
            s ^= 1
        s = ~s & 0xFF
        s = ((s >> 1) | ((s & 1) << 7)) & 0xFF
        out[i] = key[j] ^ s ^ b
        j -= 1
        if j < 0:
            j = m
    return bytes(out)


def crc_register(data: bytes) -> int:
    import zlib
    value = (~zlib.crc32(data)) & 0xFFFFFFFF
    return value - (1 << 32) if value >= 1 << 31 else value


def framed(payload: bytes) -> bytes:
    return payload + b"[" + str(crc_register(payload)).encode() + b":ok][rpc]"


BOMB = b""


def main() -> None:
    global BOMB
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=["unframed", "trickle", "badcrc", "bomb"])
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--key", default="quill")
    args = parser.parse_args()
    key = args.key.encode()
    if args.mode == "bomb":
        BOMB = bz2.compress(b"\0" * (1 << 30), 9)
    records = b"".join(b"file=Shelf\\Book%d.txt;crc=1;len=10\r\n" % i for i in range(20))

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *unused):
            pass

        def send_body(self, body: bytes, length=None, rate=None):
            self.send_response(200)
            self.send_header("Content-Length", str(len(body) if length is None else length))
            self.end_headers()
            if rate:
                for i in range(0, len(body), rate):
                    self.wfile.write(body[i:i + rate])
                    self.wfile.flush()
                    time.sleep(1)
            else:
                self.wfile.write(body)

        def do_GET(self):
            query = urllib.parse.parse_qs(urllib.parse.urlparse(self.path).query)
            data = query.get("data", [""])[0]
            try:
                text = xor_scramble(base64.b64decode(data), key)
            except Exception:
                text = b""
            operation = text.split(b";", 1)[0]
            try:
                if operation == b"ping":
                    self.send_body(framed(b"pong"))
                elif operation == b"GetLanguageList":
                    self.send_body(framed(b"name=English;age=1;code=\r\n"))
                elif operation != b"FetchFileList":
                    self.send_body(b"[error][rpc]")
                elif args.mode == "unframed":
                    size = 500 * 1000 * 1000
                    self.send_response(200)
                    self.send_header("Content-Length", str(size))
                    self.end_headers()
                    block = b"x" * (1 << 20)
                    sent = 0
                    while sent < size:
                        n = min(len(block), size - sent)
                        self.wfile.write(block[:n])
                        sent += n
                elif args.mode == "trickle":
                    # Long enough that only a deadline ends it: some three minutes.
                    self.send_body(framed(records * 20), rate=40)
                elif args.mode == "badcrc":
                    self.send_body(records + b"[12345:ok][rpc]")
                else:
                    self.send_body(framed(BOMB))
            except (BrokenPipeError, ConnectionResetError):
                pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    print(server.server_address[1], flush=True)
    threading.Timer(600, server.shutdown).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
