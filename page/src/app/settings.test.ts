import { beforeEach, describe, expect, it } from 'vitest';
import { loadSettings, saveSettings, SETTINGS_KEY } from './settings';
import { state } from './state';
import { byId, loadPage, visible } from './testing';

function activeBudget(): string[] {
  return [...document.querySelectorAll<HTMLButtonElement>('.segmented button.active')].map((b) => b.dataset.mb ?? '');
}

function load(stored: unknown): void {
  localStorage.setItem(SETTINGS_KEY, typeof stored === 'string' ? stored : JSON.stringify(stored));
  loadSettings();
}

describe('page settings', () => {
  beforeEach(loadPage);

  it('saves compact JSON with its keys in a fixed order', () => {
    Object.assign(state, { budgetMb: 33.3, outputMode: 'combined', outDir: '/out', stripGps: true, underscores: false });
    byId<HTMLSelectElement>('all-format').value = 'webp';
    saveSettings();
    expect(localStorage.getItem(SETTINGS_KEY)).toBe(
      '{"budgetMb":33.3,"outputMode":"combined","outDir":"/out","stripGps":true,"underscores":false,"format":"webp"}',
    );
  });

  it('round-trips into the state and the controls', () => {
    load({ budgetMb: null, outputMode: 'combined', outDir: '/photos/out', stripGps: true, underscores: true, format: 'png' });
    expect(state).toMatchObject({ budgetMb: null, outputMode: 'combined', outDir: '/photos/out', stripGps: true, underscores: true });
    expect(byId<HTMLInputElement>('strip-gps').checked).toBe(true);
    expect(byId<HTMLInputElement>('underscores').checked).toBe(true);
    expect(byId<HTMLSelectElement>('output-mode').value).toBe('combined');
    expect(byId<HTMLSelectElement>('all-format').value).toBe('png');
    expect(byId('folder-label').textContent).toBe('/photos/out');
    expect(byId('folder-btn').title).toBe('/photos/out');
    expect(activeBudget()).toEqual(['off']);
  });

  it('marks a custom budget and shows it in the custom field', () => {
    load({ budgetMb: 33.3 });
    expect(activeBudget()).toEqual(['custom']);
    expect(byId<HTMLInputElement>('budget-custom').value).toBe('33.3');
    expect(visible('budget-custom')).toBe(true);
    load({ budgetMb: 25 });
    expect(activeBudget()).toEqual(['25']);
  });

  it.each([
    ['an unknown output mode', { outputMode: 'pdf' }],
    ['an empty folder', { outDir: '' }],
    ['a text where a boolean belongs', { stripGps: 'true', underscores: 1 }],
    ['a text budget', { budgetMb: '10' }],
  ])('skips %s key by key', (_what, stored) => {
    load({ ...stored, format: 'gif' });
    expect(state).toMatchObject({ budgetMb: 20, outputMode: 'none', outDir: null, stripGps: false, underscores: false });
    expect(byId<HTMLSelectElement>('all-format').value).toBe('gif');
  });

  it.each([['not JSON', '{budget'], ['JSON null', 'null'], ['empty', '']])('applies nothing when the text is %s', (_what, text) => {
    byId<HTMLInputElement>('strip-gps').checked = true;
    load(text);
    expect(state.budgetMb).toBe(20);
    expect(activeBudget()).toEqual(['20']);
    expect(byId<HTMLInputElement>('strip-gps').checked).toBe(true);
  });

  it('keeps the list on JPG for a stored type it does not offer', () => {
    load({ format: 'heic' });
    expect(byId<HTMLSelectElement>('all-format').value).toBe('jpg');
  });
});
