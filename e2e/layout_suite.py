"""End-to-end tests of the page's layout in the real window: every control reachable by a real pointer at
every allowed window size, the lists and columns as styled, the preview of a failed photo, and
screenshots of the page for a person to look at:
python3 layout_suite.py --program P --artefacts DIR [test ...]"""

import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Failure, Session, check, main, wait_for  # noqa: E402
from page_suite import rows, shown  # noqa: E402
from photo_set import broken_photo, distinct_photos  # noqa: E402
from suite import choose, main_window  # noqa: E402

SIZES = ((940, 620), (1240, 800))
MODES = ("none", "combined")
LONG_FOLDER = "exports for the client/a rather long folder name for the photos of the second site visit"

STATUS_CONTROLS = ["#strip-gps", "#underscores", "#output-mode", "#folder-btn", "#export-btn"]
TOPBAR_CONTROLS = [".brand", "[data-mb='off']", "[data-mb='10']", "[data-mb='20']", "[data-mb='25']",
                   "#budget-custom-btn", "#budget-custom", "#budget-chip"]
STRIP_CONTROLS = ["#add-more-btn", "#clear-btn"]
DONE_CONTROLS = ["#copy-files-btn", "#open-folder-btn", "#done-close"]

# Each control that is shown must lie inside the window, drawn above everything else along its four
# edges (nothing covers or cuts it); the status text may take two lines, no more.
LAYOUT_PROBLEMS = r"""
const [selectors] = arguments;
const problems = [];
const target = (sel) => {
  const el = document.querySelector(sel);
  return el && el.type === 'checkbox' ? el.closest('label') : el;
};
for (const sel of selectors) {
  const el = target(sel);
  if (!el) { problems.push(sel + ' missing'); continue; }
  if (el.closest('.hidden')) continue;
  const r = el.getBoundingClientRect();
  if (r.width < 1 || r.height < 1) { problems.push(sel + ' has no size'); continue; }
  if (r.left < 0 || r.top < 0 || r.right > innerWidth + 0.5 || r.bottom > innerHeight + 0.5) {
    problems.push(`${sel} at ${Math.round(r.left)},${Math.round(r.top)}-${Math.round(r.right)},${Math.round(r.bottom)}` +
                  ` outside ${innerWidth}x${innerHeight}`);
    continue;
  }
  // The middle of each edge, just inside: rounded corners are not the element's own to hit.
  const [cx, cy] = [(r.left + r.right) / 2, (r.top + r.bottom) / 2];
  for (const [x, y] of [[r.left + 2, cy], [r.right - 2, cy], [cx, r.top + 2], [cx, r.bottom - 2]]) {
    const hit = document.elementFromPoint(x, y);
    if (!hit || !(el.contains(hit) || hit === el)) {
      problems.push(`${sel} covered at ${Math.round(x)},${Math.round(y)} by ${hit ? hit.outerHTML.slice(0, 60) : 'nothing'}`);
      break;
    }
  }
}
const status = document.getElementById('status-text');
if (!status.closest('.hidden')) {
  const range = document.createRange();
  range.selectNodeContents(status);
  const tops = [...range.getClientRects()].map((r) => r.top).sort((a, b) => a - b);
  let lines = 0, last = -1e9;
  for (const top of tops) { if (top - last > 4) lines++; last = top; }
  if (lines > 2) problems.push(`status text on ${lines} lines: ${status.textContent}`);
  const label = document.getElementById('folder-label');
  if (label.getBoundingClientRect().width < 60) problems.push('folder label cut to ' + label.getBoundingClientRect().width + 'px');
}
return problems;
"""

RECORD_PRESSES = """
window.__press = null;
window.__recording = true;
document.addEventListener('pointerdown', (e) => { window.__press = e.target; }, true);
"""


def resize(s, width, height):
    s.request("POST", s.path("/window/rect"), {"width": width, "height": height})
    wait_for(lambda: s.script("return [innerWidth, innerHeight];") == [width, height], timeout=10,
             what="the window at %dx%d" % (width, height))
    time.sleep(0.3)  # one more frame for the layout to settle


