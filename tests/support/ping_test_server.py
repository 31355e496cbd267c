#!/usr/bin/python3
# A weblog-update directory for the blog's ping tests, on 127.0.0.1.
#
# Binds a free port and writes it to --port-file once it listens. Every request is
# appended to --log as one JSON line {"path", "query", "body", "type"}. The path
# chooses the answer:
#   /RPC2             weblogUpdates.ping through xmlrpc.server: flerror false, thanks
#   /fault            an XML-RPC fault through xmlrpc.server
#   /flerror          flerror true with a message
#   /flerror-bare     flerror true without a message
#   /odd-thanks       flerror false with another message
#   /untyped-fault    a fault whose faultString value has no type element
#   /http500          HTTP 500 with a reply that would otherwise pass
#   /not-xml          a reply that is no XML
#   /slow?delay=S     waits S seconds, then thanks
#   /to-ftp           redirects to an ftp:// address
#   /form             a form directory: "ok"
#   /form-empty       a form directory that answers nothing
import argparse
import json
import os
import socketserver
import sys
import time
import urllib.parse
import xmlrpc.client
from xmlrpc.server import SimpleXMLRPCDispatcher, SimpleXMLRPCRequestHandler, SimpleXMLRPCServer


def write_port(path, port):
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write("%d\n" % port)
    os.rename(tmp, path)


def ping(name, url):
    return {"flerror": False, "message": "Thanks for the ping."}


def failing_ping(name, url):
    raise xmlrpc.client.Fault(4, "Directory is down for maintenance")


def reply(values):
    return xmlrpc.client.dumps((values,), methodresponse=True).encode()


CANNED = {
    "/flerror": reply({"flerror": True, "message": "Your weblog is not listed"}),
    "/flerror-bare": reply({"flerror": True}),
    "/odd-thanks": reply({"flerror": False, "message": "Noted"}),
    "/untyped-fault": b"<?xml version='1.0'?><methodResponse><fault><value><struct><member><name>faultString</name>"
                      b"<value>Untyped trouble</value></member></struct></value></fault></methodResponse>",
    "/http500": reply({"flerror": False, "message": "Thanks for the ping."}),
    "/not-xml": b"<html><body>Thanks",
    "/form": b"ok",
    "/form-empty": b"",
}


class Handler(SimpleXMLRPCRequestHandler):
    rpc_paths = ()

    def log_message(self, *args):
        pass

    def do_POST(self):
        parts = urllib.parse.urlsplit(self.path)
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        with open(self.server.log_path, "a") as log:
            log.write(json.dumps({"path": parts.path, "query": parts.query,
                                  "body": body.decode("utf-8", "replace"),
                                  "type": self.headers.get("Content-Type", "")}) + "\n")
        if parts.path == "/slow":
            delay = float(urllib.parse.parse_qs(parts.query).get("delay", ["2"])[0])
            time.sleep(delay)
            return self.answer(200, reply({"flerror": False, "message": "Thanks for the ping."}))
        if parts.path == "/to-ftp":
            self.send_response(302)
            self.send_header("Location", "ftp://127.0.0.1/elsewhere")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if parts.path in ("/RPC2", "/fault"):
            dispatcher = self.server.ok if parts.path == "/RPC2" else self.server.failing
            return self.answer(200, dispatcher._marshaled_dispatch(body))
        if parts.path in CANNED:
            return self.answer(500 if parts.path == "/http500" else 200, CANNED[parts.path])
        self.answer(404, b"")

    def answer(self, status, data):
        self.send_response(status)
        self.send_header("Content-Type", "text/xml")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)


class Server(socketserver.ThreadingMixIn, SimpleXMLRPCServer):
    daemon_threads = True


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--port-file", required=True)
    p.add_argument("--log", required=True)
    args = p.parse_args()
    server = Server(("127.0.0.1", 0), requestHandler=Handler, logRequests=False)
    server.log_path = args.log
    server.ok = SimpleXMLRPCDispatcher(allow_none=False, encoding=None)
    server.ok.register_function(ping, "weblogUpdates.ping")
    server.failing = SimpleXMLRPCDispatcher(allow_none=False, encoding=None)
    server.failing.register_function(failing_ping, "weblogUpdates.ping")
    write_port(args.port_file, server.server_address[1])
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
