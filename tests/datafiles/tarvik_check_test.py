#!/usr/bin/python3
"""tarvik-check as a deployer runs it: the shipped data files, files of the wrong shape, a
missing file, --print and its failures, and bad arguments.

usage: tarvik_check_test.py TARVIK_CHECK REPOSITORY_ROOT
"""
import os
import shutil
import subprocess
import sys
import tempfile

CHECK, ROOT = sys.argv[1], sys.argv[2]
FILES = ["String_B2Microcontrolador.txt", "message.txt", "email.txt"]
failures = []


def run(args, cwd):
    return subprocess.run([CHECK, *args], cwd=cwd, capture_output=True, text=True, timeout=60)


def expect(what, actual, wanted):
    if actual != wanted:
        failures.append(f"{what}:\n  wanted {wanted!r}\n  got    {actual!r}")


with tempfile.TemporaryDirectory() as work:
    # The sample files of the repository pass.
    for name in FILES:
        shutil.copy(os.path.join(ROOT, name), work)
    r = run([], work)
    expect("samples", (r.returncode, r.stdout),
           (0, "".join(f"{name}: ok\n" for name in FILES)))

    # Wrong shapes: every problem of a file on its one line.
    with open(os.path.join(work, FILES[0]), "w") as f:
        f.write("{'LED': 'ON', 'N': 5, 7: 'x', None: [1]}")
    with open(os.path.join(work, FILES[1]), "w") as f:
        f.write("[{'Comando': '1', 'Texto': 'a'}, {'Comando': 1}, 'x', {'Comando': '12', 'Texto': ''}]")
    with open(os.path.join(work, FILES[2]), "w") as f:
        f.write("[{'Usuario': 'a@example.com'}, {'Comando': '1', 'Destino': 'b', 'Corpo': ''}]")
    r = run([], work)
    expect("wrong shapes", (r.returncode, r.stdout), (1,
        "String_B2Microcontrolador.txt: the value of key 'N' is a whole number, not a text; "
        "the key 7 is a whole number, which String_B never holds; "
        "the value of key None is a list, not a text\n"
        "message.txt: entry 1 has no key 'Texto'; "
        "entry 1: 'Comando' 1 is not a text of one character, so it never matches; "
        "entry 2 is a text, not a map; "
        "entry 3: 'Comando' '12' is not a text of one character, so it never matches\n"
        "email.txt: entry 0 (the account) has no key 'Senha'; entry 1 has no key 'Assunto'\n"))

    # A missing file, a malformed one, a list where a map belongs.
    os.remove(os.path.join(work, FILES[0]))
    with open(os.path.join(work, FILES[1]), "w") as f:
        f.write("[\n  {'Comando': '1'; 'Texto': 'a'},\n]\n")
    with open(os.path.join(work, FILES[2]), "w") as f:
        f.write("{}")
    r = run([], work)
    expect("missing and malformed", (r.returncode, r.stdout), (1,
        "String_B2Microcontrolador.txt: cannot be opened: No such file or directory\n"
        "message.txt: line 2: expected ',' or '}' after a map entry, found ';'\n"
        "email.txt: the value is a map, not a list\n"))

    # --print: the text form and one LF; failures on standard error.
    with open(os.path.join(work, "v.txt"), "w") as f:
        f.write("# a value\n{'a': [1, 2.50, 'x\\ty'], None: 1e16}\n")
    r = run(["--print", "v.txt"], work)
    expect("--print", (r.returncode, r.stdout, r.stderr),
           (0, "{'a': [1, 2.5, 'x\\ty'], None: 1e+16}\n", ""))
    with open(os.path.join(work, "t.txt"), "w") as f:
        f.write("'''two\r\nlines'''")
    r = run(["--print", "t.txt"], work)
    expect("--print of a text", (r.returncode, r.stdout), (0, "two\nlines\n"))
    r = run(["--print", FILES[1]], work)
    expect("--print malformed", (r.returncode, r.stdout, r.stderr),
           (1, "", "message.txt: line 2: expected ',' or '}' after a map entry, found ';'\n"))
    r = run(["--print", "none.txt"], work)
    expect("--print missing", (r.returncode, r.stderr),
           (1, "none.txt: cannot be opened: No such file or directory\n"))

    # email.txt holds the password: a failure to read it is told by place, never by content.
    for name, text in ((FILES[1], "[]"), (FILES[2], "[{'Usuario': 'a@b.c',\n 'Senha': 'abc'def'}]")):
        with open(os.path.join(work, name), "w") as f:
            f.write(text)
    r = run([], work)
    expect("broken password", r.stdout.splitlines()[1:],
           ["message.txt: ok", "email.txt: line 2, column 16: expected ',' or '}' after a map entry"])

    # Bad arguments: the usage on standard error.
    for args in (["--print"], ["--print", "a", "b"], ["message.txt"], ["--frobnicate"]):
        r = run(args, work)
        expect(f"arguments {args}", (r.returncode, r.stdout, "usage: " in r.stderr),
               (2, "", True))

for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
