#!/usr/bin/python3
"""Local account service: a stand-in for Google's token endpoint and the Sheets API, on loopback.

Usage (run with /usr/bin/python3, which sees Debian's python3-cryptography):

    /usr/bin/python3 tests/support/accounts/account_service.py DIR [--port N] [--exit-with-parent]

DIR is created if needed and holds everything the service uses and makes:

    service_account.json  key record (service-account fields; token_uri points at this service)
    other_key.json        the same record with another private key (the service refuses it)
    service_key.pem, other_key.pem, ca.pem, server.pem, server_key.pem
                          the test key pairs (made with openssl) and the TLS certificates (a test
                          CA and a server certificate for IP:127.0.0.1 and DNS:localhost); kept
                          and reused when DIR already holds them
    sheet.json            the sheet fixture, read at every request; created with one demo account
                          when missing. Shape: {"title": "Contas", "rows": [["a@b.c", "", "", "pw"]]}
                          or {"sheets": [{"title": ..., "rows": ...}, ...]} (first sheet first);
                          a cell is a text (its formatted value), "" or null for an empty cell
    control.json          optional, read at every request: {"fail": {KIND: ACTION}} makes every
                          request of that KIND fail. KIND: token, spreadsheet, values (a range of
                          more than one cell), cell (a one-cell range). ACTION: 403, 404, 500 or
                          "drop" (the connection is closed without a reply); {"delay": SECONDS}
                          holds every token and API request that long before it is answered
    counts.json           requests served so far, per kind: {"token": n, "spreadsheet": n,
                          "values": n, "cell": n, "other": n, "total": n}; written before each reply
    env                   shell lines: export TARVIK_SERVICE_ACCOUNT_KEY=..., TARVIK_SHEET_KEY=...,
                          TARVIK_SHEETS_API_URL=..., TARVIK_TLS_CA_FILE=...
    settings.toml         the same four settings as TOML lines
    ready                 written last, once the service accepts requests; holds the port
    pid                   the service's process id

The same control is reachable over HTTPS: POST /_control with the control.json body replaces it,
GET /_control/counts returns the counts. The sheet key is "test-sheet-key"; any other key is 404.
The API base URL is https://127.0.0.1:PORT/v4, the token endpoint https://127.0.0.1:PORT/token.

What it checks: a token is issued only for a jwt-bearer grant whose assertion is an RS256 JWT
signed with the test key (service_key.pem) and whose iss, aud, scope, iat (within 60 s of now) and
exp (= iat + 3600) are right; otherwise 400 {"error": "invalid_grant", ...}. The Sheets requests
need "Authorization: Bearer" with an issued token (401 otherwise). Replies use Google's JSON shapes;
trailing empty cells and rows are omitted. SIGTERM or SIGINT stops it.
"""

import argparse
import base64
import datetime
import http.server
import json
import os
import re
import secrets
import signal
import socket
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse

from cryptography import x509
from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, padding
from cryptography.x509.oid import NameOID
import ipaddress

SCOPE = "https://spreadsheets.google.com/feeds"
JWT_BEARER = "urn:ietf:params:oauth:grant-type:jwt-bearer"
SHEET_KEY = "test-sheet-key"
CLIENT_EMAIL = "tarvik-test@tarvik-test.iam.gserviceaccount.com"
KINDS = ("token", "spreadsheet", "values", "cell", "other")

GOOGLE_ERRORS = {
    400: "INVALID_ARGUMENT",
    401: "UNAUTHENTICATED",
    403: "PERMISSION_DENIED",
    404: "NOT_FOUND",
    500: "INTERNAL",
}
INJECTED_MESSAGES = {
    403: "The caller does not have permission",
    404: "Requested entity was not found.",
    500: "Internal error encountered.",
}


def write_atomic(path, text):
    tmp = f"{path}.{os.getpid()}.{threading.get_ident()}.tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, path)


