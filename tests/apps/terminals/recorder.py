#!/usr/bin/python3
"""The program a terminal runs in the terminal tests: it records what reaches it.

  recorder.py BASE [LINES]
Prints LINES lines of selectable words first (default 0), then writes BASE.ready with its pid,
appends every byte of input to BASE.input and a line "INT" to BASE.signals for each SIGINT
(which it survives). The terminal is put in cbreak mode: input arrives without a line feed,
while ^C still raises SIGINT as it does for any foreground program.
"""
import os
import signal
import sys
import termios
import tty

base = sys.argv[1]
lines = int(sys.argv[2]) if len(sys.argv) > 2 else 0


def interrupted(*_):
    with open(base + ".signals", "a") as f:
        f.write("INT\n")


signal.signal(signal.SIGINT, interrupted)
tty.setcbreak(0, termios.TCSANOW)
for _ in range(lines):
    sys.stdout.write(" ".join(["quillword"] * 8) + "\n")
sys.stdout.flush()
with open(base + ".ready.tmp", "w") as f:
    f.write("%d\n" % os.getpid())
os.rename(base + ".ready.tmp", base + ".ready")
while True:
    data = os.read(0, 4096)  # retried after a signal (PEP 475)
    if not data:
        break
    with open(base + ".input", "ab") as f:
        f.write(data)
