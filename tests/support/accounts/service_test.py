#!/usr/bin/python3
"""Checks that the local account service refuses what Google would refuse, so the account tests
that lean on it prove something. Run: /usr/bin/python3 tests/support/accounts/service_test.py"""

import base64
import json
import os
import signal
import ssl
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse
import http.client

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding

HERE = os.path.dirname(os.path.abspath(__file__))
SCOPE = "https://spreadsheets.google.com/feeds"


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


class AccountServiceChecks(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="tarvik-accounts-")
        cls.dir = cls.tmp.name
        cls.proc = subprocess.Popen([sys.executable, os.path.join(HERE, "account_service.py"),
                                     cls.dir, "--exit-with-parent"])
        for _ in range(300):
            if os.path.exists(os.path.join(cls.dir, "ready")):
                break
            time.sleep(0.1)
        with open(os.path.join(cls.dir, "ready")) as f:
            cls.port = int(f.read())
        with open(os.path.join(cls.dir, "service_account.json")) as f:
            cls.record = json.load(f)
        with open(os.path.join(cls.dir, "other_key.json")) as f:
            cls.other = json.load(f)
        cls.tls = ssl.create_default_context(cafile=os.path.join(cls.dir, "ca.pem"))

    @classmethod
    def tearDownClass(cls):
        cls.proc.send_signal(signal.SIGTERM)
        cls.proc.wait(10)
        cls.tmp.cleanup()

    def request(self, method, path, body=None, headers=None):
        conn = http.client.HTTPSConnection("127.0.0.1", self.port, context=self.tls, timeout=10)
        conn.request(method, path, body=body, headers=headers or {})
        response = conn.getresponse()
        data = json.loads(response.read() or b"null")
        conn.close()
        return response.status, data

    def assertion(self, record=None, **claims):
        record = record or self.record
        now = int(time.time())
        body = {"iss": record["client_email"], "scope": SCOPE, "aud": record["token_uri"],
                "iat": now, "exp": now + 3600}
        body.update(claims)
        body = {k: v for k, v in body.items() if v is not None}
        head = b64url(json.dumps({"alg": "RS256", "typ": "JWT"}).encode())
        signing_input = f"{head}.{b64url(json.dumps(body).encode())}"
        key = serialization.load_pem_private_key(record["private_key"].encode(), None)
        signature = key.sign(signing_input.encode(), padding.PKCS1v15(), hashes.SHA256())
        return f"{signing_input}.{b64url(signature)}"

    def token(self, assertion, grant="urn:ietf:params:oauth:grant-type:jwt-bearer"):
        form = urllib.parse.urlencode({"grant_type": grant, "assertion": assertion})
        return self.request("POST", "/token", form,
                            {"Content-Type": "application/x-www-form-urlencoded"})

    def test_issues_a_token_only_for_a_right_assertion(self):
        now = int(time.time())
        status, body = self.token(self.assertion())
        self.assertEqual(status, 200)
        self.assertTrue(body["access_token"])
        refused = [
            ("another key", self.assertion(self.other)),
            ("issuer", self.assertion(iss="someone@else.com")),
            ("audience", self.assertion(aud="https://oauth2.googleapis.com/token")),
            ("scope", self.assertion(scope=SCOPE + " https://www.googleapis.com/auth/drive")),
            ("no scope", self.assertion(scope=None)),
            ("old iat", self.assertion(iat=now - 600, exp=now + 3000)),
            ("long exp", self.assertion(exp=now + 7200)),
            ("tampered", self.assertion()[:-4] + "AAAA"),
            ("not a JWT", "abc"),
        ]
        for name, assertion in refused:
            with self.subTest(name):
                status, body = self.token(assertion)
                self.assertEqual((status, body["error"]), (400, "invalid_grant"))
        status, body = self.token(self.assertion(), grant="client_credentials")
        self.assertEqual(status, 400)

    def test_sheets_reads_need_a_token_and_omit_trailing_empties(self):
        with open(os.path.join(self.dir, "sheet.json"), "w") as f:
            json.dump({"title": "It's", "rows": [["", "a", "", "", ""], [], ["b", None], []]}, f)
        path = "/v4/spreadsheets/test-sheet-key/values/" + urllib.parse.quote("'It''s'")
        self.assertEqual(self.request("GET", path)[0], 401)
        self.assertEqual(self.request("GET", path, headers={"Authorization": "Bearer x"})[0], 401)
        token = self.token(self.assertion())[1]["access_token"]
        auth = {"Authorization": "Bearer " + token}
        status, body = self.request("GET", path, headers=auth)
        self.assertEqual(status, 200)
        self.assertEqual(body["values"], [["", "a"], [], ["b"]])
        self.assertEqual(body["range"], "'It''s'!A1:Z1000")
        status, body = self.request("GET", path + "!B1", headers=auth)
        self.assertEqual(body, {"range": "'It''s'!B1", "majorDimension": "ROWS",
                                "values": [["a"]]})
        status, body = self.request("GET", path + "!D1", headers=auth)
        self.assertNotIn("values", body)
        status, body = self.request("GET", "/v4/spreadsheets/test-sheet-key?fields=sheets.properties",
                                    headers=auth)
        self.assertEqual(body["sheets"][0]["properties"]["title"], "It's")


if __name__ == "__main__":
    unittest.main()
