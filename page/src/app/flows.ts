// The page's behaviour over time: start, adding photos, previews, export, start over, updates.
import { chooseBackend, type Backend, type OfferedUpdate } from './backend';
import { capFromField, el, fieldNumber, show } from './dom';
import { buildExportItems, formatMb, stripExtension } from './rules';
import { releaseRows } from './grid_rows';
import { installGridHandlers, render, renderPreviewMeta, renderStatus } from './render';
import { loadSettings, markBudgetButton, saveSettings, showFolder } from './settings';
import { state } from './state';
import type { IngestResult, OutputMode, PhotoRow } from './types';

const PREVIEW_CACHE_SIZE = 12;
const TOAST_MS = 3200;
const COPIED_MS = 1800;

let backend: Backend;
// Least recently used first; a Map keeps insertion order.
export const previewCache = new Map<number, string>();
let previewRequestSeq = 0;
// Counts Start overs: a preview answered after one belongs to a photo that is gone.
let previewSession = 0;

function messageBox(text: string): void {
  // Inside the shell the dialog service turns alert into a native message box.
  window.alert(text);
}

function failureText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

function plural(n: number): string {
  return n > 1 ? 's' : '';
}

export function setOverlay(visible: boolean, text = ''): void {
  if (text !== '') el('overlay-text').textContent = text;
  show(el('overlay'), visible);
}

export function showToast(text: string): void {
  const toast = el('toast');
  toast.textContent = text;
  show(toast, true);
  setTimeout(() => show(toast, false), TOAST_MS);
}

export function showIngestNotice(reply: IngestResult): void {
  const parts: string[] = [];
  const videos = reply.videos_skipped;
  const duplicates = reply.duplicates_skipped;
  const other = reply.other_skipped;
  const zips = reply.zip_errors.length;
  if (videos) parts.push(`${videos} video file${plural(videos)} skipped (photos only for now)`);
  if (duplicates) parts.push(`${duplicates} duplicate${plural(duplicates)} ignored`);
  if (other) parts.push(`${other} unsupported file${plural(other)} skipped`);
  if (zips) parts.push(`${zips} ZIP file(s) could not be opened`);
  if (parts.length === 0) return;
  el('notice-text').textContent = parts.join(' · ');
  show(el('notice'), true);
}

export async function addPhotos(paths: string[]): Promise<void> {
  setOverlay(true, 'Reading photos…');
  try {
    const reply = await backend.ingest(paths);
    const name = el<HTMLInputElement>('all-name').value;
    const prefix = el<HTMLInputElement>('all-prefix').value;
    const suffix = el<HTMLInputElement>('all-suffix').value;
    const maxMb = capFromField(el<HTMLInputElement>('all-max'));
    const known = new Set(state.rows.map((row) => row.id));
    for (const photo of reply.photos) {
      if (known.has(photo.id)) continue;
      known.add(photo.id);
      const row: PhotoRow = {
        ...photo,
        selected: !photo.error,
        prefix,
        name: name !== '' ? name : stripExtension(photo.display_name),
        suffix,
        maxMb,
        format: el<HTMLSelectElement>('all-format').value,
        seq: null,
        outBytes: null,
      };
      state.rows.push(row);
    }
    showIngestNotice(reply);
    if (state.rows.length > 0) {
      show(el('dropzone'), false);
      show(el('workspace'), true);
      show(el('statusbar'), true);
    }
    render();
  } catch (error) {
    messageBox(`Could not read photos: ${failureText(error)}`);
  } finally {
    setOverlay(false);
  }
}

// Written files as full paths for the clipboard. A folder in Windows form keeps "\", any other
// takes "/", so the paths name real files on either kind of system. A path from the root is never in
// Windows form, even with a "\" in a folder name (at its end too).
export function copyList(outDir: string, names: string[]): string[] {
  const windows = !outDir.startsWith('/') && (outDir.includes('\\') || /^[A-Za-z]:/.test(outDir));
  const dir = outDir.replace(windows ? /[\\/]+$/ : /\/+$/, '');
  const sep = windows ? '\\' : '/';
  return names.map((name) => `${dir}${sep}${name}`);
}

