// Which rows of a long grid are drawn. Up to `WHOLE_GRID_ROWS` rows the grid holds every row; past that
// it holds the rows within `MARGIN_PX` of the scrolled view, the focused row and its neighbours, and
// spacer rows stand for the rows between, as tall as those rows, so the scroll height and the scroll
// bar are those of the whole grid. WebKit spends about a millisecond of style and layout per row of
// form controls, so a sort or the first drawing of a thousand rows would otherwise take seconds.
//
// Every row's height is known without drawing it: a row is as tall as its other cells make it (`base`)
// or as its name cell is, the name's wrapped height plus the cell's padding (`pad`). The names'
// heights are measured off the grid (grid_measure.ts), so the range and the row at a position are
// right before the rows have been drawn.

export const WHOLE_GRID_ROWS = 60;
// Drawn beyond the view on each side once the grid is at rest.
export const MARGIN_PX = 900;
// Drawn at once with the view; the rest of the margin follows in the next frames, at most
// `GROW_ROWS` rows a side a frame, so a sort or a jump costs the style and layout of the rows in view
// first, and no frame more than a few rows' worth.
export const NEAR_PX = 100;
export const GROW_ROWS = 8;
// Rows already drawn stay until they are this far beyond the margin, so a scroll to and fro does not
// take rows out and put them back.
export const KEEP_PX = 450;

export interface RowMetrics {
  base: number; // a row whose name takes one line: the 40px thumbnail, 6px padding above and below, the 1px rule
  pad: number; // the name cell's padding and rule
}

export const DEFAULT_METRICS: RowMetrics = { base: 53, pad: 13 };

export function rowHeight(nameHeight: number, metrics: RowMetrics): number {
  return Math.max(metrics.base, nameHeight + metrics.pad);
}

// tops[i] is the top of row i, measured from the first row's top; tops[n] is the height of all rows.
export function rowTops(heights: ArrayLike<number>): Float64Array {
  const tops = new Float64Array(heights.length + 1);
  for (let i = 0; i < heights.length; i++) tops[i + 1] = tops[i]! + heights[i]!;
  return tops;
}

// The row that spans y: the last row whose top is at or above y, within the rows there are.
export function rowAt(tops: Float64Array, y: number): number {
  const n = tops.length - 1;
  if (n <= 0) return 0;
  let lo = 0;
  let hi = n - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (tops[mid]! <= y) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

export interface RowRange {
  first: number;
  end: number; // one past the last
}

// The rows that overlap [from, to], at least one.
export function span(tops: Float64Array, from: number, to: number): RowRange {
  const first = rowAt(tops, from);
  return { first, end: Math.max(rowAt(tops, to) + 1, first + 1) };
}

export interface GridWindow {
  now: RowRange; // the rows to draw now
  target: RowRange; // the rows to draw once the grid is at rest
  near: RowRange; // the rows that must be drawn before the next frame
  low: boolean; // the rows drawn reach less than half the margin beyond the view on a side that has more
}

// The rows to draw for a view `viewTop` px below the first row's top, `viewPx` tall: the rows near
// the view, and around them the rows already drawn (`drawn(i)`). Drawn rows are taken out once they
// lie `KEEP_PX` beyond the margin, back to the margin. Each change of the grid's rows costs its frame
// the repainting of the whole view, so while the grid scrolls the rows come and go in batches (once
// the rows drawn run low), not a few rows on every frame.
export function gridWindow(
  tops: Float64Array,
  viewTop: number,
  viewPx: number,
  drawn: (index: number) => boolean,
): GridWindow {
  const n = tops.length - 1;
  if (n <= WHOLE_GRID_ROWS) {
    const all = { first: 0, end: n };
    return { now: all, target: all, near: all, low: false };
  }
  const bottom = viewTop + Math.max(viewPx, 0);
  const target = span(tops, viewTop - MARGIN_PX, bottom + MARGIN_PX);
  const keep = span(tops, viewTop - MARGIN_PX - KEEP_PX, bottom + MARGIN_PX + KEEP_PX);
  const half = span(tops, viewTop - MARGIN_PX / 2, bottom + MARGIN_PX / 2);
  const near = span(tops, viewTop - NEAR_PX, bottom + NEAR_PX);
  let first = near.first;
  while (first > keep.first && drawn(first - 1)) first--;
  if (first === keep.first && first > 0 && drawn(first - 1)) first = Math.min(target.first, near.first);
  let end = near.end;
  while (end < keep.end && drawn(end)) end++;
  if (end === keep.end && end < n && drawn(end)) end = Math.max(target.end, near.end);
  const now = { first, end };
  return { now, target, near, low: !covers(now, half) };
}

export function covers(range: RowRange, target: RowRange): boolean {
  return range.first <= target.first && range.end >= target.end;
}

// One frame's step from the rows drawn towards the target.
export function grown(range: RowRange, target: RowRange): RowRange {
  return {
    first: range.first > target.first ? Math.max(target.first, range.first - GROW_ROWS) : range.first,
    end: range.end < target.end ? Math.min(target.end, range.end + GROW_ROWS) : range.end,
  };
}

// The runs of rows to draw, in order: the range and the rows kept besides it (a focused row and its
// neighbours), merged where they touch.
export function drawnRuns(range: RowRange, kept: readonly number[], count: number): RowRange[] {
  const runs: RowRange[] = [];
  const add = (first: number, end: number) => {
    first = Math.max(0, first);
    end = Math.min(count, end);
    if (first < end) runs.push({ first, end });
  };
  add(range.first, range.end);
  for (const index of kept) add(index, index + 1);
  runs.sort((a, b) => a.first - b.first);
  const merged: RowRange[] = [];
  for (const run of runs) {
    const tail = merged.at(-1);
    if (tail && run.first <= tail.end) tail.end = Math.max(tail.end, run.end);
    else merged.push({ ...run });
  }
  return merged;
}
