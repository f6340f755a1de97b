// The settings kept between runs in local storage.
import { el, show } from './dom';
import { state } from './state';
import type { PageSettings } from './types';

export const SETTINGS_KEY = 'vtr-settings-v1';

function storage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

export function saveSettings(): void {
  const settings: PageSettings = {
    budgetMb: state.budgetMb,
    outputMode: state.outputMode,
    outDir: state.outDir,
    stripGps: state.stripGps,
    underscores: state.underscores,
    format: el<HTMLSelectElement>('all-format').value,
  };
  try {
    storage()?.setItem(SETTINGS_KEY, JSON.stringify(settings));
  } catch {
    // Full or refused storage: the settings simply are not kept.
  }
}

// Puts the stored values that pass their checks into the state; the stored format, when a text.
export function applySettings(stored: Record<string, unknown>): string | null {
  const { budgetMb, outputMode, outDir, stripGps, underscores, format } = stored;
  if (budgetMb === null || typeof budgetMb === 'number') state.budgetMb = budgetMb;
  if (outputMode === 'none' || outputMode === 'combined') state.outputMode = outputMode;
  if (typeof outDir === 'string' && outDir !== '') state.outDir = outDir;
  if (typeof stripGps === 'boolean') state.stripGps = stripGps;
  if (typeof underscores === 'boolean') state.underscores = underscores;
  return typeof format === 'string' ? format : null;
}

export function markBudgetButton(mb: string): void {
  for (const button of document.querySelectorAll<HTMLButtonElement>('.segmented button[data-mb]')) {
    button.classList.toggle('active', button.dataset.mb === mb);
  }
}

export function loadSettings(): void {
  let text: string | null = null;
  try {
    text = storage()?.getItem(SETTINGS_KEY) ?? null;
  } catch {
    return;
  }
  if (!text) return;
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return;
  }
  if (parsed === null || typeof parsed !== 'object') return;
  const format = applySettings(parsed as Record<string, unknown>);

  el<HTMLInputElement>('strip-gps').checked = state.stripGps;
  el<HTMLInputElement>('underscores').checked = state.underscores;
  el<HTMLSelectElement>('output-mode').value = state.outputMode;
  if (format !== null) setSelectValue(el<HTMLSelectElement>('all-format'), format);
  if (state.outDir !== null) showFolder(state.outDir);

  const budget = state.budgetMb;
  const custom = el<HTMLInputElement>('budget-custom');
  if (budget === null) {
    markBudgetButton('off');
  } else if (budget === 10 || budget === 20 || budget === 25) {
    markBudgetButton(String(budget));
  } else {
    markBudgetButton('custom');
    custom.value = String(budget);
    show(custom, true);
  }
}

// A stored type the list does not offer is left out: the list and the rows added afterwards then
// agree on JPG, which is also what the export makes of an unknown type.
export function setSelectValue(select: HTMLSelectElement, value: string): void {
  if ([...select.options].some((option) => option.value === value)) select.value = value;
}

// The label may be cut short with an ellipsis; the button's tooltip keeps the whole path (the label's
// own tooltip covers only the text, not the button's padding around it).
export function showFolder(dir: string): void {
  const label = el('folder-label');
  label.textContent = dir;
  label.title = dir;
  el('folder-btn').title = dir;
}