def set_mode(s, mode):
    s.script("const m = document.getElementById('output-mode'); if (m.value !== arguments[0]) {"
             " m.value = arguments[0]; m.dispatchEvent(new Event('change')); }", mode)


def problems(s, selectors):
    return s.script(LAYOUT_PROBLEMS, selectors)


def box(s, css):
    r = s.script("const r = document.querySelector(arguments[0]).getBoundingClientRect();"
                 "return [r.left, r.top, r.width, r.height];", css)
    check(r[2] > 0 and r[3] > 0, "%s is not shown" % css)
    return r


def real_click(e, s, win, css, x_frac=0.5, y_from_bottom=None):
    """A click of the real pointer (XTEST) at a point of the element; returns once the page saw the press."""
    left, top, width, height = box(s, css)
    x = left + width * x_frac
    y = top + height - y_from_bottom if y_from_bottom is not None else top + height / 2
    g = e.geometry(win)
    k = device_pixels(e, s, win)
    what = "the press on %s at %d,%d in the window at %d,%d" % (css, x, y, g["X"], g["Y"])
    seen = lambda: s.script(
        "const p = window.__press; if (!p) return null;"
        "const el = document.querySelector(arguments[0]);"
        "const own = el.type === 'checkbox' ? el.closest('label') : el;"
        "return {inside: own.contains(p), what: p.outerHTML.slice(0, 80)};", css)
    s.script("window.__press = null;")
    e.xdotool("mousemove", "--sync", str(int(g["X"] + x * k)), str(int(g["Y"] + y * k)))
    e.xdotool("click", "1")
    try:
        try:
            hit = wait_for(seen, timeout=8, what=what)
        except Failure:
            # A list's menu that has just closed may still hold the pointer grab and swallow the press
            # (the page never sees it, so nothing happened): press once more. On a loaded machine the
            # press may only be late, and a second one would undo a toggle: look once more first.
            e.screen_capture("layout-missed-first-press.png")
            time.sleep(1)
            hit = seen()
            if not hit:
                e.xdotool("click", "1")
                hit = wait_for(seen, timeout=15, what=what)
    except Failure:
        e.screen_capture("layout-missed-click.png")
        if not s.script("return window.__recording === true;"):
            raise Failure("the page was loaded anew before the click on %s" % css)
        raise
    check(hit["inside"], "a click on %s at %d,%d landed on %s" % (css, x, y, hit["what"]))


def device_pixels(e, s, win):
    """The window's pixels per CSS pixel of the page: the text scale's zoom times GDK_SCALE."""
    return e.geometry(win)["WIDTH"] / s.script("return innerWidth;")


def shown_windows(e):
    return set(e.xdotool("search", "--onlyvisible", "--class", ".", check_rc=False).split())


def save_settings_then_restart(e, s, settings):
    s.script("localStorage.setItem('vtr-settings-v1', arguments[0]);", json.dumps(settings, separators=(",", ":")))
    s.close()
    wait_for(lambda: not e.windows_named("^Quillory$"), what="the program to end")


