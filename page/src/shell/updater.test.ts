import { afterEach, describe, expect, it } from 'vitest';
import { check } from './updater';

function fakeShell(answers: Record<string, unknown>, calls: [string, unknown][]): void {
  Object.defineProperty(window, '__QUILLORY__', {
    configurable: true,
    value: {
      invoke: (cmd: string, args: unknown) => {
        calls.push([cmd, args]);
        return Promise.resolve(answers[cmd] ?? null);
      },
    },
  });
}

describe('updater check', () => {
  afterEach(() => {
    Reflect.deleteProperty(window, '__QUILLORY__');
  });

  it('gives null when nothing is offered', async () => {
    fakeShell({ 'plugin:updater|check': null }, []);
    await expect(check()).resolves.toBeNull();
  });

  it('installs the offered update by its resource id', async () => {
    const calls: [string, unknown][] = [];
    fakeShell({ 'plugin:updater|check': { version: '0.2.0', rid: 9 } }, calls);
    const update = await check();
    expect(update?.version).toBe('0.2.0');
    await update!.downloadAndInstall();
    expect(calls).toEqual([
      ['plugin:updater|check', {}],
      ['plugin:updater|download_and_install', { rid: 9 }],
    ]);
  });

  it('rejects outside the application window', async () => {
    await expect(check()).rejects.toMatch(/not running inside/);
  });
});
