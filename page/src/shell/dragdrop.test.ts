import { describe, expect, it } from 'vitest';
import { toDragDropEvent } from './dragdrop';

describe('toDragDropEvent', () => {
  it('maps the four native events, paths only on a drop', () => {
    const cases = [
      { name: 'drag-enter', payload: { position: { x: 3, y: 4 } }, want: { type: 'enter', position: { x: 3, y: 4 } } },
      { name: 'drag-over', payload: { paths: ['/x'], position: { x: 5, y: 6 } }, want: { type: 'over', position: { x: 5, y: 6 } } },
      {
        name: 'drag-drop',
        payload: { paths: ['/a b.jpg', 7, '/c.zip'], position: { x: 1, y: 2 } },
        want: { type: 'drop', paths: ['/a b.jpg', '/c.zip'], position: { x: 1, y: 2 } },
      },
      { name: 'drag-drop', payload: null, want: { type: 'drop', paths: [], position: { x: 0, y: 0 } } },
      { name: 'drag-over', payload: { position: { x: 'nan' } }, want: { type: 'over', position: { x: 0, y: 0 } } },
      { name: 'drag-leave', payload: null, want: { type: 'leave' } },
    ] as const;
    for (const c of cases) expect(toDragDropEvent(c.name, c.payload)).toEqual(c.want);
  });
});
