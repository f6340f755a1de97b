import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Backend, OfferedUpdate } from './backend';
import { photo } from './fixtures';
import { addPhotos, copyList, initPage, previewCache, runExport, showIngestNotice, showPreview } from './flows';
import { SETTINGS_KEY } from './settings';
import { state } from './state';
import { byId, loadPage, visible } from './testing';
import type { ExportResult, IngestResult, PhotoInfo } from './types';

function ingestReply(photos: PhotoInfo[], over: Partial<IngestResult> = {}): IngestResult {
  return { photos, duplicates_skipped: 0, videos_skipped: 0, other_skipped: 0, zip_errors: [], ...over };
}

function exportReply(over: Partial<ExportResult> = {}): ExportResult {
  return { total_out: 0, budget: 0, quality: 95, scale: 1, stage: 'conversion-only', files: [], out_dir: '/out', ...over };
}

// A promise the test settles by hand, to hold a call open.
function deferred<T>(): { promise: Promise<T>; resolve: (v: T) => void; reject: (e: unknown) => void } {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

function fakeBackend(over: Partial<Backend> = {}): Backend {
  return {
    inShell: true,
    ingest: vi.fn(async () => ingestReply([])),
    preview: vi.fn(async (id: number) => `data:image/jpeg;base64,P${id}`),
    exportBatch: vi.fn(async () => exportReply()),
    openFolder2: vi.fn(async () => {}),
    copyFiles: vi.fn(async () => {}),
    clear: vi.fn(async () => {}),
    pickFiles: vi.fn(async () => null),
    pickFolder: vi.fn(async () => null),
    onDrop: vi.fn(),
    startupPaths: vi.fn(async () => []),
    devAutoexport: vi.fn(async () => null),
    onSecondInstance: vi.fn(),
    checkUpdate: vi.fn(async () => null),
    relaunch: vi.fn(async () => {}),
    ...over,
  };
}

let alerts: string[];

async function start(backend: Backend): Promise<Backend> {
  await initPage(backend);
  return backend;
}

// Lets every pending reply and its follow-ups run (real timers only).
function settle(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, 0));
}

function type(id: string, value: string, event = 'input'): void {
  const field = byId<HTMLInputElement | HTMLSelectElement>(id);
  field.value = value;
  field.dispatchEvent(new Event(event));
}

