import { beforeEach, describe, expect, it, vi } from 'vitest';
import { row } from './fixtures';
import { compressionCell, installGridHandlers, render } from './render';
import { state } from './state';
import { byId, loadPage, visible } from './testing';
import type { PhotoRow } from './types';

function gridRows(): HTMLTableRowElement[] {
  return [...document.querySelectorAll<HTMLTableRowElement>('#grid-body tr')];
}

function cell(r: number, c: number): HTMLTableCellElement {
  return gridRows()[r]!.cells[c]!;
}

function withRows(rows: PhotoRow[]): void {
  state.rows = rows;
  render();
}

describe('render: grid rows', () => {
  beforeEach(loadPage);

  it('shows an empty grid with nothing to export', () => {
    render();
    expect(gridRows()).toHaveLength(0);
    const all = byId<HTMLInputElement>('check-all');
    expect([all.checked, all.indeterminate]).toEqual([false, false]);
    expect(byId('status-text').textContent).toBe('No photos selected');
    expect(visible('budget-chip')).toBe(false);
    expect(byId<HTMLButtonElement>('export-btn').disabled).toBe(true);
  });

  it('builds fourteen cells per row with the row id in every data attribute', () => {
    withRows([row(7, { date_taken: '2026-06-07 10:11:12' })]);
    const tr = gridRows()[0]!;
    expect(tr.cells).toHaveLength(14);
    expect(tr.dataset.id).toBe('7');
    for (const attr of ['data-check', 'data-drag', 'data-up', 'data-down', 'data-prefix', 'data-name', 'data-suffix', 'data-max', 'data-format']) {
      expect(tr.querySelector(`[${attr}]`)?.getAttribute(attr)).toBe('7');
    }
    expect(cell(0, 4).textContent).toBe('2026-06-07 10:11');
    expect(cell(0, 13).textContent).toBe('ready');
    // A single row can move neither way.
    expect(tr.querySelector<HTMLButtonElement>('[data-up]')!.disabled).toBe(true);
    expect(tr.querySelector<HTMLButtonElement>('[data-down]')!.disabled).toBe(true);
  });

  it('shows record and user texts literally, in cells and tooltips', () => {
    const nasty = `<img src=x onerror="alert(1)">&'.jpg`;
    withRows([row(1, { display_name: nasty, prefix: '"><b>', kind: '<Heic>', thumb: null, error: 'bad "file" <x>' })]);
    expect(document.querySelector('#grid-body img[src="x"]')).toBeNull();
    expect(document.querySelector('#grid-body b')).toBeNull();
    expect(cell(0, 3).textContent).toBe(nasty);
    expect(cell(0, 3).title).toBe(nasty);
    expect(cell(0, 2).textContent).toBe('<Heic>');
    expect(cell(0, 5).querySelector('input')!.value).toBe('"><b>');
    expect(cell(0, 13).querySelector('.badge.err')!.getAttribute('title')).toBe('bad "file" <x>');
  });

  it('shows an undated, undecodable row as such', () => {
    withRows([row(1, { date_taken: null, thumb: null, width: 0, height: 0, error: 'cannot decode', kind: 'Heic' })]);
    expect(cell(0, 4).querySelector('.badge')!.textContent).toBe('unknown');
    expect(cell(0, 2).querySelector('.thumb-placeholder')!.textContent).toBe('Heic');
    expect(gridRows()[0]!.classList.contains('deselected')).toBe(true);
  });

  it('numbers the exportable rows in order, dashes when numbering is off', () => {
    const rows = Array.from({ length: 12 }, (_, i) => row(i + 1, { date_taken: null }));
    rows[1]!.selected = false;
    withRows(rows);
    expect(cell(0, 8).textContent).toBe('—');
    state.numbering = true;
    render();
    expect([0, 1, 2, 11].map((i) => cell(i, 8).textContent)).toEqual(['001', '—', '002', '011']);
    expect(cell(2, 6).querySelector('input')!.title).toBe('IMG_3 002');
  });

  it('shows the output size and done badge after export', () => {
    withRows([row(1, { bytes: 4_000_000, outBytes: 1_000_000 })]);
    expect(cell(0, 12).textContent).toBe('4.00 MB → 1.00 MB');
    expect(cell(0, 12).querySelector('.out')).not.toBeNull();
    expect(cell(0, 13).textContent).toBe('done');
  });

  it('disables and mutes every file type list in combined mode', () => {
    state.outputMode = 'combined';
    withRows([row(1, { format: 'png' }), row(2)]);
    const allFormat = byId<HTMLSelectElement>('all-format');
    expect([allFormat.disabled, allFormat.value]).toEqual([true, 'pdf']);
    for (const tr of gridRows()) {
      expect(tr.cells[10]!.classList.contains('muted-col')).toBe(true);
      expect(tr.querySelector<HTMLSelectElement>('.fmt-select')!.disabled).toBe(true);
    }
    expect(cell(0, 10).querySelector('select')!.value).toBe('png');
    expect([...cell(0, 10).querySelectorAll('option')].map((o) => o.textContent)).toEqual(['JPG', 'PNG', 'WEBP', 'PDF', 'TIFF', 'BMP', 'GIF']);
  });

  it('sets the check-all box from the error-free rows only', () => {
    withRows([row(1), row(2), row(3, { error: 'x', selected: false })]);
    const all = byId<HTMLInputElement>('check-all');
    expect([all.checked, all.indeterminate]).toEqual([true, false]);
    state.rows[0]!.selected = false;
    render();
    expect([all.checked, all.indeterminate]).toEqual([false, true]);
    withRows([row(3, { error: 'x', selected: true })]);
    expect([all.checked, all.indeterminate]).toEqual([false, false]);
  });

  it('shows sort arrows only on the key column', () => {
    state.sortKey = 'size';
    state.sortAsc = false;
    withRows([row(1)]);
    const arrows = Object.fromEntries(
      [...document.querySelectorAll<HTMLElement>('th.sortable')].map((th) => [th.dataset.sort, th.querySelector('.arrow')!.textContent]),
    );
    expect(arrows).toEqual({ name: '', date: '', size: '▼', status: '' });
    state.sortKey = 'manual';
    render();
    expect([...document.querySelectorAll('th .arrow')].map((a) => a.textContent).join('')).toBe('');
  });
});

