// The back end inside the application window: the shell's commands, dialogs and events.
import type { Backend, OfferedUpdate } from './backend';
import { PHOTO_FILTER } from './filters';
import type { ExportItem, ExportResult, IngestResult, OutputMode } from './types';

function stringList(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((p): p is string => typeof p === 'string') : [];
}

export async function createNativeBackend(): Promise<Backend> {
  const [{ invoke }, { listen }, { onDragDropEvent }, dialog] = await Promise.all([
    import('../shell/core'),
    import('../shell/event'),
    import('../shell/dragdrop'),
    import('../shell/dialog'),
  ]);

  return {
    inShell: true,
    ingest: (paths) => invoke<IngestResult>('ingest_paths', { paths }),
    preview: (id) => invoke<string>('get_preview', { id }),
    exportBatch(
      items: ExportItem[],
      budgetBytes: number | null,
      outDir: string,
      outputMode: OutputMode,
      stripGps: boolean,
    ): Promise<ExportResult> {
      const req = { items, budget_bytes: budgetBytes, out_dir: outDir, pdf: outputMode, strip_gps: stripGps };
      return invoke<ExportResult>('export_batch', { req });
    },
    openFolder2: async (dir, select) => {
      await invoke<null>('open_folder', { dir, select });
    },
    copyFiles: async (paths) => {
      await invoke<null>('copy_files_to_clipboard', { paths });
    },
    clear: async () => {
      await invoke<null>('clear_session');
    },
    async pickFiles() {
      const picked = await dialog.open({ multiple: true, filters: [PHOTO_FILTER] });
      if (picked === null || picked === undefined) return null;
      return typeof picked === 'string' ? [picked] : picked;
    },
    async pickFolder() {
      const picked = await dialog.open({ directory: true });
      return typeof picked === 'string' ? picked : null;
    },
    onDrop(onPaths, onHover) {
      void onDragDropEvent((event) => {
        if (event.type === 'enter' || event.type === 'over') {
          onHover(true);
        } else if (event.type === 'drop') {
          onHover(false);
          onPaths(event.paths);
        } else {
          onHover(false);
        }
      }).catch(() => {});
    },
    startupPaths: async () => stringList(await invoke<unknown>('startup_paths')),
    async devAutoexport() {
      const dir = await invoke<unknown>('dev_autoexport');
      return typeof dir === 'string' ? dir : null;
    },
    onSecondInstance(onPaths) {
      void listen<unknown>('files-from-second-instance', (event) => onPaths(stringList(event.payload))).catch(
        () => {},
      );
    },
    async checkUpdate(): Promise<OfferedUpdate | null> {
      const { check } = await import('../shell/updater');
      return check();
    },
    async relaunch() {
      const { relaunch } = await import('../shell/process');
      await relaunch();
    },
  };
}
