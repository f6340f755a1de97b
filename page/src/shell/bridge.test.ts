// The injected global API (config/scripts/*.js) run in a fresh frame with a fake native channel.
import { beforeEach, describe, expect, it } from 'vitest';
import bridge from '../../../config/scripts/bridge.js?raw';
import dialog from '../../../config/scripts/dialog.js?raw';
import opener from '../../../config/scripts/opener.js?raw';
import processApi from '../../../config/scripts/process.js?raw';
import updater from '../../../config/scripts/updater.js?raw';

interface Sent {
  cmd: string;
  args: Record<string, unknown>;
}
interface Internals {
  dispatch(event: string, payload: string): void;
}
type Page = Window & { __QUILLORY_INTERNALS__: Internals; Function: FunctionConstructor };

// Each call is answered by `answer`, which returns what the native side would reply.
let sent: Sent[];
let answer: (call: Sent) => unknown;

// A new frame per test: the scripts define fixed globals once per page.
function page(): { shell: QuilloryShellGlobal; internals: Internals; win: Page } {
  const frame = document.createElement('iframe');
  document.body.append(frame);
  const win = frame.contentWindow as unknown as Page;
  (win as unknown as { webkit: unknown }).webkit = {
    messageHandlers: {
      ipc: {
        postMessage(body: string): Promise<unknown> {
          const call = JSON.parse(body) as Sent;
          sent.push(call);
          return Promise.resolve(answer(call));
        },
      },
    },
  };
  for (const source of [bridge, dialog, opener, processApi, updater]) new win.Function(source)();
  return { shell: win.__QUILLORY__!, internals: win.__QUILLORY_INTERNALS__, win };
}

describe('injected global API', () => {
  beforeEach(() => {
    sent = [];
    answer = () => '{"ok":null}';
  });

  it('resolves with the answer and rejects with the plain failure text', async () => {
    const { shell } = page();
    answer = (call) =>
      call.cmd === 'ingest_paths' ? '{"ok":{"photos":[],"n":8000000}}' : '{"err":"Export failed: \\"x\\""}';
    await expect(shell.invoke('ingest_paths', { paths: ['/a b'] })).resolves.toEqual({ photos: [], n: 8000000 });
    await expect(shell.invoke('export_batch', {})).rejects.toBe('Export failed: "x"');
    expect(sent[0]).toEqual({ cmd: 'ingest_paths', args: { paths: ['/a b'] } });
    // No arguments travel as an empty object.
    await shell.invoke('clear_session').catch(() => {});
    expect(sent[2]!.args).toEqual({});
  });

  it('reads the answer the native side sends as the text of the channel\'s rejection', async () => {
    const { shell } = page();
    // How the web view delivers a reply's message text: a rejection with an Error of that message.
    const cases: { text: string; outcome: 'resolves' | 'rejects'; value: unknown }[] = [
      { text: '{"ok":{"photos":[],"n":3}}', outcome: 'resolves', value: { photos: [], n: 3 } },
      { text: '{"ok":null}', outcome: 'resolves', value: null },
      { text: '{"ok":"data:image/jpeg;base64,AAAA"}', outcome: 'resolves', value: 'data:image/jpeg;base64,AAAA' },
      { text: '{"err":"Export failed: \\"x\\""}', outcome: 'rejects', value: 'Export failed: "x"' },
      { text: '{"broken', outcome: 'rejects', value: '{"broken' },
      { text: 'channel closed', outcome: 'rejects', value: 'channel closed' },
    ];
    for (const { text, outcome, value } of cases) {
      answer = () => Promise.reject(new Error(text));
      if (outcome === 'resolves') await expect(shell.invoke('x')).resolves.toEqual(value);
      else await expect(shell.invoke('x')).rejects.toBe(value);
    }
  });

  it('turns a missing or broken native answer into a rejection', async () => {
    const { shell, internals } = page();
    answer = () => undefined;
    await expect(shell.invoke('startup_paths')).rejects.toBe('no answer from the shell');
    answer = () => Promise.reject(new Error('channel closed'));
    await expect(shell.invoke('startup_paths')).rejects.toBe('channel closed');
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    await expect(shell.invoke('x', cyclic)).rejects.toMatch(/cannot be sent/);
  });

  it('delivers each event to the listeners of that event until they unlisten', async () => {
    const { shell, internals } = page();
    answer = (call) => (call.cmd === 'plugin:event|listen' ? `{"ok":${String(call.args.handler)}}` : '{"ok":null}');
    const got: unknown[] = [];
    const other: unknown[] = [];
    const unlisten = await shell.event.listen('files-from-second-instance', (e) => got.push(e.payload));
    await shell.event.listen('drag-drop', (e) => other.push(e.payload));
    expect(sent[0]).toMatchObject({ cmd: 'plugin:event|listen', args: { event: 'files-from-second-instance' } });

    internals.dispatch('files-from-second-instance', '["/a","/a"]');
    internals.dispatch('files-from-second-instance', 'not json');
    internals.dispatch('nobody-listens', '1');
    expect(got).toEqual([['/a', '/a']]);
    expect(other).toEqual([]);

    unlisten();
    internals.dispatch('files-from-second-instance', '["/b"]');
    expect(got).toHaveLength(1);
    expect(sent.at(-1)).toMatchObject({ cmd: 'plugin:event|unlisten', args: { event: 'files-from-second-instance' } });
  });

  it('registers no listener when the shell refuses the subscription', async () => {
    const { shell, internals } = page();
    answer = () => '{"err":"plugin:event|listen is not allowed"}';
    const got: unknown[] = [];
    await expect(shell.event.listen('x', (e) => got.push(e))).rejects.toMatch(/not allowed/);
    internals.dispatch('x', '1');
    expect(got).toEqual([]);
  });

  it('sends the service APIs as their shell commands', async () => {
    const shell = page().shell as unknown as Record<string, Record<string, (...a: unknown[]) => Promise<unknown>>>;
    await shell.dialog!.open!({ multiple: true });
    await shell.dialog!.message!('Saved', { title: 'Quillory', kind: 'info' });
    await shell.opener!.openUrl!('https://example.com');
    await shell.process!.relaunch!();
    await shell.updater!.downloadAndInstall!(3);
    expect(sent).toEqual([
      { cmd: 'plugin:dialog|open', args: { options: { multiple: true } } },
      { cmd: 'plugin:dialog|message', args: { message: 'Saved', title: 'Quillory', kind: 'info' } },
      { cmd: 'plugin:opener|open_url', args: { url: 'https://example.com' } },
      { cmd: 'plugin:process|restart', args: {} },
      { cmd: 'plugin:updater|download_and_install', args: { rid: 3 } },
    ]);
  });
});