describe('compressionCell', () => {
  beforeEach(loadPage);

  it.each([
    { what: 'actual after export', row: { bytes: 4_000_000, outBytes: 1_000_000 }, budget: 20, total: 0, want: '75%', cls: 'c-extreme' },
    { what: 'larger output shows 0 without ≈', row: { bytes: 1_000_000, outBytes: 1_200_000 }, budget: 20, total: 0, want: '0%', cls: 'c-light' },
    { what: 'binding cap even below the batch estimate', row: { bytes: 2_000_000, maxMb: 1.5 }, budget: 20, total: 78_000_000, want: '≈25%', cls: 'c-mod' },
    { what: 'cap above the source falls back to the estimate', row: { bytes: 2_000_000, maxMb: 3 }, budget: 20, total: 38_000_000, want: '≈50%', cls: 'c-heavy' },
    { what: 'tiny estimate rounds to 0 in light', row: { bytes: 20_080_000 }, budget: 20, total: 0, want: '≈0%', cls: 'c-light' },
    { what: 'no budget gives a dash', row: { bytes: 90_000_000 }, budget: null, total: 0, want: '—', cls: 'c-none' },
    { what: 'budget already met gives a dash', row: { bytes: 1_000_000 }, budget: 20, total: 0, want: '—', cls: 'c-none' },
  ])('$what', ({ row: over, budget, total, want, cls }) => {
    const r = row(1, over);
    state.budgetMb = budget;
    state.rows = total > 0 ? [r, row(2, { bytes: total })] : [r];
    const span = new DOMParser().parseFromString(compressionCell(r), 'text/html').body.firstElementChild!;
    expect(span.textContent).toBe(want);
    expect(span.className).toBe(`comp ${cls}`);
  });

  it('shows the batch estimate on unchecked and error rows too', () => {
    state.rows = [row(1, { bytes: 40_000_000 }), row(2, { selected: false }), row(3, { error: 'x' })];
    expect(compressionCell(state.rows[1]!)).toContain('≈50%');
    expect(compressionCell(state.rows[2]!)).toContain('≈50%');
  });
});

