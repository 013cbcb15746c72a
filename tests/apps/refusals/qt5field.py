#!/usr/bin/python3
"""A Qt 5 line edit holding TEXT, all of it selected, for the press after a replace.

  qt5field.py TEXT
Prints "READY pid=N" once the window is shown, then "TEXT <content>" whenever the text changes.
"""
import os
import sys

from PyQt5.QtCore import QTimer
from PyQt5.QtWidgets import QApplication, QLineEdit

app = QApplication(sys.argv[:1])
field = QLineEdit(sys.argv[1])
field.setWindowTitle("Qt5 field")
field.resize(420, 40)
field.textChanged.connect(lambda t: print("TEXT " + t, flush=True))
field.show()
field.activateWindow()
field.setFocus()
field.selectAll()
QTimer.singleShot(200, lambda: print("READY pid=%d" % os.getpid(), flush=True))
app.exec_()
