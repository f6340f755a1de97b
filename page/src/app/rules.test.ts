import { describe, expect, it } from 'vitest';
import { row } from './fixtures';
import {
  assignSequence,
  buildExportItems,
  composeName,
  compressionChip,
  dropRow,
  escapeHtml,
  estimateCompression,
  formatMb,
  moveRow,
  padSeq,
  sortRows,
  stripExtension,
} from './rules';
import { initialState, makeNameCollator } from './state';
import type { PageState, PhotoRow } from './types';

const collator = new Intl.Collator('en', { numeric: true, sensitivity: 'base' });

function stateWith(rows: PhotoRow[], over: Partial<PageState> = {}): PageState {
  return { ...initialState(), rows, ...over };
}

function ids(state: PageState): number[] {
  return state.rows.map((r) => r.id);
}

describe('formatMb', () => {
  it.each([
    [0, '0.00 MB'],
    [1_234_567, '1.23 MB'],
    [9_949_999, '9.95 MB'],
    [9_950_000, '9.9 MB'],
    [9_950_001, '10.0 MB'],
    [10_250_000, '10.3 MB'],
    [20_000_000, '20.0 MB'],
    [5_000, '0.01 MB'],
  ])('%d bytes show as %s', (bytes, text) => {
    expect(formatMb(bytes)).toBe(text);
  });
});

describe('stripExtension and escapeHtml', () => {
  it.each([
    ['IMG_0001.JPG', 'IMG_0001'],
    ['archive.tar.gz', 'archive.tar'],
    ['.jpg', ''],
    ['name.', 'name.'],
    ['noext', 'noext'],
  ])('%s -> %s', (name, stem) => {
    expect(stripExtension(name)).toBe(stem);
  });

  it('escapes the five markup characters in one pass', () => {
    expect(escapeHtml(`<a href="x">Tom & Jerry's</a>`)).toBe(
      '&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry&#39;s&lt;/a&gt;',
    );
    expect(escapeHtml('&amp;')).toBe('&amp;amp;');
  });
});

describe('composeName', () => {
  const cases: { what: string; row: Partial<PhotoRow>; numbering?: boolean; underscores?: boolean; rows?: number; want: string }[] = [
    { what: 'parts joined by one space', row: { prefix: 'Site', name: 'A', suffix: 'final' }, want: 'Site A final' },
    { what: 'blank parts dropped after trimming', row: { prefix: '   ', name: ' two  words ', suffix: '\t' }, want: 'two  words' },
    { what: 'all blank falls back to the display name', row: { prefix: '', name: '', display_name: 'Beach.heic' }, want: 'Beach' },
    { what: 'display name that is only an extension', row: { name: ' ', display_name: '.jpg' }, want: 'Photo' },
    { what: 'no-break space and BOM count as white space', row: { prefix: '\u00a0\ufeff', name: 'X\u2003' }, want: 'X' },
    { what: 'numbered among 12 rows with underscores', row: { prefix: 'Site', name: 'A', seq: 1 }, numbering: true, underscores: true, rows: 12, want: 'Site_A_001' },
    { what: 'four digits once 1,000 rows are in the grid', row: { name: 'A', seq: 7 }, numbering: true, rows: 1000, want: 'A 0007' },
    { what: 'no number without a sequence', row: { name: 'A', seq: null }, numbering: true, want: 'A' },
    { what: 'numbering off ignores the sequence', row: { name: 'A', seq: 3 }, numbering: false, want: 'A' },
    { what: 'underscores replace each run of white space', row: { name: 'two  words\u00a0here' }, underscores: true, want: 'two_words_here' },
  ];
  it.each(cases)('$what', ({ row: over, numbering = false, underscores = false, rows = 1, want }) => {
    const r = row(1, over);
    const all = Array.from({ length: rows }, (_, i) => (i === 0 ? r : row(i + 1)));
    expect(composeName(stateWith(all, { numbering, underscores }), r)).toBe(want);
  });
});

describe('padSeq', () => {
  it.each([
    [1, 12, '001'],
    [999, 999, '999'],
    [1, 1000, '0001'],
    [1000, 1000, '1000'],
    [5, 10_000, '00005'],
  ])('number %d among %d rows reads %s', (seq, rows, text) => {
    expect(padSeq(seq, rows)).toBe(text);
  });
});