beforeEach(() => {
  loadPage();
  previewCache.clear();
  alerts = [];
  vi.spyOn(window, 'alert').mockImplementation((text?: unknown) => void alerts.push(String(text)));
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('adding photos', () => {
  it('appends new rows with the header values and swaps in the workspace', async () => {
    const backend = await start(
      fakeBackend({
        ingest: vi.fn(async () =>
          ingestReply([photo(1), photo(2, { error: 'cannot decode', thumb: null })], { duplicates_skipped: 2, other_skipped: 1, zip_errors: ['a', 'b'] }),
        ),
      }),
    );
    type('all-prefix', 'Site');
    type('all-suffix', 'x');
    type('all-max', '0.04', 'change');
    type('all-format', 'png', 'change');
    await addPhotos(['/a']);
    expect(backend.ingest).toHaveBeenCalledWith(['/a']);
    expect(state.rows.map((r) => [r.id, r.selected, r.prefix, r.name, r.suffix, r.maxMb, r.format])).toEqual([
      [1, true, 'Site', 'IMG_1', 'x', 0.1, 'png'],
      [2, false, 'Site', 'IMG_2', 'x', 0.1, 'png'],
    ]);
    expect(byId('notice-text').textContent).toBe('2 duplicates ignored · 1 unsupported file skipped · 2 ZIP file(s) could not be opened');
    expect([visible('dropzone'), visible('workspace'), visible('statusbar'), visible('overlay')]).toEqual([false, true, true, false]);
    expect(document.querySelectorAll('#grid-body tr')).toHaveLength(2);

    // The same ids again add nothing.
    await addPhotos(['/a']);
    expect(state.rows).toHaveLength(2);
  });

  it('takes dropped paths and marks the drop zone while files hover', async () => {
    let drop: (paths: string[]) => void = () => {};
    let hover: (over: boolean) => void = () => {};
    const backend = await start(
      fakeBackend({
        onDrop: vi.fn((onPaths: (paths: string[]) => void, onHover: (over: boolean) => void) => {
          drop = onPaths;
          hover = onHover;
        }),
      }),
    );
    hover(true);
    expect(byId('dropzone').classList.contains('drag-over')).toBe(true);
    hover(false);
    expect(byId('dropzone').classList.contains('drag-over')).toBe(false);
    drop(['/d/a.jpg']);
    expect(backend.ingest).toHaveBeenCalledWith(['/d/a.jpg']);
  });

  it('keeps the drop zone when nothing was added, showing what was skipped', async () => {
    await start(fakeBackend({ ingest: vi.fn(async () => ingestReply([], { videos_skipped: 3 })) }));
    await addPhotos(['/videos']);
    expect(visible('dropzone')).toBe(true);
    expect(visible('workspace')).toBe(false);
    expect(byId('notice-text').textContent).toBe('3 video files skipped (photos only for now)');
  });

  it('reports a failed ingest and adds nothing', async () => {
    await start(fakeBackend({ ingest: vi.fn(async () => Promise.reject('no such folder')) }));
    await addPhotos(['/x']);
    expect(alerts).toEqual(['Could not read photos: no such folder']);
    expect(state.rows).toHaveLength(0);
    expect(visible('overlay')).toBe(false);
  });

  it.each([
    [{ videos_skipped: 1 }, '1 video file skipped (photos only for now)'],
    [{ duplicates_skipped: 1, other_skipped: 2 }, '1 duplicate ignored · 2 unsupported files skipped'],
    [{ zip_errors: ['x'] }, '1 ZIP file(s) could not be opened'],
  ])('notice for %j', (counts, text) => {
    showIngestNotice(ingestReply([], counts));
    expect(byId('notice-text').textContent).toBe(text);
    expect(visible('notice')).toBe(true);
  });

  it('leaves an earlier notice up when nothing was skipped', () => {
    showIngestNotice(ingestReply([], { videos_skipped: 2 }));
    showIngestNotice(ingestReply([]));
    expect(byId('notice-text').textContent).toBe('2 video files skipped (photos only for now)');
  });
});

describe('export', () => {
  async function ready(over: Partial<Backend>, photos = [photo(1), photo(2)]): Promise<Backend> {
    const backend = await start(fakeBackend({ ingest: vi.fn(async () => ingestReply(photos)), ...over }));
    await addPhotos(['/p']);
    state.outDir = '/out';
    return backend;
  }

  it.each([
    { mode: 'none', budget: 20, n: 1, text: 'Fitting 1 photo under 20 MB…' },
    { mode: 'none', budget: null, n: 2, text: 'Converting 2 photos…' },
    { mode: 'combined', budget: 33.3, n: 2, text: 'Building one PDF under 33.3 MB…' },
    { mode: 'combined', budget: null, n: 2, text: 'Building one PDF…' },
  ])('overlay reads "$text"', async ({ mode, budget, n, text }) => {
    const hold = deferred<ExportResult>();
    const backend = await ready({ exportBatch: vi.fn(() => hold.promise) }, [photo(1), photo(2)].slice(0, n));
    state.budgetMb = budget;
    state.outputMode = mode as 'none' | 'combined';
    const running = runExport();
    expect(byId('overlay-text').textContent).toBe(text);
    expect(visible('overlay')).toBe(true);
    expect(byId<HTMLButtonElement>('export-btn').disabled).toBe(true);
    hold.resolve(exportReply());
    await running;
    expect(visible('overlay')).toBe(false);
    expect(state.exporting).toBe(false);
    const call = vi.mocked(backend.exportBatch).mock.calls[0]!;
    expect(call[1]).toBe(budget === null ? null : Math.round(budget * 1_000_000));
    expect(call.slice(2)).toEqual(['/out', mode, false]);
  });

  it('sends a custom 33.3 MB budget as whole bytes and marks the exported rows', async () => {
    const backend = await ready({
      exportBatch: vi.fn(async () =>
        exportReply({ total_out: 3_000_000, budget: 33_300_000, files: [{ id: 2, file_name: 'IMG_2.jpg', bytes: 3_000_000 }] }),
      ),
    });
    state.budgetMb = 33.3;
    await runExport();
    expect(vi.mocked(backend.exportBatch).mock.calls[0]![1]).toBe(33_300_000);
    expect(state.rows.map((r) => r.outBytes)).toEqual([null, 3_000_000]);
    expect(byId('done-text').textContent).toBe('Done — 1 file · 3.00 MB (fits under 33.3 MB)');
    expect(visible('done-bar')).toBe(true);
  });

  it.each([
    {
      what: 'over the budget',
      reply: { total_out: 25_000_000, budget: 20_000_000, files: [{ id: 1, file_name: 'a.jpg', bytes: 1 }, { id: 2, file_name: 'b.jpg', bytes: 2 }] },
      text: 'Done — 2 files · 25.0 MB (smallest possible — still over 20.0 MB)',
    },
    { what: 'no budget', reply: { total_out: 1_500_000, budget: 0, files: [{ id: 1, file_name: 'a.png', bytes: 1 }] }, text: 'Done — 1 file · 1.50 MB' },
    { what: 'one PDF', reply: { total_out: 18_400_000, budget: 20_000_000, files: [{ id: 1, file_name: 'Photos.pdf', bytes: 18_400_000 }] }, text: 'Done — Photos.pdf · 18.4 MB' },
  ])('done text with $what', async ({ reply, text }) => {
    await ready({ exportBatch: vi.fn(async () => exportReply(reply)) });
    await runExport();
    expect(byId('done-text').textContent).toBe(text);
  });

  it('gives the done bar actions on the last export', async () => {
    const backend = await ready({
      exportBatch: vi.fn(async () =>
        exportReply({ out_dir: 'C:\\Users\\me\\out\\', files: [{ id: 1, file_name: 'a.jpg', bytes: 1 }, { id: 2, file_name: 'b.jpg', bytes: 1 }] }),
      ),
    });
    await runExport();
    vi.useFakeTimers();
    byId('open-folder-btn').click();
    expect(backend.openFolder2).toHaveBeenCalledWith('C:\\Users\\me\\out\\', 'a.jpg');
    byId('copy-files-btn').click();
    expect(backend.copyFiles).toHaveBeenCalledWith(['C:\\Users\\me\\out\\a.jpg', 'C:\\Users\\me\\out\\b.jpg']);
    await vi.advanceTimersByTimeAsync(0);
    expect(byId('copy-files-btn').textContent).toBe('Copied ✓');
    await vi.advanceTimersByTimeAsync(1800);
    expect(byId('copy-files-btn').textContent).toBe('Copy files');
  });

  it('reports failures of the export and of both actions', async () => {
    const backend = await ready({
      exportBatch: vi.fn(async () => exportReply({ files: [{ id: 1, file_name: 'a.jpg', bytes: 1 }] })),
      openFolder2: vi.fn(async () => Promise.reject('no file manager')),
      copyFiles: vi.fn(async () => Promise.reject('clipboard copy failed')),
    });
    await runExport();
    byId('open-folder-btn').click();
    byId('copy-files-btn').click();
    await settle();
    vi.mocked(backend.exportBatch).mockImplementation(async () => Promise.reject('batch too large'));
    await runExport();
    expect(alerts).toEqual(['Could not open folder: no file manager', 'Could not copy files: clipboard copy failed', 'Export failed: batch too large']);
    expect([state.exporting, visible('overlay'), visible('done-bar'), byId('done-text').textContent]).toEqual([false, false, true, 'Done — 1 file · 0.00 MB']);
    expect(state.rows.map((r) => r.outBytes)).toEqual([1, null]);
  });

  it('does nothing without a folder or without exportable rows', async () => {
    const backend = await ready({});
    state.outDir = null;
    await runExport();
    state.outDir = '/out';
    for (const r of state.rows) r.selected = false;
    await runExport();
    expect(backend.exportBatch).not.toHaveBeenCalled();
  });

  it.each([
    ['C:\\out\\', ['C:\\out\\a.jpg']],
    ['C:\\out\\\\/', ['C:\\out\\a.jpg']],
    ['/home/me/out/', ['/home/me/out/a.jpg']],
    ['/', ['/a.jpg']],
    ['/home/me/back\\slash', ['/home/me/back\\slash/a.jpg']],
    ['/home/me/ends in\\/', ['/home/me/ends in\\/a.jpg']],
  ])('copy list from folder %s', (dir, want) => {
    expect(copyList(dir, ['a.jpg'])).toEqual(want);
  });
});

describe('preview', () => {
  async function withPhotos(n: number, over: Partial<Backend> = {}): Promise<Backend> {
    const photos = Array.from({ length: n }, (_, i) => photo(i + 1));
    const backend = await start(fakeBackend({ ingest: vi.fn(async () => ingestReply(photos)), ...over }));
    await addPhotos(['/p']);
    return backend;
  }

  function shown(): string | null {
    return byId<HTMLImageElement>('preview-img').getAttribute('src');
  }

  it('shows the thumbnail first and the preview when it comes, only for the row still wanted', async () => {
    const replies = new Map<number, ReturnType<typeof deferred<string>>>();
    await withPhotos(2, {
      preview: vi.fn((id: number) => {
        const d = deferred<string>();
        replies.set(id, d);
        return d.promise;
      }),
    });
    showPreview(1);
    expect([visible('preview-body'), visible('preview-empty'), shown()]).toEqual([true, false, 'data:image/jpeg;base64,AAAA']);
    expect(document.querySelector('#grid-body tr.active')?.getAttribute('data-id')).toBe('1');
    showPreview(2);
    replies.get(1)!.resolve('P1');
    await settle();
    expect(shown()).toBe('data:image/jpeg;base64,AAAA');
    expect(previewCache.get(1)).toBe('P1');
    replies.get(2)!.resolve('P2');
    await settle();
    expect(shown()).toBe('P2');
  });

  it('keeps the twelve most recently used previews', async () => {
    const backend = await withPhotos(13);
    for (let id = 1; id <= 13; id++) {
      showPreview(id);
      await settle();
    }
    expect(previewCache.size).toBe(12);
    expect(previewCache.has(1)).toBe(false);
    showPreview(2); // from the cache, now the most recent
    expect(backend.preview).toHaveBeenCalledTimes(13);
    showPreview(1);
    await settle();
    expect(backend.preview).toHaveBeenCalledTimes(14);
    expect(previewCache.has(3)).toBe(false);
    expect(previewCache.has(2)).toBe(true);
  });

  it('asks nothing for an error row and ignores a failed preview', async () => {
    const backend = await start(
      fakeBackend({
        ingest: vi.fn(async () => ingestReply([photo(1, { error: 'bad', thumb: null }), photo(2)])),
        preview: vi.fn(async () => Promise.reject('decode failed')),
      }),
    );
    await addPhotos(['/p']);
    showPreview(2);
    await settle();
    showPreview(1);
    expect(backend.preview).toHaveBeenCalledTimes(1);
    // No thumb: the image is hidden, not only left without a source.
    expect([shown(), visible('preview-img')]).toEqual([null, false]);
    showPreview(2);
    await settle();
    expect([shown(), visible('preview-img')]).toEqual(['data:image/jpeg;base64,AAAA', true]);
    expect(alerts).toEqual([]);
  });
});

describe('controls', () => {
  function click(selector: string): void {
    document.querySelector<HTMLElement>(selector)!.click();
  }
  function stored(): Record<string, unknown> {
    return JSON.parse(localStorage.getItem(SETTINGS_KEY) ?? 'null') as Record<string, unknown>;
  }

  it('sets the budget from the buttons and the custom field', async () => {
    await start(fakeBackend());
    click('[data-mb="off"]');
    expect(state.budgetMb).toBeNull();
    expect(stored().budgetMb).toBeNull();
    type('budget-custom', '0.5');
    click('[data-mb="custom"]');
    expect(state.budgetMb).toBe(20);
    expect(visible('budget-custom')).toBe(true);
    type('budget-custom', '33.3');
    expect(state.budgetMb).toBe(33.3);
    type('budget-custom', '0.5');
    expect(state.budgetMb).toBe(33.3);
    click('[data-mb="10"]');
    expect([state.budgetMb, visible('budget-custom')]).toEqual([10, false]);
    expect([...document.querySelectorAll('.segmented .active')].map((b) => (b as HTMLElement).dataset.mb)).toEqual(['10']);
  });

  it('switches to one PDF and back, restoring each row format', async () => {
    await start(fakeBackend({ ingest: vi.fn(async () => ingestReply([photo(1), photo(2)])) }));
    await addPhotos(['/p']);
    state.rows[0]!.format = 'png';
    state.rows[1]!.format = 'webp';
    type('output-mode', 'combined', 'change');
    expect(state.rows.map((r) => r.format)).toEqual(['pdf', 'pdf']);
    expect(byId<HTMLSelectElement>('all-format').value).toBe('pdf');
    expect(stored().outputMode).toBe('combined');
    state.rows.push({ ...state.rows[0]!, id: 3, format: 'pdf', date_taken: '2026-07-01 00:00:00' });
    type('output-mode', 'none', 'change');
    expect(state.rows.map((r) => r.format)).toEqual(['png', 'webp', 'pdf']);
    expect(byId<HTMLSelectElement>('all-format').value).toBe('png');
    expect(state.formatBackup).toBeNull();
  });

  it('turns numbering on with a common name until the user sets it', async () => {
    await start(fakeBackend({ ingest: vi.fn(async () => ingestReply([photo(1)])) }));
    await addPhotos(['/p']);
    type('all-name', 'Trip');
    expect([state.numbering, byId<HTMLInputElement>('seq-toggle').checked, state.rows[0]!.name]).toEqual([true, true, 'Trip']);
    type('all-name', '');
    expect(state.rows[0]!.name).toBe('IMG_1');
    const toggle = byId<HTMLInputElement>('seq-toggle');
    toggle.checked = false;
    toggle.dispatchEvent(new Event('change'));
    type('all-name', 'Again');
    expect(state.numbering).toBe(false);
  });

  it('starts over, keeping the choices', async () => {
    let answerPreview: (url: string) => void = () => {};
    const backend = await start(
      fakeBackend({
        ingest: vi.fn(async () => ingestReply([photo(1), photo(2)], { videos_skipped: 1 })),
        preview: vi.fn((id: number) =>
          id === 1 ? Promise.resolve('data:image/jpeg;base64,P1') : new Promise<string>((resolve) => (answerPreview = resolve)),
        ),
      }),
    );
    await addPhotos(['/p']);
    state.outDir = '/out';
    await runExport();
    state.sortKey = 'manual';
    state.budgetMb = 25;
    state.formatBackup = new Map([[1, 'jpeg']]);
    showPreview(1);
    await settle();
    expect(byId('preview-img').getAttribute('src')).toBe('data:image/jpeg;base64,P1');
    // The second photo's preview is still being made when Start over comes.
    showPreview(2);
    click('#clear-btn');
    await settle();
    answerPreview('data:image/jpeg;base64,P2');
    await settle();
    expect(backend.clear).toHaveBeenCalled();
    // Nothing of the old photos is kept: no picture, no preview answered late, no export list.
    expect([byId('preview-img').hasAttribute('src'), visible('preview-img'), previewCache.size]).toEqual([false, false, 0]);
    expect([state.formatBackup?.size, byId('open-folder-btn').onclick, byId('copy-files-btn').onclick]).toEqual([0, null, null]);
    expect([state.rows.length, state.activeId, state.sortKey, state.sortAsc, state.budgetMb]).toEqual([0, null, 'date', true, 25]);
    expect(['dropzone', 'workspace', 'statusbar', 'notice', 'preview-body', 'preview-empty'].map(visible)).toEqual([true, false, false, false, false, true]);
    expect(previewCache.size).toBe(0);
    // With no photo left the status is drawn anew: no budget chip on the drop zone.
    expect([visible('budget-chip'), byId('status-text').textContent]).toEqual([false, 'No photos selected']);
    // The old rows leave the hidden grid at once.
    expect(byId('grid-body').children).toHaveLength(0);
  });

  it('changes nothing when clearing the session fails', async () => {
    await start(fakeBackend({ ingest: vi.fn(async () => ingestReply([photo(1)])), clear: vi.fn(async () => Promise.reject('busy')) }));
    await addPhotos(['/p']);
    click('#clear-btn');
    await settle();
    expect([state.rows.length, visible('workspace'), alerts]).toEqual([1, true, []]);
  });

  it('remembers a chosen folder', async () => {
    await start(fakeBackend({ pickFolder: vi.fn(async () => '/chosen') }));
    click('#folder-btn');
    await settle();
    expect([state.outDir, byId('folder-label').textContent, stored().outDir]).toEqual(['/chosen', '/chosen', '/chosen']);
    // The whole path is the tooltip wherever the pointer rests on the button.
    expect([byId('folder-btn').title, byId('folder-label').title]).toEqual(['/chosen', '/chosen']);
  });
});

describe('launch hand-over', () => {
  it('ingests the start-up paths and runs the development auto-export without remembering its folder', async () => {
    let second: (paths: string[]) => void = () => {};
    const backend = await start(
      fakeBackend({
        startupPaths: vi.fn(async () => ['/a.jpg']),
        devAutoexport: vi.fn(async () => '/auto'),
        ingest: vi.fn(async () => ingestReply([photo(1)])),
        onSecondInstance: vi.fn((cb: (paths: string[]) => void) => {
          second = cb;
        }),
      }),
    );
    expect(backend.ingest).toHaveBeenCalledWith(['/a.jpg']);
    expect(backend.exportBatch).toHaveBeenCalledTimes(1);
    expect(vi.mocked(backend.exportBatch).mock.calls[0]![2]).toBe('/auto');
    expect(localStorage.getItem(SETTINGS_KEY)).toBeNull();
    second([]);
    expect(backend.ingest).toHaveBeenCalledTimes(1);
    second(['/b.jpg']);
    expect(backend.ingest).toHaveBeenLastCalledWith(['/b.jpg']);
  });

  it('asks for no auto-export folder without start-up paths', async () => {
    const backend = await start(fakeBackend());
    expect(backend.devAutoexport).not.toHaveBeenCalled();
  });
});

describe('updates', () => {
  function offered(install: () => Promise<void> = async () => {}): OfferedUpdate {
    return { version: '0.2.0', downloadAndInstall: vi.fn(install) };
  }

  it('offers a newer version at start without asking', async () => {
    await start(fakeBackend({ checkUpdate: vi.fn(async () => offered()) }));
    await settle();
    expect([visible('update-bar'), byId('update-text').textContent]).toEqual([true, 'Quillory 0.2.0 is available.']);
    byId('update-later').click();
    expect(visible('update-bar')).toBe(false);
  });

  it.each([
    { what: 'none offered', check: async () => null, toast: "You're up to date — this is the latest version." },
    { what: 'a failure', check: async () => Promise.reject('offline'), toast: 'Could not check for updates: offline' },
  ])('tells a manual check about $what, and a silent one nothing', async ({ check, toast }) => {
    vi.useFakeTimers();
    await start(fakeBackend({ checkUpdate: vi.fn(check) }));
    await vi.advanceTimersByTimeAsync(0);
    expect(visible('toast')).toBe(false);
    byId('check-updates-btn').click();
    await vi.advanceTimersByTimeAsync(0);
    expect([visible('toast'), byId('toast').textContent]).toEqual([true, toast]);
    await vi.advanceTimersByTimeAsync(3200);
    expect(visible('toast')).toBe(false);
  });

  it('points the browser preview to the installed app', async () => {
    const backend = await start(fakeBackend({ inShell: false }));
    byId('check-updates-btn').click();
    expect(byId('toast').textContent).toBe("You're running the browser preview — updates apply to the installed app.");
    expect(backend.checkUpdate).not.toHaveBeenCalled();
  });

  it('installs and restarts, or shows why not', async () => {
    const update = offered();
    const backend = await start(fakeBackend({ checkUpdate: vi.fn(async () => update) }));
    byId('update-install').click();
    await settle();
    expect(update.downloadAndInstall).toHaveBeenCalled();
    expect(backend.relaunch).toHaveBeenCalled();

    // The button stays disabled once an install went through; a fresh page for the failing one.
    loadPage();
    await start(fakeBackend({ checkUpdate: vi.fn(async () => offered(async () => Promise.reject('bad signature'))) }));
    byId('update-install').click();
    expect(byId('update-text').textContent).toBe('Downloading update…');
    expect(byId<HTMLButtonElement>('update-install').disabled).toBe(true);
    await settle();
    expect(byId('update-text').textContent).toBe('Update failed: bad signature');
    expect(byId<HTMLButtonElement>('update-install').disabled).toBe(false);
  });
});
