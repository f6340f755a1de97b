import { afterEach, describe, expect, it, vi } from 'vitest';
import { chooseBackend } from './backend';
import { createMockBackend, MOCK_FOLDER } from './backend_mock';

interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

// The shell's global API with scripted answers and captured event handlers.
function fakeShell(answers: Record<string, unknown>): { calls: Call[]; fire: (event: string, payload: unknown) => void } {
  const calls: Call[] = [];
  const handlers = new Map<string, ((e: QuilloryEvent<unknown>) => void)[]>();
  window.__QUILLORY__ = {
    invoke: async (cmd, args = {}) => {
      calls.push({ cmd, args });
      const answer = answers[cmd];
      if (answer instanceof Error) throw answer.message;
      return answer ?? null;
    },
    event: {
      listen: async (event, cb) => {
        handlers.set(event, [...(handlers.get(event) ?? []), cb]);
        return () => {};
      },
      unlisten: () => {},
      emit: async () => null,
    },
  };
  return {
    calls,
    fire: (event, payload) => {
      for (const cb of handlers.get(event) ?? []) cb({ event, id: 1, payload });
    },
  };
}

afterEach(() => {
  delete window.__QUILLORY__;
  vi.useRealTimers();
});

describe('native back end', () => {
  it('sends the commands with their argument keys', async () => {
    const shell = fakeShell({ startup_paths: ['/a', 3], dev_autoexport: '', ingest_paths: { photos: [] } });
    const backend = await chooseBackend();
    expect(backend.inShell).toBe(true);
    await backend.ingest(['/a b']);
    await backend.preview(7);
    await backend.exportBatch([{ id: 1, new_name: 'A', format: 'png', max_bytes: null }], 33_300_000, '/out', 'combined', true);
    await backend.openFolder2('/out', null);
    await backend.copyFiles(['/out/a.jpg']);
    await backend.clear();
    expect(await backend.startupPaths()).toEqual(['/a']);
    expect(await backend.devAutoexport()).toBe('');
    expect(shell.calls.map((c) => [c.cmd, c.args])).toEqual([
      ['ingest_paths', { paths: ['/a b'] }],
      ['get_preview', { id: 7 }],
      ['export_batch', { req: { items: [{ id: 1, new_name: 'A', format: 'png', max_bytes: null }], budget_bytes: 33_300_000, out_dir: '/out', pdf: 'combined', strip_gps: true } }],
      ['open_folder', { dir: '/out', select: null }],
      ['copy_files_to_clipboard', { paths: ['/out/a.jpg'] }],
      ['clear_session', {}],
      ['startup_paths', {}],
      ['dev_autoexport', {}],
    ]);
    expect(Object.keys(shell.calls[2]!.args.req as object)).toEqual(['items', 'budget_bytes', 'out_dir', 'pdf', 'strip_gps']);
  });

  it('rejects with the failure text of a command', async () => {
    fakeShell({ export_batch: new Error('cannot create folder') });
    const backend = await chooseBackend();
    await expect(backend.exportBatch([], null, '/x', 'none', false)).rejects.toBe('cannot create folder');
  });

  it.each([
    [null, null],
    ['/one.jpg', ['/one.jpg']],
    [['/a.jpg', '/b.zip'], ['/a.jpg', '/b.zip']],
  ])('file chooser answer %j gives %j', async (answer, want) => {
    const shell = fakeShell({ 'plugin:dialog|open': answer });
    const backend = await chooseBackend();
    expect(await backend.pickFiles()).toEqual(want);
    expect(shell.calls[0]!.args).toEqual({
      options: { multiple: true, filters: [{ name: 'Photos & ZIPs', extensions: ['jpg', 'jpeg', 'png', 'webp', 'tif', 'tiff', 'bmp', 'gif', 'heic', 'zip'] }] },
    });
  });

  it.each([
    ['/out', '/out'],
    [['/a', '/b'], null],
    [null, null],
  ])('folder chooser answer %j gives %j', async (answer, want) => {
    const shell = fakeShell({ 'plugin:dialog|open': answer });
    const backend = await chooseBackend();
    expect(await backend.pickFolder()).toBe(want);
    expect(shell.calls[0]!.args).toEqual({ options: { directory: true } });
  });

  it('reports the drag phases and the dropped paths', async () => {
    const shell = fakeShell({});
    const backend = await chooseBackend();
    const log: unknown[] = [];
    backend.onDrop(
      (paths) => log.push(paths),
      (over) => log.push(over),
    );
    await new Promise((r) => setTimeout(r, 0));
    shell.fire('drag-enter', { position: { x: 1, y: 2 } });
    shell.fire('drag-over', { position: { x: 1, y: 3 } });
    shell.fire('drag-leave', null);
    shell.fire('drag-drop', { paths: ['/p/a.jpg', '/p/b'], position: { x: 0, y: 0 } });
    expect(log).toEqual([true, true, false, false, ['/p/a.jpg', '/p/b']]);
  });

  it('hands over second-launch paths and offers updates', async () => {
    const shell = fakeShell({ 'plugin:updater|check': { version: '0.2.0', rid: 5 } });
    const backend = await chooseBackend();
    const got: string[][] = [];
    backend.onSecondInstance((paths) => got.push(paths));
    await new Promise((r) => setTimeout(r, 0));
    shell.fire('files-from-second-instance', ['/x.jpg']);
    expect(got).toEqual([['/x.jpg']]);
    const update = await backend.checkUpdate();
    expect(update?.version).toBe('0.2.0');
    await update!.downloadAndInstall();
    await backend.relaunch();
    expect(shell.calls.map((c) => c.cmd)).toEqual(['plugin:updater|check', 'plugin:updater|download_and_install', 'plugin:process|restart']);
    expect(shell.calls[1]!.args).toEqual({ rid: 5 });
  });
});

