#!/usr/bin/python3
"""WebDAV stand-ins for the online-disk tests.

responder: answers PROPFIND with the RFC 4331 quota properties (or without them),
  MKCOL with 201 and PUT with a scripted status (507 by default), keeping nothing.
proxy: forwards to a real server; once a PUT's body has passed `--stall-after`
  bytes it stops forwarding, writes `--marker` and waits until the server side
  closes, then drops the client (a server that died during an upload).
"""
import argparse
import http.server
import os
import socket
import socketserver
import threading

p = argparse.ArgumentParser()
p.add_argument("--mode", choices=["responder", "proxy"], required=True)
p.add_argument("--port-file", required=True)
p.add_argument("--available", type=int, default=-1)
p.add_argument("--used", type=int, default=0)
p.add_argument("--put-status", type=int, default=507)
p.add_argument("--upstream-port", type=int, default=0)
p.add_argument("--stall-after", type=int, default=0)
p.add_argument("--marker", default="")
args = p.parse_args()


class Responder(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *a):
        pass

    def body(self):
        n = int(self.headers.get("Content-Length") or 0)
        while n > 0:
            chunk = self.rfile.read(min(n, 65536))
            if not chunk:
                break
            n -= len(chunk)

    def reply(self, status, data=b"", ctype="text/plain"):
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_PROPFIND(self):
        self.body()
        props = "<D:resourcetype><D:collection/></D:resourcetype>"
        if args.available >= 0:
            props += ("<D:quota-available-bytes>%d</D:quota-available-bytes>"
                      "<D:quota-used-bytes>%d</D:quota-used-bytes>" % (args.available, args.used))
        xml = ('<?xml version="1.0" encoding="utf-8"?>\n<D:multistatus xmlns:D="DAV:"><D:response>'
               "<D:href>%s</D:href><D:propstat><D:prop>%s</D:prop>"
               "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response></D:multistatus>\n"
               % (self.path, props))
        self.reply(207, xml.encode(), 'application/xml; charset="utf-8"')

    def do_MKCOL(self):
        self.body()
        self.reply(201)

    def do_PUT(self):
        self.body()
        self.reply(args.put_status)

    def do_DELETE(self):
        self.reply(204)


def pump(src, dst, on_bytes=None):
    try:
        while True:
            data = src.recv(65536)
            if not data:
                break
            if on_bytes and not on_bytes(data):
                return
            dst.sendall(data)
    except OSError:
        pass
    finally:
        for s in (src, dst):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


class Proxy(socketserver.BaseRequestHandler):
    def handle(self):
        client = self.request
        upstream = socket.create_connection(("127.0.0.1", args.upstream_port))
        state = {"put": False, "count": 0}

        def watch(data):
            if data.startswith(b"PUT "):
                state["put"] = True
                state["count"] = -data.find(b"\r\n\r\n") - 4 if b"\r\n\r\n" in data else 0
            if state["put"]:
                state["count"] += len(data)
                if state["count"] > args.stall_after:
                    # Hold the rest back until the server is gone.
                    with open(args.marker, "w") as f:
                        f.write("stalled\n")
                    upstream.recv(1)
                    client.close()
                    return False
            return True

        back = threading.Thread(target=pump, args=(upstream, client), daemon=True)
        back.start()
        pump(client, upstream, watch)


class Threaded(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True


handler = Responder if args.mode == "responder" else Proxy
server = (http.server.ThreadingHTTPServer if args.mode == "responder" else Threaded)(("127.0.0.1", 0), handler)
tmp = args.port_file + ".tmp"
with open(tmp, "w") as f:
    f.write("%d\n" % server.server_address[1])
os.rename(tmp, args.port_file)
server.serve_forever()