def test_status_bar(e):
    """Export and every status-bar and top-bar control in reach, clicked by the real pointer."""
    photos = distinct_photos(os.path.join(e.files, "site"), 6, stem="site visit photo")
    folder = os.path.join(e.root, LONG_FOLDER)
    for chosen in (False, True):
        s = Session(e, args=photos)
        try:
            win = main_window(e)
            wait_for(lambda: rows(s) == 6, what="six rows")
            s.script(RECORD_PRESSES)
            for mode in MODES:
                set_mode(s, mode)
                for width in list(range(940, 1700, 30)) + [1240]:
                    resize(s, width, 700)
                    found = problems(s, STATUS_CONTROLS + TOPBAR_CONTROLS)
                    check(not found, "at %d px, mode %s, folder %s: %s" % (width, mode, chosen, found))
                    if chosen and width >= 1100:
                        # Room for the whole 260px of the label once the controls have a row of their own.
                        label = s.script("return document.getElementById('folder-label').getBoundingClientRect().width;")
                        check(label >= 259.5, "at %d px the folder label is cut at %.1f px" % (width, label))
            for width, height in SIZES:
                resize(s, width, height)
                for mode in MODES:
                    set_mode(s, mode)
                    tag = "%dx%d-%s-%s" % (width, height, "photos", mode)
                    settled_screenshot(s, "layout-%s%s.png" % (tag, "-folder" if chosen else ""))
                    for css in ("#strip-gps", "#underscores"):
                        before = s.script("return document.querySelector(arguments[0]).checked;", css)
                        real_click(e, s, win, css)
                        wait_for(lambda: s.script("return document.querySelector(arguments[0]).checked;", css)
                                 != before, timeout=5, what="%s to toggle at %s" % (css, tag))
                    if chosen:
                        check(s.script("return document.getElementById('folder-btn').title;") == folder,
                              "the folder's tooltip is not its path")
                        s.script("document.getElementById('done-bar').classList.add('hidden');")
                        real_click(e, s, win, "#export-btn")
                        wait_for(lambda: shown(s, "done-bar"), timeout=60, what="the export at %s" % tag)
                        wait_for(lambda: not shown(s, "overlay"), timeout=30, what="the overlay to go")
                        found = problems(s, STATUS_CONTROLS + STRIP_CONTROLS + DONE_CONTROLS)
                        check(not found, "with the done bar at %s: %s" % (tag, found))
                    else:
                        check(s.script("return document.getElementById('export-btn').disabled;"),
                              "Export enabled without a folder")
                        real_click(e, s, win, "#export-btn")
                        real_click(e, s, win, "#folder-btn")
                        choose(e, "Select Folder", None)
                    # The top bar: a budget button and the custom field, then back to 20 MB.
                    real_click(e, s, win, "#budget-custom-btn")
                    wait_for(lambda: shown(s, "budget-custom"), timeout=5, what="the custom field")
                    check(not problems(s, TOPBAR_CONTROLS), "top bar with the custom field at %s: %s"
                          % (tag, problems(s, TOPBAR_CONTROLS)))
                    real_click(e, s, win, "#budget-custom")
                    real_click(e, s, win, "[data-mb='20']")
                    # Last, the list: its menu takes the pointer until Escape closes it.
                    before = shown_windows(e)
                    real_click(e, s, win, "#output-mode")
                    menu = wait_for(lambda: shown_windows(e) - before, timeout=15, what="the list's menu")
                    wait_for(lambda: e.xdotool("key", "Escape") is not None and not (shown_windows(e) & menu),
                             timeout=15, interval=0.5, what="the list's menu to close")
                    # The closed menu can still take the next press, or its release: give it one that
                    # does nothing, on the status text.
                    real_click(e, s, win, "#status-text")
                    set_mode(s, mode)
            if chosen:
                written = os.listdir(folder)
                check(len(written) == 2 * (6 + 1), "written after four exports: %r" % sorted(written))
        finally:
            if not chosen:
                save_settings_then_restart(e, s, {"budgetMb": 20, "outputMode": "none", "outDir": folder,
                                                  "stripGps": False, "underscores": False, "format": "jpg"})
            else:
                s.close()


