import { beforeEach, describe, expect, it } from 'vitest';
import { row } from './fixtures';
import {
  DEFAULT_METRICS,
  KEEP_PX,
  MARGIN_PX,
  WHOLE_GRID_ROWS,
  drawnRuns,
  needsRedraw,
  rowAt,
  rowHeight,
  rowRange,
  rowTops,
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

  it.each([
    { what: 'a short grid is drawn whole', tops: rowTops(Array(WHOLE_GRID_ROWS).fill(50)), top: 5000, px: 600, want: { first: 0, end: WHOLE_GRID_ROWS } },
    { what: 'the top: the view and the margin below', tops: even, top: 0, px: 600, want: { first: 0, end: (600 + MARGIN_PX) / 50 + 1 } },
    { what: 'the middle: the margin on both sides', tops: even, top: 20_000, px: 600, want: { first: (20_000 - MARGIN_PX) / 50, end: (20_600 + MARGIN_PX) / 50 + 1 } },
    { what: 'the end', tops: even, top: 50_000 - 600, px: 600, want: { first: (50_000 - 600 - MARGIN_PX) / 50, end: 1000 } },
    { what: 'scrolled past the end', tops: even, top: 90_000, px: 600, want: { first: 999, end: 1000 } },
    { what: 'no view (a hidden grid)', tops: even, top: 0, px: 0, want: { first: 0, end: MARGIN_PX / 50 + 1 } },
  ])('$what', ({ tops, top, px, want }) => {
    expect(rowRange(tops, top, px)).toEqual(want);
  });

  it('keeps the rows of mixed heights that the view and its margins touch', () => {
    // A view over the 200px row 49 (tops[49] = 40 * 50 + 4 * 200 ... ).
    const top = mixed[49]!;
    const range = rowRange(mixed, top, 100);
    expect(mixed[range.first]!).toBeLessThanOrEqual(top - MARGIN_PX);
    expect(mixed[range.first + 1]!).toBeGreaterThan(top - MARGIN_PX);
    expect(mixed[range.end]!).toBeGreaterThan(top + 100 + MARGIN_PX);
    expect(mixed[range.end - 1]!).toBeLessThanOrEqual(top + 100 + MARGIN_PX);
  });

  it.each([
    { what: 'just drawn', move: 0, want: false },
    { what: 'scrolled down less than the slack', move: MARGIN_PX - KEEP_PX - 60, want: false },
    { what: 'scrolled down to the slack', move: MARGIN_PX - KEEP_PX + 60, want: true },
    { what: 'scrolled up less than the slack', move: -(MARGIN_PX - KEEP_PX - 60), want: false },
    { what: 'scrolled up to the slack', move: -(MARGIN_PX - KEEP_PX + 60), want: true },
    { what: 'jumped far away', move: 30_000, want: true },
  ])('redraws only once the view nears the drawn edge: $what', ({ move, want }) => {
    const drawn = rowRange(even, 20_000, 600);
    expect(needsRedraw(even, drawn, 20_000 + move, 600)).toBe(want);
  });

  it('needs no redraw at an end that has no more rows', () => {
    expect(needsRedraw(even, rowRange(even, 0, 600), 0, 600)).toBe(false);
    expect(needsRedraw(even, rowRange(even, 49_400, 600), 49_400, 600)).toBe(false);
    expect(needsRedraw(even, { first: 0, end: 1001 }, 0, 600)).toBe(true);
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

function scrollTo(px: number): void {
  scrollTop = px;
  byId('grid-scroll').dispatchEvent(new Event('scroll'));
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
}

describe('grid window: a long grid draws the rows near the view', () => {
  beforeEach(() => {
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

  it('leaves the rows in place while the view stays within the slack, and never moves the rows that stay', () => {
    many(1000);
    scrollTo(20_000);
    const before = drawnIds();
    const kept = rowOf(before[20]!);
    scrollTo(20_000 + MARGIN_PX - KEEP_PX - ROW_PX);
    expect(drawnIds()).toEqual(before);
    // Past the slack: rows come in below and leave above; the ones that stay are the same elements,
    // never taken out and put back (which would take the focus from them).
    const moved: Node[] = [];
    new MutationObserver((records) => {
      for (const r of records) moved.push(...r.removedNodes);
    }).observe(byId('grid-body'), { childList: true });
    scrollTo(20_000 + MARGIN_PX);
    const after = drawnIds();
    expect(after[0]).toBeGreaterThan(before[0]!);
    expect(after.at(-1)).toBeGreaterThan(before.at(-1)!);
    expect(rowOf(before[20]!)).toBe(kept);
    return Promise.resolve().then(() => {
      const gone = moved.filter((n) => n instanceof HTMLElement && n.dataset.id).map((n) => Number((n as HTMLElement).dataset.id));
      expect(gone.every((id) => !after.includes(id))).toBe(true);
    });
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
    expect(drawnIds()).toHaveLength(Math.floor(MARGIN_PX / ROW_PX) + 1);
    byId('grid-scroll').dispatchEvent(new Event('scroll'));
    expect(drawnIds()).toHaveLength(Math.floor(MARGIN_PX / ROW_PX) + 1);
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