export function exportOverlayText(mode: OutputMode, budgetMb: number | null, k: number): string {
  if (mode === 'combined') {
    return budgetMb !== null ? `Building one PDF under ${String(budgetMb)} MB…` : 'Building one PDF…';
  }
  return budgetMb !== null
    ? `Fitting ${k} photo${plural(k)} under ${String(budgetMb)} MB…`
    : `Converting ${k} photo${plural(k)}…`;
}

export async function runExport(): Promise<void> {
  const items = buildExportItems(state);
  const outDir = state.outDir;
  if (items.length === 0 || !outDir) return;
  state.exporting = true;
  renderStatus();
  const budget = state.budgetMb === null ? null : Math.round(state.budgetMb * 1_000_000);
  setOverlay(true, exportOverlayText(state.outputMode, state.budgetMb, items.length));
  try {
    const reply = await backend.exportBatch(items, budget, outDir, state.outputMode, state.stripGps);
    for (const file of reply.files) {
      const row = state.rows.find((r) => r.id === file.id);
      if (row) row.outBytes = file.bytes;
    }
    render();
    const total = formatMb(reply.total_out);
    const fit =
      reply.budget > 0
        ? reply.total_out <= reply.budget
          ? ` (fits under ${formatMb(reply.budget)})`
          : ` (smallest possible — still over ${formatMb(reply.budget)})`
        : '';
    const only = reply.files.length === 1 ? reply.files[0] : undefined;
    const n = reply.files.length;
    el('done-text').textContent =
      only && only.file_name.endsWith('.pdf')
        ? `Done — ${only.file_name} · ${total}`
        : `Done — ${n} file${plural(n)} · ${total}${fit}`;
    show(el('done-bar'), true);

    const paths = copyList(
      reply.out_dir,
      reply.files.map((file) => file.file_name),
    );
    const firstName = reply.files[0]?.file_name ?? null;
    el('open-folder-btn').onclick = () => {
      backend.openFolder2(reply.out_dir, firstName).catch((error: unknown) => {
        messageBox(`Could not open folder: ${failureText(error)}`);
      });
    };
    const copyButton = el('copy-files-btn');
    copyButton.onclick = () => {
      backend.copyFiles(paths).then(
        () => {
          copyButton.textContent = 'Copied ✓';
          setTimeout(() => {
            copyButton.textContent = 'Copy files';
          }, COPIED_MS);
        },
        (error: unknown) => messageBox(`Could not copy files: ${failureText(error)}`),
      );
    };
  } catch (error) {
    messageBox(`Export failed: ${failureText(error)}`);
  } finally {
    state.exporting = false;
    setOverlay(false);
    renderStatus();
  }
}

// Without a picture the image is hidden as well: the web view keeps painting the last decoded image of an
// element whose source was only removed.
function setPreviewImage(src: string | null): void {
  const img = el<HTMLImageElement>('preview-img');
  if (src) img.src = src;
  else img.removeAttribute('src');
  show(img, Boolean(src));
}

export function showPreview(id: number): void {
  state.activeId = id;
  const row = state.rows.find((r) => r.id === id);
  if (!row) return;
  for (const tr of el('grid-body').querySelectorAll<HTMLElement>('tr[data-id]')) {
    tr.classList.toggle('active', Number(tr.dataset.id) === id);
  }
  show(el('preview-empty'), false);
  show(el('preview-body'), true);
  renderPreviewMeta();

  const cached = previewCache.get(id);
  if (cached !== undefined) {
    previewCache.delete(id);
    previewCache.set(id, cached);
    setPreviewImage(cached);
    return;
  }
  setPreviewImage(row.thumb);
  if (row.error) return;
  const request = ++previewRequestSeq;
  const session = previewSession;
  backend.preview(id).then(
    (url) => {
      if (session !== previewSession) return;
      previewCache.delete(id);
      previewCache.set(id, url);
      while (previewCache.size > PREVIEW_CACHE_SIZE) {
        const oldest = previewCache.keys().next().value as number;
        previewCache.delete(oldest);
      }
      if (previewRequestSeq === request && state.activeId === id) setPreviewImage(url);
    },
    () => {
      // A preview that cannot be made leaves the thumbnail in place.
    },
  );
}