def b64url_decode(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


# ---------------------------------------------------------------- set-up of the directory


def make_rsa_key(path):
    if not os.path.exists(path):
        subprocess.run(["openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt",
                        "rsa_keygen_bits:2048", "-out", path], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(path, "rb") as f:
        return f.read().decode()


def make_certificates(directory):
    ca_path = os.path.join(directory, "ca.pem")
    cert_path = os.path.join(directory, "server.pem")
    key_path = os.path.join(directory, "server_key.pem")
    if all(os.path.exists(p) for p in (ca_path, cert_path, key_path)):
        return cert_path, key_path, ca_path
    now = datetime.datetime.now(datetime.timezone.utc)
    start, end = now - datetime.timedelta(days=1), now + datetime.timedelta(days=3650)
    ca_key = ec.generate_private_key(ec.SECP256R1())
    ca_name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "Tarvik test CA")])
    ca = (x509.CertificateBuilder().subject_name(ca_name).issuer_name(ca_name)
          .public_key(ca_key.public_key()).serial_number(x509.random_serial_number())
          .not_valid_before(start).not_valid_after(end)
          .add_extension(x509.BasicConstraints(ca=True, path_length=0), critical=True)
          .add_extension(x509.KeyUsage(False, False, False, False, False, True, True, False, False),
                         critical=True)
          .add_extension(x509.SubjectKeyIdentifier.from_public_key(ca_key.public_key()),
                         critical=False)
          .sign(ca_key, hashes.SHA256()))
    server_key = ec.generate_private_key(ec.SECP256R1())
    server = (x509.CertificateBuilder()
              .subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "localhost")]))
              .issuer_name(ca_name).public_key(server_key.public_key())
              .serial_number(x509.random_serial_number())
              .not_valid_before(start).not_valid_after(end)
              .add_extension(x509.SubjectAlternativeName([
                  x509.IPAddress(ipaddress.ip_address("127.0.0.1")), x509.DNSName("localhost")]),
                  critical=False)
              .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
              .add_extension(x509.ExtendedKeyUsage([x509.oid.ExtendedKeyUsageOID.SERVER_AUTH]),
                             critical=False)
              .add_extension(x509.AuthorityKeyIdentifier.from_issuer_public_key(
                  ca_key.public_key()), critical=False)
              .sign(ca_key, hashes.SHA256()))
    write_atomic(key_path, server_key.private_bytes(
        serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
        serialization.NoEncryption()).decode())
    write_atomic(cert_path, server.public_bytes(serialization.Encoding.PEM).decode())
    write_atomic(ca_path, ca.public_bytes(serialization.Encoding.PEM).decode())
    return cert_path, key_path, ca_path


def key_record(private_key_pem, token_uri):
    return {
        "type": "service_account",
        "project_id": "tarvik-test",
        "private_key_id": secrets.token_hex(20),
        "private_key": private_key_pem,
        "client_email": CLIENT_EMAIL,
        "client_id": "100000000000000000001",
        "auth_uri": "https://accounts.google.com/o/oauth2/auth",
        "token_uri": token_uri,
        "auth_provider_x509_cert_url": "https://www.googleapis.com/oauth2/v1/certs",
        "client_x509_cert_url": "https://www.googleapis.com/robot/v1/metadata/x509/"
                                + urllib.parse.quote(CLIENT_EMAIL),
    }


# ---------------------------------------------------------------- sheets and ranges


class CachedJson:
    """A JSON file read again only when it changes (writers replace it whole)."""

    def __init__(self, path, convert):
        self.path, self.convert = path, convert
        self.lock = threading.Lock()
        self.stamp, self.value = None, None

    def get(self):
        st = os.stat(self.path)
        stamp = (st.st_ino, st.st_mtime_ns, st.st_size)
        with self.lock:
            if stamp != self.stamp:
                with open(self.path, encoding="utf-8") as f:
                    self.value = self.convert(json.load(f))
                self.stamp = stamp
            return self.value


def sheets_of(fixture):
    sheets = fixture["sheets"] if "sheets" in fixture else [fixture]
    return [{"title": s["title"], "rows": s.get("rows", [])} for s in sheets]


def cell_text(value):
    if value is None:
        return ""
    if isinstance(value, bool):
        return "TRUE" if value else "FALSE"
    return value if isinstance(value, str) else str(value)


def column_number(letters):
    n = 0
    for ch in letters:
        n = n * 26 + (ord(ch) - ord("A") + 1)
    return n


def column_letters(n):
    out = ""
    while n > 0:
        n, rest = divmod(n - 1, 26)
        out = chr(ord("A") + rest) + out
    return out


A1_PART = re.compile(r"^([A-Z]*)([0-9]*)$")


