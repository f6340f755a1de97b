import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { row } from './fixtures';
import {
  DEFAULT_METRICS,
  GROW_ROWS,
  KEEP_PX,
  MARGIN_PX,
  NEAR_PX,
  WHOLE_GRID_ROWS,
  covers,
  drawnRuns,
  gridWindow,
  grown,
  rowAt,
  rowHeight,
  rowTops,
  span,
} from './grid_window';
import { releaseRows } from './grid_rows';
import { installGridHandlers, render } from './render';
import { state } from './state';
import { byId, loadPage } from './testing';

const tops = (...heights: number[]) => rowTops(heights);
// 100 rows of 50px, every tenth one 200px: row i starts at 50i + 150 * (rows of 200px before it).
const mixed = rowTops(Array.from({ length: 100 }, (_, i) => (i % 10 === 9 ? 200 : 50)));

describe('row model', () => {
  it.each([
    { what: 'a one-line name keeps the usual height', name: 18, want: 53 },
    { what: 'two lines still fit beside the thumbnail', name: 36, want: 53 },
    { what: 'three lines make the row taller', name: 54, want: 67 },
    { what: 'eight lines', name: 144, want: 157 },
    { what: 'no measure yet', name: 0, want: 53 },
  ])('$what', ({ name, want }) => {
    expect(rowHeight(name, DEFAULT_METRICS)).toBe(want);
  });

  it('adds the heights up into tops, the last one the height of all rows', () => {
    expect([...tops(53, 67, 53)]).toEqual([0, 53, 120, 173]);
    expect([...tops()]).toEqual([0]);
    expect(mixed[100]).toBe(90 * 50 + 10 * 200);
  });

  it.each([
    { y: -500, want: 0 },
    { y: 0, want: 0 },
    { y: 52.9, want: 0 },
    { y: 53, want: 1 },
    { y: 119.5, want: 1 },
    { y: 120, want: 2 },
    { y: 172, want: 2 },
    { y: 1e9, want: 2 },
  ])('finds row $want at y = $y', ({ y, want }) => {
    expect(rowAt(tops(53, 67, 53), y)).toBe(want);
  });

  it('finds the row at every position of rows of mixed heights', () => {
    for (let i = 0; i < 100; i++) {
      expect(rowAt(mixed, mixed[i]!)).toBe(i);
      expect(rowAt(mixed, mixed[i + 1]! - 0.5)).toBe(i);
    }
  });
});

