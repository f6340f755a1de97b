// Files dragged onto the window from outside: the shell takes them and reports the four phases.
// Only a drop carries paths (absolute, in the shell's order).
import { listen, type UnlistenFn } from './event';

export interface Position {
  x: number;
  y: number;
}

export type DragDropEvent =
  | { type: 'enter'; position: Position }
  | { type: 'over'; position: Position }
  | { type: 'drop'; paths: string[]; position: Position }
  | { type: 'leave' };

interface NativePayload {
  paths?: unknown;
  position?: { x?: unknown; y?: unknown };
}

export const dragDropEvents = {
  'drag-enter': 'enter',
  'drag-over': 'over',
  'drag-drop': 'drop',
  'drag-leave': 'leave',
} as const;

function position(payload: NativePayload | null): Position {
  const x = Number(payload?.position?.x ?? 0);
  const y = Number(payload?.position?.y ?? 0);
  return { x: Number.isFinite(x) ? x : 0, y: Number.isFinite(y) ? y : 0 };
}

export function toDragDropEvent(name: keyof typeof dragDropEvents, payload: NativePayload | null): DragDropEvent {
  const type = dragDropEvents[name];
  switch (type) {
    case 'drop': {
      const raw = Array.isArray(payload?.paths) ? payload.paths : [];
      return { type, paths: raw.filter((p): p is string => typeof p === 'string'), position: position(payload) };
    }
    case 'leave':
      return { type };
    default:
      return { type, position: position(payload) };
  }
}

// Subscribes to all four phases; the returned function ends the subscription.
export async function onDragDropEvent(handler: (event: DragDropEvent) => void): Promise<UnlistenFn> {
  const names = Object.keys(dragDropEvents) as (keyof typeof dragDropEvents)[];
  const unlisteners: UnlistenFn[] = [];
  try {
    for (const name of names) {
      unlisteners.push(
        await listen<NativePayload | null>(name, (event) => handler(toDragDropEvent(name, event.payload))),
      );
    }
  } catch (error) {
    for (const unlisten of unlisteners) unlisten();
    throw error;
  }
  return () => {
    for (const unlisten of unlisteners) unlisten();
  };
}
