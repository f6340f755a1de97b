// The grid body's rows. Each photo row gets its table row element once, built from its markup; every
// later render brings the element up to date by changing only what differs from the state, and puts
// the elements in the state's order. A keystroke in a header field over a thousand rows thus costs a
// few property writes per row, not a new grid, and the thumbnails are decoded once.
import { composeName, escapeHtml, formatMb, hasError, padSeq } from './rules';
import { followCell, forgetNames, nameHeights } from './grid_measure';
import {
  DEFAULT_METRICS,
  WHOLE_GRID_ROWS,
  covers,
  drawnRuns,
  gridWindow,
  grown,
  rowHeight,
  rowTops,
  type RowMetrics,
  type RowRange,
} from './grid_window';
import { state } from './state';
import type { PhotoRow } from './types';

export const FORMATS = ['jpg', 'png', 'webp', 'pdf', 'tiff', 'bmp', 'gif'] as const;

export interface CompressionFigure {
  cls: string;
  text: string;
}

interface RowView {
  tr: HTMLTableRowElement;
  // What the element was built from; a row that no longer matches is built anew.
  displayName: string;
  dateTaken: string | null;
  thumb: string | null;
  kind: string;
  bytes: number;
  check: HTMLInputElement;
  up: HTMLButtonElement;
  down: HTMLButtonElement;
  prefix: HTMLInputElement;
  name: HTMLInputElement;
  suffix: HTMLInputElement;
  max: HTMLInputElement;
  seq: HTMLElement;
  formatCell: HTMLTableCellElement;
  format: HTMLSelectElement;
  comp: HTMLElement;
  size: HTMLTableCellElement;
  sizeHtml: string;
  status: HTMLTableCellElement;
  statusHtml: string;
  thumbUrl: string | null;
  // Taken out of the grid because it is far from the view; it comes back as it scrolls near.
  parked: boolean;
}

let body: HTMLElement | null = null;
const views = new Map<number, RowView>();
// Spacer rows in the order they stand in the grid; the first also sizes the columns.
const spacers: HTMLTableRowElement[] = [];
let metrics: RowMetrics = { ...DEFAULT_METRICS };
// Heights laid out that the row model did not foresee, by photo id.
const laidOut = new Map<number, number>();

// The last render's rows and where each one lies, so that scrolling can draw the rows coming into view.
interface Drawing {
  rows: readonly PhotoRow[];
  figure: (row: PhotoRow) => CompressionFigure;
  index: Map<number, number>;
  tops: Float64Array | null; // null: the whole grid is drawn
  columns: ColumnContent | null;
}
let last: Drawing | null = null;
let drawnRange: RowRange = { first: 0, end: 0 };
// The frame asked for while the rows drawn fall short of the margin around the view.
let growFrame: number | null = null;

// A thumbnail's data URL turned into an object URL once: the markup then carries a short address
// instead of the picture's text, and the web view decodes the bytes only once.
function thumbnailUrl(thumb: string): string {
  const comma = thumb.indexOf(',');
  if (typeof URL.createObjectURL !== 'function' || !thumb.startsWith('data:') || comma < 0) return thumb;
  const head = thumb.slice(5, comma);
  if (!head.endsWith(';base64')) return thumb;
  try {
    const text = atob(thumb.slice(comma + 1));
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
    return URL.createObjectURL(new Blob([bytes], { type: head.slice(0, -';base64'.length) }));
  } catch {
    return thumb;
  }
}

function dropView(id: number, view: RowView): void {
  view.tr.remove();
  laidOut.delete(id);
  if (view.thumbUrl !== null && view.thumbUrl.startsWith('blob:')) {
    URL.revokeObjectURL(view.thumbUrl);
    // The element may live on until collected: let go of the decoded picture now.
    view.tr.querySelector('img.thumb')?.removeAttribute('src');
  }
}

function rowClasses(row: PhotoRow): string {
  return [row.id === state.activeId ? 'active' : '', row.selected ? '' : 'deselected'].filter(Boolean).join(' ');
}

