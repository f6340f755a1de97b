// Draws the page from the state, and takes the user's work on the grid back into it.
import { capFromField, el } from './dom';
import {
  assignSequence,
  composeName,
  compressionChip,
  dropRow,
  escapeHtml,
  estimateCompression,
  formatMb,
  hasError,
  isExportable,
  moveRow,
  padSeq,
  sortRows,
} from './rules';
import { nameCollator, state } from './state';
import type { PhotoRow } from './types';

const FORMATS = ['jpg', 'png', 'webp', 'pdf', 'tiff', 'bmp', 'gif'] as const;

// The row being dragged to a new place; lives beside the state and survives a render.
let draggingId: number | null = null;
// The document outlives the grid; a second install replaces the first one's document handlers.
let documentHandlers: AbortController | null = null;

export function isCombined(): boolean {
  return state.outputMode === 'combined';
}

function percentFigure(p: number): number {
  return Math.max(0, Math.round(p));
}

export function compressionCell(row: PhotoRow): string {
  let p: number;
  let estimate = true;
  if (row.outBytes !== null) {
    p = (1 - row.outBytes / row.bytes) * 100;
    estimate = false;
  } else if (row.maxMb !== null && row.maxMb * 1_000_000 < row.bytes) {
    p = (1 - (row.maxMb * 1_000_000) / row.bytes) * 100;
  } else {
    const batch = estimateCompression(state);
    if (batch === null || !(batch > 0)) return '<span class="comp c-none">—</span>';
    p = batch;
  }
  const r = Number.isFinite(p) ? percentFigure(p) : 0;
  const level = r < 25 ? 'c-light' : r < 50 ? 'c-mod' : r < 75 ? 'c-heavy' : 'c-extreme';
  return `<span class="comp ${level}">${estimate ? '≈' : ''}${r}%</span>`;
}

function rowMarkup(row: PhotoRow, index: number, count: number, combined: boolean): string {
  const id = String(row.id);
  const classes = [row.id === state.activeId ? 'active' : '', row.selected ? '' : 'deselected']
    .filter(Boolean)
    .join(' ');
  const name = escapeHtml(row.display_name);
  const thumb = row.thumb
    ? `<img class="thumb" src="${escapeHtml(row.thumb)}" alt="" loading="lazy">`
    : `<div class="thumb-placeholder">${escapeHtml(row.kind)}</div>`;
  const date = row.date_taken ? escapeHtml(row.date_taken.slice(0, 16)) : '<span class="badge">unknown</span>';
  const seq =
    state.numbering && row.seq !== null
      ? `<span class="seq-num">${padSeq(row.seq, count)}</span>`
      : '<span class="seq-off">—</span>';
  const options = FORMATS.map(
    (f) => `<option value="${f}"${row.format === f ? ' selected' : ''}>${f.toUpperCase()}</option>`,
  ).join('');
  const size =
    formatMb(row.bytes) + (row.outBytes !== null ? ` <span class="out">→ ${formatMb(row.outBytes)}</span>` : '');
  const status = hasError(row)
    ? `<span class="badge err" title="${escapeHtml(row.error ?? '')}">error</span>`
    : row.outBytes !== null
      ? '<span class="badge done">done</span>'
      : '<span class="badge ok">ready</span>';
  return (
    `<tr data-id="${id}"${classes ? ` class="${classes}"` : ''}>` +
    `<td class="col-check"><input type="checkbox" data-check="${id}"${row.selected ? ' checked' : ''}></td>` +
    `<td class="col-order"><span class="drag-handle" data-drag="${id}" title="Drag to reorder">⠿</span>` +
    `<span class="order-arrows">` +
    `<button type="button" data-up="${id}" title="Move up"${index === 0 ? ' disabled' : ''}>▲</button>` +
    `<button type="button" data-down="${id}" title="Move down"${index === count - 1 ? ' disabled' : ''}>▼</button>` +
    `</span></td>` +
    `<td class="col-thumb">${thumb}</td>` +
    `<td class="cell-name" title="${name}">${name}</td>` +
    `<td class="cell-date">${date}</td>` +
    `<td class="col-prefix"><input type="text" class="cell-input" data-prefix="${id}" value="${escapeHtml(row.prefix)}" spellcheck="false" placeholder="—"></td>` +
    `<td class="col-newname"><input type="text" class="cell-input name-input" data-name="${id}" value="${escapeHtml(row.name)}" spellcheck="false" title="${escapeHtml(composeName(state, row))}"></td>` +
    `<td class="col-suffix"><input type="text" class="cell-input" data-suffix="${id}" value="${escapeHtml(row.suffix)}" spellcheck="false" placeholder="—"></td>` +
    `<td class="col-seq">${seq}</td>` +
    `<td class="col-max"><input type="number" class="cell-input max-input" data-max="${id}" min="0.1" step="0.1" value="${row.maxMb === null ? '' : String(row.maxMb)}" placeholder="—"></td>` +
    `<td class="col-format${combined ? ' muted-col' : ''}"><span class="select-wrap"><select class="fmt-select" data-format="${id}"${combined ? ' disabled' : ''}>${options}</select></span></td>` +
    `<td class="col-comp">${compressionCell(row)}</td>` +
    `<td class="cell-size">${size}</td>` +
    `<td>${status}</td>` +
    `</tr>`
  );
}

