// The page's one way to the back end, the native dialogs, drops, the updater and the launch hand-over.
import { createMockBackend } from './backend_mock';
import { createNativeBackend } from './backend_native';
import type { ExportItem, ExportResult, IngestResult, OutputMode } from './types';

export interface OfferedUpdate {
  version: string;
  downloadAndInstall(): Promise<void>;
}

export interface Backend {
  readonly inShell: boolean;
  ingest(paths: string[]): Promise<IngestResult>;
  preview(id: number): Promise<string>;
  exportBatch(
    items: ExportItem[],
    budgetBytes: number | null,
    outDir: string,
    outputMode: OutputMode,
    stripGps: boolean,
  ): Promise<ExportResult>;
  openFolder2(dir: string, select: string | null): Promise<void>;
  copyFiles(paths: string[]): Promise<void>;
  clear(): Promise<void>;
  pickFiles(): Promise<string[] | null>;
  pickFolder(): Promise<string | null>;
  onDrop(onPaths: (paths: string[]) => void, onHover: (over: boolean) => void): void;
  // Launch hand-over and updates; outside the shell these have nothing to offer.
  startupPaths(): Promise<string[]>;
  devAutoexport(): Promise<string | null>;
  onSecondInstance(onPaths: (paths: string[]) => void): void;
  checkUpdate(): Promise<OfferedUpdate | null>;
  relaunch(): Promise<void>;
}

export function shellPresent(): boolean {
  return typeof window !== 'undefined' && window.__QUILLORY__ !== undefined;
}

export async function chooseBackend(): Promise<Backend> {
  return shellPresent() ? createNativeBackend() : createMockBackend();
}