export async function checkForUpdates(manual: boolean): Promise<void> {
  if (!backend.inShell) {
    if (manual) showToast("You're running the browser preview — updates apply to the installed app.");
    return;
  }
  try {
    const update = await backend.checkUpdate();
    if (update) {
      el('update-text').textContent = `Quillory ${update.version} is available.`;
      show(el('update-bar'), true);
    } else if (manual) {
      showToast("You're up to date — this is the latest version.");
    }
  } catch (error) {
    if (manual) showToast(`Could not check for updates: ${failureText(error)}`);
  }
}

export async function installUpdate(): Promise<void> {
  const text = el('update-text');
  const install = el<HTMLButtonElement>('update-install');
  text.textContent = 'Downloading update…';
  install.disabled = true;
  try {
    const update: OfferedUpdate | null = await backend.checkUpdate();
    // Nothing offered any more: the bar stays as it is until Later.
    if (!update) return;
    await update.downloadAndInstall();
    await backend.relaunch();
  } catch (error) {
    text.textContent = `Update failed: ${failureText(error)}`;
    install.disabled = false;
  }
}

async function startOver(): Promise<void> {
  try {
    await backend.clear();
  } catch {
    return;
  }
  previewCache.clear();
  previewSession++;
  state.rows = [];
  // What else still points at the old photos: the last preview's picture and text, the formats kept
  // for leaving the PDF mode, the last export's file list in the done bar's buttons.
  setPreviewImage(null);
  if (state.formatBackup) state.formatBackup = new Map();
  el('open-folder-btn').onclick = null;
  el('copy-files-btn').onclick = null;
  // The old rows, their thumbnails' addresses and measures go now, not with the next ingest.
  releaseRows();
  state.activeId = null;
  state.sortKey = 'date';
  state.sortAsc = true;
  show(el('workspace'), false);
  show(el('statusbar'), false);
  show(el('dropzone'), true);
  show(el('notice'), false);
  show(el('done-bar'), false);
  show(el('preview-body'), false);
  show(el('preview-empty'), true);
  // No photo is selected any more: the status hides the budget chip.
  renderStatus();
}

function onBudgetButton(button: HTMLButtonElement): void {
  const mb = button.dataset.mb ?? '';
  markBudgetButton(mb);
  const custom = el<HTMLInputElement>('budget-custom');
  if (mb === 'custom') {
    show(custom, true);
    custom.focus();
    const n = fieldNumber(custom);
    state.budgetMb = n !== null && n >= 1 ? n : 20;
  } else {
    show(custom, false);
    state.budgetMb = mb === 'off' ? null : Number(mb);
  }
  saveSettings();
  render();
}

function onOutputMode(select: HTMLSelectElement): void {
  const previous = state.outputMode;
  state.outputMode = select.value === 'combined' ? 'combined' : 'none';
  const allFormat = el<HTMLSelectElement>('all-format');
  if (state.outputMode === 'combined' && previous !== 'combined') {
    state.formatBackup = new Map(state.rows.map((row) => [row.id, row.format]));
    allFormat.value = 'pdf';
    for (const row of state.rows) row.format = 'pdf';
  } else if (state.outputMode === 'none' && previous === 'combined' && state.formatBackup) {
    const backup = state.formatBackup;
    let first: string | null = null;
    for (const row of state.rows) {
      const saved = backup.get(row.id);
      if (saved === undefined) continue;
      if (saved !== '') row.format = saved;
      if (first === null) first = row.format;
    }
    if (first !== null) allFormat.value = first;
    state.formatBackup = null;
  }
  saveSettings();
  render();
}