def parse_cells(text):
    """'B2:D7' -> (r1, c1, r2, c2) with None for an open side; None when it is no A1 reference."""
    parts = text.upper().split(":")
    if len(parts) > 2 or not all(parts):
        return None
    bounds = []
    for p in parts:
        m = A1_PART.match(p)
        if not m or not (m.group(1) or m.group(2)):
            return None
        bounds.append((int(m.group(2)) if m.group(2) else None,
                       column_number(m.group(1)) if m.group(1) else None))
    (r1, c1), (r2, c2) = bounds[0], bounds[-1]
    return r1, c1, r2, c2


def quote_title(title):
    if re.fullmatch(r"[A-Za-z0-9_]+", title):
        return title
    return "'" + title.replace("'", "''") + "'"


def split_range(text, sheets):
    """Returns (sheet, cells) where cells is the A1 part or ''; None when it cannot be parsed."""
    if text.startswith("'"):
        i, name = 1, ""
        while i < len(text):
            if text[i] == "'":
                if text[i + 1:i + 2] == "'":
                    name, i = name + "'", i + 2
                    continue
                break
            name, i = name + text[i], i + 1
        else:
            return None
        rest = text[i + 1:]
        if rest and not rest.startswith("!"):
            return None
        sheet = next((s for s in sheets if s["title"] == name), None)
        return (sheet, rest[1:]) if sheet else None
    sheet = next((s for s in sheets if s["title"] == text), None)
    if sheet:
        return sheet, ""
    if "!" in text:
        name, cells = text.rsplit("!", 1)
        sheet = next((s for s in sheets if s["title"] == name), None)
        return (sheet, cells) if sheet else None
    return (sheets[0], text) if parse_cells(text) else None


def grid_size(sheet):
    rows = sheet["rows"]
    return max(1000, len(rows)), max(26, max((len(r) for r in rows), default=0))


def read_values(sheet, cells):
    """Google's ValueRange for a sheet and an A1 part; trailing empty cells and rows omitted."""
    n_rows, n_cols = grid_size(sheet)
    if cells:
        r1, c1, r2, c2 = parse_cells(cells)
    else:
        r1 = c1 = r2 = c2 = None
    r1, c1 = r1 or 1, c1 or 1
    r2, c2 = r2 or n_rows, c2 or n_cols
    r1, r2 = min(r1, r2), max(r1, r2)
    c1, c2 = min(c1, c2), max(c1, c2)
    values = []
    for r in range(r1, min(r2, len(sheet["rows"])) + 1):
        row = [cell_text(v) for v in sheet["rows"][r - 1][c1 - 1:c2]]
        while row and row[-1] == "":
            row.pop()
        values.append(row)
    while values and not values[-1]:
        values.pop()
    reply = {"range": f"{quote_title(sheet['title'])}!{column_letters(c1)}{r1}"
                      + ("" if (r1, c1) == (r2, c2) else f":{column_letters(c2)}{r2}"),
             "majorDimension": "ROWS"}
    if values:
        reply["values"] = values
    return reply


def is_one_cell(cells):
    bounds = parse_cells(cells) if cells else None
    return bool(bounds) and None not in bounds and bounds[0:2] == bounds[2:4]


# ---------------------------------------------------------------- the service


