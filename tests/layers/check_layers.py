#!/usr/bin/env python3
"""Reads every #include under src/ against the layer graph and prints each one that breaks it.

    check_layers.py [SRC]        exit 0 when the tree holds, 1 with one line per stray include

The layers, each allowed to include itself and what it points to (transitively):
app -> snapshot -> overlay -> capture, translate -> base -> platform; overlay also uses the view
library (src/view), which depends on nothing of ours.
Only src/platform/linux may include X11, XCB, AT-SPI, GLib or D-Bus headers, only src/app/main.cpp
may include a provider, and one provider never includes another (shared helpers excepted).
"""
import pathlib
import re
import sys

LAYERS = {
    "platform": set(),
    "view": set(),
    "base": {"platform"},
    "translate": {"base"},
    "capture": {"base"},
    "overlay": {"capture", "translate", "view"},
    "snapshot": {"overlay"},
    "app": {"snapshot"},
    "platform/linux": {"platform"},
}

# Headers of the desktop services themselves: only the providers may see them.
NATIVE = re.compile(r"^(X11/|xcb/|atspi/|dbus/|glib|gio/|gobject/|gdk|gtk|QtDBus|QDBus|QtGui/qpa/|qpa/|QX11)")

# A composite provider hands out the providers of its parts (Desktop owns the panel and the monitor).
PARTS = {"X11Desktop": {"X11Panel", "X11InputMonitor"}}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)
PROVIDER = re.compile(r"^\s*class\s+(\w+)\s+(?:final\s+)?:[^{;]*\bpublic\s+(?!QObject\b|QAbstractNativeEventFilter\b)\w+", re.M)


def closure(layer):
    seen, todo = {layer}, [layer]
    while todo:
        for dep in LAYERS[todo.pop()]:
            if dep not in seen:
                seen.add(dep)
                todo.append(dep)
    return seen


def layer_of(rel):
    """The layer of a path relative to src/ ("capture/AX.h" -> "capture"), or None."""
    parts = pathlib.PurePosixPath(rel).parts
    if len(parts) >= 3 and parts[0] == "platform" and f"platform/{parts[1]}" in LAYERS:
        return f"platform/{parts[1]}"
    return parts[0] if len(parts) >= 2 and parts[0] in LAYERS else None


def providers(src):
    """Names (file stems) of the classes under platform/linux that implement a platform seam."""
    found = set()
    for header in (src / "platform" / "linux").glob("*.h"):
        if any(m.group(1) == header.stem for m in PROVIDER.finditer(header.read_text(errors="replace"))):
            found.add(header.stem)
    return found


def check(src):
    src = pathlib.Path(src)
    known = providers(src) if (src / "platform" / "linux").is_dir() else set()
    faults = []
    for path in sorted(p for p in src.rglob("*") if p.suffix in (".h", ".cpp")):
        rel = path.relative_to(src).as_posix()
        layer = layer_of(rel)
        if layer is None:
            continue
        allowed = closure(layer)
        for n, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            kind, name = m.groups()
            where = f"{rel}:{n}: #include {kind}{name}{'>' if kind == '<' else chr(34)}"
            if kind == "<":
                if NATIVE.match(name) and layer != "platform/linux":
                    faults.append(f"{where}: a desktop service's header outside src/platform/linux")
                continue
            target = layer_of(name)
            if target is None:
                if "/" not in name and not name.endswith(".moc"):
                    faults.append(f"{where}: not folder-qualified")
                continue
            if target == "platform/linux" and layer != "platform/linux":
                if rel != "app/main.cpp":
                    faults.append(f"{where}: only app/main.cpp wires the providers in")
                continue
            if target not in allowed:
                faults.append(f"{where}: {layer} may not depend on {target}")
                continue
            if layer == "platform/linux" and target == "platform/linux":
                own, other = path.stem, pathlib.PurePosixPath(name).stem
                if other in known and other != own and other not in PARTS.get(own, set()):
                    faults.append(f"{where}: one provider includes another ({own} -> {other})")
    return faults


def main(argv):
    src = argv[1] if len(argv) > 1 else pathlib.Path(__file__).resolve().parents[2] / "src"
    faults = check(src)
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