function seqFigure(row: PhotoRow, count: number): CompressionFigure {
  return state.numbering && row.seq !== null
    ? { cls: 'seq-num', text: padSeq(row.seq, count) }
    : { cls: 'seq-off', text: '—' };
}

function sizeHtml(row: PhotoRow): string {
  return formatMb(row.bytes) + (row.outBytes !== null ? ` <span class="out">→ ${formatMb(row.outBytes)}</span>` : '');
}

function statusHtml(row: PhotoRow): string {
  if (hasError(row)) return `<span class="badge err" title="${escapeHtml(row.error ?? '')}">error</span>`;
  return row.outBytes !== null ? '<span class="badge done">done</span>' : '<span class="badge ok">ready</span>';
}

function dateHtml(row: PhotoRow): string {
  return row.date_taken ? escapeHtml(row.date_taken.slice(0, 16)) : '<span class="badge">unknown</span>';
}

// The columns whose width follows their content: the table sizes them by every row's content, drawn
// or not, so they keep the widths the whole grid would give them while the grid scrolls.
interface ColumnContent {
  name: string[];
  date: string[];
  size: string[];
  status: string[];
}

// Every row's content in the columns sized by content, each distinct line once, in an order that does
// not follow the rows' (a sort leaves it as it is). The status badges leave out their tooltips, which
// take no width.
function columnContent(rows: readonly PhotoRow[]): ColumnContent {
  const name = new Set<string>();
  const date = new Set<string>();
  const size = new Set<string>();
  const status = new Set<string>();
  for (const row of rows) {
    name.add(escapeHtml(row.display_name));
    date.add(dateHtml(row));
    size.add(sizeHtml(row));
    status.add(hasError(row) ? '<span class="badge err">error</span>' : statusHtml(row));
  }
  const lines = (set: Set<string>) => [...set].sort();
  return { name: lines(name), date: lines(date), size: lines(size), status: lines(status) };
}

// The column content of the last render, with what it was made from by row: most renders change
// nothing that it shows.
let columnMemo: { made: Map<number, string>; content: ColumnContent } | null = null;

function contentKey(row: PhotoRow): string {
  return `${row.display_name}\u0000${row.date_taken}\u0000${row.bytes}\u0000${row.outBytes}\u0000${row.error}`;
}

function columnsOf(rows: readonly PhotoRow[]): ColumnContent {
  const memo = columnMemo;
  if (memo && memo.made.size === rows.length && rows.every((row) => memo.made.get(row.id) === contentKey(row))) {
    return memo.content;
  }
  columnMemo = { made: new Map(rows.map((row) => [row.id, contentKey(row)])), content: columnContent(rows) };
  return columnMemo.content;
}

function maxText(row: PhotoRow): string {
  return row.maxMb === null ? '' : String(row.maxMb);
}