describe('assignSequence', () => {
  it('numbers exportable rows in grid order, skipping unchecked and failed ones', () => {
    const state = stateWith([row(1), row(2, { selected: false }), row(3, { error: 'bad' }), row(4), row(5, { error: '', selected: true })]);
    state.rows[2]!.selected = true; // a checked error row is still not exportable
    assignSequence(state);
    expect(state.rows.map((r) => r.seq)).toEqual([1, null, null, 2, 3]);
  });

  it('numbers twelve rows 001 to 012 in their names', () => {
    const rows = Array.from({ length: 12 }, (_, i) => row(i + 1, { name: 'Trip' }));
    const state = stateWith(rows, { numbering: true });
    assignSequence(state);
    const names = buildExportItems(state).map((item) => item.new_name);
    expect(names[0]).toBe('Trip 001');
    expect(names[11]).toBe('Trip 012');
  });
});

describe('buildExportItems', () => {
  it('counts repeated names case-insensitively and ignores the format', () => {
    const state = stateWith([
      row(1, { name: 'Photo' }),
      row(2, { name: 'photo', format: 'png' }),
      row(3, { name: 'PHOTO' }),
      row(4, { name: 'Other', selected: false }),
      row(5, { name: 'Photo (2)' }),
    ]);
    const items = buildExportItems(state);
    expect(items.map((i) => i.new_name)).toEqual(['Photo', 'photo (2)', 'PHOTO (3)', 'Photo (2)']);
    expect(items.map((i) => i.id)).toEqual([1, 2, 3, 5]);
    expect(items[1]!.format).toBe('png');
  });

  it('sends caps as whole bytes and no cap as null', () => {
    const state = stateWith([row(1, { maxMb: 0.1 }), row(2, { maxMb: 33.3 }), row(3, { maxMb: 2.0000005 }), row(4)]);
    expect(buildExportItems(state).map((i) => i.max_bytes)).toEqual([100_000, 33_300_000, 2_000_001, null]);
    for (const item of buildExportItems(state)) {
      if (item.max_bytes !== null) expect(Number.isInteger(item.max_bytes)).toBe(true);
    }
  });

  it('gives an empty list for an empty grid', () => {
    expect(buildExportItems(stateWith([]))).toEqual([]);
  });
});

describe('estimateCompression and compressionChip', () => {
  it.each([
    [20, [32_000_000], 37.5, 'Moderate compression', 'chip-amber'],
    [20, [40_000_000], 50, 'Heavy compression', 'chip-orange'],
    [20, [80_000_000], 75, 'Extreme compression', 'chip-red'],
    [20, [10_000_000, 5_000_000], 0, 'No compression needed', 'chip-green'],
    [20, [], 0, 'No compression needed', 'chip-green'],
    [20, [25_000_000], 20, 'Light compression', 'chip-green'],
  ])('budget %d MB over %j bytes estimates %d (%s)', (budgetMb, sizes, p, label, cls) => {
    const state = stateWith(
      sizes.map((bytes, i) => row(i + 1, { bytes })),
      { budgetMb },
    );
    expect(estimateCompression(state)).toBeCloseTo(p, 10);
    expect(compressionChip(estimateCompression(state)!)).toEqual({ label, cls });
  });

  it('counts only exportable rows and gives null without a budget', () => {
    const state = stateWith([row(1, { bytes: 40_000_000 }), row(2, { bytes: 40_000_000, selected: false }), row(3, { bytes: 40_000_000, error: 'x' })]);
    expect(estimateCompression(state)).toBe(50);
    state.budgetMb = null;
    expect(estimateCompression(state)).toBeNull();
  });

  it('puts the boundaries into the higher level', () => {
    expect(compressionChip(24.999).cls).toBe('chip-green');
    expect(compressionChip(25).label).toBe('Moderate compression');
    expect(compressionChip(50).label).toBe('Heavy compression');
    expect(compressionChip(75).label).toBe('Extreme compression');
    expect(compressionChip(0.2).label).toBe('Light compression');
  });
});

