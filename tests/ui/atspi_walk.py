#!/usr/bin/python3
"""Walks the desktop program through the accessibility bus, as a screen
reader user (Orca) would: every control is found by the name it is read by,
check boxes are toggled with the Toggle action, buttons pressed with Press.

    atspi_walk.py PROGRAM IMAGE DESTINATION

Starts PROGRAM with IMAGE, chooses the deleted-file recovery, scans, checks
everything with "Select all", recovers to DESTINATION and closes the
recovery window. Fails (exit 1, with what went wrong) when a control cannot
be found by its text, a name does not follow its text, or a toggle does not
act. Run it inside a session bus and a display (dbus-run-session, Xvfb) with
QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1.
"""
import os
import subprocess
import sys
import time

import pyatspi

PROGRAM, IMAGE, DESTINATION = sys.argv[1:4]
TIMEOUT = float(os.environ.get("ATSPI_WALK_TIMEOUT", "60"))


def fail(message):
    print("atspi_walk: " + message, file=sys.stderr)
    sys.exit(1)


def walk(node, depth=0):
    if node is None or depth > 40:
        return
    yield node
    try:
        count = node.childCount
    except Exception:
        return
    for i in range(count):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        yield from walk(child, depth + 1)


def application(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:
            pass
    return None


def wait_for(what, find):
    end = time.time() + TIMEOUT
    while time.time() < end:
        found = find()
        if found is not None:
            return found
        time.sleep(0.2)
    fail("gave up waiting for " + what)


def showing(node):
    try:
        return node.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


def named(app, role, name, starts=False):
    for node in walk(app):
        try:
            if node.getRole() != role or not showing(node):
                continue
            text = node.name or ""
            if text == name or (starts and text.startswith(name)):
                return node
        except Exception:
            continue
    return None


def act(node, action):
    actions = node.queryAction()
    for i in range(actions.nActions):
        if actions.getName(i) == action:
            actions.doAction(i)
            return
    fail("%s has no %s action (it has %s)" % (node.name, action,
         [actions.getName(i) for i in range(actions.nActions)]))


def checked(node):
    return node.getState().contains(pyatspi.STATE_CHECKED)


def enabled(node):
    return node.getState().contains(pyatspi.STATE_ENABLED)


def label_text(node):
    try:
        text = node.queryText()
        return text.getText(0, -1)
    except Exception:
        return None


env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb")
program = subprocess.Popen([PROGRAM, IMAGE], env=env)
try:
    app = wait_for("the program on the accessibility bus", lambda: application(program.pid))
    push = pyatspi.ROLE_PUSH_BUTTON
    check = pyatspi.ROLE_CHECK_BOX

    # The start page's "All file types": Toggle chooses none (Start goes
    # grey), Toggle again all.
    everything = wait_for("All file types", lambda: named(app, check, "All file types"))
    start = named(app, push, "Start")
    if start is None:
        fail("no Start button")
    act(everything, "Toggle")
    wait_for("Start disabled after toggling All file types off",
             lambda: True if not enabled(start) and not checked(everything) else None)
    act(everything, "Toggle")
    wait_for("Start enabled after toggling All file types on",
             lambda: True if enabled(start) and checked(everything) else None)

    # Deleted-file recovery; the image from the command line stays selected
    # and the page names the mode.
    act(wait_for("Deleted File Recovery", lambda: named(app, push, "Deleted File Recovery")), "Press")
    wait_for("the mode beside Scan", lambda: named(app, pyatspi.ROLE_LABEL, "Mode: Deleted File Recovery"))
    act(wait_for("Scan", lambda: named(app, push, "Scan")), "Press")

    # The result page: its banner is read as it shows, with the count.
    banner = wait_for("the result banner",
                      lambda: next((n for n in walk(app) if n.getRole() == pyatspi.ROLE_LABEL and showing(n)
                                    and " found." in (n.name or "")), None))
    print("atspi_walk: banner reads: " + banner.name)
    # Both tabs of the result page, as their names say.
    trees = (pyatspi.ROLE_TREE, pyatspi.ROLE_TREE_TABLE, pyatspi.ROLE_TABLE)
    for tab, tree in (("Folders", "Folders"), ("Types", "File types")):
        node = wait_for("the %s tab" % tab, lambda: named(app, pyatspi.ROLE_PAGE_TAB, tab))
        act(node, "Press")
        wait_for("the %s tree shown" % tree,
                 lambda: next((n for n in walk(app) if n.name == tree and n.getRole() in trees
                               and showing(n)), None))
    summary = named(app, pyatspi.ROLE_LABEL, "No files selected")
    if summary is None:
        fail("the selection summary does not read \"No files selected\"")

    # "Select all" by Toggle checks every listed file: the summary follows.
    select_all = wait_for("Select all", lambda: named(app, check, "Select all"))
    act(select_all, "Toggle")
    wait_for("the summary after Select all",
             lambda: summary if (summary.name or "").startswith("Selected:") else None)
    print("atspi_walk: summary reads: " + summary.name)
    if label_text(summary) not in (None, summary.name):
        fail("the summary's name \"%s\" is not its text \"%s\"" % (summary.name, label_text(summary)))
    recover = named(app, push, "Recover")
    if recover is None or not enabled(recover):
        fail("Recover is not usable after Select all")
    act(recover, "Press")

    # The folder dialog: the folder typed into its name field, then chosen.
    dialog = wait_for("the folder dialog",
                      lambda: next((n for n in walk(app) if n.getRole() == pyatspi.ROLE_DIALOG
                                    and showing(n)), None))
    field = wait_for("the dialog's name field",
                     lambda: next((n for n in walk(dialog) if n.getRole() == pyatspi.ROLE_TEXT
                                   and showing(n) and n.getState().contains(pyatspi.STATE_EDITABLE)), None))
    editable = field.queryEditableText()
    editable.setTextContents(DESTINATION)
    choose = wait_for("the dialog's Choose button",
                      lambda: next((n for n in walk(dialog) if n.getRole() == push and showing(n)
                                    and (n.name or "").replace("&", "") in ("Choose", "Open", "OK")), None))
    act(choose, "Press")

    # The recovery window: its summary is read as it shows when done.
    finish = wait_for("Finish", lambda: named(app, push, "Finish"))
    done = wait_for("the recovery summary",
                    lambda: next((n for n in walk(app) if n.getRole() == pyatspi.ROLE_LABEL and showing(n)
                                  and (n.name or "").startswith("Processed ")), None))
    print("atspi_walk: recovery reads: " + done.name)
    if "No files processed yet" in (done.name or ""):
        fail("the recovery summary still reads its first text")
    act(finish, "Press")
    recovered = sum(len(files) for _, _, files in os.walk(DESTINATION))
    if recovered == 0:
        fail("nothing was recovered to " + DESTINATION)
    print("atspi_walk: %d files recovered" % recovered)
finally:
    program.terminate()
    try:
        program.wait(10)
    except subprocess.TimeoutExpired:
        program.kill()
