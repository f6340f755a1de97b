// The page's one state record and what lives beside it.
import type { PageState } from './types';

export function initialState(): PageState {
  return {
    rows: [],
    sortKey: 'date',
    sortAsc: true,
    numbering: false,
    numberingUserSet: false,
    budgetMb: 20,
    outDir: null,
    outputMode: 'none',
    formatBackup: null,
    activeId: null,
    exporting: false,
    stripGps: false,
    underscores: false,
  };
}

export const state: PageState = initialState();

// Digits compare by value (IMG_2 before IMG_10); case and accents do not count.
export const nameCollator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });

// Back to the first values, for a fresh page in tests.
export function resetState(): void {
  Object.assign(state, initialState());
}