function rowMarkup(row: PhotoRow, thumbUrl: string | null, figure: CompressionFigure, count: number): string {
  const id = String(row.id);
  const classes = rowClasses(row);
  const name = escapeHtml(row.display_name);
  const thumb =
    thumbUrl !== null
      ? `<img class="thumb" src="${escapeHtml(thumbUrl)}" alt="" loading="lazy">`
      : `<div class="thumb-placeholder">${escapeHtml(row.kind)}</div>`;
  const date = dateHtml(row);
  const seq = seqFigure(row, count);
  const combined = state.outputMode === 'combined';
  const options = FORMATS.map(
    (f) => `<option value="${f}"${row.format === f ? ' selected' : ''}>${f.toUpperCase()}</option>`,
  ).join('');
  return (
    `<tr data-id="${id}" tabindex="0"${classes ? ` class="${classes}"` : ''}>` +
    `<td class="col-check"><input type="checkbox" data-check="${id}"${row.selected ? ' checked' : ''}></td>` +
    `<td class="col-order"><span class="drag-handle" data-drag="${id}" title="Drag to reorder">⠿</span>` +
    `<span class="order-arrows">` +
    `<button type="button" data-up="${id}" title="Move up">▲</button>` +
    `<button type="button" data-down="${id}" title="Move down">▼</button>` +
    `</span></td>` +
    `<td class="col-thumb">${thumb}</td>` +
    `<td class="cell-name" title="${name}">${name}</td>` +
    `<td class="cell-date">${date}</td>` +
    `<td class="col-prefix"><input type="text" class="cell-input" data-prefix="${id}" value="${escapeHtml(row.prefix)}" spellcheck="false" placeholder="—"></td>` +
    `<td class="col-newname"><input type="text" class="cell-input name-input" data-name="${id}" value="${escapeHtml(row.name)}" spellcheck="false" title="${escapeHtml(composeName(state, row))}"></td>` +
    `<td class="col-suffix"><input type="text" class="cell-input" data-suffix="${id}" value="${escapeHtml(row.suffix)}" spellcheck="false" placeholder="—"></td>` +
    `<td class="col-seq"><span class="${seq.cls}">${seq.text}</span></td>` +
    `<td class="col-max"><input type="number" class="cell-input max-input" data-max="${id}" min="0.1" step="0.1" value="${maxText(row)}" placeholder="—"></td>` +
    `<td class="col-format${combined ? ' muted-col' : ''}"><span class="select-wrap"><select class="fmt-select" data-format="${id}"${combined ? ' disabled' : ''}>${options}</select></span></td>` +
    `<td class="col-comp"><span class="comp ${figure.cls}">${figure.text}</span></td>` +
    `<td class="cell-size">${sizeHtml(row)}</td>` +
    `<td>${statusHtml(row)}</td>` +
    `</tr>`
  );
}

function viewOf(tr: HTMLTableRowElement, row: PhotoRow, thumbUrl: string | null): RowView {
  const cells = tr.cells;
  const field = (i: number) => cells[i]!.querySelector('input, select') as HTMLInputElement;
  return {
    tr,
    displayName: row.display_name,
    dateTaken: row.date_taken,
    thumb: row.thumb,
    kind: row.kind,
    bytes: row.bytes,
    check: field(0),
    up: cells[1]!.querySelector('[data-up]') as HTMLButtonElement,
    down: cells[1]!.querySelector('[data-down]') as HTMLButtonElement,
    prefix: field(5),
    name: field(6),
    suffix: field(7),
    seq: cells[8]!.firstElementChild as HTMLElement,
    max: field(9),
    formatCell: cells[10]!,
    format: cells[10]!.querySelector('select') as HTMLSelectElement,
    comp: cells[11]!.firstElementChild as HTMLElement,
    size: cells[12]!,
    sizeHtml: sizeHtml(row),
    status: cells[13]!,
    statusHtml: statusHtml(row),
    thumbUrl,
    parked: false,
  };
}

// Still the element built for this photo record? (Only the page's own fields of a row change.)
function matches(view: RowView, row: PhotoRow): boolean {
  return (
    view.displayName === row.display_name &&
    view.dateTaken === row.date_taken &&
    view.thumb === row.thumb &&
    view.kind === row.kind &&
    view.bytes === row.bytes
  );
}

function setText(element: HTMLElement, cls: string, text: string): void {
  if (element.className !== cls) element.className = cls;
  if (element.textContent !== text) element.textContent = text;
}

function setValue(input: HTMLInputElement, value: string): void {
  if (input.value !== value) input.value = value;
}

