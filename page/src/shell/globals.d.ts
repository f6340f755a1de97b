// The global object the window shell injects into its pages before they load.
export {};

declare global {
  interface QuilloryEvent<T> {
    event: string;
    id: number;
    payload: T;
  }
  interface QuilloryShellGlobal {
    invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
    event: {
      listen(event: string, callback: (event: QuilloryEvent<unknown>) => void): Promise<() => void>;
      unlisten(event: string, id: number): void;
      emit(event: string, payload?: unknown): Promise<unknown>;
    };
  }
  interface Window {
    __QUILLORY__?: QuilloryShellGlobal;
  }
}
