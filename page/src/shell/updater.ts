// Asks the native updater for a newer version and installs it.
import { invoke } from './core';

export interface Update {
  version: string;
  downloadAndInstall(): Promise<void>;
}

interface NativeUpdate {
  version: string;
  rid: number;
}

export async function check(): Promise<Update | null> {
  const found = await invoke<NativeUpdate | null>('plugin:updater|check', {});
  if (found === null || typeof found !== 'object' || typeof found.version !== 'string') return null;
  const rid = found.rid;
  return {
    version: found.version,
    async downloadAndInstall(): Promise<void> {
      await invoke<null>('plugin:updater|download_and_install', { rid });
    },
  };
}