function update(view: RowView, row: PhotoRow, index: number, count: number, figure: CompressionFigure): void {
  const classes = rowClasses(row);
  // Compared with the element itself: marks set outside a render (drag marks) are dropped.
  if (view.tr.className !== classes) view.tr.className = classes;
  if (view.check.checked !== row.selected) view.check.checked = row.selected;
  view.up.disabled = index === 0;
  view.down.disabled = index === count - 1;
  setValue(view.prefix, row.prefix);
  setValue(view.name, row.name);
  setValue(view.suffix, row.suffix);
  const composed = composeName(state, row);
  if (view.name.title !== composed) view.name.title = composed;
  const seq = seqFigure(row, count);
  setText(view.seq, seq.cls, seq.text);
  setValue(view.max, maxText(row));
  const combined = state.outputMode === 'combined';
  const formatClass = combined ? 'col-format muted-col' : 'col-format';
  if (view.formatCell.className !== formatClass) view.formatCell.className = formatClass;
  if (view.format.disabled !== combined) view.format.disabled = combined;
  // A type the list does not offer shows its first option, as a list without a selected option does.
  const offered = (FORMATS as readonly string[]).indexOf(row.format);
  const wanted = offered < 0 ? 0 : offered;
  if (view.format.selectedIndex !== wanted) view.format.selectedIndex = wanted;
  setText(view.comp, `comp ${figure.cls}`, figure.text);
  const size = sizeHtml(row);
  if (view.sizeHtml !== size) {
    view.size.innerHTML = size;
    view.sizeHtml = size;
  }
  const status = statusHtml(row);
  if (view.statusHtml !== status) {
    view.status.innerHTML = status;
    view.statusHtml = status;
  }
}

// The classes of a photo row's cells, so that a spacer's cells take the same padding.
const CELL_CLASSES = ['col-check', 'col-order', 'col-thumb', 'cell-name', 'cell-date', 'col-prefix', 'col-newname',
  'col-suffix', 'col-seq', 'col-max', 'col-format', 'col-comp', 'cell-size', ''];

