#!/usr/bin/python3
"""Test SMTP submission server: STARTTLS and AUTH required, every message recorded.

Usage: smtp_server.py --dir DIR [--host 127.0.0.1] [--port 0] [--user LOGIN:PASSWORD ...]
                      [--no-starttls] [--no-auth]

--port 0 (the default) takes a free port. --no-starttls offers neither STARTTLS nor AUTH;
--no-auth offers STARTTLS but no AUTH after it, and takes mail without a login.
Makes a throwaway CA and a server certificate for 127.0.0.2, 127.0.0.1, localhost and --host in
DIR (ca.pem, server.pem, server.key), then
listens. Each message received is appended to DIR/messages.jsonl as one JSON object:
connection (number of the connection, from 1), tls, auth_user, mail_from, rcpt_tos, data (the raw
message), and the parsed subject, from, to, date, message_id, content_type and body (headers
decoded, body decoded to text). Each connection made is appended to DIR/connections.jsonl.
Writes DIR/ready, holding the port, once listening; stops on SIGTERM or SIGINT.
"""
import argparse
import asyncio
import email
import email.policy
import json
import os
import signal
import socket
import ssl
import subprocess
import sys
import threading
import warnings

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

def subject_alt_name(host):
    names = ["IP:127.0.0.2", "IP:127.0.0.1", "DNS:localhost"]
    extra = ("IP:" if host.replace(".", "").isdigit() or ":" in host else "DNS:") + host
    if extra not in names:
        names.append(extra)
    return "subjectAltName=" + ",".join(names)


def make_certificates(directory, host):
    def run(*args):
        subprocess.run(["openssl", *args], check=True, cwd=directory,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
        "-subj", "/CN=Tarvik test SMTP CA", "-keyout", "ca.key", "-out", "ca.pem",
        "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    run("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost",
        "-keyout", "server.key", "-out", "server.csr")
    with open(os.path.join(directory, "server.ext"), "w") as ext:
        ext.write(subject_alt_name(host) + "\nextendedKeyUsage=serverAuth\n")
    run("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
        "-CAcreateserial", "-days", "2", "-extfile", "server.ext", "-out", "server.pem")


class Recorder:
    def __init__(self, directory):
        self.directory = directory
        self.lock = threading.Lock()

    def append(self, name, record):
        with self.lock, open(os.path.join(self.directory, name), "a", encoding="utf-8") as out:
            out.write(json.dumps(record, ensure_ascii=False) + "\n")
            out.flush()

    async def handle_DATA(self, server, session, envelope):
        raw = envelope.original_content or envelope.content
        parsed = email.message_from_bytes(raw, policy=email.policy.default)
        auth = session.auth_data
        body = parsed.get_body(("plain",))
        self.append("messages.jsonl", {
            "connection": server.connection_number,
            "tls": session.ssl is not None,
            "auth_user": auth.login.decode("utf-8", "replace")
            if isinstance(auth, LoginPassword) else None,
            "mail_from": envelope.mail_from,
            "rcpt_tos": list(envelope.rcpt_tos),
            "data": raw.decode("utf-8", "replace"),
            "subject": str(parsed.get("Subject", "")),
            "from": str(parsed.get("From", "")),
            "to": str(parsed.get("To", "")),
            "date": str(parsed.get("Date", "")),
            "message_id": str(parsed.get("Message-ID", "")),
            "content_type": parsed.get_content_type() + "; charset="
            + str(parsed.get_content_charset()),
            "body": body.get_content().replace("\r\n", "\n") if body is not None else None,
        })
        return "250 Message accepted for delivery"


class NoAuthRecorder(Recorder):
    """Leaves AUTH out of every EHLO reply."""

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        session.host_name = hostname
        return [r for r in responses if not r.startswith("250-AUTH")]


def free_port(host):
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    with socket.socket(family, socket.SOCK_STREAM) as probe:
        probe.bind((host, 0))
        return probe.getsockname()[1]


class NumberedSMTP(SMTP):
    def connection_made(self, transport):
        self.connection_number = self.controller.next_connection()
        self.controller.recorder.append("connections.jsonl",
                                        {"connection": self.connection_number})
        super().connection_made(transport)


class RigController(Controller):
    def __init__(self, recorder, users, tls_context, auth=True, **kwargs):
        self.recorder = recorder
        self.users = users
        self.tls_context = tls_context
        self.auth = auth
        self.connections = 0
        super().__init__(recorder, **kwargs)

    def next_connection(self):
        self.connections += 1
        return self.connections

    def authenticate(self, server, session, envelope, mechanism, auth_data):
        if isinstance(auth_data, LoginPassword):
            login = auth_data.login.decode("utf-8", "replace")
            password = auth_data.password.decode("utf-8", "replace")
            self.recorder.append("logins.jsonl",
                                 {"login": login, "accepted": self.users.get(login) == password})
            if self.users.get(login) == password:
                return AuthResult(success=True, auth_data=auth_data)
        # handled=False makes the server answer 535; handled=True would leave the client waiting.
        return AuthResult(success=False, handled=False)

    def factory(self):
        smtp = NumberedSMTP(self.handler, hostname="smtp.test", tls_context=self.tls_context,
                            require_starttls=self.tls_context is not None,
                            auth_required=self.auth, auth_require_tls=True,
                            authenticator=self.authenticate, timeout=30)
        smtp.controller = self
        return smtp


def main():
    warnings.filterwarnings("ignore")
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--user", action="append", default=[])
    parser.add_argument("--no-starttls", action="store_true")
    parser.add_argument("--no-auth", action="store_true")
    args = parser.parse_args()

    make_certificates(args.dir, args.host)
    tls_context = None
    if not args.no_starttls:
        tls_context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        tls_context.load_cert_chain(os.path.join(args.dir, "server.pem"),
                                    os.path.join(args.dir, "server.key"))
    users = dict(user.split(":", 1) for user in args.user)
    recorder = NoAuthRecorder(args.dir) if args.no_auth else Recorder(args.dir)
    for attempt in range(5):  # a free port may be taken between the probe and the listen
        port = args.port or free_port(args.host)
        controller = RigController(recorder, users, tls_context, auth=not args.no_auth,
                                   hostname=args.host, port=port)
        try:
            controller.start()
            break
        except (OSError, TimeoutError):
            controller.stop(no_assert=True)
            if args.port or attempt == 4:
                raise
    ready = os.path.join(args.dir, "ready")
    with open(ready + ".new", "w") as out:
        out.write(str(port))
    os.rename(ready + ".new", ready)

    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    while not stop.wait(3600):
        pass
    controller.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
