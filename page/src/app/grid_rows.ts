// The grid body's rows. Each photo row gets its table row element once, built from its markup; every
// later render brings the element up to date by changing only what differs from the state, and puts
// the elements in the state's order. A keystroke in a header field over a thousand rows thus costs a
// few property writes per row, not a new grid, and the thumbnails are decoded once.
import { composeName, escapeHtml, formatMb, hasError, padSeq } from './rules';
import {
  forgetHeight,
  forgetHeights,
  noteHeights,
  rowRange,
  setColumnContent,
  setSpacerHeight,
  spacerRow,
  type ColumnContent,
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
let spacers: { above: HTMLTableRowElement; below: HTMLTableRowElement } | null = null;
// The last render's rows, so that scrolling can draw the rows coming into view.
let last: { rows: readonly PhotoRow[]; figure: (row: PhotoRow) => CompressionFigure } | null = null;
let drawnRange = { first: 0, end: 0 };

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
  forgetHeight(id);
  if (view.thumbUrl !== null && view.thumbUrl.startsWith('blob:')) URL.revokeObjectURL(view.thumbUrl);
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

// Every row's content in the columns sized by content, each distinct line once. The status badges
// leave out their tooltips, which take no width.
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
  return { name: [...name], date: [...date], size: [...size], status: [...status] };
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
    `<tr data-id="${id}"${classes ? ` class="${classes}"` : ''}>` +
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

function scroller(grid: HTMLElement): HTMLElement | null {
  return grid.closest<HTMLElement>('.grid-scroll');
}

// The view's top and height measured from the first row's top.
function viewWindow(grid: HTMLElement): [number, number] {
  const scroll = scroller(grid);
  if (!scroll) return [0, Infinity];
  const head = (grid.parentElement as HTMLTableElement | null)?.tHead?.offsetHeight ?? 0;
  return [scroll.scrollTop - head, scroll.clientHeight || Infinity];
}

// Brings the grid body to the rows in their order; `figure` gives a row's compression figure.
export function renderRows(
  grid: HTMLElement,
  rows: readonly PhotoRow[],
  figure: (row: PhotoRow) => CompressionFigure,
): void {
  if (body !== grid) {
    // A new document (the tests load one per case): nothing built before belongs to it.
    for (const [id, view] of views) dropView(id, view);
    views.clear();
    forgetHeights();
    spacers = null;
    body = grid;
  }
  last = { rows, figure };
  const drawn: [number, HTMLElement][] = [];
  for (const [id, view] of views) if (!view.parked && view.tr.parentNode === grid) drawn.push([id, view.tr]);
  noteHeights(drawn);

  const wanted = new Set<number>();
  for (const row of rows) wanted.add(row.id);
  for (const [id, view] of views) {
    if (!wanted.has(id) || (!view.parked && view.tr.parentNode !== grid)) {
      dropView(id, view);
      views.delete(id);
    }
  }

  const count = rows.length;
  const [viewTop, viewPx] = viewWindow(grid);
  const range = rowRange(
    rows.map((row) => row.id),
    viewTop,
    viewPx,
  );
  drawnRange = range;
  const shown = rows.slice(range.first, range.end);
  const figures = shown.map(figure);
  const fresh: { row: PhotoRow; thumbUrl: string | null; markup: string }[] = [];
  shown.forEach((row, i) => {
    const view = views.get(row.id);
    if (view && matches(view, row)) return;
    if (view) {
      dropView(row.id, view);
      views.delete(row.id);
    }
    const thumbUrl = row.thumb ? thumbnailUrl(row.thumb) : null;
    fresh.push({ row, thumbUrl, markup: rowMarkup(row, thumbUrl, figures[i]!, count) });
  });
  if (fresh.length > 0) {
    // One parse for all new rows.
    const template = document.createElement('template');
    template.innerHTML = `<table><tbody>${fresh.map((f) => f.markup).join('')}</tbody></table>`;
    const built = template.content.querySelectorAll<HTMLTableRowElement>('tbody > tr');
    fresh.forEach((f, i) => views.set(f.row.id, viewOf(built[i]!, f.row, f.thumbUrl)));
  }

  const windowed = range.first > 0 || range.end < count;
  if (windowed && !spacers) spacers = { above: spacerRow(), below: spacerRow() };
  let cursor = grid.firstElementChild;
  const place = (element: Element) => {
    if (element === cursor) cursor = cursor.nextElementSibling;
    else grid.insertBefore(element, cursor);
  };
  if (windowed) {
    setSpacerHeight(spacers!.above, range.above);
    setColumnContent(spacers!.above, columnContent(rows));
    place(spacers!.above);
  }
  shown.forEach((row, i) => {
    const view = views.get(row.id)!;
    view.parked = false;
    update(view, row, range.first + i, count, figures[i]!);
    place(view.tr);
  });
  if (windowed) {
    setSpacerHeight(spacers!.below, range.below);
    place(spacers!.below);
  }
  // Whatever follows was not put there by this render: rows now far from the view, or foreign nodes.
  while (cursor) {
    const next: Element | null = cursor.nextElementSibling;
    cursor.remove();
    cursor = next;
  }
  for (const [, view] of views) if (view.tr.parentNode !== grid) view.parked = true;
}

// After a scroll or a resize: draws the rows that came near the view, if any did.
export function scrollRows(): void {
  if (!body || !last || !body.isConnected) return;
  const [viewTop, viewPx] = viewWindow(body);
  const range = rowRange(
    last.rows.map((row) => row.id),
    viewTop,
    viewPx,
  );
  if (range.first === drawnRange.first && range.end === drawnRange.end) return;
  renderRows(body, last.rows, last.figure);
}
