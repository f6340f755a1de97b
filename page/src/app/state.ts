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
const NAME_ORDER: Intl.CollatorOptions = { numeric: true, sensitivity: 'base' };

// A C or POSIX process locale resolves to ICU's POSIX variant, an order close to code points in which
// case still counts at every strength; the same locale without that variant keeps the rule above.
export function makeNameCollator(locales?: string): Intl.Collator {
  const collator = new Intl.Collator(locales, NAME_ORDER);
  const locale = collator.resolvedOptions().locale;
  const plain = locale.replace(/-va-posix/i, '').replace(/-u$/i, '');
  return plain === locale ? collator : new Intl.Collator(plain, NAME_ORDER);
}

export const nameCollator = makeNameCollator();

// Back to the first values, for a fresh page in tests.
export function resetState(): void {
  Object.assign(state, initialState());
}
