#!/usr/bin/python3
"""The user's guide and the trace say the same about each way the runner can end: for every
status in the plug-in's table of the runner's outcomes (read from the built code through
kx_probe), docs/troubleshooting.md has one row whose trace line is
"RunJsxInPhotoshop exit=CODE: CAUSE" in the table's words and whose advice is the table's, and
the guide has no such row for a status the table does not know.

    runner_outcomes_test.py PROBE DOCS_DIR"""

import os
import re
import subprocess
import sys
import unittest

PROBE = None
DOCS = None

# A row of the guide's table that explains a runner status: the trace line in backticks in the
# first cell, the likely cause in the second, the advice in the third.
ROW = re.compile(r"^\| `RunJsxInPhotoshop exit=(?P<code>[^:`]+): (?P<cause>[^`]*)`[^|]*"
                 r"\|[^|]*\| (?P<remedy>.*) \|$")


def table():
    out = subprocess.run(["wine", PROBE, "runner-outcomes"], check=True, capture_output=True,
                         timeout=60).stdout.decode("utf-8")
    return [tuple(line.split("\t")) for line in out.splitlines()]


def guide_rows():
    with open(os.path.join(DOCS, "troubleshooting.md"), encoding="utf-8") as f:
        return [ROW.match(line.rstrip("\n")) for line in f if ROW.match(line.rstrip("\n"))]


class Documented(unittest.TestCase):
    def test_every_outcome_has_its_row_in_the_same_words(self):
        outcomes = table()
        # The statuses the runner script and its callers end with, and one row for any other.
        self.assertEqual(sorted(code for code, _, _ in outcomes),
                         sorted(["1", "2", "3", "4", "5", "6", "9009", "4294770688", "N"]))
        rows = guide_rows()
        for code, cause, remedy in outcomes:
            with self.subTest(code=code):
                matching = [row for row in rows if row["code"] == code]
                self.assertEqual(len(matching), 1, "one row for exit=%s" % code)
                self.assertEqual(matching[0]["cause"], cause)
                # The guide sets names in backticks; the words are the same.
                self.assertEqual(matching[0]["remedy"].replace("`", ""), remedy)
        self.assertEqual(sorted(row["code"] for row in rows),
                         sorted(code for code, _, _ in outcomes))


if __name__ == "__main__":
    PROBE, DOCS = sys.argv.pop(1), sys.argv.pop(1)
    unittest.main(verbosity=2)
