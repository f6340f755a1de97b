// Events from the native side ("files-from-second-instance", the drag-and-drop events).
export type EventCallback<T> = (event: QuilloryEvent<T>) => void;
export type UnlistenFn = () => void;

export function listen<T>(event: string, callback: EventCallback<T>): Promise<UnlistenFn> {
  const api = window.__QUILLORY__;
  if (!api) return Promise.reject('not running inside the application window');
  return api.event.listen(event, callback as EventCallback<unknown>);
}

export function emit(event: string, payload?: unknown): Promise<void> {
  const api = window.__QUILLORY__;
  if (!api) return Promise.reject('not running inside the application window');
  return api.event.emit(event, payload).then(() => undefined);
}