describe('renderStatus', () => {
  beforeEach(loadPage);

  it.each([
    { budget: null, sizes: [3_000_000], mode: 'none', text: '1 photo · 3.00 MB — no size limit · compression off', chip: 'Compression off', cls: 'chip chip-gray' },
    { budget: 20, sizes: [3_000_000, 2_000_000], mode: 'combined', text: '2 photos · 5.00 MB → one PDF — already under 20 MB', chip: 'No compression needed', cls: 'chip chip-green' },
    { budget: 20, sizes: [32_000_000], mode: 'none', text: '1 photo · 32.0 MB — will be compressed ≈38% to fit 20 MB', chip: '≈38% · Moderate compression', cls: 'chip chip-amber' },
    { budget: 33.3, sizes: [20_000_000, 20_000_000, 20_000_000], mode: 'none', text: '3 photos · 60.0 MB — will be compressed ≈45% to fit 33.3 MB', chip: '≈45% · Moderate compression', cls: 'chip chip-amber' },
    { budget: 20, sizes: [20_060_000], mode: 'none', text: '1 photo · 20.1 MB — will be compressed ≈0% to fit 20 MB', chip: '≈0% · Light compression', cls: 'chip chip-green' },
  ])('$text', ({ budget, sizes, mode, text, chip, cls }) => {
    state.budgetMb = budget;
    state.outputMode = mode as 'none' | 'combined';
    withRows(sizes.map((bytes, i) => row(i + 1, { bytes })));
    expect(byId('status-text').textContent).toBe(text);
    expect(byId('budget-chip').textContent).toBe(chip);
    expect(byId('budget-chip').className).toBe(cls);
  });

  it('hides the chip again and enables Export only with rows, a folder and no export running', () => {
    withRows([row(1)]);
    expect(byId<HTMLButtonElement>('export-btn').disabled).toBe(true);
    state.outDir = '/out';
    render();
    expect(byId<HTMLButtonElement>('export-btn').disabled).toBe(false);
    state.exporting = true;
    render();
    expect(byId<HTMLButtonElement>('export-btn').disabled).toBe(true);
    state.exporting = false;
    withRows([row(1, { error: 'x' })]);
    expect(byId('status-text').textContent).toBe('No photos selected');
    expect(visible('budget-chip')).toBe(false);
    expect(byId<HTMLButtonElement>('export-btn').disabled).toBe(true);
  });
});

describe('preview details', () => {
  beforeEach(loadPage);

  it.each([
    { what: 'a selected row', row: {}, mode: 'none', want: 'Site A 001.jpg' },
    { what: 'an unchecked row', row: { selected: false }, mode: 'none', want: 'not exported (row unchecked)' },
    { what: 'an error row', row: { error: 'x', selected: true }, mode: 'none', want: '—' },
    { what: 'combined mode', row: {}, mode: 'combined', want: 'page in the combined PDF' },
  ])('"Will become" for $what', ({ row: over, mode, want }) => {
    state.numbering = true;
    state.outputMode = mode as 'none' | 'combined';
    state.activeId = 1;
    withRows([row(1, { prefix: 'Site', name: 'A', ...over })]);
    expect(byId('pv-newname').textContent).toBe(want);
  });

  it('shows the full date, the dimensions and the source size', () => {
    state.activeId = 1;
    withRows([row(1, { date_taken: '2026-06-01 10:11:12', bytes: 1_234_567, outBytes: 99 })]);
    expect([byId('pv-date').textContent, byId('pv-dims').textContent, byId('pv-size').textContent]).toEqual([
      '2026-06-01 10:11:12',
      '4032 × 3024 px',
      '1.23 MB',
    ]);
    withRows([row(1, { date_taken: null, width: 0, height: 0 })]);
    expect([byId('pv-date').textContent, byId('pv-dims').textContent]).toEqual(['unknown', '—']);
  });

  it('leaves the pane alone when the active row is gone', () => {
    state.activeId = 1;
    withRows([row(1, { display_name: 'kept.jpg' })]);
    withRows([row(2)]);
    expect(byId('pv-name').textContent).toBe('kept.jpg');
  });
});

