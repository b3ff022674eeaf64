"""Headless bridges side by side on one scene (tests/e2e/scene.py): the demo account's row, board
and working directory, and a second account's own, so two settings can be compared in one run
against the same database server, account service and load. Each board answers every command
pair at once with a fixed reply. Used by headless_soak.py and journal_lines.py."""

import os
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

import rigs  # noqa: E402
import scene  # noqa: E402

# The second account of the sheet fixture (row 2, so user id 2).
SECOND = (2, "ana@tarvik.test", "ana-password")
PAIR_END = b"PIN13_HIGH"  # the mapped String_B text: the second half of every command pair


class Bridge:
    """One `tarvik-iot --headless` with its account, row, board and working directory."""

    def __init__(self, s, name, program, account, board, workdir, reply, extra):
        self.name, self.board, self.workdir = name, board, workdir
        self.pairs = 0  # command pairs the board has answered: one per cycle
        user_id, email, password = account
        s.workdir, saved = workdir, s.workdir
        try:
            s.write_settings(login_email=email, login_password=password, port=board.path,
                             extra=extra)
        finally:
            s.workdir = saved
        self._stop = threading.Event()
        threading.Thread(target=self._answer, args=(reply,), daemon=True).start()
        self.prog = rigs.Program(program, workdir, s.env(), ["--headless"])

    def _answer(self, reply):
        while not self._stop.is_set():
            arrived = self.board.received().count(PAIR_END)
            while self.pairs < arrived:
                self.board.reply(reply)
                self.pairs += 1
            time.sleep(0.005)

    def wait_first_cycle(self):
        rigs.wait_for(lambda: self.pairs > 0, 60, f"the first cycle of {self.name}", self.prog)

    def close(self):
        self._stop.set()
        self.prog.close()


def second_account(s):
    """The second account's row, board and working directory (the data files copied); the
    board is kept by the scene and closed with it."""
    user_id = SECOND[0]
    s.db.sql(f"INSERT INTO comando (id_usuario, String_A, String_B) "
             f"VALUES ({user_id}, 'LED_ON', '1')")
    board = s._keep(rigs.Board(os.path.join(s.root, "ttySECOND")))
    workdir = os.path.join(s.root, "second")
    os.makedirs(workdir)
    for name in ("String_B2Microcontrolador.txt", "message.txt", "email.txt"):
        with open(os.path.join(s.workdir, name)) as src, \
                open(os.path.join(workdir, name), "w") as dst:
            dst.write(src.read())
    return board, workdir


def side_by_side(s, program, reply, first_extra, second_extra, second_program=None):
    """Two bridges, first on the demo account and second on the second account, each with its
    own extra settings (and the second with a program of its own when given); both have
    completed a cycle when this returns. The scene keeps them: its close() stops them first."""
    board, workdir = second_account(s)
    bridges = [s._keep(Bridge(s, "first", program, (scene.USER_ID, scene.EMAIL, scene.PASSWORD),
                              s.board, s.workdir, reply, first_extra)),
               s._keep(Bridge(s, "second", second_program or program, SECOND, board, workdir,
                              reply, second_extra))]
    for b in bridges:
        b.wait_first_cycle()
    return bridges
