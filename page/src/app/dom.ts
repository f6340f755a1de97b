// Element lookup by id; the document is fixed, so a missing id is a programming error.
export function el<T extends HTMLElement = HTMLElement>(id: string): T {
  const found = document.getElementById(id);
  if (!found) throw new Error(`missing element #${id}`);
  return found as T;
}

export function show(element: HTMLElement, visible: boolean): void {
  element.classList.toggle('hidden', !visible);
}

// The number a field holds, or null when it is empty or not a number.
export function fieldNumber(input: HTMLInputElement): number | null {
  if (input.value.trim() === '') return null;
  const n = Number(input.value);
  return Number.isFinite(n) ? n : null;
}

// A size cap as typed: empty gives none, anything else at least 0.1 MB.
export function capFromField(input: HTMLInputElement): number | null {
  const n = fieldNumber(input);
  return n === null ? null : Math.max(0.1, n);
}