def test_strip_buttons(e):
    """The lower edge of both strip buttons takes a click with the grid scrolled to the bottom."""
    photos = distinct_photos(os.path.join(e.files, "many"), 40)
    for width, height in SIZES:
        s = Session(e, args=photos)
        try:
            win = main_window(e)
            wait_for(lambda: rows(s) == 40, what="forty rows")
            s.script(RECORD_PRESSES)
            resize(s, width, height)
            for x_frac in (0.1, 0.5, 0.9):
                s.script("const g = document.getElementById('grid-scroll');"
                         "g.scrollTop = g.scrollHeight; g.scrollLeft = arguments[0] * g.scrollWidth;", x_frac)
                # Over the grid first, so the overlay scroll bars are drawn as when the user scrolled.
                left, top, w, h = box(s, "#grid-scroll")
                g = e.geometry(win)
                e.xdotool("mousemove", "--sync", str(int(g["X"] + left + w / 2)), str(int(g["Y"] + top + h - 4)))
                time.sleep(0.3)
                real_click(e, s, win, "#add-more-btn", x_frac=x_frac, y_from_bottom=2)
                choose(e, "Open", None)
            settled_screenshot(s, "layout-%dx%d-grid-bottom.png" % (width, height))
            real_click(e, s, win, "#clear-btn", x_frac=0.9, y_from_bottom=2)
            wait_for(lambda: shown(s, "dropzone"), timeout=10, what="Start over")
            # No photo selected: the budget chip is gone with the grid.
            check(not shown(s, "budget-chip"), "the budget chip stayed after Start over")
            settled_screenshot(s, "layout-%dx%d-after-start-over.png" % (width, height))
        finally:
            s.close()
        wait_for(lambda: not e.windows_named("^Quillory$"), what="the program to end")


def region_colours(path, left, top, width, height):
    """The distinct colours of a region of a PNG, by ImageMagick."""
    out = subprocess.run(["convert", path, "-crop", "%dx%d+%d+%d" % (width, height, left, top), "+repage",
                          "-unique-colors", "txt:-"], capture_output=True, text=True, timeout=30, check=True).stdout
    return [line.split()[2] for line in out.splitlines()[1:] if line.strip()]


def settled_screenshot(s, name, timeout=10):
    """A screenshot of the page as drawn after the last change: right after a resize the web view may
    still show the frame of the old size, black where the window grew."""
    deadline = time.monotonic() + timeout
    while True:
        s.async_script("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));")
        time.sleep(0.2)
        shot = s.screenshot(name)
        width, height = s.script("return [innerWidth, innerHeight];")
        corners = [region_colours(shot, x, y, 1, 1)[0] for x, y in ((2, 2), (width - 3, height - 3))]
        if "#000000" not in corners or time.monotonic() > deadline:
            return shot


def region_signature(path, left, top, width, height):
    return subprocess.run(["convert", path, "-crop", "%dx%d+%d+%d" % (width, height, left, top), "+repage",
                           "-format", "%#", "info:"], capture_output=True, text=True, timeout=30,
                          check=True).stdout.strip()


def drawn_screenshot(s, name, css, differs_from=None, timeout=15):
    """A screenshot once the window shows the page's latest state: the region of `css` must differ from
    `differs_from` (a signature) when given. On a loaded machine a screenshot may show an older frame."""
    deadline = time.monotonic() + timeout
    while True:
        s.async_script("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));")
        shot = s.screenshot(name)
        left, top, w, h = box(s, css)
        signature = region_signature(shot, left, top, w, h)
        if differs_from is None or signature != differs_from or time.monotonic() > deadline:
            return shot, signature
        time.sleep(0.3)


def test_failed_photo_preview(e):
    """A failed photo shows nothing in the preview frame, not the photo shown before it."""
    folder = os.path.join(e.files, "mixed")
    good = distinct_photos(folder, 1, size="400x300")
    bad = broken_photo(folder)
    s = Session(e, args=[*good, bad])
    try:
        main_window(e)
        wait_for(lambda: rows(s) == 2, what="two rows")
        resize(s, 1240, 800)
        s.script("[...document.querySelectorAll('#grid-body tr')].find(tr => !tr.querySelector('.badge.err'))"
                 ".querySelector('.cell-name').click();")
        wait_for(lambda: s.script("const i = document.getElementById('preview-img');"
                                  "return i.complete && i.naturalWidth === 400;"), what="the red preview")
        deadline = time.monotonic() + 15
        while True:
            shot, details = drawn_screenshot(s, "layout-preview-photo.png", "#preview-meta")
            left, top, w, h = box(s, "#preview-img-wrap")
            colours = region_colours(shot, left + 12, top + 12, w - 24, h - 24)
            red = any(c.startswith("#FE0000") or c.startswith("#FF0000") for c in colours)
            if red or time.monotonic() > deadline:
                break
            time.sleep(0.3)
        check(red, "the photo is not in the frame: %r" % colours[:5])

        s.script("document.querySelector('#grid-body tr .badge.err').closest('tr')"
                 ".querySelector('.cell-name').click();")
        wait_for(lambda: s.script("return document.getElementById('pv-dims').textContent;") == "—",
                 what="the failed row's details")
        # The details differ from the photo's once the window has drawn the failed row.
        shot, _ = drawn_screenshot(s, "layout-preview-failed.png", "#preview-meta", differs_from=details)
        left, top, w, h = box(s, "#preview-img-wrap")
        colours = region_colours(shot, left + 12, top + 12, w - 24, h - 24)
        check(colours == ["#F1F1F3"], "the frame of a failed photo shows %r" % colours[:5])
    finally:
        s.close()


