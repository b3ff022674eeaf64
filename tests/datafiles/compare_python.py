#!/usr/bin/python3
"""Compares `tarvik-check --print` with python3's ast.literal_eval + str() on generated inputs.

Python's literal notation and str() agree with the data-file notation and text_form on the forms
generated here, so python serves as an independent reference:

  * a few hundred well-formed inputs, generated with varied layout, quoting, escapes and number
    forms: the output must be str(value) and one LF, byte for byte;
  * as many mutations of them (a character deleted, inserted or doubled): where python refuses
    the input, tarvik-check must refuse it too; where python reads it, the two must agree, except
    for the forms that the data files refuse on purpose (tuples, sets, byte strings, imaginary
    numbers, '...', whole numbers beyond 64 bits, \\N{...}, surrogates), which tarvik-check must
    refuse, and for maps whose keys python merges across kinds (1, 1.0, True), which are skipped.

usage: compare_python.py TARVIK_CHECK [COUNT] [SEED]
"""
import ast
import os
import random
import subprocess
import sys
import tempfile
import warnings

warnings.simplefilter("ignore")  # python warns about unknown escapes such as \d

CHECK = sys.argv[1]
COUNT = int(sys.argv[2]) if len(sys.argv) > 2 else 300
SEED = int(sys.argv[3]) if len(sys.argv) > 3 else 20261215
rng = random.Random(SEED)

PLAIN = "abcxyzABCXYZ0189 !$%&()*+,-./:;<=>?@[]^_`{|}~#"
WIDE = ["é", "ß", "中", "😀", "ñ", "Ω", "ü"]
# Characters that text_form escapes, placed raw in the text (all assigned long ago, so every
# version of the Unicode database agrees on them).
RAW_HIDDEN = ["\u00a0", "\u00ad", "\u3000", "\ue000", "\u200b", "\ufeff", "\u0085", "\x7f", "\t"]
ESCAPES = ["\\\\", "\\'", '\\"', "\\a", "\\b", "\\f", "\\n", "\\r", "\\t", "\\v", "\\0", "\\12",
           "\\101", "\\777", "\\x41", "\\x00", "\\xe9", "\\x9f", "\\u00e9", "\\u2028", "\\u0378",
           "\\ue000", "\\U0001F600", "\\U000e0001", "\\U0010ffff", "\\d", "\\q", "\\8", "\\\n",
           "\\ "]
INT64 = 2**63


def layout(nested):
    """What may stand between two tokens."""
    if not nested:
        return rng.choice(["", " ", "  ", "\t"])
    return rng.choice(["", " ", " ", "\n", "\n    ", "  # note\n  ", "\t", "\r\n ", "\n\n"])


def gen_int():
    n = rng.choice([0, 1, 7, 42, 255, 1000, INT64 - 1, -INT64, -INT64 + 1,
                    rng.randrange(-INT64, INT64), rng.randrange(-1000, 1000)])
    sign = "-" if n < 0 else rng.choice(["", "", "+"])
    m = abs(n)
    form = rng.choice(["dec", "dec", "dec", "under", "hex", "oct", "bin"])
    if form == "dec":
        digits = str(m)
    elif form == "under":
        s = str(m)
        digits = "_".join(s[max(0, i - 3):i] for i in range(len(s), 0, -3)[::-1])
    elif form == "hex":
        digits = rng.choice(["0x", "0X"]) + rng.choice(["", "_"]) + format(m, "x" if rng.random() < 0.5 else "X")
    elif form == "oct":
        digits = rng.choice(["0o", "0O"]) + format(m, "o")
    else:
        digits = rng.choice(["0b", "0B"]) + format(m, "b")
    return sign + (rng.choice([" ", ""]) if sign else "") + digits


