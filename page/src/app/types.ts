// Records exchanged with the back end, and the page's own state shapes.

export interface PhotoInfo {
  id: number;
  display_name: string;
  bytes: number;
  width: number;
  height: number;
  date_taken: string | null;
  thumb: string | null;
  kind: string;
  error: string | null;
}

export interface IngestResult {
  photos: PhotoInfo[];
  duplicates_skipped: number;
  videos_skipped: number;
  other_skipped: number;
  zip_errors: string[];
}

export interface ExportItem {
  id: number;
  new_name: string;
  format: string;
  max_bytes: number | null;
}

export interface ExportedFile {
  id: number;
  file_name: string;
  bytes: number;
}

export interface ExportResult {
  total_out: number;
  budget: number;
  quality: number;
  scale: number | null;
  stage: string;
  files: ExportedFile[];
  out_dir: string;
}

export type OutputMode = 'none' | 'combined';
export type SortKey = 'name' | 'date' | 'size' | 'status' | 'manual';

export interface PhotoRow extends PhotoInfo {
  selected: boolean;
  prefix: string;
  name: string;
  suffix: string;
  maxMb: number | null;
  format: string;
  seq: number | null;
  outBytes: number | null;
}

export interface PageState {
  rows: PhotoRow[];
  sortKey: SortKey;
  sortAsc: boolean;
  numbering: boolean;
  numberingUserSet: boolean;
  budgetMb: number | null;
  outDir: string | null;
  outputMode: OutputMode;
  formatBackup: Map<number, string> | null;
  activeId: number | null;
  exporting: boolean;
  stripGps: boolean;
  underscores: boolean;
}

export interface PageSettings {
  budgetMb: number | null;
  outputMode: OutputMode;
  outDir: string | null;
  stripGps: boolean;
  underscores: boolean;
  format: string;
}