class State:
    def __init__(self, directory, public_key, token_uri):
        self.directory = directory
        self.public_key = public_key
        self.token_uri = token_uri
        self.lock = threading.Lock()
        self.tokens = set()
        self.counts = {k: 0 for k in KINDS}
        self.counts["total"] = 0
        self.counts_fd = os.open(os.path.join(directory, "counts.json"),
                                 os.O_RDWR | os.O_CREAT | os.O_TRUNC, 0o644)
        self.write_counts()
        self.sheets = CachedJson(os.path.join(directory, "sheet.json"), sheets_of)
        self.control_file = CachedJson(os.path.join(directory, "control.json"), lambda j: j)

    def count(self, kind):
        with self.lock:
            self.counts[kind] += 1
            self.counts["total"] += 1
            self.write_counts()

    def write_counts(self):
        # Rewritten in place with one write of a fixed size (a rename per request costs
        # milliseconds on some file systems); readers look after the reply, never during it.
        text = json.dumps(self.counts).ljust(255) + "\n"
        os.pwrite(self.counts_fd, text.encode(), 0)

    def control(self):
        try:
            control = self.control_file.get()
            return control if isinstance(control, dict) else {}
        except (OSError, ValueError):
            return {}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "TarvikAccountService/1"
    state = None  # set by main()

    def log_message(self, *args):
        pass

    # -- replies

    def send_json(self, status, body):
        data = json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json; charset=UTF-8")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def google_error(self, status, message):
        self.send_json(status, {"error": {"code": status, "message": message,
                                          "status": GOOGLE_ERRORS.get(status, "UNKNOWN")}})

    def oauth_error(self, status, error, description):
        self.send_json(status, {"error": error, "error_description": description})

    def delay(self):
        seconds = self.state.control().get("delay", 0)
        if isinstance(seconds, (int, float)) and seconds > 0:
            time.sleep(seconds)

    def injected(self, kind):
        self.delay()
        action = self.state.control().get("fail", {}).get(kind)
        if action is None:
            return False
        if str(action) == "drop":
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return True
        status = int(action)
        message = INJECTED_MESSAGES.get(status, "Injected failure")
        if kind == "token":
            self.oauth_error(status, "access_denied" if status == 403 else "server_error", message)
        else:
            self.google_error(status, message)
        return True

    # -- requests

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def do_POST(self):
        path = urllib.parse.urlsplit(self.path).path
        body = self.read_body()
        if path == "/_control":
            write_atomic(os.path.join(self.state.directory, "control.json"), body.decode())
            return self.send_json(200, {})
        if path != "/token":
            self.state.count("other")
            return self.google_error(404, "Not found")
        self.state.count("token")
        if self.injected("token"):
            return
        form = urllib.parse.parse_qs(body.decode("utf-8", "replace"))
        if form.get("grant_type") != [JWT_BEARER]:
            return self.oauth_error(400, "unsupported_grant_type", "Invalid grant_type")
        problem = self.check_assertion((form.get("assertion") or [""])[0])
        if problem:
            return self.oauth_error(400, "invalid_grant", problem)
        token = "ya29." + secrets.token_urlsafe(32)
        with self.state.lock:
            self.state.tokens.add(token)
        self.send_json(200, {"access_token": token, "expires_in": 3599, "token_type": "Bearer"})

    def check_assertion(self, assertion):
        parts = assertion.split(".")
        if len(parts) != 3:
            return "Invalid JWT: not three parts"
        try:
            header = json.loads(b64url_decode(parts[0]))
            claims = json.loads(b64url_decode(parts[1]))
            signature = b64url_decode(parts[2])
        except ValueError:
            return "Invalid JWT: bad encoding"
        if not isinstance(header, dict) or header.get("alg") != "RS256":
            return "Invalid JWT: alg must be RS256"
        try:
            self.state.public_key.verify(signature, f"{parts[0]}.{parts[1]}".encode(),
                                         padding.PKCS1v15(), hashes.SHA256())
        except InvalidSignature:
            return "Invalid JWT Signature."
        if not isinstance(claims, dict):
            return "Invalid JWT: claims are not an object"
        if claims.get("iss") != CLIENT_EMAIL:
            return "Invalid email or User ID"
        if claims.get("aud") != self.state.token_uri:
            return "Invalid JWT: wrong audience"
        if claims.get("scope") != SCOPE:
            return "Invalid JWT: wrong scope"
        iat, exp = claims.get("iat"), claims.get("exp")
        if type(iat) is not int or type(exp) is not int:
            return "Invalid JWT: iat and exp must be whole numbers"
        if abs(iat - time.time()) > 60 or exp != iat + 3600:
            return ("Invalid JWT: Token must be a short-lived token (60 minutes) and in a "
                    "reasonable timeframe. Check your iat and exp values in the JWT claim.")
        return None

    def do_GET(self):
        split = urllib.parse.urlsplit(self.path)
        if split.path == "/_control/counts":
            with self.state.lock:
                return self.send_json(200, dict(self.state.counts))
        m = re.fullmatch(r"/v4/spreadsheets/([^/]+)(?:/values/([^/]+))?", split.path)
        if not m:
            self.state.count("other")
            return self.google_error(404, "Not found")
        key = urllib.parse.unquote(m.group(1))
        range_text = urllib.parse.unquote(m.group(2)) if m.group(2) is not None else None
        try:
            sheets = self.state.sheets.get()
        except (OSError, ValueError, KeyError, TypeError):
            self.state.count("other")
            return self.google_error(500, "The sheet fixture cannot be read")
        parsed = split_range(range_text, sheets) if range_text is not None else None
        if range_text is None:
            kind = "spreadsheet"
        else:
            kind = "cell" if parsed and is_one_cell(parsed[1]) else "values"
        self.state.count(kind)
        if self.injected(kind):
            return
        auth = self.headers.get("Authorization", "")
        with self.state.lock:
            authorised = auth.startswith("Bearer ") and auth[7:] in self.state.tokens
        if not authorised:
            return self.google_error(
                401, "Request is missing required authentication credential. Expected OAuth 2 "
                     "access token, login cookie or other valid authentication credential.")
        if key != SHEET_KEY:
            return self.google_error(404, "Requested entity was not found.")
        if range_text is None:
            return self.send_json(200, {"sheets": [
                {"properties": {"sheetId": i, "title": s["title"], "index": i,
                                "sheetType": "GRID",
                                "gridProperties": dict(zip(("rowCount", "columnCount"),
                                                           grid_size(s)))}}
                for i, s in enumerate(sheets)]})
        if parsed is None:
            return self.google_error(400, f"Unable to parse range: {range_text}")
        self.send_json(200, read_values(*parsed))

    def do_PUT(self):
        self.read_body()
        self.state.count("other")
        self.google_error(404, "Not found")

    do_DELETE = do_PATCH = do_PUT


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, context):
        self.context = context
        super().__init__(address, Handler)

    def get_request(self):
        sock, address = self.socket.accept()
        # Headers and body go out in separate writes: without this, Nagle's algorithm and the
        # client's delayed acknowledgement add 40 ms to every reply on a kept-alive connection.
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        # The handshake runs in the request's thread, so a stalled client blocks nobody else.
        return self.context.wrap_socket(sock, server_side=True,
                                        do_handshake_on_connect=False), address