describe('sortRows', () => {
  it('keeps undated rows last in both directions', () => {
    const rows = [row(1, { date_taken: null }), row(2, { date_taken: '2026-06-02 08:00:00' }), row(3, { date_taken: '' }), row(4, { date_taken: '2026-06-01 09:00:00' })];
    const state = stateWith(rows, { sortKey: 'date', sortAsc: true });
    sortRows(state, collator);
    expect(ids(state)).toEqual([4, 2, 1, 3]);
    state.sortAsc = false;
    sortRows(state, collator);
    expect(ids(state)).toEqual([2, 4, 1, 3]);
  });

  it('sorts by status keeping the earlier order inside each group', () => {
    const state = stateWith([row(1, { error: 'x' }), row(2), row(3, { error: 'y' }), row(4)], { sortKey: 'status' });
    sortRows(state, collator);
    expect(ids(state)).toEqual([2, 4, 1, 3]);
    state.sortAsc = false;
    sortRows(state, collator);
    expect(ids(state)).toEqual([1, 3, 2, 4]);
  });

  it('compares names by numeric value, ignoring case; sizes by bytes', () => {
    const state = stateWith(
      [row(1, { display_name: 'IMG_10.jpg', bytes: 3 }), row(2, { display_name: 'img_2.jpg', bytes: 1 }), row(3, { display_name: 'IMG_2.jpg', bytes: 2 })],
      { sortKey: 'name' },
    );
    sortRows(state, collator);
    expect(ids(state)).toEqual([2, 3, 1]);
    state.sortKey = 'size';
    state.sortAsc = false;
    sortRows(state, collator);
    expect(ids(state)).toEqual([1, 3, 2]);
  });

  // A process started under the C locale resolves to the POSIX variant, where case still counts.
  it.each(['en-US-u-va-posix', 'de', undefined])('ignores case and accents in the default locale %s', (locale) => {
    const names = makeNameCollator(locale);
    expect([names.compare('img_2.jpg', 'IMG_2.jpg'), names.compare('Été', 'ete')]).toEqual([0, 0]);
    const state = stateWith(
      ['IMG_10.jpg', 'beach.jpg', 'img_2.jpg', 'Zoo.jpg'].map((display_name, i) => row(i + 1, { display_name })),
      { sortKey: 'name' },
    );
    sortRows(state, names);
    expect(state.rows.map((r) => r.display_name)).toEqual(['beach.jpg', 'img_2.jpg', 'IMG_10.jpg', 'Zoo.jpg']);
  });

  it('leaves a manual order alone', () => {
    const state = stateWith([row(3), row(1), row(2)], { sortKey: 'manual' });
    sortRows(state, collator);
    expect(ids(state)).toEqual([3, 1, 2]);
  });
});

describe('moveRow and dropRow', () => {
  it('swaps with the neighbour and switches to manual order', () => {
    const state = stateWith([row(1), row(2), row(3)]);
    expect(moveRow(state, 2, 1)).toBe(true);
    expect(ids(state)).toEqual([1, 3, 2]);
    expect(state.sortKey).toBe('manual');
  });

  it('does nothing past either end or for an unknown id', () => {
    const state = stateWith([row(1), row(2)], { sortKey: 'size' });
    expect(moveRow(state, 1, -1)).toBe(false);
    expect(moveRow(state, 2, 1)).toBe(false);
    expect(moveRow(state, 9, 1)).toBe(false);
    expect(ids(state)).toEqual([1, 2]);
    expect(state.sortKey).toBe('size');
  });

  it.each([
    { drag: 1, target: 3, below: true, want: [2, 3, 1, 4] },
    { drag: 1, target: 3, below: false, want: [2, 1, 3, 4] },
    { drag: 4, target: 1, below: false, want: [4, 1, 2, 3] },
    { drag: 4, target: 2, below: true, want: [1, 2, 4, 3] },
  ])('dropping $drag on $target (below: $below)', ({ drag, target, below, want }) => {
    const state = stateWith([row(1), row(2), row(3), row(4)]);
    expect(dropRow(state, drag, target, below)).toBe(true);
    expect(ids(state)).toEqual(want);
    expect(state.sortKey).toBe('manual');
  });

  it('ignores a drop on the dragged row itself', () => {
    const state = stateWith([row(1), row(2)]);
    expect(dropRow(state, 1, 1, true)).toBe(false);
    expect(state.sortKey).toBe('date');
  });
});
