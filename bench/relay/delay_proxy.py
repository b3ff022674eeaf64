#!/usr/bin/python3
"""A TCP proxy that holds every byte for a fixed time in each direction: a database far away.

Usage: delay_proxy.py TARGET_HOST TARGET_PORT DELAY_MS
Listens on 127.0.0.1 on a free port, prints that port on one line once it accepts connections,
and forwards every connection to TARGET_HOST:TARGET_PORT, each chunk leaving DELAY_MS after it
arrived, in order, so a round trip through it costs 2 x DELAY_MS more. Runs until killed.

Each direction of a connection has a reading thread and a sending thread; the sender sleeps
until a chunk is due (nanosleep, well under a millisecond late), so the delay is what it says.
"""
import queue
import socket
import sys
import threading
import time


def forward(source, target, delay):
    """Copies source to target, each chunk sent `delay` seconds after it was read."""
    chunks = queue.SimpleQueue()

    def send():
        while True:
            due, data = chunks.get()
            wait = due - time.monotonic()
            if wait > 0:
                time.sleep(wait)
            if not data:
                break
            try:
                target.sendall(data)
            except OSError:
                break
        try:
            target.shutdown(socket.SHUT_WR)
        except OSError:
            pass

    sender = threading.Thread(target=send, daemon=True)
    sender.start()
    while True:
        try:
            data = source.recv(65536)
        except OSError:
            data = b""
        chunks.put((time.monotonic() + delay, data))
        if not data:
            break
    sender.join()


def serve(client, host, port, delay):
    try:
        server = socket.create_connection((host, port))
    except OSError:
        client.close()
        return
    for s in (client, server):
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    up = threading.Thread(target=forward, args=(client, server, delay), daemon=True)
    up.start()
    forward(server, client, delay)
    up.join()
    client.close()
    server.close()


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: delay_proxy.py TARGET_HOST TARGET_PORT DELAY_MS")
    host, port, delay = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]) / 1000.0
    listener = socket.create_server(("127.0.0.1", 0))
    print(listener.getsockname()[1], flush=True)
    while True:
        client, _ = listener.accept()
        threading.Thread(target=serve, args=(client, host, port, delay), daemon=True).start()


if __name__ == "__main__":
    main()