describe('grid handlers', () => {
  let previews: number[];

  beforeEach(() => {
    loadPage();
    previews = [];
    installGridHandlers((id) => previews.push(id));
    state.sortKey = 'manual';
    withRows([row(1), row(2), row(3), row(4)]);
  });

  function order(): number[] {
    return state.rows.map((r) => r.id);
  }

  it('stores typed text without re-rendering, and renders on commit', () => {
    const field = cell(1, 6).querySelector('input')!;
    field.value = 'Beach';
    field.dispatchEvent(new Event('input', { bubbles: true }));
    expect(state.rows[1]!.name).toBe('Beach');
    expect(cell(1, 6).querySelector('input')).toBe(field); // same element: focus kept
    field.dispatchEvent(new Event('change', { bubbles: true }));
    expect(cell(1, 6).querySelector('input')!.title).toBe('Beach');

    const max = cell(0, 9).querySelector('input')!;
    max.value = '0.01';
    max.dispatchEvent(new Event('input', { bubbles: true }));
    expect(state.rows[0]!.maxMb).toBe(0.1);
    max.value = '';
    max.dispatchEvent(new Event('input', { bubbles: true }));
    expect(state.rows[0]!.maxMb).toBeNull();

    const format = cell(2, 10).querySelector('select')!;
    format.value = 'webp';
    format.dispatchEvent(new Event('change', { bubbles: true }));
    expect(state.rows[2]!.format).toBe('webp');
  });

  it('checks rows, moves them with the arrows and previews on other clicks', () => {
    cell(0, 0).querySelector('input')!.click();
    expect(state.rows[0]!.selected).toBe(false);
    expect(previews).toEqual([]);
    cell(0, 1).querySelector<HTMLButtonElement>('[data-down]')!.click();
    expect(order()).toEqual([2, 1, 3, 4]);
    cell(3, 6).querySelector('input')!.click();
    expect(previews).toEqual([]);
    cell(3, 3).click();
    expect(previews).toEqual([4]);
  });

  it('sorts on header clicks, toggling the direction on the key column', () => {
    const size = document.querySelector<HTMLElement>('th[data-sort="size"]')!;
    size.click();
    expect([state.sortKey, state.sortAsc]).toEqual(['size', true]);
    size.click();
    expect([state.sortKey, state.sortAsc]).toEqual(['size', false]);
  });

  function key(target: EventTarget, key: string, over: KeyboardEventInit = {}): boolean {
    const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...over });
    target.dispatchEvent(event);
    return event.defaultPrevented;
  }

  it.each([
    { what: 'Enter on a header sorts by it', key: 'Enter', over: {}, want: ['size', true] },
    { what: 'Space on a header sorts by it', key: ' ', over: {}, want: ['size', true] },
    { what: 'another key does nothing', key: 'a', over: {}, want: ['manual', true] },
    { what: 'Ctrl+Enter does nothing', key: 'Enter', over: { ctrlKey: true }, want: ['manual', true] },
  ])('sortable headers take the focus: $what', ({ key: pressed, over, want }) => {
    const size = document.querySelector<HTMLElement>('th[data-sort="size"]')!;
    expect(size.tabIndex).toBe(0);
    size.focus();
    expect(document.activeElement).toBe(size);
    const handled = key(size, pressed, over);
    expect([state.sortKey, state.sortAsc]).toEqual(want);
    expect(handled).toBe(want[0] === 'size');
  });

  it.each([
    { what: 'Enter on a row opens its preview', key: 'Enter', on: 'row', want: [3] },
    { what: 'Space on a row opens its preview', key: ' ', on: 'row', want: [3] },
    { what: "Enter in a row's field is the field's own", key: 'Enter', on: 'field', want: [] },
    { what: "Space on a row's check box is the box's own", key: ' ', on: 'check', want: [] },
    { what: 'another key on a row does nothing', key: 'x', on: 'row', want: [] },
  ])('rows take the focus: $what', ({ key: pressed, on, want }) => {
    const tr = gridRows()[2]!;
    expect(tr.tabIndex).toBe(0);
    const target = on === 'row' ? tr : on === 'field' ? tr.querySelector('[data-name]')! : tr.querySelector('[data-check]')!;
    (target as HTMLElement).focus();
    expect(document.activeElement).toBe(target);
    key(target, pressed);
    expect(previews).toEqual(want);
  });

  it('check-all changes only the rows without an error', () => {
    withRows([row(1), row(2, { error: 'x', selected: true })]);
    const all = byId<HTMLInputElement>('check-all');
    all.checked = false;
    all.dispatchEvent(new Event('change'));
    expect(state.rows.map((r) => r.selected)).toEqual([false, true]);
  });

  // Rows are 40px high starting at y = 100; the table's own hit test is not available in jsdom.
  function layOut(): void {
    gridRows().forEach((tr, i) => {
      vi.spyOn(tr, 'getBoundingClientRect').mockReturnValue({ top: 100 + i * 40, bottom: 140 + i * 40, height: 40, left: 0, right: 900, width: 900, x: 0, y: 100 + i * 40, toJSON: () => ({}) });
    });
  }

  function pointer(type: string, target: EventTarget, y: number): void {
    const event = new MouseEvent(type, { bubbles: true, cancelable: true, clientX: 2000, clientY: y });
    target.dispatchEvent(event);
  }

  it('drags the first row onto the lower half of the third', () => {
    pointer('pointerdown', cell(0, 1).querySelector('[data-drag]')!, 120);
    expect(document.body.classList.contains('row-grabbing')).toBe(true);
    expect(gridRows()[0]!.classList.contains('dragging')).toBe(true);
    layOut();
    pointer('pointermove', document, 205);
    expect(gridRows()[2]!.classList.contains('drop-below')).toBe(true);
    pointer('pointermove', document, 185);
    expect(gridRows()[2]!.classList.contains('drop-above')).toBe(true);
    expect(gridRows()[2]!.classList.contains('drop-below')).toBe(false);
    pointer('pointerup', document, 205);
    expect(order()).toEqual([2, 3, 1, 4]);
    expect(state.sortKey).toBe('manual');
    expect(document.body.classList.contains('row-grabbing')).toBe(false);
    expect(document.querySelector('.dragging, .drop-above, .drop-below')).toBeNull();
  });

  it('keeps the order for a release outside every row or on the dragged row', () => {
    state.sortKey = 'manual';
    for (const y of [20, 900, 110]) {
      pointer('pointerdown', cell(0, 1).querySelector('[data-drag]')!, 110);
      layOut();
      pointer('pointerup', document, y);
      expect(order()).toEqual([1, 2, 3, 4]);
    }
    // A release with no drag under way does nothing.
    pointer('pointerup', document, 195);
    expect(order()).toEqual([1, 2, 3, 4]);
  });
});

