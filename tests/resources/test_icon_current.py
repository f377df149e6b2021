#!/usr/bin/env python3
"""The committed res/MAINICON.ico must be what res/make_icon.py draws now:
catches a changed picture whose icon was not regenerated (the build embeds the .ico)."""
import subprocess
import sys
import tempfile
from pathlib import Path

RES = Path(__file__).resolve().parent.parent.parent / 'res'

with tempfile.TemporaryDirectory() as folder:
    fresh = Path(folder) / 'MAINICON.ico'
    subprocess.run([sys.executable, str(RES / 'make_icon.py'), str(fresh)], check=True)
    if fresh.read_bytes() != (RES / 'MAINICON.ico').read_bytes():
        sys.exit('res/MAINICON.ico is stale: run python3 res/make_icon.py and commit the result')
print('res/MAINICON.ico matches res/make_icon.py')
