// Naming, numbering, estimating and ordering: plain functions over the state, no DOM.
import type { ExportItem, PageState, PhotoRow } from './types';

type Rules = Pick<PageState, 'rows' | 'numbering' | 'underscores'>;

// Space, tab, line breaks, no-break space, the other Unicode space separators and the BOM.
const SPACE_RUN = /[\s\u0085]+/gu;
const EDGE_SPACE = /^[\s\u0085]+|[\s\u0085]+$/gu;

export function trimSpace(text: string): string {
  return text.replace(EDGE_SPACE, '');
}

// toFixed rounds on the double's exact value with halves going up, which is the display rule.
export function formatMb(bytes: number): string {
  const mb = bytes / 1_000_000;
  return `${mb.toFixed(bytes >= 9_950_000 ? 1 : 2)} MB`;
}

export function stripExtension(name: string): string {
  const dot = name.lastIndexOf('.');
  if (dot < 0 || dot === name.length - 1) return name;
  return name.slice(0, dot);
}

const ESCAPES: Record<string, string> = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

export function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => ESCAPES[c] ?? c);
}

export function hasError(row: PhotoRow): boolean {
  return row.error !== null && row.error !== undefined && row.error !== '';
}

export function isExportable(row: PhotoRow): boolean {
  return row.selected && !hasError(row);
}

// Zero-padded width of sequence numbers: at least 3, more once the grid holds 1,000 rows.
export function numberWidth(rowCount: number): number {
  return Math.max(3, String(rowCount).length);
}

export function padSeq(seq: number, rowCount: number): string {
  return String(seq).padStart(numberWidth(rowCount), '0');
}

export function composeName(state: Rules, row: PhotoRow): string {
  let name = [row.prefix, row.name, row.suffix]
    .map(trimSpace)
    .filter((part) => part !== '')
    .join(' ');
  if (name === '') name = stripExtension(row.display_name) || 'Photo';
  if (state.numbering && row.seq !== null) name += ` ${padSeq(row.seq, state.rows.length)}`;
  if (state.underscores) name = name.replace(SPACE_RUN, '_');
  return name;
}

export function assignSequence(state: Pick<PageState, 'rows'>): void {
  let next = 1;
  for (const row of state.rows) row.seq = isExportable(row) ? next++ : null;
}

export function buildExportItems(state: Rules): ExportItem[] {
  const seen = new Map<string, number>();
  const items: ExportItem[] = [];
  for (const row of state.rows) {
    if (!isExportable(row)) continue;
    let newName = composeName(state, row);
    const key = newName.toLowerCase();
    const earlier = seen.get(key) ?? 0;
    seen.set(key, earlier + 1);
    if (earlier >= 1) newName = `${newName} (${earlier + 1})`;
    items.push({
      id: row.id,
      new_name: newName,
      format: row.format,
      max_bytes: row.maxMb === null ? null : Math.round(row.maxMb * 1_000_000),
    });
  }
  return items;
}

export function estimateCompression(state: Pick<PageState, 'rows' | 'budgetMb'>): number | null {
  if (state.budgetMb === null) return null;
  let total = 0;
  for (const row of state.rows) if (isExportable(row)) total += row.bytes;
  if (total === 0) return 0;
  return Math.max(0, (1 - (state.budgetMb * 1_000_000) / total) * 100);
}

export interface Chip {
  label: string;
  cls: string;
}

export function compressionChip(p: number): Chip {
  if (p <= 0) return { label: 'No compression needed', cls: 'chip-green' };
  if (p < 25) return { label: 'Light compression', cls: 'chip-green' };
  if (p < 50) return { label: 'Moderate compression', cls: 'chip-amber' };
  if (p < 75) return { label: 'Heavy compression', cls: 'chip-orange' };
  return { label: 'Extreme compression', cls: 'chip-red' };
}

function isDated(row: PhotoRow): boolean {
  return row.date_taken !== null && row.date_taken !== '';
}

// Array.prototype.sort is stable, so equal rows keep the order the grid had.
export function sortRows(state: Pick<PageState, 'rows' | 'sortKey' | 'sortAsc'>, collator: Intl.Collator): void {
  const d = state.sortAsc ? 1 : -1;
  switch (state.sortKey) {
    case 'manual':
      return;
    case 'name':
      state.rows.sort((a, b) => collator.compare(a.display_name, b.display_name) * d);
      return;
    case 'date':
      state.rows.sort((a, b) => {
        const da = isDated(a);
        const db = isDated(b);
        if (!da || !db) return da === db ? 0 : da ? -1 : 1; // undated last in both directions
        const ta = a.date_taken as string;
        const tb = b.date_taken as string;
        return (ta < tb ? -1 : ta > tb ? 1 : 0) * d;
      });
      return;
    case 'size':
      state.rows.sort((a, b) => (a.bytes - b.bytes) * d);
      return;
    case 'status':
      state.rows.sort((a, b) => (Number(hasError(a)) - Number(hasError(b))) * d);
      return;
  }
}

// Swaps the row with its neighbour; false when there is nothing to move.
export function moveRow(state: Pick<PageState, 'rows' | 'sortKey'>, id: number, step: number): boolean {
  const i = state.rows.findIndex((row) => row.id === id);
  const j = i + step;
  if (i < 0 || j < 0 || j >= state.rows.length) return false;
  const a = state.rows[i] as PhotoRow;
  state.rows[i] = state.rows[j] as PhotoRow;
  state.rows[j] = a;
  state.sortKey = 'manual';
  return true;
}

// Moves the dragged row next to the target, above or below it.
export function dropRow(state: Pick<PageState, 'rows' | 'sortKey'>, dragId: number, targetId: number, below: boolean): boolean {
  if (dragId === targetId) return false;
  const from = state.rows.findIndex((row) => row.id === dragId);
  let to = state.rows.findIndex((row) => row.id === targetId);
  if (from < 0 || to < 0) return false;
  const [dragged] = state.rows.splice(from, 1);
  if (from < to) to -= 1;
  state.rows.splice(below ? to + 1 : to, 0, dragged as PhotoRow);
  state.sortKey = 'manual';
  return true;
}
