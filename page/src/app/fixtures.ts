// Rows and records for tests.
import type { PhotoInfo, PhotoRow } from './types';

export function photo(id: number, over: Partial<PhotoInfo> = {}): PhotoInfo {
  return {
    id,
    display_name: `IMG_${id}.jpg`,
    bytes: 1_000_000,
    width: 4032,
    height: 3024,
    date_taken: `2026-06-${String(id).padStart(2, '0')} 10:00:00`,
    thumb: 'data:image/jpeg;base64,AAAA',
    kind: 'Jpeg',
    error: null,
    ...over,
  };
}

export function row(id: number, over: Partial<PhotoRow> = {}): PhotoRow {
  const info = photo(id, over);
  return {
    ...info,
    selected: info.error === null,
    prefix: '',
    name: info.display_name.replace(/\.[^.]+$/, ''),
    suffix: '',
    maxMb: null,
    format: 'jpg',
    seq: null,
    outBytes: null,
    ...over,
  };
}