def gen_float():
    kind = rng.random()
    if kind < 0.1:
        text = rng.choice(["1e999", "1E400", "0.0", "0e0", "00.000", "1e-400", "5e-324", ".5", "5.",
                           "1e16", "1e15", "0.0001", "0.00001", "123456789012345678.0", "1_0.2_5"])
    elif kind < 0.5:
        x = rng.choice([rng.uniform(-1e6, 1e6), rng.uniform(-1, 1), rng.random() * 10 ** rng.randrange(-30, 30)])
        text = repr(x)
    elif kind < 0.8:
        bits = rng.getrandbits(64)
        x = __import__("struct").unpack("<d", bits.to_bytes(8, "little"))[0]
        if x != x or x in (float("inf"), float("-inf")):
            x = 1.5
        text = repr(x)
    else:
        x = rng.uniform(-1e3, 1e3)
        text = rng.choice([f"{x:.{rng.randrange(1, 20)}e}", f"{x:.{rng.randrange(1, 10)}f}",
                           f"{x:E}", f"0{abs(x):f}"])
    if text.startswith("-"):
        return "-" + rng.choice(["", " "]) + text[1:]
    return rng.choice(["", "", "+", "- "]) + text


def gen_text_piece():
    delim = rng.choice(["'", '"', "'''", '"""'])
    raw = rng.random() < 0.15
    prefix = rng.choice(["r", "R"]) if raw else rng.choice(["", "", "", "", "u", "U"])
    quote = delim[0]
    other = '"' if quote == "'" else "'"
    parts = []
    for _ in range(rng.randrange(0, 8)):
        r = rng.random()
        if r < 0.35:
            parts.append("".join(rng.choice(PLAIN) for _ in range(rng.randrange(1, 6))))
        elif r < 0.45:
            parts.append(other)
        elif r < 0.55:
            parts.append(rng.choice(WIDE))
        elif r < 0.62:
            parts.append(rng.choice(RAW_HIDDEN))
        elif r < 0.72 and len(delim) == 3:
            parts.append(rng.choice(["\n", "\r\n", quote + "x", quote + quote + "y"]))
        elif raw:
            parts.append(rng.choice(["\\d", "\\" + quote, "\\\\", "\\n"]))
        else:
            parts.append(rng.choice(ESCAPES))
    body = "".join(parts)
    return prefix + delim + body + delim


def gen_text(nested):
    pieces = [gen_text_piece() for _ in range(rng.choice([1, 1, 1, 2, 3]))]
    out = pieces[0]
    for piece in pieces[1:]:
        out += rng.choice([" ", "", "\t"]) if not nested else layout(True)
        out += piece
    return out


def gen_key(kind):
    if kind == "text":
        return rng.choice(["'a'", "'b'", '"a"', "'Comando'", "'Texto'", "''"] + [gen_text(False)])
    if kind == "int":
        return rng.choice(["0", "1", "2", "0x1", "-1", "- 1", "10", "1_0"])
    if kind == "float":
        return rng.choice(["0.5", "1.5", ".5", "2.5e0", "-0.0", "0.0", "1e999"])
    return rng.choice(["None", "True", "False", "'x'", "'None'"])


def gen_value(depth, nested):
    choices = ["text", "text", "int", "float", "word"]
    if depth < 5:
        choices += ["list", "map", "list", "map"]
    kind = rng.choice(choices)
    if kind == "text":
        value = gen_text(nested)
    elif kind == "int":
        value = gen_int()
    elif kind == "float":
        value = gen_float()
    elif kind == "word":
        value = rng.choice(["True", "False", "None"])
    elif kind == "list":
        items = [gen_value(depth + 1, True) for _ in range(rng.randrange(0, 5))]
        value = "[" + layout(True) + ("," + layout(True)).join(items)
        if items and rng.random() < 0.3:
            value += ","
        value += layout(True) + "]"
    else:
        key_kind = rng.choice(["text", "text", "int", "float", "word"])  # one number kind per map
        entries = []
        for _ in range(rng.randrange(0, 5)):
            entries.append(gen_key(key_kind) + layout(True) + ":" + layout(True)
                           + gen_value(depth + 1, True))
        value = "{" + layout(True) + ("," + layout(True)).join(entries)
        if entries and rng.random() < 0.3:
            value += ","
        value += layout(True) + "}"
    if rng.random() < 0.05:
        value = "(" + layout(True) + value + layout(True) + ")"
    return value


def gen_input():
    head = rng.choice(["", "", "# data file\n", "\n\n", "  ", "\t", "# a\r\n# b\r\n"])
    tail = rng.choice(["", "\n", "  # comment\n", "\n\n# end\n", "\r\n", " \\\n\n"])
    return head + gen_value(0, False) + tail


