"""The whole road through the real window: tarvik-iot under Xvfb, driven with xdotool, against
MariaDB, the account service, the SMTP server and a pty board; the test plays the other
software through SQL.

Usage: E2E_PROGRAM=path/to/tarvik-iot /usr/bin/python3 window_test.py
"""

import os
import sys
import time
import unittest

import rigs
import scene
import window

PROGRAM = os.environ.get("E2E_PROGRAM", "")
ARTIFACTS = os.environ.get("E2E_ARTIFACTS", "")


def row():
    return S.db.row(scene.USER_ID)


def set_column(column, value):
    S.db.sql(f"UPDATE comando SET {column} = {rigs.quote(value)} "
             f"WHERE id_usuario = {scene.USER_ID}")


def cycle_after(lines, start, label):
    """Index of the first line from `start` on that begins with `label`."""
    for i in range(start, len(lines)):
        if lines[i].startswith(label):
            return i
    return None


class Window(unittest.TestCase):
    def setUp(self):
        if not os.access(PROGRAM, os.X_OK):
            self.skipTest(f"E2E_PROGRAM does not name the program: {PROGRAM!r}")
        global S
        S = scene.Scene("window")
        self.addCleanup(S.close)
        self.display = rigs.Display()
        self.addCleanup(self.display.close)
        self.prog = rigs.Program(PROGRAM, S.workdir, {**S.env(), **self.display.env()})
        self.addCleanup(self.prog.close)

    def step(self, what, predicate, timeout):
        try:
            return rigs.wait_for(predicate, timeout, what, self.prog)
        except rigs.Failure as e:
            if ARTIFACTS:
                self.display.screenshot(os.path.join(ARTIFACTS, "e2e-failure.png"))
            raise rigs.Failure(f"{e}\nrow: {row()}\nboard got: {S.board.received()!r}\n"
                               f"program output:\n{self.prog.output()}") from None

    def test_whole_road(self):
        board, prog = S.board, self.prog

        # A wrong password: one sign-in record, and the window stays on the sign-in screen.
        win = window.sign_in(self.display, scene.EMAIL, "wrong-password", board.path, prog)
        self.step("the first press's sign-in record", lambda: len(S.logins()) == 1, 60)
        self.step("the account check's password cell read",
                  lambda: S.accounts.counts().get("cell", 0) >= 1, 60)
        self.assertEqual(board.received(), b"", "the relay started after a wrong password")
        self.assertIsNone(prog.proc.poll(), prog.output())

        # The right password: a second record, then the relay runs on the chosen pty.
        win.fill(window.PASSWORD_FIELD, scene.PASSWORD)
        win.start()
        self.step("the second press's sign-in record", lambda: len(S.logins()) == 2, 60)
        for email, when, name in S.logins():
            self.assertEqual((email, name), (scene.EMAIL, "IoT"))
            self.assertRegex(when, r"^\d{4}-\d\d-\d\d \d\d:\d\d$")

        # String_A, then the mapped String_B text at least 0.1 s later.
        a = self.step("the board to receive String_A", lambda: board.first_arrival(b"LED_ON"),
                      60)
        b = self.step("the mapped String_B text",
                      lambda: board.first_arrival(b"PIN13_HIGH", a[1]), 10)
        self.assertGreaterEqual(b[0] - a[0], 0.09, "the pair's texts came less than 0.1 s apart")

        # The console lines of one cycle with a silent board: the row, then the empty reply.
        cycle = ["String_A =  LED_ON", "String_B =  1", "String_C =  None", "String_D =  None",
                 "Serial =  "]

        def has_cycle():
            lines = prog.lines()
            return any(lines[i:i + 5] == cycle for i in range(len(lines)))

        self.step(f"the console lines of one cycle: {cycle}", has_cycle, 20)

        # "#!1" from the board: String_C in this cycle, String_D from message.txt in the next.
        board.reply("#!1")
        self.step("String_C to hold #!1", lambda: row()[2] == "#!1", 20)
        self.step("String_D to be filled", lambda: row()[3] == "Mensagem um: LED aceso", 20)
        # On the console: the cycle after the reply shows String_C = #!1 and String_D not yet
        # written; the cycle after that shows the message.
        filled = "String_D =  Mensagem um: LED aceso"
        self.step("the filled String_D on the console", lambda: filled in prog.lines(), 20)
        lines = prog.lines()
        got = lines.index("Serial =  #!1")
        c = cycle_after(lines, got, "String_C = ")
        d = cycle_after(lines, got, "String_D = ")
        self.assertEqual(lines[c], "String_C =  #!1")
        self.assertEqual(lines[d], "String_D =  None", "String_D was written in the same cycle")
        self.assertEqual(lines[cycle_after(lines, d + 1, "String_D = ")], filled)

        # A plain reply replaces String_A, and the next cycle sends it as the command text.
        mark = len(board.received())
        board.reply("ECHO_OK")
        self.step("the plain reply in String_A", lambda: row()[0] == "ECHO_OK", 20)
        self.step("the reply sent back as the command text",
                  lambda: board.first_arrival(b"ECHO_OK", mark), 20)

        # "#E" + key: the e-mail of key k reaches the SMTP server, and String_C is emptied.
        set_column("String_C", "#Ek")
        mail = self.step("the e-mail at the SMTP server", S.smtp.received, 60)[0]
        self.assertEqual(mail["rcpt_tos"], ["owner@tarvik.test"])
        self.assertEqual(mail["mail_from"], scene.SMTP_LOGIN)
        self.assertTrue(mail["tls"], "the e-mail was sent without STARTTLS")
        self.assertIn("Subject: Alarme", mail["data"])
        self.assertIn("O sensor k disparou.", mail["data"])
        self.step("String_C emptied after the e-mail", lambda: row()[2] == "", 20)

        # The close button ends the process promptly; nothing reaches the board afterwards.
        closed_at = time.monotonic()
        win.close_button()
        status = prog.wait(15)
        self.assertEqual(status, 0, prog.output())
        self.assertLess(time.monotonic() - closed_at, 10)
        sent = len(board.received())
        time.sleep(0.3)
        self.assertEqual(len(board.received()), sent, "bytes reached the board after the exit")


if __name__ == "__main__":
    unittest.main(verbosity=2, argv=sys.argv[:1])
