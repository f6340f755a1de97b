// Which rows of a long grid are drawn. Up to `WHOLE_GRID_ROWS` rows the grid holds every row; past that
// it holds the rows within `MARGIN_PX` of the scrolled view, and two spacer rows stand for the rows
// above and below, as tall as those rows, so the scroll height and the scroll bar stay as they were.
// WebKit spends about a millisecond of style and layout per row of form controls, so a sort or the
// first drawing of a thousand rows would otherwise take seconds.

export const WHOLE_GRID_ROWS = 60;
const MARGIN_PX = 900;
// A row with a one-line name: the 40px thumbnail, 6px padding above and below, the 1px rule.
const DEFAULT_ROW_PX = 53;

export interface RowRange {
  first: number;
  end: number;
  above: number; // px taken by the rows before `first`
  below: number; // px taken by the rows from `end` on
}

// Heights of rows as last laid out, by photo id; a row not yet drawn counts as the usual height.
const heights = new Map<number, number>();
let usualPx = DEFAULT_ROW_PX;

export function forgetHeight(id: number): void {
  heights.delete(id);
}

export function forgetHeights(): void {
  heights.clear();
  usualPx = DEFAULT_ROW_PX;
}

// Reads the drawn rows' heights; the layout is normally clean here, so this costs no extra layout.
// Heights are fractional (collapsed borders split between rows), and a row not drawn yet counts as
// the median of the drawn ones: most names take one line.
export function noteHeights(drawn: Iterable<[number, HTMLElement]>): void {
  const seen: number[] = [];
  for (const [id, tr] of drawn) {
    const px = tr.getBoundingClientRect().height;
    if (!(px > 0)) continue;
    heights.set(id, px);
    seen.push(px);
  }
  if (seen.length > 0) usualPx = seen.sort((a, b) => a - b)[seen.length >> 1]!;
}

function heightOf(id: number): number {
  return heights.get(id) ?? usualPx;
}

// The rows to draw for a view `viewTop` px below the first row's top, `viewPx` tall.
export function rowRange(ids: readonly number[], viewTop: number, viewPx: number): RowRange {
  if (ids.length <= WHOLE_GRID_ROWS) return { first: 0, end: ids.length, above: 0, below: 0 };
  const from = viewTop - MARGIN_PX;
  const to = viewTop + Math.max(viewPx, 0) + MARGIN_PX;
  let top = 0;
  let first = ids.length;
  let above = 0;
  let i = 0;
  for (; i < ids.length; i++) {
    const px = heightOf(ids[i]!);
    if (first === ids.length && top + px > from) {
      first = i;
      above = top;
    }
    top += px;
    if (top >= to) {
      i++;
      break;
    }
  }
  if (first === ids.length) {
    // Scrolled past the end (the grid got shorter): draw the last rows.
    first = Math.max(0, ids.length - 1);
    above = top - heightOf(ids[first]!);
  }
  let below = 0;
  for (let j = i; j < ids.length; j++) below += heightOf(ids[j]!);
  return { first, end: i, above, below };
}

// The classes of a photo row's cells, so that a spacer's cells take the same padding.
const CELL_CLASSES = ['col-check', 'col-order', 'col-thumb', 'cell-name', 'cell-date', 'col-prefix', 'col-newname',
  'col-suffix', 'col-seq', 'col-max', 'col-format', 'col-comp', 'cell-size', ''];

export function spacerRow(): HTMLTableRowElement {
  const tr = document.createElement('tr');
  tr.className = 'grid-spacer';
  tr.setAttribute('aria-hidden', 'true');
  for (const cls of CELL_CLASSES) {
    const td = document.createElement('td');
    td.className = cls;
    tr.append(td);
  }
  return tr;
}

export function setSpacerHeight(spacer: HTMLTableRowElement, px: number): void {
  const height = `${px}px`;
  if (spacer.style.height !== height) spacer.style.height = height;
}

// The columns whose width follows their content: the table sizes them by every row's content, drawn
// or not, so they keep the widths the whole grid would give them while the grid scrolls.
export interface ColumnContent {
  name: string[];
  date: string[];
  size: string[];
  status: string[];
}

const sized = new WeakMap<HTMLTableRowElement, string>();

// Puts each column's distinct contents (markup) into the spacer's cells, one line each, in a box of
// no height that is never seen.
export function setColumnContent(spacer: HTMLTableRowElement, content: ColumnContent | null): void {
  const columns: [number, string[]][] = content
    ? [[3, content.name], [4, content.date], [12, content.size], [13, content.status]]
    : [];
  const key = columns.map(([, lines]) => lines.join('\n')).join('\t');
  if (sized.get(spacer) === key) return;
  sized.set(spacer, key);
  for (const td of spacer.cells) td.textContent = '';
  for (const [index, lines] of columns) {
    spacer.cells[index]!.innerHTML = `<div class="grid-sizer">${lines.map((line) => `<div>${line}</div>`).join('')}</div>`;
  }
}