describe('render: rows kept between renders', () => {
  beforeEach(loadPage);

  // Everything a row shows or holds: classes, texts, tooltips, field values, check and disabled states.
  function grid(): unknown[] {
    return gridRows().map((tr) => [
      tr.dataset.id,
      tr.className,
      [...tr.cells].map((td) => [
        td.className,
        td.textContent,
        [...td.querySelectorAll<HTMLElement>('[title]')].map((e) => e.title),
        [...td.querySelectorAll<HTMLElement>('*')].map((e) => e.className),
        [...td.querySelectorAll<HTMLInputElement | HTMLSelectElement | HTMLButtonElement>('input, select, button')].map(
          (f) => [f.value, f.disabled, f instanceof HTMLInputElement ? f.checked : null],
        ),
      ]),
    ]);
  }

  // The same state drawn into an empty grid body.
  function fresh(): unknown[] {
    const old = byId('grid-body');
    const body = document.createElement('tbody');
    body.id = 'grid-body';
    old.replaceWith(body);
    render();
    const built = grid();
    body.replaceWith(old);
    render();
    return built;
  }

  const steps: [string, () => void][] = [
    ['check', () => (state.rows[1]!.selected = false)],
    ['numbering', () => (state.numbering = true)],
    ['names', () => state.rows.forEach((r, i) => (r.name = i % 2 ? 'Site <A>' : ''))],
    ['sort by name, descending', () => ((state.sortKey = 'name'), (state.sortAsc = false))],
    ['combined', () => ((state.outputMode = 'combined'), state.rows.forEach((r) => (r.format = 'pdf')))],
    ['export', () => ((state.rows[0]!.outBytes = 500_000), (state.rows[2]!.maxMb = 0.2))],
    ['active', () => (state.activeId = 3)],
    ['removed and added', () => state.rows.splice(1, 2, row(9, { error: 'bad', thumb: null }), row(10))],
    ['unknown type and drag marks', () => {
      state.rows[0]!.format = 'heic';
      gridRows()[0]!.classList.add('dragging', 'drop-above');
    }],
    ['separate files, no budget', () => ((state.outputMode = 'none'), (state.budgetMb = null))],
  ];

  it('draws after each change what a grid built anew would show', () => {
    withRows([1, 2, 3, 4, 5].map((id) => row(id, { bytes: id * 10_000_000 })));
    for (const [what, change] of steps) {
      change();
      render();
      expect(grid(), what).toEqual(fresh());
    }
  });

  it('keeps the elements of the rows that stay', () => {
    withRows([1, 2, 3, 4, 5].map((id) => row(id)));
    const kept = new Map(gridRows().map((tr) => [tr.dataset.id, tr]));
    for (const [, change] of steps) {
      change();
      render();
    }
    expect(gridRows().filter((tr) => kept.get(tr.dataset.id) === tr).map((tr) => tr.dataset.id).sort()).toEqual(['1', '2', '5']);
  });

  it('rebuilds a row whose photo record changed under the same id', () => {
    withRows([row(1)]);
    const first = gridRows()[0];
    withRows([row(1, { display_name: 'other.jpg', thumb: null })]);
    expect(gridRows()[0]).not.toBe(first);
    expect([cell(0, 3).textContent, cell(0, 2).textContent]).toEqual(['other.jpg', 'Jpeg']);
  });
});
