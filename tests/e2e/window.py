"""Drives the real window under Xvfb with xdotool, as a person would. Positions are those of
the window's items, relative to the window's inside (600 by 300)."""

import time

import rigs

TITLE = "Tarvik.IoT"
# Centres of the items.
EMAIL_FIELD = (137, 126)
PASSWORD_FIELD = (137, 176)
PORT_MENU = (137, 225)
START = (202, 271)
REFRESH = (269, 226)
CLOSE = (347, 271)


class Window:
    def __init__(self, display, timeout=60):
        self.display = display
        ids = rigs.wait_for(lambda: display.windows(TITLE), timeout, "the window to show")
        self.id = ids[0]
        x, y, w, h = display.geometry(self.id)
        if (w, h) != (600, 300):
            raise rigs.Failure(f"the window is {w}x{h}, not 600x300")

    def click(self, at):
        self.display.click(self.id, *at)

    def fill(self, at, text):
        """Clicks a field, selects what it holds and types `text` over it."""
        self.click(at)
        self.display.xdotool("windowfocus", "--sync", self.id)
        self.display.key("ctrl+a")
        if text:
            self.display.type(text)
        else:
            self.display.key("BackSpace")

    def refresh_ports(self):
        self.click(REFRESH)

    def choose_port(self, index, count):
        """Opens the port menu and clicks entry `index` of `count` in its pop-up, which is a
        top-level window of its own."""
        before = set(self.display.windows())
        self.click(PORT_MENU)

        def popup():
            new = [w for w in self.display.windows() if w not in before and w != self.id]
            return new[-1] if new else None

        menu = rigs.wait_for(popup, 20, "the port menu to open")
        _, _, w, h = self.display.geometry(menu)
        row = h / count
        self.display.click(menu, w // 2, int(row * index + row / 2))
        rigs.wait_for(lambda: menu not in self.display.windows(), 20, "the port menu to close")

    def start(self):
        self.click(START)

    def close_button(self):
        self.click(CLOSE)

    def wait_closed(self, timeout):
        rigs.wait_for(lambda: not self.display.windows(TITLE), timeout, "the window to close")


def sign_in(display, email, password, port_path, program):
    """Types the credentials, picks `port_path` in the port menu after a refresh, presses
    Start. Returns the Window."""
    win = Window(display)
    win.fill(EMAIL_FIELD, email)
    win.fill(PASSWORD_FIELD, password)
    choose(win, port_path, program)
    win.start()
    return win


def choose(win, port_path, program):
    """Refreshes the port list (one console line per port), then chooses `port_path`."""
    seen = len(program.lines())
    win.refresh_ports()
    label = "Porta encontrada:  "

    def listed():
        found = [line[len(label):] for line in program.lines()[seen:] if line.startswith(label)]
        return found if port_path in found else None

    # The refresh prints its lines in one go, the other ports after the extra ones: the list is
    # whole once the pty is listed and no line has followed for a moment.
    ports = rigs.wait_for(listed, 20, f"the refresh to list {port_path}")
    while True:
        time.sleep(0.3)
        again = listed()
        if again == ports:
            break
        ports = again
    win.choose_port(ports.index(port_path), len(ports))
