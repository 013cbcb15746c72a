#!/usr/bin/env python3
"""manual.py QUILLBAY PAGE: the manual page renders without a warning and says what --help says.

Every option and every QUILLBAY_ variable of --help is in the page and the other way round; the
XDG variables and file paths --help names are in the page, and its version is the program's."""
import os
import re
import subprocess
import sys

quillbay, page = sys.argv[1], sys.argv[2]
failures = []


def fail(message):
    failures.append(message)


def run(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, **kw)


env = dict(os.environ, QUILLBAY_LANG="en", QT_QPA_PLATFORM="offscreen")
help_text = run([quillbay, "--help"], env=env, check=True).stdout
version = run([quillbay, "--version"], env=env, check=True).stdout.split()[-1]

rendered = run(["groff", "-man", "-ww", "-Tutf8", "-P-cbou", page], env=dict(os.environ, LC_ALL="C.UTF-8"))
if rendered.returncode != 0 or rendered.stderr:
    fail(f"groff -man -ww warns about {page}:\n{rendered.stderr}")
text = rendered.stdout
# Hyphens as the page prints them; words the renderer broke across lines joined again.
text = text.replace("\u2010", "-").replace("\u2212", "-")
text = re.sub(r"-\n\s+", "-", text)


def section(name):
    m = re.search(rf"^{name}\n(.*?)(?=^\S)", text, re.S | re.M)
    return m.group(1) if m else ""


def options(s):
    return set(re.findall(r"(?<![\w-])(--?[A-Za-z][\w-]*)", s))


help_options = options(help_text.split("Environment:")[0].split("Options:")[-1])
page_options = options(section("OPTIONS"))
if not help_options:
    fail("--help names no option")
for o in sorted(help_options - page_options):
    fail(f"--help names the option {o}; the page's OPTIONS do not")
for o in sorted(page_options - help_options):
    fail(f"the page's OPTIONS name {o}; --help does not")
for o in sorted(options(re.search(r"Usage: (.*)", help_text).group(1)) - options(section("SYNOPSIS"))):
    fail(f"the usage line of --help has {o}; the page's SYNOPSIS does not")

help_vars = set(re.findall(r"QUILLBAY_[A-Z_]+", help_text))
page_vars = set(re.findall(r"QUILLBAY_[A-Z_]+", section("ENVIRONMENT")))
for v in sorted(help_vars - page_vars):
    fail(f"--help names {v}; the page's ENVIRONMENT does not")
for v in sorted(page_vars - help_vars):
    fail(f"the page's ENVIRONMENT names {v}; --help does not")
for v in sorted(set(re.findall(r"\$(XDG_[A-Z_]+|HOME)\b", help_text)) - set(re.findall(r"\w+", section("ENVIRONMENT")))):
    fail(f"--help reads {v}; the page's ENVIRONMENT does not say so")

for path in re.findall(r"\$XDG_\S+", help_text):
    if path not in section("FILES"):
        fail(f"--help names the file {path}; the page's FILES do not")

th = re.search(r'^\.TH\s+\S+\s+\S+\s+\S+\s+"Quillbay ([^"]+)"', open(page, encoding="utf-8").read(), re.M)
if not th or th.group(1) != version:
    fail(f"the page's .TH says version {th.group(1) if th else '(none)'}; quillbay --version says {version}")

for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