COLUMN_WIDTHS = {"col-check": 34, "col-order": 56, "col-thumb": 64, "col-prefix": 140, "col-newname": 210,
                 "col-suffix": 140, "col-seq": 110, "col-max": 118, "col-format": 76, "col-comp": 92}

LISTS = r"""
const out = {};
for (const id of ['all-format', 'output-mode']) {
  const el = document.getElementById(id);
  const cs = getComputedStyle(el);
  out[id] = {appearance: cs.appearance || cs.webkitAppearance, size: cs.fontSize, radius: cs.borderTopLeftRadius,
             border: cs.borderTopWidth + ' ' + cs.borderTopColor, background: cs.backgroundColor,
             height: el.getBoundingClientRect().height};
}
const row = document.querySelector('#grid-body .fmt-select');
const rs = getComputedStyle(row);
out.row = {appearance: rs.appearance || rs.webkitAppearance, size: rs.fontSize};
// Room for the longest label of the header list beside its arrow.
const list = document.getElementById('all-format');
const ls = getComputedStyle(list);
const probe = document.createElement('span');
probe.style.cssText = `position:absolute;white-space:nowrap;font:${ls.fontWeight} ${ls.fontSize} ${ls.fontFamily}`;
probe.textContent = 'WebP';
document.body.appendChild(probe);
out.webp = probe.getBoundingClientRect().width;
probe.remove();
out.room = list.clientWidth - parseFloat(ls.paddingLeft) - parseFloat(ls.paddingRight);
// The stacked headers' captions and controls line up along the bottom.
out.stack = [...document.querySelectorAll('th.th-stack')].map((th) => {
  const caption = th.querySelector('.th-caption').getBoundingClientRect();
  const control = th.querySelector('input, select').getBoundingClientRect();
  return [th.className, Math.round(caption.bottom), Math.round(control.bottom), Math.round(control.top - caption.bottom)];
});
// Each caption on one line inside its cell's padding.
out.captions = [...document.querySelectorAll('th.th-stack .th-caption')].map((c) => {
  const th = c.closest('th').getBoundingClientRect();
  const ts = getComputedStyle(c.closest('th'));
  const range = document.createRange();
  range.selectNodeContents(c);
  const lines = new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size;
  const text = range.getBoundingClientRect();
  const inside = text.left >= th.left + parseFloat(ts.paddingLeft) - 0.5 &&
                 text.right <= th.right - parseFloat(ts.paddingRight) + 0.5;
  return [c.textContent, lines, inside, Math.round(text.width * 10) / 10];
});
// Each header field's hint whole in the field, drawn with the page's rules for hints.
const hint = {};
for (const sheet of document.styleSheets) {
  for (const rule of sheet.cssRules) {
    if (!rule.selectorText || !/(^|,)\s*\.th-input::placeholder\s*(,|$)/.test(rule.selectorText)) continue;
    for (const prop of ['font-size', 'font-stretch', 'font-weight', 'letter-spacing', 'font-family']) {
      const v = rule.style.getPropertyValue(prop);
      if (v) hint[prop] = v;
    }
  }
}
out.hints = [...document.querySelectorAll('th .th-input[placeholder]')].map((f) => {
  const fs = getComputedStyle(f);
  const probe = document.createElement('span');
  probe.style.cssText = `position:absolute;white-space:nowrap;font-family:${fs.fontFamily};font-size:${fs.fontSize};` +
                        `font-weight:${fs.fontWeight};font-stretch:${fs.fontStretch};letter-spacing:${fs.letterSpacing}`;
  for (const [prop, v] of Object.entries(hint)) probe.style.setProperty(prop, v);
  probe.textContent = f.placeholder;
  document.body.appendChild(probe);
  const need = probe.getBoundingClientRect().width;
  probe.remove();
  return [f.id, Math.round(need * 10) / 10, f.clientWidth - parseFloat(fs.paddingLeft) - parseFloat(fs.paddingRight)];
});
// Names break between words: no word of a name is split over two lines.
out.split = [];
for (const cell of document.querySelectorAll('#grid-body .cell-name')) {
  const node = cell.firstChild;
  if (!node || node.nodeType !== 3) continue;
  let at = 0;
  for (const word of node.data.split(' ')) {
    const range = document.createRange();
    range.setStart(node, at);
    range.setEnd(node, at + word.length);
    if (new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size > 1) out.split.push(word);
    at += word.length + 1;
  }
}
out.widths = {};
for (const th of document.querySelectorAll('#grid thead th')) {
  const cls = [...th.classList].find((c) => c.startsWith('col-'));
  out.widths[cls] = th.getBoundingClientRect().width;
}
return out;
"""


