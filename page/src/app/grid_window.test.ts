import { beforeEach, describe, expect, it } from 'vitest';
import { row } from './fixtures';
import { WHOLE_GRID_ROWS } from './grid_window';
import { installGridHandlers, render } from './render';
import { state } from './state';
import { byId, loadPage } from './testing';

// jsdom lays nothing out: every row counts as the usual 53px, and the scroller gets a view of 600px.
const ROW_PX = 53;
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
    scrollTop = 0;
    const scroller = byId('grid-scroll');
    Object.defineProperty(scroller, 'scrollTop', { get: () => scrollTop, configurable: true });
    Object.defineProperty(scroller, 'clientHeight', { get: () => 600, configurable: true });
  });

  it('draws every row of a short grid, with no spacers', () => {
    many(WHOLE_GRID_ROWS);
    expect(drawnIds()).toHaveLength(WHOLE_GRID_ROWS);
    expect(spacers()).toEqual([]);
  });

  it('keeps the whole height in spacers and draws the rows that scroll into view', () => {
    many(1000);
    // The view plus 900px below it: 1500px of rows.
    const top = drawnIds();
    expect(top[0]).toBe(1);
    expect(top).toHaveLength(Math.ceil(1500 / ROW_PX));
    expect(spacers()).toEqual([0, (1000 - top.length) * ROW_PX]);

    scrollTo(20_000);
    const middle = drawnIds();
    const first = Math.floor((20_000 - 900) / ROW_PX);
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
    scrollTo(1000 * ROW_PX - 600);
    expect(drawnIds().at(-1)).toBe(1000);
    expect(spacers()[1]).toBe(0);
    expect(rowOf(1000).querySelector<HTMLButtonElement>('[data-down]')!.disabled).toBe(true);
    expect(rowOf(999).querySelector<HTMLButtonElement>('[data-down]')!.disabled).toBe(false);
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

  it("gives the columns sized by content every row's content, drawn or not", () => {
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
});
