"""Reruns one reference script into a temporary folder and compares every file it writes,
byte for byte, with the committed copy, so the goldens never drift from their scripts.

Run: /usr/bin/python3 check_golden.py <script.py>
"""
import filecmp
import os
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
script = sys.argv[1]
with tempfile.TemporaryDirectory() as out:
    subprocess.run([sys.executable, os.path.join(here, script), out], check=True, cwd=here)
    written = [os.path.relpath(os.path.join(d, f), out) for d, _, fs in os.walk(out) for f in fs]
    if not written:
        sys.exit("%s wrote nothing" % script)
    bad = [w for w in sorted(written)
           if not os.path.exists(os.path.join(here, w))
           or not filecmp.cmp(os.path.join(out, w), os.path.join(here, w), shallow=False)]
    for w in bad:
        print("differs from its committed copy: tests/reference/%s" % w)
    sys.exit(1 if bad else 0)