describe('window selection', () => {
  const even = rowTops(Array(1000).fill(50));
  const none = () => false;
  const all = () => true;
  const between = (first: number, end: number) => (i: number) => i >= first && i < end;

  it.each([
    { what: 'a short grid is drawn whole', tops: rowTops(Array(WHOLE_GRID_ROWS).fill(50)), top: 5000, drawn: none,
      now: [0, WHOLE_GRID_ROWS], target: [0, WHOLE_GRID_ROWS] },
    { what: 'the top, nothing drawn yet: the view and a little below', tops: even, top: 0, drawn: none,
      now: [0, (600 + NEAR_PX) / 50 + 1], target: [0, (600 + MARGIN_PX) / 50 + 1] },
    { what: 'the middle, nothing drawn yet', tops: even, top: 20_000, drawn: none,
      now: [(20_000 - NEAR_PX) / 50, (20_600 + NEAR_PX) / 50 + 1],
      target: [(20_000 - MARGIN_PX) / 50, (20_600 + MARGIN_PX) / 50 + 1] },
    { what: 'the middle, every row drawn: taken back to the margin', tops: even, top: 20_000, drawn: all,
      now: [(20_000 - MARGIN_PX) / 50, (20_600 + MARGIN_PX) / 50 + 1],
      target: [(20_000 - MARGIN_PX) / 50, (20_600 + MARGIN_PX) / 50 + 1] },
    { what: 'the middle, rows drawn into the slack: kept', tops: even, top: 20_000, drawn: between(386, 428),
      now: [386, 428], target: [(20_000 - MARGIN_PX) / 50, (20_600 + MARGIN_PX) / 50 + 1] },
    { what: 'the middle, rows drawn below the view only', tops: even, top: 20_000, drawn: between(400, 420),
      now: [(20_000 - NEAR_PX) / 50, 420], target: [(20_000 - MARGIN_PX) / 50, (20_600 + MARGIN_PX) / 50 + 1] },
    { what: 'rows drawn apart from the view are not joined to it', tops: even, top: 20_000, drawn: between(600, 700),
      now: [(20_000 - NEAR_PX) / 50, (20_600 + NEAR_PX) / 50 + 1],
      target: [(20_000 - MARGIN_PX) / 50, (20_600 + MARGIN_PX) / 50 + 1] },
    { what: 'the end', tops: even, top: 50_000 - 600, drawn: none,
      now: [(50_000 - 600 - NEAR_PX) / 50, 1000], target: [(50_000 - 600 - MARGIN_PX) / 50, 1000] },
    { what: 'scrolled past the end', tops: even, top: 90_000, drawn: none, now: [999, 1000], target: [999, 1000] },
  ])('$what', ({ tops, top, drawn, now, target }) => {
    const w = gridWindow(tops, top, 600, drawn);
    expect([[w.now.first, w.now.end], [w.target.first, w.target.end]]).toEqual([now, target]);
  });

  it('spans the rows of mixed heights that a stretch touches, at least one', () => {
    const top = mixed[49]!;
    const r = span(mixed, top - MARGIN_PX, top + 100 + MARGIN_PX);
    expect(mixed[r.first]!).toBeLessThanOrEqual(top - MARGIN_PX);
    expect(mixed[r.first + 1]!).toBeGreaterThan(top - MARGIN_PX);
    expect(mixed[r.end]!).toBeGreaterThan(top + 100 + MARGIN_PX);
    expect(mixed[r.end - 1]!).toBeLessThanOrEqual(top + 100 + MARGIN_PX);
    expect(span(mixed, 10, 5)).toEqual({ first: 0, end: 1 });
  });

  it.each([
    { what: 'short on both sides', range: [50, 60], target: [30, 80], want: [50 - GROW_ROWS, 60 + GROW_ROWS] },
    { what: 'short below only', range: [30, 60], target: [30, 80], want: [30, 60 + GROW_ROWS] },
    { what: 'a row short above', range: [31, 80], target: [30, 80], want: [30, 80] },
    { what: 'beyond the target: left as it is', range: [20, 90], target: [30, 80], want: [20, 90] },
  ])('grows towards the margin a few rows a frame: $what', ({ range, target, want }) => {
    const g = grown({ first: range[0]!, end: range[1]! }, { first: target[0]!, end: target[1]! });
    expect([g.first, g.end]).toEqual(want);
  });

  it('runs low once the rows drawn reach less than half the margin beyond the view', () => {
    const drawnTo = (end: number) => between(0, end);
    const halfEnd = (20_600 + MARGIN_PX / 2) / 50 + 1;
    expect(gridWindow(even, 20_000, 600, (i) => i >= 370 && drawnTo(halfEnd + 1)(i)).low).toBe(false);
    expect(gridWindow(even, 20_000, 600, (i) => i >= 370 && drawnTo(halfEnd - 1)(i)).low).toBe(true);
  });

  it.each([
    { what: 'nothing kept', kept: [], want: [[10, 20]] },
    { what: 'kept rows inside the range', kept: [11, 12, 13], want: [[10, 20]] },
    { what: 'a focused row far above', kept: [2, 3, 4], want: [[2, 5], [10, 20]] },
    { what: 'a focused row far below', kept: [49, 50, 51], want: [[10, 20], [49, 52]] },
    { what: 'kept rows touching the range', kept: [19, 20, 21], want: [[10, 22]] },
    { what: 'the first row: no row before it', kept: [-1, 0, 1], want: [[0, 2], [10, 20]] },
    { what: 'the last row: no row after it', kept: [98, 99, 100], want: [[10, 20], [98, 100]] },
  ])('draws runs of rows: $what', ({ kept, want }) => {
    expect(drawnRuns({ first: 10, end: 20 }, kept, 100).map((r) => [r.first, r.end])).toEqual(want);
  });
});

// jsdom lays nothing out: every row counts as the usual 53px, and the scroller gets a view of 600px.
const ROW_PX = DEFAULT_METRICS.base;
const VIEW_PX = 600;
let scrollTop = 0;

// Lets the frames go by until the margin around the view is drawn.
function settle(): void {
  vi.runAllTimers();
}

