// Stands in for the back end in an ordinary browser, so the interface can be tried on its own.
import type { Backend } from './backend';
import type { ExportItem, ExportResult, IngestResult, OutputMode, PhotoInfo } from './types';

export const MOCK_FOLDER = '/home/you/Pictures/Quillory export';
const BATCH = 15;

function wait(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// A flat picture with a label, as a base64 data URL (nothing in it that markup escaping would touch).
export function placeholderPicture(label: string, hue: number, width: number, height: number): string {
  const svg =
    `<svg xmlns="http://www.w3.org/2000/svg" width="${width}" height="${height}" viewBox="0 0 ${width} ${height}">` +
    `<rect width="100%" height="100%" fill="hsl(${hue},55%,62%)"/>` +
    `<circle cx="${width * 0.72}" cy="${height * 0.3}" r="${height * 0.12}" fill="hsl(${hue},80%,88%)"/>` +
    `<path d="M0 ${height} L${width * 0.35} ${height * 0.45} L${width * 0.6} ${height * 0.75} L${width * 0.75} ${height * 0.6} L${width} ${height} Z" fill="hsl(${hue},45%,38%)"/>` +
    `<text x="50%" y="${height * 0.92}" font-family="sans-serif" font-size="${height * 0.1}" fill="#fff" text-anchor="middle">${label}</text>` +
    `</svg>`;
  return `data:image/svg+xml;base64,${btoa(svg)}`;
}

function mockPhoto(id: number, index: number): PhotoInfo {
  const n = 4200 + id;
  const name = `IMG_${n}.jpg`;
  const bytes = 1_100_000 + ((id * 2_654_435_761) % 3_400_000);
  const failed = index === 12;
  // Two of the fifteen carry no date: one ordinary photo and the one that cannot be read.
  const undated = index === 4 || failed;
  const day = String(1 + ((id * 7) % 30)).padStart(2, '0');
  const hour = String(8 + (id % 10)).padStart(2, '0');
  const minute = String((id * 13) % 60).padStart(2, '0');
  return {
    id,
    display_name: name,
    bytes,
    width: failed ? 0 : 4032,
    height: failed ? 0 : 3024,
    date_taken: undated ? null : `2026-06-${day} ${hour}:${minute}:${String(id % 60).padStart(2, '0')}`,
    thumb: failed ? null : placeholderPicture(name, (id * 47) % 360, 160, 120),
    kind: 'Jpeg',
    error: failed ? 'HEIC support coming soon' : null,
  };
}

export function createMockBackend(): Backend {
  let nextId = 1;
  return {
    inShell: false,
    async ingest(): Promise<IngestResult> {
      await wait(400);
      const photos = Array.from({ length: BATCH }, (_, index) => mockPhoto(nextId++, index));
      return { photos, duplicates_skipped: 2, videos_skipped: 3, other_skipped: 0, zip_errors: [] };
    },
    async preview(id: number): Promise<string> {
      return placeholderPicture(`Preview of photo ${id}`, (id * 47) % 360, 1280, 960);
    },
    async exportBatch(
      items: ExportItem[],
      budgetBytes: number | null,
      _outDir: string,
      outputMode: OutputMode,
    ): Promise<ExportResult> {
      await wait(900);
      const files =
        outputMode === 'combined'
          ? [{ id: items[0]?.id ?? 0, file_name: 'Photos.pdf', bytes: 18_400_000 }]
          : items.map((item) => ({
              id: item.id,
              file_name: `${item.new_name}.${item.format}`,
              bytes: item.max_bytes !== null && item.max_bytes < 1_300_000 ? item.max_bytes : 1_300_000,
            }));
      return {
        total_out: 19_730_000,
        budget: budgetBytes ?? 0,
        quality: 85,
        scale: 1.0,
        stage: 'quality-only',
        files,
        out_dir: MOCK_FOLDER,
      };
    },
    async openFolder2() {},
    async copyFiles() {},
    async clear() {},
    async pickFiles() {
      return ['mock'];
    },
    async pickFolder() {
      return MOCK_FOLDER;
    },
    onDrop(onPaths, onHover) {
      const over = (event: DragEvent): void => {
        event.preventDefault();
        onHover(true);
      };
      window.addEventListener('dragenter', over);
      window.addEventListener('dragover', over);
      window.addEventListener('dragleave', () => onHover(false));
      window.addEventListener('drop', (event) => {
        event.preventDefault();
        onHover(false);
        onPaths(['mock']);
      });
    },
    async startupPaths() {
      return [];
    },
    async devAutoexport() {
      return null;
    },
    onSecondInstance() {},
    async checkUpdate() {
      return null;
    },
    async relaunch() {},
  };
}
