(() => {
  'use strict';
  const shell = window.__QUILLORY__;
  if (!shell || shell.opener) return;
  Object.defineProperty(shell, 'opener', {
    value: Object.freeze({
      openUrl: (url) => shell.invoke('plugin:opener|open_url', { url: String(url) }),
      revealItemInDir: (path) => shell.invoke('plugin:opener|reveal_item_in_dir', { path: String(path) }),
    }),
  });
})();