export function render(): void {
  sortRows(state, nameCollator);
  assignSequence(state);
  const combined = isCombined();
  const allFormat = el<HTMLSelectElement>('all-format');
  allFormat.disabled = combined;
  if (combined) allFormat.value = 'pdf';

  const count = state.rows.length;
  el('grid-body').innerHTML = state.rows.map((row, i) => rowMarkup(row, i, count, combined)).join('');

  for (const header of document.querySelectorAll<HTMLElement>('th.sortable[data-sort]')) {
    const arrow = header.querySelector('.arrow');
    if (!arrow) continue;
    arrow.textContent = header.dataset.sort === state.sortKey ? (state.sortAsc ? '▲' : '▼') : '';
  }

  const clean = state.rows.filter((row) => !hasError(row));
  const checked = clean.filter((row) => row.selected).length;
  const checkAll = el<HTMLInputElement>('check-all');
  checkAll.checked = checked > 0 && checked === clean.length;
  checkAll.indeterminate = checked > 0 && checked < clean.length;

  renderPreviewMeta();
  renderStatus();
}

export function renderStatus(): void {
  const exportable = state.rows.filter(isExportable);
  const k = exportable.length;
  const s = exportable.reduce((sum, row) => sum + row.bytes, 0);
  const status = el('status-text');
  const chip = el('budget-chip');
  if (k === 0) {
    status.textContent = 'No photos selected';
    chip.classList.add('hidden');
  } else {
    const head = `${k} photo${k > 1 ? 's' : ''} · ${formatMb(s)}${isCombined() ? ' → one PDF' : ''} — `;
    const estimate = estimateCompression(state);
    if (state.budgetMb === null || estimate === null) {
      status.innerHTML = `${head}<span class="fits">no size limit · compression off</span>`;
      chip.textContent = 'Compression off';
      chip.className = 'chip chip-gray';
    } else if (estimate <= 0) {
      status.innerHTML = `${head}<span class="fits">already under ${state.budgetMb} MB</span>`;
      chip.textContent = 'No compression needed';
      chip.className = 'chip chip-green';
    } else {
      const percent = Math.round(estimate);
      const { label, cls } = compressionChip(estimate);
      status.innerHTML = `${head}will be compressed <b>≈${percent}%</b> to fit ${state.budgetMb} MB`;
      chip.textContent = `≈${percent}% · ${label}`;
      chip.className = `chip ${cls}`;
    }
  }
  el<HTMLButtonElement>('export-btn').disabled = k === 0 || !state.outDir || state.exporting;
}

export function renderPreviewMeta(): void {
  if (state.activeId === null) return;
  const row = state.rows.find((r) => r.id === state.activeId);
  if (!row) return;
  el('pv-name').textContent = row.display_name;
  el('pv-date').textContent = row.date_taken ? row.date_taken : 'unknown';
  el('pv-dims').textContent = row.width !== 0 ? `${row.width} × ${row.height} px` : '—';
  el('pv-size').textContent = formatMb(row.bytes);
  el('pv-newname').textContent = !row.selected
    ? 'not exported (row unchecked)'
    : hasError(row)
      ? '—'
      : isCombined()
        ? 'page in the combined PDF'
        : `${composeName(state, row)}.${row.format}`;
}

function rowOf(attr: string, target: HTMLElement): PhotoRow | undefined {
  const id = Number(target.getAttribute(attr));
  return state.rows.find((row) => row.id === id);
}

function gridRows(): HTMLTableRowElement[] {
  return [...el('grid-body').querySelectorAll<HTMLTableRowElement>('tr[data-id]')];
}

// The grid row under a point; failing that, the first row spanning its height, whatever x is.
export function rowAtPoint(x: number, y: number): HTMLTableRowElement | null {
  const hit = typeof document.elementFromPoint === 'function' ? document.elementFromPoint(x, y) : null;
  const direct = hit?.closest<HTMLTableRowElement>('#grid-body tr[data-id]');
  if (direct) return direct;
  for (const row of gridRows()) {
    const box = row.getBoundingClientRect();
    if (box.top <= y && y <= box.bottom) return row;
  }
  return null;
}

