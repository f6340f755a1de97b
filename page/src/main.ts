// Start page until the interface lands: says so, and shows that the shell bridge answers.
import { isInsideShell } from './shell/core';

function render(): void {
  const root = document.getElementById('app');
  if (!root) return;
  root.style.cssText =
    'font: 16px system-ui, sans-serif; display: grid; place-items: center; height: 100vh; margin: 0; color: #1e293b;';
  const box = document.createElement('div');
  box.style.textAlign = 'center';
  const title = document.createElement('h1');
  title.textContent = 'Quillory';
  title.style.cssText = 'font-size: 28px; margin: 0 0 8px;';
  const line = document.createElement('p');
  line.textContent = 'The interface is being built.';
  line.style.margin = '0';
  const where = document.createElement('p');
  where.textContent = isInsideShell() ? 'Running inside the application window.' : 'Running in a browser.';
  where.style.cssText = 'margin: 8px 0 0; font-size: 13px; color: #64748b;';
  box.append(title, line, where);
  root.replaceChildren(box);
}

document.body.style.margin = '0';
render();
