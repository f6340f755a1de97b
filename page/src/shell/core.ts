// Commands to the native side. Application commands go by their name ("ingest_paths"), shell
// commands as "plugin:{service}|{command}". A failed command rejects with its failure text.
function shell(): QuilloryShellGlobal {
  const api = window.__QUILLORY__;
  if (!api) throw new Error('not running inside the application window');
  return api;
}

export function isInsideShell(): boolean {
  return typeof window !== 'undefined' && window.__QUILLORY__ !== undefined;
}

export function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  let api: QuilloryShellGlobal;
  try {
    api = shell();
  } catch (error) {
    return Promise.reject((error as Error).message);
  }
  return api.invoke(cmd, args) as Promise<T>;
}