function isLowerHalf(row: HTMLElement, y: number): boolean {
  const box = row.getBoundingClientRect();
  return y >= box.top + box.height / 2;
}

function clearDropMarks(): void {
  for (const row of gridRows()) row.classList.remove('drop-above', 'drop-below');
}

function onGridInput(event: Event): void {
  const target = event.target as HTMLInputElement;
  for (const field of ['data-prefix', 'data-name', 'data-suffix', 'data-max'] as const) {
    if (!target.hasAttribute(field)) continue;
    const row = rowOf(field, target);
    if (!row) return;
    if (field === 'data-prefix') row.prefix = target.value;
    else if (field === 'data-name') row.name = target.value;
    else if (field === 'data-suffix') row.suffix = target.value;
    else row.maxMb = capFromField(target);
    return;
  }
}

function onGridChange(event: Event): void {
  const target = event.target as HTMLElement;
  if (target.hasAttribute('data-format')) {
    const row = rowOf('data-format', target);
    if (!row) return;
    row.format = (target as HTMLSelectElement).value;
  }
  render();
}

function onGridClick(event: MouseEvent, onPreview: (id: number) => void): void {
  const target = event.target as HTMLElement;
  if (target.hasAttribute('data-check')) {
    const row = rowOf('data-check', target);
    if (!row) return;
    row.selected = (target as HTMLInputElement).checked;
    render();
    return;
  }
  const up = target.closest<HTMLElement>('[data-up]');
  const down = target.closest<HTMLElement>('[data-down]');
  if (up || down) {
    const button = (up ?? down) as HTMLElement;
    const row = rowOf(up ? 'data-up' : 'data-down', button);
    if (row && moveRow(state, row.id, up ? -1 : 1)) render();
    return;
  }
  if (target.closest('input, select, textarea, button')) return;
  const tr = target.closest<HTMLElement>('tr[data-id]');
  if (!tr) return;
  const row = rowOf('data-id', tr);
  if (row) onPreview(row.id);
}

function onPointerDown(event: PointerEvent): void {
  const handle = (event.target as HTMLElement).closest<HTMLElement>('[data-drag]');
  if (!handle) return;
  const row = rowOf('data-drag', handle);
  if (!row) return;
  event.preventDefault();
  draggingId = row.id;
  handle.closest('tr')?.classList.add('dragging');
  document.body.classList.add('row-grabbing');
}

function onPointerMove(event: PointerEvent): void {
  if (draggingId === null) return;
  clearDropMarks();
  const target = rowAtPoint(event.clientX, event.clientY);
  if (!target || Number(target.dataset.id) === draggingId) return;
  target.classList.add(isLowerHalf(target, event.clientY) ? 'drop-below' : 'drop-above');
}

function onPointerUp(event: PointerEvent): void {
  if (draggingId === null) return;
  const target = rowAtPoint(event.clientX, event.clientY);
  if (target) dropRow(state, draggingId, Number(target.dataset.id), isLowerHalf(target, event.clientY));
  draggingId = null;
  document.body.classList.remove('row-grabbing');
  for (const row of gridRows()) row.classList.remove('dragging', 'drop-above', 'drop-below');
  render();
}

export function installGridHandlers(onPreview: (id: number) => void): void {
  const body = el('grid-body');
  body.addEventListener('input', onGridInput);
  body.addEventListener('change', onGridChange);
  body.addEventListener('click', (event) => onGridClick(event, onPreview));
  body.addEventListener('pointerdown', onPointerDown);
  documentHandlers?.abort();
  documentHandlers = new AbortController();
  document.addEventListener('pointermove', onPointerMove, { signal: documentHandlers.signal });
  document.addEventListener('pointerup', onPointerUp, { signal: documentHandlers.signal });
  draggingId = null;

  for (const header of document.querySelectorAll<HTMLElement>('th.sortable[data-sort]')) {
    header.addEventListener('click', () => {
      const key = header.dataset.sort as typeof state.sortKey;
      if (key === state.sortKey) state.sortAsc = !state.sortAsc;
      else {
        state.sortKey = key;
        state.sortAsc = true;
      }
      render();
    });
  }

  const checkAll = el<HTMLInputElement>('check-all');
  checkAll.addEventListener('change', () => {
    for (const row of state.rows) if (!hasError(row)) row.selected = checkAll.checked;
    render();
  });
}
