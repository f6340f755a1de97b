"""End-to-end tests of long grids in the real window, with the real pointer, wheel and keys:
python3 grid_suite.py --program P --artefacts DIR [test ...]

grid_long_scroll: 1,000 photos, every tenth with a name of several lines: the scroll range is the
  whole grid's from the first drag of the scroll bar, and a position shows the same row before and
  after the grid has been scrolled through; typing into a row field survives wheel scrolling; Start
  over lets go of the rows and their thumbnails, and a small ingest after it draws its rows alone.
grid_keyboard: 200 photos: Tab walks every row to the last; the sortable headers and the rows take
  the focus, with a ring, and Enter sorts or opens the preview."""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Session, check, main, wait_for  # noqa: E402
from photo_set import distinct_photos  # noqa: E402
from suite import main_window  # noqa: E402

# Rows share their 1px rules (collapsed borders): a spacer of no height still takes one.
SLACK_PX = 3
LONG_NAME = "photo from the second site visit with a name long enough to wrap over several lines %04d"


def mixed_photos(folder, count):
    """Small photos; every tenth has a name of two to four lines in the grid."""
    paths = distinct_photos(folder, count)
    for i, path in enumerate(paths):
        if i % 10 == 5:
            long = os.path.join(folder, (LONG_NAME % i) + " and more" * (i % 3) + ".jpg")
            os.rename(path, long)
            paths[i] = long
    return paths


def ingest(e, s, folder, count):
    """Hands the folder to the running window as the file manager's second launch does."""
    subprocess.run([e.program, folder], env=e.env, timeout=60, check=True, capture_output=True)
    wait_for(lambda: (s.script("return document.getElementById('status-text').textContent;") or "")
             .startswith("%d photo" % count), timeout=120, interval=0.3, what="%d photos in the grid" % count)
    frames(s)


def frames(s, n=2):
    s.async_script("const [n, done] = arguments; const next = (k) => k ? requestAnimationFrame(() => next(k - 1)) : done();"
                   "next(n);", n)


def at(e, win, x, y):
    g = e.geometry(win)
    e.xdotool("mousemove", "--sync", str(int(g["X"] + x)), str(int(g["Y"] + y)))


VIEW = """
const g = document.getElementById('grid-scroll');
const box = g.getBoundingClientRect();
const head = document.querySelector('#grid thead th').getBoundingClientRect().bottom;
return {top: g.scrollTop, max: g.scrollHeight - g.clientHeight, height: g.scrollHeight, left: box.left,
        right: box.left + g.clientWidth, width: box.width, boxTop: box.top, head, bottom: box.top + g.clientHeight,
        bar: g.offsetWidth - g.clientWidth};
"""

# The row under the middle of the view and how far its top lies above that point.
ROW_IN_VIEW = """
const g = document.getElementById('grid-scroll');
const box = g.getBoundingClientRect();
const y = box.top + g.clientHeight / 2;
const tr = [...document.querySelectorAll('#grid-body tr[data-id]')]
  .find((t) => { const r = t.getBoundingClientRect(); return r.top <= y && y < r.bottom; });
return tr ? [tr.dataset.id, Math.round(y - tr.getBoundingClientRect().top)] : null;
"""

# Scrolls through the whole grid a view at a time, a frame at each step, and adds up every row's
# height as drawn: the whole grid's real height, and how often the scroll height changed on the way.
SCROLL_THROUGH = """
const done = arguments[0];
const g = document.getElementById('grid-scroll');
const heights = new Map();
const seen = new Set([g.scrollHeight]);
g.scrollTop = 0;
const step = () => {
  for (const tr of document.querySelectorAll('#grid-body tr[data-id]')) {
    if (!heights.has(tr.dataset.id)) heights.set(tr.dataset.id, tr.getBoundingClientRect().height);
  }
  seen.add(g.scrollHeight);
  if (g.scrollTop >= g.scrollHeight - g.clientHeight - 1) {
    let total = 0;
    for (const px of heights.values()) total += px;
    done({rows: heights.size, total, heights: [...seen]});
    return;
  }
  g.scrollTop += g.clientHeight;
  requestAnimationFrame(() => requestAnimationFrame(step));
};
requestAnimationFrame(step);
"""