function spacerRow(): HTMLTableRowElement {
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

function setSpacerHeight(spacer: HTMLTableRowElement, px: number): void {
  const height = `${px}px`;
  if (spacer.style.height !== height) spacer.style.height = height;
}

const sized = new WeakMap<HTMLTableRowElement, { content: ColumnContent | null; key: string }>();

// Puts each column's distinct contents (markup) into the spacer's cells, one line each, in a box of
// no height that is never seen.
function setColumnContent(spacer: HTMLTableRowElement, content: ColumnContent | null): void {
  const before = sized.get(spacer);
  if (before && before.content === content) return;
  const columns: [number, string[]][] = content
    ? [[3, content.name], [4, content.date], [12, content.size], [13, content.status]]
    : [];
  const key = columns.map(([, lines]) => lines.join('\n')).join('\t');
  sized.set(spacer, { content, key });
  if (before && before.key === key) return;
  for (const td of spacer.cells) td.textContent = '';
  for (const [index, lines] of columns) {
    spacer.cells[index]!.innerHTML = `<div class="grid-sizer">${lines.map((line) => `<div>${line}</div>`).join('')}</div>`;
  }
}

function scroller(grid: HTMLElement): HTMLElement | null {
  return grid.closest<HTMLElement>('.grid-scroll');
}

function isHidden(grid: HTMLElement): boolean {
  return grid.closest('.hidden') !== null;
}

// The view's top and height measured from the first row's top; a grid not shown has nothing in view.
function viewWindow(grid: HTMLElement): [number, number] {
  const scroll = scroller(grid);
  if (!scroll) return [0, Infinity];
  if (isHidden(grid)) return [0, 0];
  const head = (grid.parentElement as HTMLTableElement | null)?.tHead?.offsetHeight ?? 0;
  return [scroll.scrollTop - head, scroll.clientHeight || Infinity];
}

// Where each row lies by the row model; null for a grid drawn whole.
function modelTops(rows: readonly PhotoRow[]): Float64Array | null {
  if (rows.length <= WHOLE_GRID_ROWS) return null;
  const names = nameHeights(rows.map((row) => row.display_name));
  return rowTops(rows.map((row, i) => laidOut.get(row.id) ?? rowHeight(names[i]!, metrics)));
}

// The row holding the focus, with its neighbours: Tab and Shift+Tab always find the next row, and a
// field being typed into stays in the grid however far the view scrolls from it.
function keptRows(grid: HTMLElement, drawing: Drawing): number[] {
  const active = document.activeElement;
  if (!active || !grid.contains(active)) return [];
  const tr = active.closest<HTMLElement>('tr[data-id]');
  const index = tr ? drawing.index.get(Number(tr.dataset.id)) : undefined;
  return index === undefined ? [] : [index - 1, index, index + 1];
}

interface Focus {
  element: HTMLElement;
  selection: [number | null, number | null, 'forward' | 'backward' | 'none' | null] | null;
}

function focusIn(grid: HTMLElement): Focus | null {
  const active = document.activeElement as HTMLElement | null;
  if (!active || !grid.contains(active)) return null;
  let selection: Focus['selection'] = null;
  if (active instanceof HTMLInputElement) {
    try {
      selection = [active.selectionStart, active.selectionEnd, active.selectionDirection];
    } catch {
      selection = null; // a number field has no caret to read
    }
  }
  return { element: active, selection };
}

// An element moved to its new place loses the focus: give it back, with the caret where it was.
function restoreFocus(focus: Focus | null): void {
  if (!focus || !focus.element.isConnected || document.activeElement === focus.element) return;
  focus.element.focus({ preventScroll: true });
  const [start, end, direction] = focus.selection ?? [null, null, null];
  if (start === null || end === null || !(focus.element instanceof HTMLInputElement)) return;
  try {
    focus.element.setSelectionRange(start, end, direction ?? undefined);
  } catch {
    // not a text field
  }
}

// Reads the newly drawn rows as laid out: the name cell's text style and width, the rows' own
// heights. Answers whether the row model changed.
function followLayout(attached: { view: RowView; index: number }[]): boolean {
  if (attached.length === 0) return false;
  const heights = attached.map(({ view }) => view.tr.getBoundingClientRect().height);
  const cell = attached[0]!.view.tr.cells[3]!;
  let changed = followCell(cell);
  const computed = getComputedStyle(cell);
  const pad =
    parseFloat(computed.paddingTop || '0') + parseFloat(computed.paddingBottom || '0') +
    parseFloat(computed.borderBottomWidth || '0');
  const names = nameHeights(attached.map(({ view }) => view.displayName));
  // Rows that their other cells make taller than their name; the grid's first row shares its top
  // edge with the header row, so it is no measure of the others.
  const bases: number[] = [];
  attached.forEach(({ index }, i) => {
    const px = heights[i]!;
    if (index > 0 && px > 0 && names[i]! + pad <= px - 0.5) bases.push(px);
  });
  const next: RowMetrics = { base: metrics.base, pad: pad > 0 ? pad : metrics.pad };
  if (bases.length > 0) next.base = bases.sort((a, b) => a - b)[bases.length >> 1]!;
  if (next.base !== metrics.base || next.pad !== metrics.pad) {
    metrics = next;
    changed = true;
  }
  attached.forEach(({ view, index }, i) => {
    const px = heights[i]!;
    if (index === 0 || !(px > 0)) return;
    const id = Number(view.tr.dataset.id);
    // A pixel either way is the rule shared with the row above or below.
    const foreseen = rowHeight(names[i]!, metrics);
    const known = laidOut.get(id);
    if (Math.abs(px - foreseen) > 1.5) {
      if (known !== px) changed = true;
      laidOut.set(id, px);
    } else if (known !== undefined) {
      laidOut.delete(id);
      changed = true;
    }
  });
  return changed;
}

function isDrawn(grid: HTMLElement, row: PhotoRow | undefined): boolean {
  const view = row && views.get(row.id);
  return view !== undefined && !view.parked && view.tr.parentNode === grid;
}

// The rows to draw now for the view, and whether more are wanted in the next frame: once the rows
// drawn run low beyond the view, and then until the whole margin is drawn.
function windowNow(grid: HTMLElement, drawing: Drawing, grow: boolean): { range: RowRange; near: RowRange; short: boolean } {
  const [viewTop, viewPx] = viewWindow(grid);
  const { now, target, near, low } = gridWindow(drawing.tops!, viewTop, viewPx, (i) => isDrawn(grid, drawing.rows[i]));
  const range = grow ? grown(now, target) : now;
  // A grid not shown waits with the rest until it is shown and scrolled.
  return { range, near, short: (grow ? !covers(range, target) : low) && !isHidden(grid) };
}

function growLater(): void {
  if (growFrame !== null || typeof requestAnimationFrame !== 'function') return;
  growFrame = requestAnimationFrame(() => {
    growFrame = null;
    if (!body || !last || last.tops === null || !body.isConnected) return;
    draw(body, last, false, 'grow');
  });
}

// Brings the grid's elements to the drawing: the rows near the view (all of a short grid) with
// spacers between. `full`: the state may have changed since the rows were last brought up to date.
// `grow`: a frame's step towards the whole margin.
function draw(grid: HTMLElement, drawing: Drawing, full: boolean, mode: 'now' | 'grow' = 'now', passes = 3): void {
  const { rows, figure, tops } = drawing;
  const count = rows.length;
  let runs: RowRange[];
  let short = false;
  if (tops === null) {
    drawnRange = { first: 0, end: count };
    runs = count > 0 ? [drawnRange] : [];
  } else {
    const next = windowNow(grid, drawing, mode === 'grow');
    drawnRange = next.range;
    short = next.short;
    runs = drawnRuns(drawnRange, keptRows(grid, drawing), count);
  }

  const shown: number[] = [];
  for (const run of runs) for (let i = run.first; i < run.end; i++) shown.push(i);
  const figures = new Map<number, CompressionFigure>();
  const figureOf = (i: number) => {
    let f = figures.get(i);
    if (!f) figures.set(i, (f = figure(rows[i]!)));
    return f;
  };
  const fresh: { row: PhotoRow; thumbUrl: string | null; markup: string }[] = [];
  for (const i of shown) {
    const row = rows[i]!;
    const view = views.get(row.id);
    if (view && matches(view, row)) continue;
    if (view) {
      dropView(row.id, view);
      views.delete(row.id);
    }
    const thumbUrl = row.thumb ? thumbnailUrl(row.thumb) : null;
    fresh.push({ row, thumbUrl, markup: rowMarkup(row, thumbUrl, figureOf(i), count) });
  }
  const built = new Set<number>();
  if (fresh.length > 0) {
    // One parse for all new rows.
    const template = document.createElement('template');
    template.innerHTML = `<table><tbody>${fresh.map((f) => f.markup).join('')}</tbody></table>`;
    const elements = template.content.querySelectorAll<HTMLTableRowElement>('tbody > tr');
    fresh.forEach((f, i) => {
      views.set(f.row.id, viewOf(elements[i]!, f.row, f.thumbUrl));
      built.add(f.row.id);
    });
  }

  // The elements in their order: a spacer before each run of rows and one after the last.
  const sequence: Element[] = [];
  const attached: { view: RowView; index: number }[] = [];
  let used = 0;
  let end = 0;
  const spacer = (px: number) => {
    if (used === spacers.length) spacers.push(spacerRow());
    const tr = spacers[used++]!;
    setSpacerHeight(tr, px);
    sequence.push(tr);
  };
  for (const run of runs) {
    if (tops !== null) spacer(tops[run.first]! - tops[end]!);
    for (let i = run.first; i < run.end; i++) {
      const row = rows[i]!;
      const view = views.get(row.id)!;
      if (full || view.parked || built.has(row.id)) update(view, row, i, count, figureOf(i));
      if (view.parked || built.has(row.id)) attached.push({ view, index: i });
      view.parked = false;
      sequence.push(view.tr);
    }
    end = run.end;
  }
  if (tops !== null) spacer(tops[count]! - tops[end]!);
  if (used > 0) setColumnContent(spacers[0]!, drawing.columns);
  for (const extra of spacers.splice(used)) extra.remove();

  const focus = focusIn(grid);
  // What is not drawn now leaves first, so the rows that stay are never moved: moving an element
  // takes the focus from it and costs its style and layout again.
  const wanted = new Set(sequence);
  for (let child = grid.firstElementChild; child; ) {
    const next: Element | null = child.nextElementSibling;
    if (!wanted.has(child)) child.remove();
    child = next;
  }
  let cursor = grid.firstElementChild;
  for (const element of sequence) {
    if (element === cursor) cursor = cursor.nextElementSibling;
    else grid.insertBefore(element, cursor);
  }
  for (const [, view] of views) if (!view.parked && view.tr.parentNode !== grid) view.parked = true;
  if (tops === null) return;
  restoreFocus(focus);

  // The rows just drawn tell the row model what it could not know before any was laid out.
  if (followLayout(attached) && passes > 1) {
    drawing.tops = modelTops(rows);
    draw(grid, drawing, false, 'now', passes - 1);
    return;
  }
  if (short) growLater();
}

// Brings the grid body to the rows in their order; `figure` gives a row's compression figure.
export function renderRows(
  grid: HTMLElement,
  rows: readonly PhotoRow[],
  figure: (row: PhotoRow) => CompressionFigure,
): void {
  if (body !== grid) {
    // A new document (the tests load one per case): nothing built before belongs to it.
    releaseRows();
    body = grid;
  }
  const index = new Map<number, number>();
  rows.forEach((row, i) => index.set(row.id, i));
  for (const [id, view] of views) {
    if (!index.has(id) || (!view.parked && view.tr.parentNode !== grid)) {
      dropView(id, view);
      views.delete(id);
    }
  }
  const windowed = rows.length > WHOLE_GRID_ROWS;
  last = { rows, figure, index, tops: modelTops(rows), columns: windowed ? columnsOf(rows) : null };
  draw(grid, last, true);
}

// After a scroll: draws at once the rows that came near the view if they are not drawn yet, and the
// rest of the margin in the next frame once the rows drawn run low. Rows far from the view leave
// with the next batch.
export function scrollRows(): void {
  if (!body || !last || last.tops === null || !body.isConnected) return;
  const grid = body;
  const { near, short } = windowNow(grid, last, false);
  if (!covers(drawnRange, near) || drawnRange.end > last.rows.length) draw(grid, last, false);
  else if (short) growLater();
}

// After a resize: the name column may have another width, which changes how names wrap.
export function resizeRows(): void {
  if (!body || !last || last.tops === null || !body.isConnected) return;
  const drawn = [...views.values()].find((view) => !view.parked && view.tr.parentNode === body);
  if (drawn && followCell(drawn.tr.cells[3]!)) {
    laidOut.clear();
    last.tops = modelTops(last.rows);
    draw(body, last, false);
    return;
  }
  scrollRows();
}

// When the focus moves into a row: its neighbours are drawn too, so the next Tab lands in the grid.
export function focusRows(): void {
  if (!body || !last || last.tops === null || !body.isConnected) return;
  const missing = keptRows(body, last).some((i) => {
    const row = last!.rows[i];
    const view = row && views.get(row.id);
    return row !== undefined && (!view || view.parked);
  });
  if (missing) draw(body, last, false);
}

// Start over: every row element, thumbnail address and measure goes.
export function releaseRows(): void {
  for (const [id, view] of views) dropView(id, view);
  views.clear();
  laidOut.clear();
  for (const spacer of spacers) spacer.remove();
  spacers.length = 0;
  metrics = { ...DEFAULT_METRICS };
  forgetNames();
  last = null;
  columnMemo = null;
  if (growFrame !== null) cancelAnimationFrame(growFrame);
  growFrame = null;
  drawnRange = { first: 0, end: 0 };
  if (body?.isConnected) body.textContent = '';
  body = null;
}
