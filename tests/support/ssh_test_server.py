#!/usr/bin/python3
# A scriptable SSH server with SFTP (asyncssh) for the uploader tests, on 127.0.0.1.
#
# Binds a free port and writes it to --port-file once it listens, and the known_hosts
# line of its fresh host key to --known-hosts. SFTP is confined to --root (the login
# folder is "/"). --auth chooses what the server offers for --user:
#   password   the "password" method only
#   kbdint     "keyboard-interactive" only, asking --prompts questions; the first
#              answer must be --password, the others may be anything
#   both       "password" and "keyboard-interactive"; every login is logged to
#              --auth-log as the method that was used
#   none       no authentication at all
# --write-limit N makes every SFTP write fail (FX_FAILURE) once a file would grow
# past N bytes.
import argparse
import asyncio
import os
import sys
import warnings

warnings.filterwarnings("ignore")
import asyncssh  # noqa: E402


def parse_args():
    p = argparse.ArgumentParser()
    p.add_argument("--root", required=True)
    p.add_argument("--port-file", required=True)
    p.add_argument("--known-hosts", required=True)
    p.add_argument("--user", default="user")
    p.add_argument("--password", default="secret")
    p.add_argument("--auth", default="password", choices=["password", "kbdint", "both", "none"])
    p.add_argument("--prompts", type=int, default=1)
    p.add_argument("--auth-log", default="")
    p.add_argument("--write-limit", type=int, default=-1)
    return p.parse_args()


args = parse_args()


def log_auth(method):
    if args.auth_log:
        with open(args.auth_log, "a") as f:
            f.write(method + "\n")


class Server(asyncssh.SSHServer):
    def begin_auth(self, username):
        return args.auth != "none"

    def password_auth_supported(self):
        return args.auth in ("password", "both")

    def validate_password(self, username, password):
        ok = username == args.user and password == args.password
        if ok:
            log_auth("password")
        return ok

    def kbdint_auth_supported(self):
        return args.auth in ("kbdint", "both")

    def get_kbdint_challenge(self, username, lang, submethods):
        prompts = [("Password: ", False)] + [("Code %d: " % i, True) for i in range(1, args.prompts)]
        return "", "", "", prompts

    def validate_kbdint_response(self, username, responses):
        ok = username == args.user and len(responses) >= 1 and responses[0] == args.password
        if ok:
            log_auth("keyboard-interactive")
        return ok


class SFTPServer(asyncssh.SFTPServer):
    def __init__(self, chan):
        super().__init__(chan, chroot=args.root)

    def write(self, file_obj, offset, data):
        if args.write_limit >= 0 and offset + len(data) > args.write_limit:
            raise asyncssh.SFTPFailure("No space left on device")
        return super().write(file_obj, offset, data)


async def main():
    key = asyncssh.generate_private_key("ssh-ed25519")
    server = await asyncssh.create_server(Server, "127.0.0.1", 0, server_host_keys=[key],
                                          sftp_factory=SFTPServer, allow_scp=False)
    port = server.sockets[0].getsockname()[1]
    public = key.export_public_key("openssh").decode().split()
    with open(args.known_hosts, "w") as f:
        f.write("[127.0.0.1]:%d %s %s\n" % (port, public[0], public[1]))
    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write("%d\n" % port)
    os.rename(tmp, args.port_file)
    await asyncio.Event().wait()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        sys.exit(0)