def test_lists_and_columns(e):
    """Screenshots without photos, then the lists drawn by the page and the columns at their widths."""
    s = Session(e)
    try:
        main_window(e)
        for width, height in SIZES:
            resize(s, width, height)
            for mode in MODES:
                set_mode(s, mode)
                settled_screenshot(s, "layout-%dx%d-empty-%s.png" % (width, height, mode))
        set_mode(s, "none")
    finally:
        s.close()
    wait_for(lambda: not e.windows_named("^Quillory$"), what="the program to end")

    photos = distinct_photos(os.path.join(e.files, "lists"), 5, stem="the whole team at the site visit")
    s = Session(e, args=photos)
    try:
        main_window(e)
        wait_for(lambda: rows(s) == 5, what="five rows")
        s.script("const f = document.getElementById('all-format'); f.value = 'webp';"
                 "f.dispatchEvent(new Event('change'));")
        for width, height in SIZES:
            resize(s, width, height)
            got = s.script(LISTS)
            for key in ("all-format", "output-mode", "row"):
                check(got[key]["appearance"] == "none", "%s keeps the toolkit's look: %r" % (key, got[key]))
            check(got["all-format"]["size"] == "12.5px" and got["row"]["size"] == "12.5px", "list text %r" % got)
            check(got["all-format"]["radius"] == "6px" and got["output-mode"]["radius"] == "8px", "radii %r" % got)
            check(got["all-format"]["background"] == "rgb(255, 255, 255)", "header list %r" % got["all-format"])
            check(got["all-format"]["height"] <= 28, "header list %.1f px high" % got["all-format"]["height"])
            check(got["room"] >= got["webp"], "WebP needs %.1f px, the list has %.1f" % (got["webp"], got["room"]))
            captions = [c[1] for c in got["stack"]]
            controls = [c[2] for c in got["stack"] if "col-seq" not in c[0]]
            check(max(captions) - min(captions) <= 1 and max(controls) - min(controls) <= 1,
                  "headers out of line: %r" % got["stack"])
            bad = [c for c in got["captions"] if c[1] != 1 or not c[2]]
            check(not bad, "captions wrapped or cut at %dx%d: %r" % (width, height, bad))
            bad = [h for h in got["hints"] if h[1] > h[2] + 0.5]
            check(len(got["hints"]) == 4 and not bad, "hints cut (need, room) at %dx%d: %r" % (width, height, got["hints"]))
            check(not got["split"], "names broken inside words: %r" % got["split"])
            for cls, want in COLUMN_WIDTHS.items():
                have = got["widths"][cls]
                check(abs(have - want) < 0.6, "%s is %.1f px wide, not %d, at %dx%d" % (cls, have, want, width, height))
            settled_screenshot(s, "layout-%dx%d-lists.png" % (width, height))
            room = s.script("const g = document.getElementById('grid-scroll'); g.scrollTop = g.scrollHeight;"
                            "const rows = g.querySelectorAll('#grid-body tr[data-id]');"
                            "return g.getBoundingClientRect().bottom - rows[rows.length - 1].getBoundingClientRect().bottom;")
            check(room >= 10, "the sideways scroll bar lies over the last row: %.1f px below it" % room)
            s.script("document.getElementById('grid-scroll').scrollLeft = 10000;")
            settled_screenshot(s, "layout-%dx%d-lists-right.png" % (width, height))
            s.script("document.getElementById('grid-scroll').scrollLeft = 0;")
    finally:
        s.close()