def watch_parent(parent):
    while True:
        if os.getppid() != parent:
            os._exit(0)
        time.sleep(0.2)


def main():
    parser = argparse.ArgumentParser(description="Local account service for tests and the demo.")
    parser.add_argument("dir")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--exit-with-parent", action="store_true",
                        help="end when the process that started the service ends")
    args = parser.parse_args()
    directory = os.path.abspath(args.dir)
    os.makedirs(directory, exist_ok=True)
    for stale in ("ready", "counts.json"):
        if os.path.exists(os.path.join(directory, stale)):
            os.remove(os.path.join(directory, stale))
    if args.exit_with_parent:
        threading.Thread(target=watch_parent, args=(os.getppid(),), daemon=True).start()

    service_pem = make_rsa_key(os.path.join(directory, "service_key.pem"))
    other_pem = make_rsa_key(os.path.join(directory, "other_key.pem"))
    cert, key, ca = make_certificates(directory)
    public_key = serialization.load_pem_private_key(service_pem.encode(), None).public_key()

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server = Server(("127.0.0.1", args.port), context)
    port = server.server_address[1]
    base = f"https://127.0.0.1:{port}"
    token_uri = base + "/token"
    Handler.state = State(directory, public_key, token_uri)

    record_path = os.path.join(directory, "service_account.json")
    write_atomic(record_path, json.dumps(key_record(service_pem, token_uri), indent=2) + "\n")
    write_atomic(os.path.join(directory, "other_key.json"),
                 json.dumps(key_record(other_pem, token_uri), indent=2) + "\n")
    if not os.path.exists(os.path.join(directory, "sheet.json")):
        write_atomic(os.path.join(directory, "sheet.json"), json.dumps(
            {"title": "Contas", "rows": [["demo@example.com", "Demo", "", "demo"]]}, indent=2))
    settings = {"service_account_key": record_path, "sheet_key": SHEET_KEY,
                "sheets_api_url": base + "/v4", "tls_ca_file": ca}
    write_atomic(os.path.join(directory, "env"), "".join(
        f"export TARVIK_{k.upper()}='{v}'\n" for k, v in settings.items()))
    write_atomic(os.path.join(directory, "settings.toml"), "".join(
        f"{k} = {json.dumps(v)}\n" for k, v in settings.items()))
    write_atomic(os.path.join(directory, "pid"), f"{os.getpid()}\n")

    def stop(*_):
        raise SystemExit(0)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    write_atomic(os.path.join(directory, "ready"), f"{port}\n")
    try:
        server.serve_forever(poll_interval=0.2)
    finally:
        server.server_close()
        for name in ("ready", "pid"):
            try:
                os.remove(os.path.join(directory, name))
            except OSError:
                pass


if __name__ == "__main__":
    sys.exit(main())
