// Draws the page from the state, and takes the user's work on the grid back into it.
import { capFromField, el } from './dom';
import {
  assignSequence,
  composeName,
  compressionChip,
  dropRow,
  estimateCompression,
  formatMb,
  hasError,
  isExportable,
  moveRow,
  sortRows,
} from './rules';
import { focusRows, renderRows, resizeRows, scrollRows, type CompressionFigure } from './grid_rows';
import { nameCollator, state } from './state';
import type { PhotoRow } from './types';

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

// One row's compression figure: its class and its text. `batch` is the batch estimate, worked out
// once per render.
export function compressionFigure(row: PhotoRow, batch: number | null = estimateCompression(state)): CompressionFigure {
  let p: number;
  let estimate = true;
  if (row.outBytes !== null) {
    p = (1 - row.outBytes / row.bytes) * 100;
    estimate = false;
  } else if (row.maxMb !== null && row.maxMb * 1_000_000 < row.bytes) {
    p = (1 - (row.maxMb * 1_000_000) / row.bytes) * 100;
  } else {
    if (batch === null || !(batch > 0)) return { cls: 'c-none', text: '—' };
    p = batch;
  }
  const r = Number.isFinite(p) ? percentFigure(p) : 0;
  const level = r < 25 ? 'c-light' : r < 50 ? 'c-mod' : r < 75 ? 'c-heavy' : 'c-extreme';
  return { cls: level, text: `${estimate ? '≈' : ''}${r}%` };
}

export function compressionCell(row: PhotoRow): string {
  const figure = compressionFigure(row);
  return `<span class="comp ${figure.cls}">${figure.text}</span>`;
}

export function render(): void {
  sortRows(state, nameCollator);
  assignSequence(state);
  const combined = isCombined();
  const allFormat = el<HTMLSelectElement>('all-format');
  allFormat.disabled = combined;
  if (combined) allFormat.value = 'pdf';

  const batch = estimateCompression(state);
  renderRows(el('grid-body'), state.rows, (row) => compressionFigure(row, batch));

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

// A row that takes the focus is scrolled into sight below the sticky header row, not under it.
function padUnderHeader(): void {
  const scroller = el('grid-scroll');
  const pad = `${el<HTMLTableElement>('grid').tHead?.offsetHeight ?? 0}px`;
  if (scroller.style.scrollPaddingTop !== pad) scroller.style.scrollPaddingTop = pad;
}

function isActivation(event: KeyboardEvent): boolean {
  return (event.key === 'Enter' || event.key === ' ') && !event.altKey && !event.ctrlKey && !event.metaKey;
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
  // A long grid draws only the rows near the view: scrolling or resizing brings in the others.
  const scroller = el('grid-scroll');
  scroller.addEventListener('scroll', scrollRows, { passive: true });
  if (typeof ResizeObserver === 'function') {
    new ResizeObserver(() => {
      padUnderHeader();
      resizeRows();
    }).observe(scroller);
  }
  body.addEventListener('focusin', () => {
    padUnderHeader();
    focusRows();
  });
  // A row itself takes the focus: Enter or Space opens its preview, as a click does.
  body.addEventListener('keydown', (event) => {
    const target = event.target as HTMLElement;
    if (!isActivation(event) || !target.matches('tr[data-id]')) return;
    event.preventDefault();
    const row = rowOf('data-id', target);
    if (row) onPreview(row.id);
  });

  for (const header of document.querySelectorAll<HTMLElement>('th.sortable[data-sort]')) {
    const sort = () => {
      const key = header.dataset.sort as typeof state.sortKey;
      if (key === state.sortKey) state.sortAsc = !state.sortAsc;
      else {
        state.sortKey = key;
        state.sortAsc = true;
      }
      render();
    };
    header.tabIndex = 0;
    header.addEventListener('click', sort);
    header.addEventListener('keydown', (event) => {
      if (!isActivation(event) || event.target !== header) return;
      event.preventDefault();
      sort();
    });
  }

  const checkAll = el<HTMLInputElement>('check-all');
  checkAll.addEventListener('change', () => {
    for (const row of state.rows) if (!hasError(row)) row.selected = checkAll.checked;
    render();
  });
}
