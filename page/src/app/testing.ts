// A fresh page for DOM tests: the real document markup, initial state, empty storage.
import html from '../../index.html?raw';
import { resetState } from './state';

export function loadPage(): void {
  const parsed = new DOMParser().parseFromString(html, 'text/html');
  for (const script of parsed.querySelectorAll('script')) script.remove();
  document.body.className = '';
  document.body.innerHTML = parsed.body.innerHTML;
  localStorage.clear();
  resetState();
}

export function byId<T extends HTMLElement = HTMLElement>(id: string): T {
  return document.getElementById(id) as T;
}

export function visible(id: string): boolean {
  return !byId(id).classList.contains('hidden');
}