function wireControls(): void {
  backend.onDrop(
    (paths) => void addPhotos(paths),
    (over) => el('dropzone').classList.toggle('drag-over', over),
  );

  const browse = async (): Promise<void> => {
    const paths = await backend.pickFiles().catch(() => null);
    if (paths && paths.length > 0) await addPhotos(paths);
  };
  el('browse-btn').addEventListener('click', () => void browse());
  el('add-more-btn').addEventListener('click', () => void browse());
  el('clear-btn').addEventListener('click', () => void startOver());

  for (const button of document.querySelectorAll<HTMLButtonElement>('.segmented button[data-mb]')) {
    button.addEventListener('click', () => onBudgetButton(button));
  }
  const custom = el<HTMLInputElement>('budget-custom');
  custom.addEventListener('input', () => {
    const n = fieldNumber(custom);
    if (n === null || n < 1) return;
    state.budgetMb = n;
    saveSettings();
    render();
  });

  const allPrefix = el<HTMLInputElement>('all-prefix');
  allPrefix.addEventListener('input', () => {
    for (const row of state.rows) row.prefix = allPrefix.value;
    render();
  });
  const allName = el<HTMLInputElement>('all-name');
  const seqToggle = el<HTMLInputElement>('seq-toggle');
  allName.addEventListener('input', () => {
    const text = allName.value;
    for (const row of state.rows) row.name = text !== '' ? text : stripExtension(row.display_name);
    if (text !== '' && !state.numbering && !state.numberingUserSet) {
      state.numbering = true;
      seqToggle.checked = true;
    }
    render();
  });
  const allSuffix = el<HTMLInputElement>('all-suffix');
  allSuffix.addEventListener('input', () => {
    for (const row of state.rows) row.suffix = allSuffix.value;
    render();
  });
  seqToggle.addEventListener('change', () => {
    state.numbering = seqToggle.checked;
    state.numberingUserSet = true;
    render();
  });
  const allMax = el<HTMLInputElement>('all-max');
  allMax.addEventListener('change', () => {
    const cap = capFromField(allMax);
    for (const row of state.rows) row.maxMb = cap;
    render();
  });
  const allFormat = el<HTMLSelectElement>('all-format');
  allFormat.addEventListener('change', () => {
    for (const row of state.rows) row.format = allFormat.value;
    saveSettings();
    render();
  });
  const mode = el<HTMLSelectElement>('output-mode');
  mode.addEventListener('change', () => onOutputMode(mode));
  const strip = el<HTMLInputElement>('strip-gps');
  strip.addEventListener('change', () => {
    state.stripGps = strip.checked;
    saveSettings();
  });
  const underscores = el<HTMLInputElement>('underscores');
  underscores.addEventListener('change', () => {
    state.underscores = underscores.checked;
    saveSettings();
    render();
  });

  installGridHandlers(showPreview);

  el('folder-btn').addEventListener('click', () => {
    void backend
      .pickFolder()
      .catch(() => null)
      .then((dir) => {
        if (!dir) return;
        state.outDir = dir;
        showFolder(dir);
        saveSettings();
        renderStatus();
      });
  });
  el('export-btn').addEventListener('click', () => void runExport());
  el('notice-close').addEventListener('click', () => show(el('notice'), false));
  el('done-close').addEventListener('click', () => show(el('done-bar'), false));
}

async function takeLaunchPaths(): Promise<void> {
  if (!backend.inShell) {
    el('dropzone').addEventListener('dblclick', () => void addPhotos(['mock']));
    return;
  }
  backend.onSecondInstance((paths) => {
    if (paths.length > 0) void addPhotos(paths);
  });
  const paths = await backend.startupPaths().catch(() => [] as string[]);
  if (paths.length === 0) return;
  await addPhotos(paths);
  const dir = await backend.devAutoexport().catch(() => null);
  if (!dir) return;
  state.outDir = dir; // development automation: not remembered
  showFolder(dir);
  renderStatus();
  await runExport();
}

export async function initPage(chosen?: Backend): Promise<void> {
  backend = chosen ?? (await chooseBackend());
  wireControls();
  loadSettings();
  el('check-updates-btn').addEventListener('click', () => void checkForUpdates(true));
  el('update-install').addEventListener('click', () => void installUpdate());
  el('update-later').addEventListener('click', () => show(el('update-bar'), false));
  void checkForUpdates(false);
  await takeLaunchPaths();
}