function scrollTo(px: number, frames = true): void {
  scrollTop = px;
  byId('grid-scroll').dispatchEvent(new Event('scroll'));
  if (frames) settle();
}

function drawnIds(): number[] {
  return [...document.querySelectorAll<HTMLElement>('#grid-body tr[data-id]')].map((tr) => Number(tr.dataset.id));
}

function spacers(): number[] {
  return [...document.querySelectorAll<HTMLElement>('#grid-body tr.grid-spacer')].map((tr) => parseFloat(tr.style.height));
}

function rowOf(id: number): HTMLTableRowElement {
  return document.querySelector<HTMLTableRowElement>(`#grid-body tr[data-id="${id}"]`)!;
}

function many(n: number): void {
  state.sortKey = 'manual';
  state.rows = Array.from({ length: n }, (_, i) => row(i + 1, { display_name: `IMG_${String(i + 1).padStart(4, '0')}.jpg` }));
  render();
  settle();
}

describe('grid window: a long grid draws the rows near the view', () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['requestAnimationFrame', 'cancelAnimationFrame'] });
    loadPage();
    installGridHandlers(() => {});
    byId('workspace').classList.remove('hidden');
    scrollTop = 0;
    const scroller = byId('grid-scroll');
    Object.defineProperty(scroller, 'scrollTop', { get: () => scrollTop, configurable: true });
    Object.defineProperty(scroller, 'clientHeight', { get: () => VIEW_PX, configurable: true });
  });

  it('draws every row of a short grid, with no spacers', () => {
    many(WHOLE_GRID_ROWS);
    expect(drawnIds()).toHaveLength(WHOLE_GRID_ROWS);
    expect(spacers()).toEqual([]);
  });

  it('keeps the whole height in spacers and draws the rows that scroll into view', () => {
    many(1000);
    const top = drawnIds();
    expect(top[0]).toBe(1);
    expect(top).toHaveLength(Math.ceil((VIEW_PX + MARGIN_PX) / ROW_PX));
    expect(spacers()).toEqual([0, (1000 - top.length) * ROW_PX]);

    scrollTo(20_000);
    const middle = drawnIds();
    const first = Math.floor((20_000 - MARGIN_PX) / ROW_PX);
    expect(middle[0]).toBe(first + 1);
    expect(middle).toEqual(Array.from({ length: middle.length }, (_, i) => first + 1 + i));
    const [above, below] = spacers();
    expect(above).toBe(first * ROW_PX);
    expect(above! + middle.length * ROW_PX + below!).toBe(1000 * ROW_PX);
    // Spacers sit around the rows.
    const body = byId('grid-body');
    expect(body.firstElementChild!.className).toBe('grid-spacer');
    expect(body.lastElementChild!.className).toBe('grid-spacer');

    // At the end the last row can move down no further.
    scrollTo(1000 * ROW_PX - VIEW_PX);
    expect(drawnIds().at(-1)).toBe(1000);
    expect(spacers()[1]).toBe(0);
    expect(rowOf(1000).querySelector<HTMLButtonElement>('[data-down]')!.disabled).toBe(true);
    expect(rowOf(999).querySelector<HTMLButtonElement>('[data-down]')!.disabled).toBe(false);
  });

  it('scrolls without ever moving a row that stays, and keeps enough of the margin drawn', () => {
    many(1000);
    scrollTo(20_000);
    const removed: number[] = [];
    new MutationObserver((records) => {
      for (const r of records) {
        for (const n of r.removedNodes) if (n instanceof HTMLElement && n.dataset.id) removed.push(Number(n.dataset.id));
      }
    }).observe(byId('grid-body'), { childList: true });
    const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
    let chain = Promise.resolve();
    for (let top = 20_000; top <= 22_000; top += 40) {
      chain = chain.then(async () => {
        scrollTo(top);
        await flush();
        const ids = drawnIds();
        // A row taken out is one no longer drawn: none is taken out and put back.
        expect(removed.filter((id) => ids.includes(id))).toEqual([]);
        removed.length = 0;
        // At least half the margin on each side; no more than the margin, its slack and what the view
        // has scrolled since the last batch.
        expect(ids[0]! - 1).toBeLessThanOrEqual(Math.floor((top - MARGIN_PX / 2) / ROW_PX));
        expect(ids[0]! - 1).toBeGreaterThanOrEqual(Math.floor((top - MARGIN_PX - KEEP_PX - MARGIN_PX / 2) / ROW_PX));
        expect(ids.at(-1)!).toBeGreaterThanOrEqual(Math.floor((top + VIEW_PX + MARGIN_PX / 2) / ROW_PX));
        expect(ids.at(-1)!).toBeLessThanOrEqual(Math.ceil((top + VIEW_PX + MARGIN_PX + KEEP_PX) / ROW_PX));
      });
    }
    return chain;
  });

  it('keeps a focused row and its neighbours, with the focus, however far the view scrolls', () => {
    many(1000);
    scrollTo(20_000);
    const id = drawnIds()[15]!;
    const field = rowOf(id).querySelector<HTMLInputElement>('[data-name]')!;
    field.focus();
    field.setSelectionRange(2, 4);
    for (const top of [30_000, 1000 * ROW_PX - VIEW_PX, 0, 20_000 + 5 * ROW_PX]) {
      scrollTo(top);
      expect(document.activeElement).toBe(field);
      expect([field.selectionStart, field.selectionEnd]).toEqual([2, 4]);
      expect(drawnIds()).toEqual(expect.arrayContaining([id - 1, id, id + 1]));
      // The kept rows sit at their place in the order, with spacers making up the rest.
      const ids = drawnIds();
      expect(ids).toEqual([...ids].sort((a, b) => a - b));
      expect(spacers().reduce((a, b) => a + b, 0) + ids.length * ROW_PX).toBe(1000 * ROW_PX);
    }
    // A sort moves the focused row: it keeps the focus and the caret at its new place.
    state.sortKey = 'name';
    state.sortAsc = false;
    render();
    expect(document.activeElement).toBe(field);
    expect([field.selectionStart, field.selectionEnd]).toEqual([2, 4]);
    expect(drawnIds()).toContain(id);
  });

  it('draws the rows next to a row the focus moves into', () => {
    many(1000);
    const ids = drawnIds();
    const lastDrawn = ids.at(-1)!;
    rowOf(lastDrawn).querySelector<HTMLInputElement>('[data-check]')!.focus();
    expect(drawnIds()).toContain(lastDrawn + 1);
  });

  it('shows a row scrolled back into view as the state now has it', () => {
    many(1000);
    const kept = rowOf(2);
    scrollTo(30_000);
    expect(rowOf(2)).toBeNull();
    // Changes while the row is out of the grid: unchecked, renamed, numbered, sorted descending.
    state.rows.find((r) => r.id === 2)!.selected = false;
    for (const r of state.rows) r.name = 'Trip';
    state.numbering = true;
    state.sortKey = 'name';
    state.sortAsc = false;
    render();
    expect(drawnIds()[0]).toBeGreaterThan(400);
    expect(drawnIds()).toEqual([...drawnIds()].sort((a, b) => b - a));
    scrollTo(1000 * ROW_PX);
    const back = rowOf(2);
    expect(back).toBe(kept); // the element built once comes back
    expect(back.className).toBe('deselected');
    expect(back.querySelector<HTMLInputElement>('[data-check]')!.checked).toBe(false);
    expect(back.querySelector<HTMLInputElement>('[data-name]')!.value).toBe('Trip');
    expect(back.querySelector('.seq-num, .seq-off')!.textContent).toBe('—');
    expect(rowOf(3).querySelector('.seq-num')!.textContent).toBe('0998');
    expect(rowOf(1).querySelector<HTMLButtonElement>('[data-down]')!.disabled).toBe(true);
  });

  it("gives the columns sized by content every row's content, drawn or not, whatever the order", () => {
    many(1000);
    state.rows[700]!.display_name = 'a much longer name than any other <b>.jpg';
    state.rows[800]!.date_taken = null;
    state.rows[900]!.outBytes = 123_456;
    state.rows[950]!.error = 'broken';
    render();
    const spacer = byId('grid-body').firstElementChild as HTMLTableRowElement;
    const lines = (cell: number) => [...spacer.cells[cell]!.querySelectorAll('.grid-sizer > div')].map((d) => d.textContent);
    expect(spacer.cells).toHaveLength(rowOf(1).cells.length);
    expect([...spacer.cells].map((td) => td.className)).toEqual([...rowOf(1).cells].map((td) => td.className.replace(' muted-col', '')));
    expect(lines(3)).toHaveLength(1000);
    expect(lines(3)).toContain('a much longer name than any other <b>.jpg');
    expect(lines(4)).toContain('unknown');
    expect(lines(12)).toContain('1.00 MB → 0.12 MB');
    expect(lines(13).sort()).toEqual(['done', 'error', 'ready']);
    // Nothing in it shows or takes height.
    expect(spacer.style.height).toBe('0px');
    // A sort leaves the sizing content as it is.
    const sizer = spacer.cells[3]!.firstElementChild;
    state.sortKey = 'name';
    state.sortAsc = false;
    render();
    expect(spacer.cells[3]!.firstElementChild).toBe(sizer);
  });

  it('drops the rows that leave the state, drawn or not', () => {
    many(1000);
    scrollTo(20_000);
    state.rows = state.rows.filter((r) => r.id % 2 === 0);
    render();
    expect(drawnIds().every((id) => id % 2 === 0)).toBe(true);
    expect(spacers()[0]! + drawnIds().length * ROW_PX + spacers()[1]!).toBe(500 * ROW_PX);
    state.rows = state.rows.slice(0, WHOLE_GRID_ROWS);
    render();
    expect(drawnIds()).toHaveLength(WHOLE_GRID_ROWS);
    expect(spacers()).toEqual([]);
  });

  it('draws nothing beyond the first rows while the grid is hidden', () => {
    byId('workspace').classList.add('hidden');
    many(3000);
    expect(drawnIds()).toHaveLength(Math.floor(NEAR_PX / ROW_PX) + 1);
    scrollTo(0);
    expect(drawnIds()).toHaveLength(Math.floor(NEAR_PX / ROW_PX) + 1);
    // Shown again: the margin follows.
    byId('workspace').classList.remove('hidden');
    scrollTo(0);
    expect(drawnIds()).toHaveLength(Math.ceil((VIEW_PX + MARGIN_PX) / ROW_PX));
  });

  it('draws the rows near the view at once and the rest of the margin a few rows a frame', () => {
    many(1000);
    scrollTo(20_000, false);
    const near = drawnIds();
    expect(near[0]).toBe(Math.floor((20_000 - NEAR_PX) / ROW_PX) + 1);
    expect(near).toHaveLength(Math.floor((20_600 + NEAR_PX) / ROW_PX) - Math.floor((20_000 - NEAR_PX) / ROW_PX) + 1);
    vi.advanceTimersToNextFrame();
    expect(drawnIds()[0]).toBe(near[0]! - GROW_ROWS);
    expect(drawnIds().at(-1)).toBe(near.at(-1)! + GROW_ROWS);
    settle();
    expect(drawnIds()[0]).toBe(Math.floor((20_000 - MARGIN_PX) / ROW_PX) + 1);
    expect(drawnIds().at(-1)).toBe(Math.floor((20_600 + MARGIN_PX) / ROW_PX) + 1);
    // A full render that changes no row keeps every row drawn.
    const settled = drawnIds();
    state.rows[0]!.selected = false;
    render();
    expect(drawnIds()).toEqual(settled);
    // A small scroll that leaves enough of the margin drawn changes nothing.
    scrollTo(20_000 + MARGIN_PX / 2 - 2 * ROW_PX, false);
    expect(drawnIds()).toEqual(settled);
  });

  it('lets go of every row and thumbnail address on release, and draws afresh after it', () => {
    const made: string[] = [];
    const revoked = new Set<string>();
    const create = URL.createObjectURL;
    const revoke = URL.revokeObjectURL;
    URL.createObjectURL = () => {
      made.push(`blob:quillory/${made.length}`);
      return made.at(-1)!;
    };
    URL.revokeObjectURL = (url: string) => void revoked.add(url);
    try {
      many(1000);
      scrollTo(20_000);
      scrollTo(40_000);
      expect(made.length).toBeGreaterThan(drawnIds().length);
      releaseRows();
      expect(byId('grid-body').children).toHaveLength(0);
      expect(made.filter((url) => !revoked.has(url))).toEqual([]);
      scrollTo(0);
      expect(byId('grid-body').children).toHaveLength(0);
      state.rows = [row(5001), row(5002)];
      render();
      expect(drawnIds()).toEqual([5001, 5002]);
    } finally {
      URL.createObjectURL = create;
      URL.revokeObjectURL = revoke;
    }
  });
});
