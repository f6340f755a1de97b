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
// Drawn beyond the view on each side.
export const MARGIN_PX = 600;
// The drawn rows are brought up to date only once the view comes this close to their edge, so a
// scroll adds and takes out a few rows every few hundred pixels instead of on every wheel click.
export const KEEP_PX = 200;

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

// The rows to draw for a view `viewTop` px below the first row's top, `viewPx` tall.
export function rowRange(tops: Float64Array, viewTop: number, viewPx: number): RowRange {
  const n = tops.length - 1;
  if (n <= WHOLE_GRID_ROWS) return { first: 0, end: n };
  const first = rowAt(tops, viewTop - MARGIN_PX);
  const end = rowAt(tops, viewTop + Math.max(viewPx, 0) + MARGIN_PX) + 1;
  return { first, end: Math.max(end, first + 1) };
}

// Whether the drawn rows no longer reach `KEEP_PX` beyond the view on a side that has more rows.
export function needsRedraw(tops: Float64Array, drawn: RowRange, viewTop: number, viewPx: number): boolean {
  const n = tops.length - 1;
  if (n <= WHOLE_GRID_ROWS) return drawn.first !== 0 || drawn.end !== n;
  if (drawn.end > n || drawn.first >= drawn.end) return true;
  if (drawn.first > 0 && tops[drawn.first]! > viewTop - KEEP_PX) return true;
  return drawn.end < n && tops[drawn.end]! < viewTop + Math.max(viewPx, 0) + KEEP_PX;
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
