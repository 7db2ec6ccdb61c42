#!/usr/bin/python3
"""Waits for the window of a running program on the accessibility bus and lists every control
that a screen reader could not name. Exit 0 when there is none, 1 when there are, 2 when the
window never appeared.  usage: unnamed_controls.py APP_NAME [SECONDS]"""
import sys
import time

import pyatspi

CONTROLS = {"push button", "toggle button", "combo box", "tree", "tree table", "list",
            "text", "check box", "radio button", "page tab", "spin button", "slider"}


def find_app(want):
    desk = pyatspi.Registry.getDesktop(0)
    for i in range(desk.childCount):
        app = desk.getChildAtIndex(i)
        if app is not None and want in (app.name or "").lower():
            return app
    return None


def controls(acc, path, out):
    try:
        role, name, count = acc.getRoleName(), acc.name, acc.childCount
    except Exception:
        return
    here = path + [role]
    if role in CONTROLS:
        out.append((" > ".join(here), name))
    # The rows of a list or tree are its content, named by their own text.
    if role in ("list", "tree", "tree table", "menu bar", "popup menu"):
        return
    for i in range(min(count, 500)):
        try:
            controls(acc.getChildAtIndex(i), here, out)
        except Exception:
            pass


def main():
    want = sys.argv[1].lower()
    limit = float(sys.argv[2]) if len(sys.argv) > 2 else 30
    deadline = time.time() + limit
    found = []
    while time.time() < deadline:
        app = find_app(want)
        if app is not None and app.childCount > 0:
            found = []
            controls(app, [], found)
            if found:
                break
        time.sleep(0.5)
    if not found:
        print("no window of %s on the accessibility bus" % want)
        return 2
    unnamed = [path for path, name in found if not (name or "").strip()]
    for path, name in found:
        print("%-60s %s" % (path[-60:], name or "<no name>"))
    print("%d controls, %d without a name" % (len(found), len(unnamed)))
    return 1 if unnamed else 0


sys.exit(main())
