#!/usr/bin/python3
"""The standalone application as a screen reader reads it, through pyatspi (the
library Orca is built on), on the accessibility bus of the session it runs in.

usage: atspi_client.py PARAMS PRESETS TREE_OUT
  PARAMS   the parameter table with the values the application starts with
           (state_probe params): id, "SECTION Name", kind, lowest, highest, value, text
  PRESETS  the factory presets' names, one a line (state_probe presets)
  TREE_OUT where the tree is written, as a person would read it

Every step waits on a condition (an object, an event, a value), never a fixed
time, with a generous limit for a machine whose cores are busy. Exit 0 on
success; on failure the last line says what was missing.
"""

import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib

APP = "Ashen Velk"
LIMIT = 30.0  # seconds for any one condition


START = time.monotonic()


def say(message):
    print("%5.1f s  %s" % (time.monotonic() - START, message), flush=True)


def fail(message):
    say("FAIL: " + message)
    sys.exit(1)


def pump():
    context = GLib.MainContext.default()
    while context.pending():
        context.iteration(False)


def arrives(condition, limit):
    """The condition's value once it holds, or None when `limit` seconds pass first."""
    end = time.monotonic() + limit
    while True:
        pump()
        try:
            result = condition()
        except Exception:  # an object went away while being read: ask again
            result = None
        if result:
            return result
        if time.monotonic() > end:
            return None
        time.sleep(0.05)


def wait_for(what, condition, limit=LIMIT):
    result = arrives(condition, limit)
    if not result:
        fail("waited %.0f s for %s" % (limit, what))
    return result


def role(obj):
    return obj.getRoleName()


def children(obj):
    return [obj.getChildAtIndex(i) for i in range(obj.childCount)]


def walk(obj, depth=0):
    yield obj, depth
    for child in children(obj):
        yield from walk(child, depth + 1)


def value_of(obj):
    try:
        v = obj.queryValue()
    except NotImplementedError:
        return None
    return v


def value_text(obj):
    from gi.repository import Atspi
    return Atspi.Value.get_text(obj)


def spoken_value(obj):
    if role(obj) == "combo box":
        try:
            selection = children(obj)[0].querySelection()
        except (IndexError, NotImplementedError):
            return None
        if selection.nSelectedChildren != 1:
            return None
        return selection.getSelectedChild(0).name
    return dict(a.split(":", 1) for a in obj.getAttributes() if ":" in a).get("valuetext")


def find_app():
    desktop = pyatspi.Registry.getDesktop(0)
    for app in children(desktop):
        if app is not None and app.name == APP:
            return app
    return None


def frame_of(app):
    for window in children(app):
        if role(window) == "frame" and window.name == APP:
            return window
    return None


def describe(obj, depth):
    line = "  " * depth + "[%s] %r" % (role(obj), obj.name)
    v = value_of(obj)
    if v is not None:
        line += " = %r (%g in %g..%g step %g)" % (value_text(obj), v.currentValue, v.minimumValue,
                                                  v.maximumValue, v.minimumIncrement)
    if obj.description:
        line += " -- " + obj.description
    return line


