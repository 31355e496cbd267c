#!/usr/bin/python3
# A scriptable FTP server for the uploader and publisher tests, on 127.0.0.1.
#
# Binds a free port (or --port) and writes it to --port-file once it listens. The account
# --user/--password owns --root; --readonly-user (same password) may only list and
# read there. --fault chooses one misbehaviour:
#   diskfull   a stored file takes at most --fault-bytes bytes, then "No space left"
#   cutdata    the data connection of a STOR is cut after --fault-bytes bytes
#   stalldata  a STOR's data stops being read after --fault-bytes bytes
#   nogreet    accepts connections and never says a word
#   nopasv     refuses EPSV and PASV (only active mode works)
# Every completed login appends the account name to --login-log.
import argparse
import errno
import logging
import os
import socket
import sys
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import DTPHandler, FTPHandler
from pyftpdlib.servers import FTPServer


def parse_args():
    p = argparse.ArgumentParser()
    p.add_argument("--root", required=True)
    p.add_argument("--port-file", required=True)
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--user", default="user")
    p.add_argument("--password", default="secret")
    p.add_argument("--readonly-user", default="reader")
    p.add_argument("--fault", default="none",
                   choices=["none", "diskfull", "cutdata", "stalldata", "nogreet", "nopasv"])
    p.add_argument("--fault-bytes", type=int, default=0)
    p.add_argument("--login-log", default="")
    return p.parse_args()


def write_port(path, port):
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write("%d\n" % port)
    os.rename(tmp, path)


def serve_silently(args):
    # Takes connections and keeps them open without ever greeting.
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    write_port(args.port_file, listener.getsockname()[1])
    held = []
    while True:
        conn, _ = listener.accept()
        held.append(conn)


class LimitedFile:
    """A file that refuses to grow past a limit, as a full disk does."""

    def __init__(self, f, limit):
        self._f = f
        self._left = limit

    def write(self, data):
        if len(data) > self._left:
            self._f.write(data[:self._left])
            self._left = 0
            raise OSError(errno.ENOSPC, os.strerror(errno.ENOSPC))
        self._left -= len(data)
        return self._f.write(data)

    def __getattr__(self, name):
        return getattr(self._f, name)


def main():
    args = parse_args()
    logging.basicConfig(level=logging.WARNING, stream=sys.stderr)
    if args.fault == "nogreet":
        serve_silently(args)
        return

    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.root, perm="elradfmwMT")
    authorizer.add_user(args.readonly_user, args.password, args.root, perm="elr")

    class FS(AbstractedFS):
        def open(self, filename, mode):
            f = super().open(filename, mode)
            if args.fault == "diskfull" and "w" in mode:
                return LimitedFile(f, args.fault_bytes)
            return f

    class CuttingDTP(DTPHandler):
        def handle_read(self):
            super().handle_read()
            if self.receive and self.tot_bytes_received >= args.fault_bytes and not self._closed:
                self._resp = ("426 Connection closed; transfer aborted.", logging.info)
                self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                       b"\x01\x00\x00\x00\x00\x00\x00\x00")
                self.close()

        handle_read_event = handle_read

    class StallingDTP(DTPHandler):
        stalled = False

        def handle_read(self):
            super().handle_read()
            if self.receive and self.tot_bytes_received >= args.fault_bytes and not self.stalled:
                self.stalled = True
                self.ioloop.unregister(self._fileno)

        handle_read_event = handle_read

    class Handler(FTPHandler):
        def on_login(self, username):
            if args.login_log:
                with open(args.login_log, "a") as f:
                    f.write(username + "\n")

        if args.fault == "nopasv":
            def ftp_PASV(self, line):
                self.respond("502 Passive mode not allowed here.")

            def ftp_EPSV(self, line):
                self.respond("502 Passive mode not allowed here.")

    Handler.authorizer = authorizer
    Handler.abstracted_fs = FS
    Handler.banner = "Test server ready."
    # A refused login is answered at once, not after the usual deterrent pause.
    Handler.auth_failed_timeout = 0.1
    Handler.permit_foreign_addresses = False
    if args.fault == "cutdata":
        Handler.dtp_handler = CuttingDTP
    elif args.fault == "stalldata":
        Handler.dtp_handler = StallingDTP

    server = FTPServer(("127.0.0.1", args.port), Handler)
    write_port(args.port_file, server.socket.getsockname()[1])
    server.serve_forever(timeout=0.5)


if __name__ == "__main__":
    main()
