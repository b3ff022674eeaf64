"""The udev rule that keeps ModemManager off the boards, checked as text (Debian 12's udevadm has
no `verify`): every line is made of well-formed udev keys, the jump has its label, the marked
vendors are the Arduino-compatible ones, and it runs before ModemManager's own rules.

Usage: /usr/bin/python3 udev_rule_test.py RULE_FILE
"""

import os
import re
import sys
import unittest

RULE = sys.argv[1] if len(sys.argv) > 1 else ""

# KEY or KEY{attribute}, an operator, a double-quoted value.
PAIR = re.compile(r'\s*([A-Z_]+)(?:\{([A-Za-z0-9_]+)\})?\s*(==|!=|\+=|-=|:=|=)\s*"([^"]*)"\s*')
MATCH_KEYS = {"ACTION", "SUBSYSTEM", "SUBSYSTEMS", "ATTRS", "ATTR", "KERNEL", "ENV"}
ASSIGN_KEYS = {"ENV", "GOTO", "LABEL"}
ARDUINO_VENDORS = {"2341", "2a03", "1b4f", "239a", "1a86", "0403", "10c4"}


def rules():
    """Each rule line as a list of (key, attribute, operator, value)."""
    parsed = []
    with open(RULE, encoding="ascii") as text:
        for number, line in enumerate(text, 1):
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            pairs = []
            for part in line.rstrip("\n").split(","):
                found = PAIR.fullmatch(part)
                if not found:
                    raise AssertionError(f"line {number}: not a udev key: {part!r}")
                pairs.append(found.groups())
            parsed.append((number, pairs))
    return parsed


class UdevRule(unittest.TestCase):
    def test_every_key_is_well_formed_and_used_as_udev_allows(self):
        for number, pairs in rules():
            for key, attribute, operator, value in pairs:
                where = f"line {number}: {key}"
                if operator in ("==", "!="):
                    self.assertIn(key, MATCH_KEYS, where)
                else:
                    self.assertIn(key, ASSIGN_KEYS, where)
                    self.assertEqual(operator, "=", where)
                self.assertEqual(attribute is not None, key in ("ATTRS", "ATTR", "ENV"), where)

    def test_jumps_land_on_a_label_after_them(self):
        gotos = {}  # label -> the first line that jumps to it
        labels = {}
        for number, pairs in rules():
            for key, _, _, value in pairs:
                if key == "GOTO":
                    gotos.setdefault(value, number)
                if key == "LABEL":
                    labels[value] = number
        self.assertTrue(gotos)
        for label, number in gotos.items():
            self.assertGreater(labels.get(label, 0), number, f"GOTO {label} on line {number}")
        # Only the device events that ModemManager looks at go through the rules.
        first = rules()[0][1][0]
        self.assertEqual(first[:3], ("ACTION", None, "!="))
        self.assertEqual(set(first[3].split("|")), {"add", "change", "move", "bind"})

    def test_marks_the_arduino_compatible_vendors_not_a_modem(self):
        marked = set()
        for number, pairs in rules():
            keys = {(key, attribute): (operator, value) for key, attribute, operator, value in pairs}
            if ("ENV", "ID_MM_DEVICE_IGNORE") not in keys:
                continue
            self.assertEqual(keys[("ENV", "ID_MM_DEVICE_IGNORE")], ("=", "1"), number)
            self.assertEqual(keys[("SUBSYSTEMS", None)], ("==", "usb"), number)
            operator, vendor = keys[("ATTRS", "idVendor")]
            self.assertEqual(operator, "==", number)
            self.assertRegex(vendor, r"^[0-9a-f]{4}$", f"line {number}: sysfs writes lower case")
            marked.add(vendor)
        self.assertLessEqual(ARDUINO_VENDORS, marked)

    def test_runs_before_modemmanager_decides(self):
        name = os.path.basename(RULE)
        self.assertRegex(name, r"^\d\d-[a-z0-9-]+\.rules$")
        self.assertLess(name, "80-mm-candidate.rules")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