def main():
    params = [line.rstrip("\n").split("\t") for line in open(sys.argv[1]) if line.strip()]
    presets = [line.rstrip("\n") for line in open(sys.argv[2]) if line.strip()]
    tree_out = sys.argv[3]

    app = wait_for("an application named %r on the accessibility bus" % APP, find_app)
    frame = wait_for("a frame named %r" % APP, lambda: frame_of(app))
    # The editor's controls are there once the window has its content.
    wait_for("the filter's knobs in the frame",
             lambda: any(o.name == "FILTER Cutoff" for o, _ in walk(frame)))
    say("application %r with frame %r" % (app.name, frame.name))

    with open(tree_out, "w") as out:
        for obj, depth in walk(app):
            if role(obj) != "menu item":
                out.write(describe(obj, depth) + "\n")
    say("tree written to " + tree_out)

    # ---- every parameter: role, name, value text, range
    by_name = {}
    for obj, _ in walk(frame):
        if role(obj) in ("slider", "combo box"):
            by_name.setdefault(obj.name, []).append(obj)
    problems = []
    for pid, name, kind, low, high, _, text in params:
        found = by_name.get(name, [])
        want_role = "combo box" if kind == "choice" else "slider"
        matches = [o for o in found if role(o) == want_role and value_text(o) == text]
        if not matches:
            problems.append("%s: no %s named %r showing %r (found %s)" % (
                pid, want_role, name, text, [(role(o), value_text(o)) for o in found]))
            continue
        # What a screen reader speaks as the value: a knob's valuetext attribute, a
        # box's entry selected in its menu (Orca reads exactly these two).
        spoken = spoken_value(matches[0])
        if spoken != text:
            problems.append("%s: a screen reader would speak %r, the panel shows %r" % (pid, spoken, text))
        v = matches[0].queryValue()
        if kind == "knob" and (abs(v.minimumValue - float(low)) > 1e-6 or abs(v.maximumValue - float(high)) > 1e-6):
            problems.append("%s: range %g..%g, the table says %s..%s" % (pid, v.minimumValue, v.maximumValue, low, high))
        if kind == "choice" and v.maximumValue < 1:
            problems.append("%s: a choice box with no choices" % pid)
    if problems:
        fail("%d of %d parameters wrong:\n  " % (len(problems), len(params)) + "\n  ".join(problems))
    say("all %d parameters found with their role, name, value text and range" % len(params))

    # ---- the preset box lists the factory presets
    preset_box = wait_for("a combo box named 'Preset'",
                          lambda: next((o for o, _ in walk(frame) if role(o) == "combo box" and o.name == "Preset"), None))
    menu = children(preset_box)[0]
    listed = [item.name for item in children(menu)]
    if sorted(listed) != sorted(presets):
        fail("the preset box lists %d entries %s, the bank has %d %s" % (len(listed), listed, len(presets), presets))
    say("the preset box lists the %d presets, showing %r" % (len(listed), value_text(preset_box)))

    # ---- events: focus and value changes arrive as they happen
    events = []

    def on_event(event):
        events.append((event.type, event.source.name if event.source else "", event.detail1))

    pyatspi.Registry.registerEventListener(on_event, "object:state-changed:focused",
                                           "object:property-change:accessible-value")

    # ---- set "FILTER Cutoff" to 800 Hz through the Value interface
    cutoff = by_name["FILTER Cutoff"][0]
    cutoff.queryValue().currentValue = 800.0
    wait_for("FILTER Cutoff to read back 800 Hz", lambda: value_text(cutoff) == "800 Hz")
    wait_for("a value-change event from FILTER Cutoff",
             lambda: any(t.endswith("accessible-value") and n == "FILTER Cutoff" for t, n, _ in events))
    say("FILTER Cutoff set to %g through the Value interface, reads %r" % (
        cutoff.queryValue().currentValue, value_text(cutoff)))

    # ---- the keyboard: Tab goes through the controls by section, one focus event
    # each; the keys turn a knob and open a choice box
    def focused_names():
        return [n for t, n, d in events if t == "object:state-changed:focused" and d == 1]

    def focused_now():
        return next((o.name for o, _ in walk(frame) if o.getState().contains(pyatspi.STATE_FOCUSED)), None)

    # In its own window the on-screen keyboard takes the focus, so the computer keys play.
    wait_for("the focus on the on-screen keyboard", lambda: focused_now() == "Keyboard")
    # The keys go to the window that has the display's input focus.
    def give_window_focus():
        subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % APP, "windowfocus", "--sync"],
                       check=True)

    give_window_focus()
    del events[:]
    # From the last control round to the first: the preset strip, then the panels
    # in their order, each panel's controls in the table's order. On a loaded
    # machine the window can take its input focus after the first key was sent, and
    # that key is lost: while the focus has not moved at all, focus and send again.
    expected = ["Previous preset", "Preset", "Next preset"] + [p[1] for p in params[:3]]
    def tabbed_names():
        # What the window's own focus event (back on the keyboard) may add late is not Tab's.
        names = focused_names()
        return names[names.index(expected[0]):] if expected[0] in names else []

    for attempt in range(5):
        subprocess.run(["xdotool", "key", "Tab"], check=True)
        if arrives(lambda: expected[0] in focused_names(), 5):
            break
        give_window_focus()
    for name in expected:
        if name != expected[0]:
            subprocess.run(["xdotool", "key", "Tab"], check=True)
        wait_for("a focus event for %r after Tab (had %s)" % (name, focused_names()),
                 lambda: tabbed_names()[-1:] == [name])
    if tabbed_names() != expected:
        fail("Tab focused %s, expected %s" % (focused_names(), expected))
    say("Tab focus events: %s" % tabbed_names())

    shape = expected[-1]
    knob = by_name[shape][0]
    start = value_text(knob)
    for key, text in (("Up", "1 %"), ("Page_Up", "11 %"), ("Down", "10 %"), ("Home", "0 %")):
        subprocess.run(["xdotool", "key", key], check=True)
        wait_for("%s to show %r after %s (from %r)" % (shape, text, key, start), lambda: value_text(knob) == text)
    say("%s turned by Up, Page_Up, Down and Home: 1 %%, 11 %%, 10 %%, 0 %%" % shape)

    windows_before = app.childCount
    subprocess.run(["xdotool", "key", "shift+Tab", "shift+Tab"], check=True)
    wait_for("Shift-Tab back to %r" % expected[3], lambda: focused_names()[-1:] == [expected[3]])
    subprocess.run(["xdotool", "key", "space"], check=True)
    wait_for("Space to open the menu of %r" % expected[3], lambda: app.childCount > windows_before)
    subprocess.run(["xdotool", "key", "Escape"], check=True)
    wait_for("Escape to close the menu", lambda: app.childCount == windows_before)
    say("Shift-Tab back to %r; Space opened its menu, Escape closed it" % expected[3])

    # ---- a combo box opens through its action
    wave = by_name["OSC 1 Wave"][0]
    actions = wave.queryAction()
    names = [actions.getName(i) for i in range(actions.nActions)]
    if "open" not in names:
        fail("OSC 1 Wave has actions %s, no 'open'" % names)
    windows_before = app.childCount
    actions.doAction(names.index("open"))
    wait_for("the choice menu as a window of its own", lambda: app.childCount > windows_before)
    subprocess.run(["xdotool", "key", "Escape"], check=True)
    wait_for("the choice menu to close", lambda: app.childCount == windows_before)
    say("OSC 1 Wave opened its menu through the 'open' action and closed it")

    # ---- a preset chosen through its menu item loads it, and the values announce it
    target = "Frozen Cathedral"
    item = next(i for i in children(menu) if i.name == target)
    del events[:]
    item.queryAction().doAction(0)
    wait_for("the preset box to show %r" % target, lambda: value_text(preset_box) == target)
    wait_for("value-change events from the loaded preset",
             lambda: len({n for t, n, _ in events if t.endswith("accessible-value")}) >= 5)
    changed = sorted({n for t, n, _ in events if t.endswith("accessible-value")})
    say("preset %r loaded through AT-SPI; value changes from %d objects, e.g. %s" % (
        target, len(changed), changed[:6]))

    # Back to the cutoff as set above, for the saved state the caller checks.
    cutoff.queryValue().currentValue = 800.0
    wait_for("FILTER Cutoff at 800 Hz again", lambda: value_text(cutoff) == "800 Hz")
    say("PASS")


main()