# Large text: the web view zooms the page by the text scale; the window's smallest size grows with it
# (within the screen), so the page keeps its room. On a screen too small for that the page wraps.
TEXT_SCALES = (
    # what, environment, screen, the window's smallest size on it
    ("text-1.25", {"GDK_DPI_SCALE": "1.25"}, None, (1175, 775)),
    ("text-1.5", {"GDK_DPI_SCALE": "1.5"}, None, (1410, 930)),
    ("text-1.5-small-screen", {"GDK_DPI_SCALE": "1.5"}, "1280x720x24", (1280, 720)),
    ("text-1.5-1024x768", {"GDK_DPI_SCALE": "1.5"}, "1024x768x24", (1024, 768)),
    ("gdk-scale-2", {"GDK_SCALE": "2"}, "3840x2160x24", (1880, 1240)),
)
ACCENT = (0x25, 0x63, 0xEB)

FOCUSED = """const a = document.activeElement;
if (!a || a === document.body) return null;
return a.id ? '#' + a.id : a.dataset.mb ? `[data-mb='${a.dataset.mb}']` : a.outerHTML.slice(0, 60);"""


def press(e, key, times=1):
    for _ in range(times):
        e.xdotool("key", key)
        time.sleep(0.05)


def ring_shown(shot, k, rect):
    """Whether the accent ring is drawn 3px outside the middle of the element's top and bottom edges."""
    left, top, width, height = rect
    found = []
    for y in (top - 3, top + height + 3):
        colours = region_colours(shot, int((left + width / 2 - 4) * k), int(y * k - 1), int(8 * k), 3)
        found.append(any(sum(abs(int(c[i:i + 2], 16) - v) for i, v in zip((1, 3, 5), ACCENT)) < 40
                         for c in colours))
    return all(found)


