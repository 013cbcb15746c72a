#!/usr/bin/env python3
"""The layer check itself: each stray include in a small tree is caught, and allowed ones pass."""
import pathlib
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import check_layers  # noqa: E402

PROVIDERS = {
    "platform/Workspace.h": "class Workspace {};\n",
    "platform/Desktop.h": "class Panel {}; class Desktop {};\n",
    "platform/linux/X11Connection.h": "struct X11Connection {};\n",
    "platform/linux/X11Workspace.h": '#include "platform/Workspace.h"\nclass X11Workspace final : public Workspace, private QAbstractNativeEventFilter {};\n',
    "platform/linux/X11Panel.h": '#include "platform/Desktop.h"\nclass X11Panel final : public Panel {};\n',
    "platform/linux/X11Desktop.h": '#include "platform/Desktop.h"\nclass X11Desktop final : public Desktop {};\n',
}

CASES = [
    # (file, include line, fault expected)
    ("capture/AX.cpp", '#include "platform/Workspace.h"', False),
    ("capture/AX.cpp", '#include "base/Log.h"', False),
    ("capture/AX.cpp", '#include "platform/linux/X11Workspace.h"', True),
    ("capture/AX.cpp", "#include <xcb/xcb.h>", True),
    ("capture/AX.cpp", "#include <atspi/atspi.h>", True),
    ("translate/Translator.cpp", "#include <QDBusConnection>", True),
    ("base/Log.cpp", "#include <dbus/dbus.h>", True),
    ("overlay/OverlayView.cpp", "#include <X11/Xlib.h>", True),
    ("capture/Clip.cpp", '#include "translate/Translator.h"', True),
    ("base/Log.cpp", '#include "capture/AX.h"', True),
    ("overlay/OverlayView.cpp", '#include "view/View.h"', False),
    ("capture/AX.cpp", '#include "view/View.h"', True),
    ("view/View.cpp", '#include "view/Text.h"', False),
    ("view/View.cpp", '#include "platform/Clock.h"', True),
    ("view/View.cpp", '#include "overlay/OverlayModel.h"', True),
    ("app/AppDelegate.cpp", '#include "overlay/OverlayController.h"', False),
    ("app/AppDelegate.cpp", '#include "platform/linux/X11Workspace.h"', True),
    ("app/main.cpp", '#include "platform/linux/X11Workspace.h"', False),
    ("capture/AX.cpp", '#include "AX.h"', True),
    ("platform/linux/X11Panel.cpp", '#include "platform/linux/X11Connection.h"', False),
    ("platform/linux/X11Panel.cpp", "#include <xcb/xcb.h>", False),
    ("platform/linux/X11Panel.cpp", '#include "platform/linux/X11Workspace.h"', True),
    ("platform/linux/X11Desktop.cpp", '#include "platform/linux/X11Panel.h"', False),
    ("platform/linux/X11Workspace.cpp", '#include "capture/AX.h"', True),
]


class CheckLayers(unittest.TestCase):
    def test_cases(self):
        for file, line, fault in CASES:
            with self.subTest(file=file, line=line), tempfile.TemporaryDirectory() as tmp:
                src = pathlib.Path(tmp)
                for rel, text in PROVIDERS.items():
                    (src / rel).parent.mkdir(parents=True, exist_ok=True)
                    (src / rel).write_text(text)
                (src / file).parent.mkdir(parents=True, exist_ok=True)
                with open(src / file, "a") as out:
                    out.write(line + "\n")
                faults = check_layers.check(src)
                self.assertEqual(bool(faults), fault, faults)


if __name__ == "__main__":
    unittest.main()