describe('mock back end', () => {
  it('is chosen without the shell', async () => {
    expect((await chooseBackend()).inShell).toBe(false);
  });

  it('makes up fifteen photos per ingest, ids counting on across calls', async () => {
    vi.useFakeTimers();
    const backend = createMockBackend();
    const first = backend.ingest(['mock']);
    await vi.advanceTimersByTimeAsync(400);
    const a = await first;
    const second = backend.ingest(['mock']);
    await vi.advanceTimersByTimeAsync(400);
    const b = await second;
    expect(a.photos.map((p) => p.id)).toEqual(Array.from({ length: 15 }, (_, i) => i + 1));
    expect(b.photos[0]!.id).toBe(16);
    expect([a.duplicates_skipped, a.videos_skipped]).toEqual([2, 3]);
    for (const p of a.photos) {
      expect(p.display_name).toMatch(/^IMG_\d+\.jpg$/);
      expect(p.bytes).toBeGreaterThanOrEqual(1_100_000);
      expect(p.bytes).toBeLessThanOrEqual(4_499_999);
      expect((p.thumb === null) !== (p.error === null)).toBe(true);
      if (p.date_taken) expect(p.date_taken).toMatch(/^2026-06-\d\d \d\d:\d\d:\d\d$/);
    }
    expect(a.photos.filter((p) => !p.date_taken)).toHaveLength(2);
    expect(a.photos[12]!.error).toBe('HEIC support coming soon');
  });

  it('answers exports with made-up files', async () => {
    vi.useFakeTimers();
    const backend = createMockBackend();
    const items = [
      { id: 4, new_name: 'A', format: 'png', max_bytes: 500_000 },
      { id: 5, new_name: 'B', format: 'jpg', max_bytes: null },
    ];
    const separate = backend.exportBatch(items, null, '/ignored', 'none', false);
    const combined = backend.exportBatch(items, 20_000_000, '/ignored', 'combined', false);
    await vi.advanceTimersByTimeAsync(900);
    expect(await separate).toMatchObject({
      total_out: 19_730_000,
      budget: 0,
      out_dir: MOCK_FOLDER,
      files: [
        { id: 4, file_name: 'A.png', bytes: 500_000 },
        { id: 5, file_name: 'B.jpg', bytes: 1_300_000 },
      ],
    });
    expect(await combined).toMatchObject({ budget: 20_000_000, files: [{ id: 4, file_name: 'Photos.pdf', bytes: 18_400_000 }] });
  });
});