LAST_ROW = """
const g = document.getElementById('grid-scroll');
const rows = document.querySelectorAll('#grid-body tr[data-id]');
const last = rows[rows.length - 1];
const below = document.querySelector('#grid-body').lastElementChild;
const r = last.getBoundingClientRect();
return {id: last.dataset.id, top: r.top, bottom: r.bottom, viewBottom: g.getBoundingClientRect().top + g.clientHeight,
        below: below.classList.contains('grid-spacer') ? below.getBoundingClientRect().height : 0,
        name: last.querySelector('.cell-name').textContent};
"""


def drag_bar_to_end(e, s, win):
    """Drags the vertical scroll bar's thumb from the top of its track to below its end."""
    v = s.script(VIEW)
    x = v["left"] + v["width"] - (v["bar"] / 2 if v["bar"] > 0 else 4)
    y = v["boxTop"] + 8
    at(e, win, x - 40, y)
    time.sleep(0.2)
    at(e, win, x, y)  # an overlay bar shows and widens under the pointer
    time.sleep(0.6)
    e.xdotool("mousedown", "1")
    end = y + v["bottom"] - v["boxTop"] + 60
    for k in range(1, 16):
        at(e, win, x, y + k * (end - y) / 15)
        time.sleep(0.03)
    # Held at the end until the grid has followed the pointer there, then let go.
    for k in range(20):
        time.sleep(0.2)
        at(e, win, x, end + k % 2)
        now = s.script(VIEW)
        if abs(now["top"] - now["max"]) <= 1:
            break
    e.xdotool("mouseup", "1")


def test_long_scroll(e):
    folder = os.path.join(e.files, "mixed")
    mixed_photos(folder, 1000)
    s = Session(e)
    try:
        win = main_window(e)
        ingest(e, s, folder, 1000)
        before = s.script(VIEW)
        check(before["top"] == 0, "the grid did not start at its top: %r" % before)

        # The first drag of the bar reaches the last row, whole, right at the view's bottom.
        drag_bar_to_end(e, s, win)
        wait_for(lambda: s.script(VIEW)["top"] > 0, timeout=10, what="the drag to scroll the grid")
        frames(s, 3)
        end = s.script(VIEW)
        check(abs(end["top"] - end["max"]) <= SLACK_PX, "the drag stopped short of the end: %r" % end)
        check(abs(end["height"] - before["height"]) <= SLACK_PX, "the scroll range changed at the end: %r -> %r"
              % (before["height"], end["height"]))
        last = s.script(LAST_ROW)
        # A spacer of no height still takes the 1px rule it shares with the row above.
        check(last["below"] <= 1, "rows left below the end: %r" % last)
        check(last["bottom"] <= last["viewBottom"] + 1 and last["top"] >= end["head"],
              "the last row is cut: %r, view %r" % (last, end))
        s.screenshot("grid-mixed-heights-end.png")

        # The same position shows the same row before and after the grid has been scrolled through,
        # and the whole grid's real height is the range the bar gave from the start.
        s.script("const g = document.getElementById('grid-scroll'); g.scrollTop = Math.round(0.4 * (g.scrollHeight - g.clientHeight));")
        frames(s, 3)
        first_look = s.script(ROW_IN_VIEW)
        through = s.async_script(SCROLL_THROUGH)
        check(through["rows"] == 1000, "rows drawn on the way: %d" % through["rows"])
        real = through["total"]
        check(max(through["heights"]) - min(through["heights"]) <= SLACK_PX,
              "the scroll height changed while scrolling through: %r" % through["heights"])
        head = s.script("return document.querySelector('#grid thead').offsetHeight;")
        # The room kept below the table for the sideways scroll bar is part of the range too.
        room = s.script("return parseFloat(getComputedStyle(document.getElementById('grid-scroll')).paddingBottom);")
        check(abs(before["height"] - head - room - real) <= SLACK_PX,
              "range %d px for rows of %d px (header %d, room below %d)" % (before["height"], real, head, room))
        s.script("const g = document.getElementById('grid-scroll'); g.scrollTop = Math.round(0.4 * (g.scrollHeight - g.clientHeight));")
        frames(s, 3)
        second_look = s.script(ROW_IN_VIEW)
        check(second_look[0] == first_look[0] and abs(second_look[1] - first_look[1]) <= SLACK_PX,
              "at 40 %%: %r before, %r after" % (first_look, second_look))

        # Typing into a row field at 30 % survives wheel clicks, near and far.
        s.script("const g = document.getElementById('grid-scroll'); g.scrollTop = Math.round(0.3 * (g.scrollHeight - g.clientHeight));")
        frames(s, 3)
        target = s.script("""
            const g = document.getElementById('grid-scroll').getBoundingClientRect();
            const y = g.top + g.height / 2;
            const tr = [...document.querySelectorAll('#grid-body tr[data-id]')]
              .find((t) => { const r = t.getBoundingClientRect(); return r.top <= y && y < r.bottom; });
            const f = tr.querySelector('[data-name]').getBoundingClientRect();
            return {id: tr.dataset.id, x: f.left + f.width / 2, y: f.top + f.height / 2};""")
        at(e, win, target["x"], target["y"])
        e.xdotool("click", "1")
        wait_for(lambda: s.script("return document.activeElement.dataset.name;") == target["id"], timeout=10,
                 what="the row field to take the focus")
        original = s.script("return document.activeElement.value;")
        e.xdotool("key", "End")
        e.xdotool("type", "--delay", "20", " one")
        for _ in range(3):
            e.xdotool("click", "5")
            time.sleep(0.15)
        frames(s, 3)
        e.xdotool("type", "--delay", "20", " two")
        for _ in range(40):
            e.xdotool("click", "5")
            time.sleep(0.03)
        frames(s, 3)
        e.xdotool("type", "--delay", "20", " three")
        frames(s)
        field = s.script("const a = document.activeElement;"
                         "return {name: a.dataset.name, value: a.value, caret: a.selectionStart};")
        check(field["name"] == target["id"], "the focus left the row field: %r" % field)
        check(field["value"] == original + " one two three" and field["caret"] == len(field["value"]),
              "typed into the row field: %r" % field)
        s.screenshot("grid-typing-after-wheel.png")

        # Start over lets go of the rows and of their thumbnails' addresses.
        urls = s.script("return [...document.querySelectorAll('#grid-body img.thumb')].map((i) => i.src);")
        check(urls and all(u.startswith("blob:") for u in urls), "thumbnails %r" % urls[:3])
        s.script("document.getElementById('clear-btn').click();")
        wait_for(lambda: s.script("return !document.getElementById('dropzone').classList.contains('hidden');"),
                 timeout=15, what="the drop zone")
        frames(s, 3)
        time.sleep(0.5)
        left = s.script("return document.getElementById('grid-body').children.length;")
        check(left == 0, "%d elements left in the hidden grid" % left)
        loadable = s.async_script("""
            const [urls, done] = arguments;
            Promise.all(urls.map((u) => fetch(u).then(() => u, () => null))).then((r) => done(r.filter(Boolean)));""",
                                  urls)
        check(loadable == [], "thumbnail addresses still loadable: %r" % loadable[:3])
        s.screenshot("grid-after-start-over.png")

        small = os.path.join(e.files, "small")
        distinct_photos(small, 5, stem="after start over")
        ingest(e, s, small, 5)
        got = s.script("return [document.querySelectorAll('#grid-body tr[data-id]').length,"
                       " document.querySelectorAll('#grid-body tr.grid-spacer').length];")
        check(got == [5, 0], "rows and spacers after the small ingest: %r" % got)
        s.screenshot("grid-small-after-start-over.png")
    finally:
        s.close()


