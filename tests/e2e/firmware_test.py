"""The bridge without a window (tarvik-iot --headless, or tarvik-iot-headless as it is) against
the example firmware (examples/tarvik_board) built for an ATmega328P and run by the emulator in
real time, with the real MariaDB and account service.

Usage: E2E_PROGRAM=... E2E_AVR_BOARD=... E2E_BOARD_FIRMWARE=... \
       /usr/bin/python3 firmware_test.py
"""

import binascii
import os
import sys
import unittest

import rigs
import scene

PROGRAM = os.environ.get("E2E_PROGRAM", "")
GREETING = "Tarvik example board ready"
S = None


def setUpModule():
    global S
    if not os.access(PROGRAM, os.X_OK):
        raise unittest.SkipTest(f"E2E_PROGRAM does not name the program: {PROGRAM!r}")
    S = scene.Scene("firmware", smtp=False, board=rigs.AvrBoard)


def tearDownModule():
    if S:
        S.close()


def set_row(string_a, string_b):
    S.db.sql(f"UPDATE comando SET String_A = {rigs.quote(string_a)}, "
             f"String_B = {rigs.quote(string_b)}, String_C = NULL, String_D = NULL "
             f"WHERE id_usuario = {scene.USER_ID}")


def row():
    return dict(zip("ABCD", S.db.row(scene.USER_ID)))


class Bridge:
    """The headless program on the emulated board; stopped with SIGTERM at the end."""

    def __init__(self, env=None):
        S.write_settings(login_email=scene.EMAIL, login_password=scene.PASSWORD)
        binary, *args = rigs.headless(PROGRAM)
        self.prog = rigs.Program(binary, S.workdir, {**S.env(), **(env or {})}, args)

    def serial_lines(self):
        return [line[len("Serial = "):].lstrip(" ") for line in self.prog.lines()
                if line.startswith("Serial = ")]

    def discards(self):
        return [line for line in self.prog.lines() if line.startswith("Descartados ")]

    def wait_row(self, column, value, what, timeout=20):
        rigs.wait_for(lambda: row()[column] == value, timeout, what, self.prog)

    def assert_no_greeting(self, test):
        test.assertFalse([line for line in self.serial_lines() if GREETING in line],
                         self.prog.output())
        test.assertNotIn(GREETING, " ".join(str(v) for v in row().values()))

    def close(self, test):
        self.prog.proc.terminate()
        test.assertEqual(self.prog.wait(10), 0, self.prog.output())
        self.prog.close()


class Firmware(unittest.TestCase):
    def setUp(self):
        S.board.stop()
        S.board.start(reset_on_open=True, boot_ms=300)  # an Uno: resets when the port opens

    def test_commands_are_answered_in_order_into_the_right_column(self):
        set_row("LED_ON", "1")
        bridge = Bridge()
        try:
            # The greeting came during the settling wait and was thrown away.
            bridge.wait_row("C", "#!1", "the board's #!1")
            bridge.wait_row("D", "Mensagem um: LED aceso", "message 1 in String_D")
            self.assertEqual(bridge.serial_lines()[0], "#!1", bridge.prog.output())
            self.assertEqual(len(bridge.discards()), 1, bridge.prog.output())

            long_text = "".join(chr(ord("a") + i % 26) for i in range(150))
            crc = binascii.crc_hqx(long_text.encode(), 0)
            cases = [
                # (String_A, String_B, column, the reply there)
                ("LED_OFF", "2", "C", "#!2"),
                (long_text, "M", "C", f"#M150 {crc:04X}"),  # longer than the 64-byte buffer
                ("y" * 300, "M", "C", "!command too long"),  # longer than the sketch keeps
                # Last: a plain reply replaces String_A, also a command written meanwhile.
                ("x", "T", "A", "T=23.5"),
            ]
            for string_a, string_b, column, reply in cases:
                with self.subTest(string_b=string_b, length=len(string_a)):
                    set_row(string_a, string_b)
                    bridge.wait_row(column, reply, f"{reply!r} in String_{column}")
            # Each command answered by one line, in the order the commands were given.
            answers = [line for line in bridge.serial_lines() if line]
            order = [answers.index(reply) for _, _, _, reply in cases]
            self.assertEqual(order, sorted(order), answers)
            bridge.assert_no_greeting(self)
        finally:
            bridge.close(self)

    def test_unplug_and_replug_lose_no_command_and_drop_the_greeting(self):
        set_row("LED_ON", "1")
        bridge = Bridge()
        try:
            bridge.wait_row("C", "#!1", "the first reply")
            S.board.stop()  # unplugged
            rigs.wait_for(lambda: any(line.startswith("Placa desconectada:")
                                      for line in bridge.prog.lines()), 20, "the unplug",
                          bridge.prog)
            set_row("LED_OFF", "2")
            S.board.start(reset_on_open=True, boot_ms=300)  # plugged in again
            rigs.wait_for(lambda: "Placa reconectada" in bridge.prog.lines(), 20, "the reopen",
                          bridge.prog)
            bridge.wait_row("C", "#!2", "the command given while unplugged")
            bridge.assert_no_greeting(self)
            self.assertEqual(len(bridge.discards()), 2, bridge.prog.output())
        finally:
            bridge.close(self)

    def test_a_board_that_boots_in_one_and_a_half_seconds_loses_no_command(self):
        S.board.stop()
        S.board.start(reset_on_open=True, boot_ms=1500)
        set_row("LED_ON", "1")
        bridge = Bridge(env={"TARVIK_BOARD_SETTLE_MS": "2000"})
        try:
            bridge.wait_row("C", "#!1", "the first command's reply")
            # The first reply read is the answer to the first command: nothing was lost.
            self.assertEqual(bridge.serial_lines()[0], "#!1", bridge.prog.output())
            self.assertEqual(len(bridge.discards()), 1, bridge.prog.output())
            bridge.assert_no_greeting(self)
        finally:
            bridge.close(self)


if __name__ == "__main__":
    unittest.main(verbosity=2, argv=sys.argv[:1])