def mutate(text):
    pos = rng.randrange(0, len(text) + 1)
    r = rng.random()
    if r < 0.4 and pos < len(text):
        return text[:pos] + text[pos + 1:]
    if r < 0.7:
        return text[:pos] + rng.choice("[]{}(),:'\"#\\ \n-+._0eExjbrfN;=\0") + text[pos:]
    end = min(len(text), pos + rng.randrange(1, 4))
    return text[:pos] + text[pos:end] + text[pos:]


def refused_on_purpose(source):
    """Python reads it, the data files refuse it. Judged on the written form: a later entry with
    an equal key may drop such a form from python's value, but the data files refuse it wherever
    it stands."""
    tree = ast.parse(source.lstrip(" \t"), mode="eval")
    negated = set()
    for node in ast.walk(tree):
        if isinstance(node, (ast.Tuple, ast.Set)):
            return True
        if isinstance(node, ast.UnaryOp) and isinstance(node.op, ast.USub):
            negated.add(id(node.operand))
        if isinstance(node, ast.Constant):
            v = node.value
            if isinstance(v, (bytes, complex)) or v is ...:
                return True
            if type(v) is int and not (v < INT64 or (v == INT64 and id(node) in negated)):
                return True
            if isinstance(v, str) and any(0xD800 <= ord(c) <= 0xDFFF for c in v):
                return True
    return False


def merges_kinds(source):
    """A map in which python merges keys of different kinds (1, 1.0, True)."""
    try:
        tree = ast.parse(source.lstrip(" \t"), mode="eval")
    except Exception:
        return False
    for node in ast.walk(tree):
        if isinstance(node, ast.Dict):
            keys = []
            for k in node.keys:
                try:
                    keys.append(ast.literal_eval(k))
                except Exception:
                    return True
            for i, a in enumerate(keys):
                for b in keys[:i]:
                    try:
                        if a == b and type(a) is not type(b):
                            return True
                    except Exception:
                        pass
    return False


def python_reads(source):
    """(value, None) or (None, error) by python's reading."""
    if "\0" in source:
        return None, "NUL"
    try:
        return ast.literal_eval(source), None
    except (SyntaxError, ValueError, TypeError, MemoryError, RecursionError) as error:
        return None, f"{type(error).__name__}: {error}"


def python_strictly_refuses(source, error):
    """Python refuses a form that the data files accept with its plain meaning."""
    return ("IndentationError" in error                    # blanks before a value on a later line
            or "unexpected EOF" in error and "\\" in source  # a continuation line at the end
            or "malformed \\N" in error                     # backslash N without a name: both kept
            or "unindent" in error)


def main():
    inputs = [gen_input() for _ in range(COUNT)]
    inputs += [mutate(rng.choice(inputs)) for _ in range(COUNT)]
    failures = []
    compared = refused = skipped = 0
    with tempfile.TemporaryDirectory() as work:
        path = os.path.join(work, "case.txt")
        for number, source in enumerate(inputs):
            with open(path, "w", encoding="utf-8", newline="") as f:
                f.write(source)
            run = subprocess.run([CHECK, "--print", path], capture_output=True, timeout=60)
            value, error = python_reads(source)
            label = f"case {number}: {source!r}"
            if run.returncode not in (0, 1) or (run.returncode == 1 and not run.stderr):
                failures.append(f"{label}: tarvik-check ended with {run.returncode}: {run.stderr!r}")
            elif error is not None:
                if run.returncode == 0 and not python_strictly_refuses(source, error):
                    failures.append(f"{label}: python refuses ({error}), tarvik-check prints "
                                    f"{run.stdout!r}")
                refused += 1
            elif merges_kinds(source):
                skipped += 1
            elif refused_on_purpose(source) or "\\N{" in source:
                if run.returncode == 0:
                    failures.append(f"{label}: accepted, but refused on purpose: {run.stdout!r}")
                refused += 1
            else:
                wanted = (str(value) + "\n").encode("utf-8")
                if run.returncode != 0:
                    failures.append(f"{label}: refused: {run.stderr.decode(errors='replace')}")
                elif run.stdout != wanted:
                    failures.append(f"{label}:\n  python       {wanted!r}\n  tarvik-check {run.stdout!r}")
                compared += 1
    for failure in failures[:30]:
        print(failure)
    print(f"{compared} compared, {refused} refused by both, {skipped} skipped, "
          f"{len(failures)} disagreements")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