def focused(s):
    return s.script("""
        const a = document.activeElement;
        const tr = a.closest('#grid-body tr[data-id]');
        return {tag: a.tagName, id: a.id, sort: a.dataset.sort || null, row: tr ? tr.dataset.id : null,
                index: tr ? Number(tr.querySelector('.cell-name').textContent.match(/(\\d{4})/)[1]) : null,
                ring: getComputedStyle(a).outlineStyle + ' ' + getComputedStyle(a).outlineWidth};""")


COUNT_TABS = """
window.__tabs = 0;
// Shift+Tab comes as its own key, which names itself differently: every press but Shift's counts.
document.addEventListener('keydown', (e) => { if (e.key !== 'Shift') window.__tabs++; }, true);
"""


def tab(e, s, n=1, back=False):
    """Presses Tab (Shift+Tab) n times; answers the focus once the page has handled every press."""
    before = s.script("return window.__tabs;")
    e.xdotool("key", "--delay", "4", *(["shift+Tab" if back else "Tab"] * n))
    wait_for(lambda: s.script("return window.__tabs;") >= before + n, timeout=60, interval=0.05,
             what="%d Tab presses to arrive" % n)
    return focused(s)


def test_keyboard(e):
    folder = os.path.join(e.files, "two hundred")
    distinct_photos(folder, 200, stem="walk")
    s = Session(e)
    try:
        win = main_window(e)
        ingest(e, s, folder, 200)
        # By name: "walk 0001" is the first row and "walk 0200" the last.
        s.script("document.querySelector('th[data-sort=\"name\"]').click();")
        frames(s)
        first = s.script("const f = document.querySelector('#grid-body tr[data-id] [data-prefix]').getBoundingClientRect();"
                         "return [f.left + f.width / 2, f.top + f.height / 2];")
        at(e, win, *first)
        e.xdotool("click", "1")
        wait_for(lambda: focused(s)["index"] == 1, timeout=10, what="the first row's field to take the focus")
        s.script(COUNT_TABS)

        # Tab walks every row, a few rows at a time, to the last one.
        reached = [1]
        while reached[-1] < 190 and len(reached) < 60:
            now = tab(e, s, 45)
            check(now["index"] is not None, "after row %d the focus left the rows: %r" % (reached[-1], now))
            check(now["index"] > reached[-1], "Tab went from row %d to %r" % (reached[-1], now))
            reached.append(now["index"])
        # The last rows a row's worth of Tabs at a time, then one Tab at a time until the focus leaves
        # the grid: for the strip below it.
        for _ in range(40):
            last_row = reached[-1] >= 199
            now = tab(e, s, 1 if last_row else 9)
            if now["index"] is None:
                break
            check(now["index"] >= reached[-1], "Tab went from row %d to %r" % (reached[-1], now))
            if now["index"] == 200 and reached[-1] != 200:
                frames(s)
                s.screenshot("grid-tab-last-row.png")
            reached.append(now["index"])
        check(reached[-1] == 200, "Tab reached row %d before leaving the rows" % reached[-1])
        check(now["id"] == "add-more-btn", "after the last row: %r" % now)

        # Back up through the rows: each one the focus reaches is scrolled into sight below the
        # sticky header row, not under it.
        for _ in range(5):
            up = tab(e, s, 45, back=True)
            frames(s)
            sight = s.script("const r = document.activeElement.getBoundingClientRect();"
                             "return [r.top, document.querySelector('#grid thead th').getBoundingClientRect().bottom];")
            check(up["index"] is not None and sight[0] >= sight[1] - 1,
                  "Shift+Tab reached %r at %r, the header row ends at %r" % (up, sight[0], sight[1]))

        # Shift+Tab back from the first row's prefix field: its down arrow, check box, then the row itself.
        s.script("const g = document.getElementById('grid-scroll'); g.scrollTop = 0; g.scrollLeft = 0;")
        frames(s)
        at(e, win, *first)
        e.xdotool("click", "1")
        wait_for(lambda: focused(s)["index"] == 1 and focused(s)["tag"] == "INPUT", timeout=10,
                 what="the first row's field again")
        row = tab(e, s, 3, back=True)
        check(row["tag"] == "TR" and row["index"] == 1, "Shift+Tab reached %r" % row)
        check(row["ring"].startswith("solid 2px"), "no focus ring on the row: %r" % row)
        frames(s)
        s.screenshot("grid-row-focus-ring.png")
        e.xdotool("key", "Return")
        wait_for(lambda: s.script("return document.getElementById('pv-name').textContent;") == "walk 0001.jpg",
                 timeout=10, what="the preview of the focused row")

        # Back over the header row: Status is the last sortable header before the rows.
        header = tab(e, s, back=True)
        check(header["sort"] == "status", "Shift+Tab from the first row reached %r" % header)
        check(header["ring"].startswith("solid 2px"), "no focus ring on the header: %r" % header)
        frames(s)
        s.screenshot("grid-header-focus-ring.png")
        # Enter on a header sorts by it, again reverses the order; Space does the same.
        for _ in range(10):
            if tab(e, s, back=True)["sort"] == "name":
                break
        check(focused(s)["sort"] == "name", "the Name header is not reached by Shift+Tab: %r" % focused(s))
        e.xdotool("key", "Return")
        frames(s)
        names = lambda: s.script("return [...document.querySelectorAll('#grid-body tr[data-id] .cell-name')].slice(0, 2)"
                                 ".map((c) => c.textContent);")
        check(names() == ["walk 0200.jpg", "walk 0199.jpg"], "Enter on Name: %r" % names())
        e.xdotool("key", "space")
        frames(s)
        check(names() == ["walk 0001.jpg", "walk 0002.jpg"], "Space on Name: %r" % names())
        check(focused(s)["sort"] == "name", "the header lost the focus: %r" % focused(s))
    finally:
        s.close()


TESTS = {
    "grid_long_scroll": test_long_scroll,
    "grid_keyboard": test_keyboard,
}

if __name__ == "__main__":
    sys.exit(main(TESTS))