def test_text_scales(e):
    """Large text and a doubled screen scale at the smallest window: every control in view, taken by the
    real pointer and reached by the keyboard, the budget buttons' focus ring whole."""
    photos = distinct_photos(os.path.join(e.files, "site"), 6, stem="the whole team at the site visit")
    for tag, env, screen, smallest in TEXT_SCALES:
        if screen:
            e.start_display(screen)
        folder = os.path.join(e.root, tag, LONG_FOLDER)
        os.makedirs(folder)
        s = Session(e, args=photos, extra_env=env)
        try:
            win = main_window(e)
            wait_for(lambda: rows(s) == 6, what="six rows")
            s.script(RECORD_PRESSES)
            # Asked for 940 x 620, the window stops at its smallest size.
            s.request("POST", s.path("/window/rect"), {"width": 940, "height": 620})
            wait_for(lambda: (e.geometry(win)["WIDTH"], e.geometry(win)["HEIGHT"]) == smallest, timeout=10,
                     what="the window at %dx%d for %s, not %r" % (smallest + (tag, e.geometry(win))))
            time.sleep(0.3)
            k = device_pixels(e, s, win)
            every = STATUS_CONTROLS + TOPBAR_CONTROLS + STRIP_CONTROLS
            check(not problems(s, every), "%s: %s" % (tag, problems(s, every)))

            # The real pointer: the folder, the budget, the toggles and Export.
            real_click(e, s, win, "#folder-btn")
            choose(e, "Select Folder", folder)
            wait_for(lambda: s.script("return document.getElementById('folder-label').textContent;") == folder,
                     timeout=10, what="the chosen folder in the label")
            check(s.script("return document.getElementById('folder-btn').title;") == folder,
                  "%s: the folder's tooltip is not its path" % tag)
            for css in ("[data-mb='off']", "#budget-custom-btn", "#budget-custom", "[data-mb='20']",
                        "#strip-gps", "#underscores"):
                real_click(e, s, win, css)
            check(not problems(s, every), "%s after the clicks: %s" % (tag, problems(s, every)))
            real_click(e, s, win, "#export-btn")
            wait_for(lambda: shown(s, "done-bar"), timeout=60, what="the export for %s" % tag)
            wait_for(lambda: not shown(s, "overlay"), timeout=30, what="the overlay to go")
            check(not problems(s, every + DONE_CONTROLS), "%s with the done bar: %s"
                  % (tag, problems(s, every + DONE_CONTROLS)))
            settled_screenshot(s, "layout-%s-done.png" % tag)

            # The keyboard: Tab from the top reaches the budget buttons in order, each with its whole
            # ring; Shift+Tab from the end the status bar's controls, then the done bar's and the strip's;
            # Space works them.
            e.xdotool("windowfocus", "--sync", win, check_rc=False)
            budget = ["[data-mb='off']", "[data-mb='10']", "[data-mb='20']", "[data-mb='25']", "#budget-custom-btn"]
            s.script("document.activeElement && document.activeElement.blur();")
            for want in budget:
                press(e, "Tab")
                wait_for(lambda: s.script(FOCUSED) == want, timeout=5, what="Tab to %s for %s, not %s"
                         % (want, tag, s.script(FOCUSED)))
                if want in ("[data-mb='off']", "[data-mb='20']", "[data-mb='25']"):
                    shot = settled_screenshot(s, "layout-%s-focus-%s.png" % (tag, want.split("'")[1]))
                    check(ring_shown(shot, k, box(s, want)), "%s: no whole focus ring on %s" % (tag, want))
            press(e, "shift+Tab")
            press(e, "space")
            wait_for(lambda: s.script("return document.querySelector(\"[data-mb='25']\").classList.contains('active');"),
                     timeout=5, what="Space on 25 MB for %s" % tag)
            s.script("document.activeElement && document.activeElement.blur();")
            for want in list(reversed(STATUS_CONTROLS)) + list(reversed(STRIP_CONTROLS + DONE_CONTROLS)):
                press(e, "shift+Tab")
                wait_for(lambda: s.script(FOCUSED) == want, timeout=5, what="Shift+Tab to %s for %s, not %s"
                         % (want, tag, s.script(FOCUSED)))
                if want == "#strip-gps":
                    before = s.script("return document.getElementById('strip-gps').checked;")
                    press(e, "space")
                    wait_for(lambda: s.script("return document.getElementById('strip-gps').checked;") != before,
                             timeout=5, what="Space on the location toggle for %s" % tag)
            check(not problems(s, every + DONE_CONTROLS), "%s at the end: %s" % (tag, problems(s, every + DONE_CONTROLS)))
            settled_screenshot(s, "layout-%s.png" % tag)
            real_click(e, s, win, "#clear-btn")
            wait_for(lambda: shown(s, "dropzone"), timeout=10, what="Start over for %s" % tag)
        finally:
            s.close()
        wait_for(lambda: not e.windows_named("^Quillory$"), what="the program to end")


TESTS = {
    "layout_status_bar": test_status_bar,
    "layout_strip_buttons": test_strip_buttons,
    "layout_failed_preview": test_failed_photo_preview,
    "layout_lists_columns": test_lists_and_columns,
    "layout_text_scales": test_text_scales,
}

if __name__ == "__main__":
    sys.exit(main(TESTS))
