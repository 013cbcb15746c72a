#!/usr/bin/python3
# Prints where a page's paragraphs are: "BOX x y width height" (screen, device pixels) for each
# paragraph on screen of the given process's shown document, in document order; then "END".
# The component interface, not the text interface the reader uses.
import sys
import gi
gi.require_version('Atspi', '2.0')
from gi.repository import Atspi

Atspi.set_timeout(1000, -1)
pid = int(sys.argv[1])
desktop = Atspi.get_desktop(0)
apps = [desktop.get_child_at_index(i) for i in range(desktop.get_child_count())]
apps = [a for a in apps if a is not None and a.get_process_id() == pid]

def walk(node, depth, inDocument=False):
    if depth > 40:
        return
    role = node.get_role_name()
    if role in ('menu bar', 'menu', 'tool bar'):
        return
    showing = node.get_state_set().contains(Atspi.StateType.SHOWING)
    if role == 'document web':
        if not showing:
            return
        inDocument = True
    if role == 'paragraph' and inDocument and showing:
        e = Atspi.Component.get_extents(node, Atspi.CoordType.SCREEN)
        if e.width > 0 and e.height > 0:  # Firefox answers -1 until it has laid the page out for us
            print('BOX %d %d %d %d' % (e.x, e.y, e.width, e.height))
        return
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            walk(child, depth + 1, inDocument)

for a in apps:
    walk(a, 0)
print('END')
